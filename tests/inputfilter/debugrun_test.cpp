// A document run under the remote debugger, in-process so the test can be
// the debugger's client: the page runs once the client lets it go, and
// close stops the debugger and returns; the host's process goes on.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/loopback.h"
#include "common/sockets/debugserver.h"
#include "inputfilter/documentcycle.h"
#include "standins/lumeta/host.h"

namespace {

// Connects to the debug server and sends one command line, then keeps the
// connection until told to leave (the server drops a pending command when
// its client goes).
void StopFromClient(uint16_t port, const std::atomic<bool>& leave) {
  int fd = -1;
  WaitUntil([&] {
    fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return true;
    close(fd);
    fd = -1;
    return false;
  });
  if (fd < 0) return;
  const std::string stop = "X\n";
  (void)!send(fd, stop.data(), stop.size(), MSG_NOSIGNAL);
  WaitUntil([&] { return leave.load(); });
  close(fd);
}

TEST(DebugRun, CloseAfterARunUnderTheDebuggerStopsItAndReturns) {
  const TLoopbackPort port(false);
  ASSERT_NE(port.Port(), 0);
  setenv("QV3DEBUGPORT", std::to_string(port.Port()).c_str(), 1);
  LumetaHost host{LumetaDocument{}};
  host.SetEcho(false);
  const std::string script = "// CORVELIN QV3 CONTROL\r\n_DEBUG;\r\nWRITELN('held');\r\n";
  host.SetInput(std::vector<uint8_t>(script.begin(), script.end()), "debug.qv3");
  ASSERT_EQ(FilterOpen(host.Record(), ""), kFilterOpened);
  ASSERT_TRUE(ServerRunning);

  std::atomic<bool> leave{false};
  std::thread client(StopFromClient, port.Port(), std::cref(leave));
  // The client's stop ends the run as HALT(0) would: the page is made, the
  // document then ends.
  EXPECT_EQ(FilterNextPage(host.Record()), kFilterPageMade);
  EXPECT_EQ(FilterNextPage(host.Record()), kFilterStop);
  leave = true;
  client.join();
  EXPECT_EQ(FilterClose(host.Record()), kCloseDone);
  EXPECT_FALSE(ServerRunning);
  EXPECT_EQ(host.Record()->FilterDocument, nullptr);
  unsetenv("QV3DEBUGPORT");
}

}  // namespace
