// A document run under the remote debugger, in-process so the test can be
// the debugger's client: the page runs once the client lets it go, and
// close stops the debugger and returns; the host's process goes on.
#include <gtest/gtest.h>
#include <poll.h>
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

// One reply line of the debugger, without its line end ("" when none comes).
std::string ReplyLine(int fd) {
  std::string line;
  while (line.size() < 2 || line.compare(line.size() - 2, 2, "\r\n") != 0) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 5000) <= 0) return "";
    char c;
    if (recv(fd, &c, 1, 0) != 1) return "";
    line += c;
  }
  return line.substr(0, line.size() - 2);
}

std::string Ask(int fd, const std::string& command) {
  const std::string line = command + "\n";
  (void)!send(fd, line.data(), line.size(), MSG_NOSIGNAL);
  return ReplyLine(fd);
}

// Connects to the debug server, runs the script to the first node of `line`
// when it is not 0, and sends X there; then keeps the connection until told
// to leave (the server drops a pending command when its client goes).
void StopFromClient(uint16_t port, int32_t line, const std::atomic<bool>& leave) {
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
  if (line != 0) {
    const std::string held = "L" + std::to_string(line);
    Ask(fd, "B" + std::to_string(line));
    for (int i = 0; i < 500 && Ask(fd, "L") != held; ++i) {
    }
  }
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
  std::thread client(StopFromClient, port.Port(), 0, std::cref(leave));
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

// The client stops the script while it is held inside HALT's argument: the
// run ends as the stop ends it, with no error for the argument it cut short,
// so the page is made and the document then ends.
TEST(DebugRun, AStopInsideAnArgumentEndsTheDocumentWithoutAnError) {
  const TLoopbackPort port(false);
  ASSERT_NE(port.Port(), 0);
  setenv("QV3DEBUGPORT", std::to_string(port.Port()).c_str(), 1);
  LumetaHost host{LumetaDocument{}};
  host.SetEcho(false);
  // The compiler's line 1 is the file's second line; a node records the
  // line of the token after it.
  const std::string script =
      "// CORVELIN QV3 CONTROL\r\n"
      "_DEBUG;\r\n"
      "WRITELN('page');\r\n"
      "HALT(\r\n"
      "  (7 + 0\r\n"  // line 4: the 7 inside the parentheses
      "  ));\r\n";
  host.SetInput(std::vector<uint8_t>(script.begin(), script.end()), "debug.qv3");
  ASSERT_EQ(FilterOpen(host.Record(), ""), kFilterOpened);

  std::atomic<bool> leave{false};
  std::thread client(StopFromClient, port.Port(), 4, std::cref(leave));
  EXPECT_EQ(FilterNextPage(host.Record()), kFilterPageMade);
  EXPECT_EQ(FilterNextPage(host.Record()), kFilterStop);
  leave = true;
  client.join();
  EXPECT_TRUE(host.Messages().empty()) << host.Messages().front();
  EXPECT_EQ(FilterClose(host.Record()), kCloseDone);
  unsetenv("QV3DEBUGPORT");
}

}  // namespace
