// The debug server over real loopback sockets, a test client on the other end.
#include "common/sockets/debugserver.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "common/sockets/socketerrors.h"
#include "tests/support/loopback.h"

namespace {

using namespace std::chrono_literals;

// A blocking TCP client of the test.
class TClient {
 public:
  TClient(const char* address, uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, address, &a.sin_addr);
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    if (connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      // errno is saved before close, because close may overwrite it; Error() then lets a test tell
      // a refused connection from another failure.
      error_ = errno;
      close(fd_);
      fd_ = -1;
    }
  }
  ~TClient() { Close(); }
  bool Connected() const { return fd_ >= 0; }
  int Error() const { return error_; }
  // Setting fd_ back to -1 means the destructor's later Close does nothing, so a descriptor is
  // never closed twice.
  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }
  void Send(const std::string& text) {
    // MSG_NOSIGNAL makes a send to a reset peer return an error instead of raising SIGPIPE, which
    // would end the whole test process; the ASSERT only returns from Send.
    ASSERT_EQ(send(fd_, text.data(), text.size(), MSG_NOSIGNAL), static_cast<ssize_t>(text.size()));
  }
  // Up to size bytes, waiting at most five seconds for the first.
  std::string Receive(size_t size) {
    pollfd p{fd_, POLLIN, 0};
    // A timeout or poll error gives an empty string, the same result as a closed connection.
    if (poll(&p, 1, 5000) <= 0) return "";
    std::string text(size, '\0');
    const ssize_t n = recv(fd_, text.data(), size, 0);
    // recv gives 0 on a closed connection and -1 on failure; both shrink the text to nothing, so
    // callers see an empty string either way.
    text.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return text;
  }
  // Collects pieces until size bytes have come. An empty piece, from five quiet seconds or a
  // closed connection, ends the loop early, so callers compare the length with what they expected.
  std::string ReceiveAll(size_t size) {
    std::string text;
    while (text.size() < size) {
      const std::string piece = Receive(size - text.size());
      if (piece.empty()) break;
      text += piece;
    }
    return text;
  }

 private:
  int fd_ = -1;
  int error_ = 0;
};

// The server connection the thread has accepted, or kInvalidSocket.
TSocket Client() {
  // ClientSocket is read under CommandLock, the lock the tests also hold around SendText and
  // DropClient, so a WaitUntil lambda can poll it from the test thread.
  std::lock_guard<std::mutex> hold(CommandLock);
  return ClientSocket;
}

class DebugServer : public ::testing::Test {
 protected:
  void SetUp() override {
    // Port "0" lets the system pick a free port. Removing the address setting makes each test
    // start on the default loopback address unless it sets its own.
    setenv(kDebugPortSetting, "0", 1);
    unsetenv(kDebugAddressSetting);
  }
  void TearDown() override {
    // Without this stop, a server started by one test would carry into the next. There
    // OpenDataServer would keep it, as StartingTwiceKeepsTheRunningServer shows, instead of
    // opening with the new settings.
    StopDataServer();
    unsetenv(kDebugPortSetting);
    unsetenv(kDebugAddressSetting);
  }
  void Start() {
    std::string error;
    ASSERT_TRUE(OpenDataServer(error)) << error;
    EXPECT_EQ(error, "");
    EXPECT_TRUE(ServerRunning);
    // With the port setting at 0 the real port is known only from the listen socket, so it is read
    // back here for the clients.
    port_ = WsLocalPort(ListenSocket);
    ASSERT_NE(port_, 0);
  }
  // OpenDataServer fails with the text expected and leaves no server.
  void ExpectRefused(const std::string& expected) {
    std::string error;
    EXPECT_FALSE(OpenDataServer(error));
    EXPECT_EQ(error, expected);
    EXPECT_FALSE(ServerRunning);
    // A failed open must leave ListenSocket at kInvalidSocket, so nothing is left to close or to
    // be kept by a later open.
    EXPECT_EQ(ListenSocket, kInvalidSocket);
  }
  uint16_t port_ = 0;
};

TEST_F(DebugServer, PlacedOnLoopbackPort9200UnlessTheSettingsSayOtherwise) {
  // This machine's service database names no "dataserver".
  unsetenv(kDebugPortSetting);
  // The settings are read at each call, so the setenv calls below change the next result without a
  // restart.
  EXPECT_EQ(DebugServerPlacement(), std::make_pair(std::string("127.0.0.1"), 9200));
  setenv(kDebugPortSetting, "9300", 1);
  setenv(kDebugAddressSetting, "127.0.0.5", 1);
  EXPECT_EQ(DebugServerPlacement(), std::make_pair(std::string("127.0.0.5"), 9300));
}

TEST_F(DebugServer, ListensOnLoopbackOnlyByDefault) {
  Start();
  EXPECT_EQ(WsLocalAddress(ListenSocket), "127.0.0.1");
  // Another address of the loopback network reaches a server bound to
  // every address, but not this one.
  TClient elsewhere("127.0.0.2", port_);
  EXPECT_FALSE(elsewhere.Connected());
  EXPECT_EQ(elsewhere.Error(), ECONNREFUSED);
  TClient local("127.0.0.1", port_);
  EXPECT_TRUE(local.Connected());
}

TEST_F(DebugServer, TheAddressSettingMovesTheServer) {
  setenv(kDebugAddressSetting, "127.0.0.2", 1);
  Start();
  EXPECT_EQ(WsLocalAddress(ListenSocket), "127.0.0.2");
  // The temporary client is closed at the end of this statement; its refusal shows the server no
  // longer listens on 127.0.0.1.
  EXPECT_FALSE(TClient("127.0.0.1", port_).Connected());
  TClient client("127.0.0.2", port_);
  ASSERT_TRUE(client.Connected());
  client.Send("s\r\n");
  // Take hands back the line without its CR LF.
  EXPECT_EQ(Take(), "s");
}

TEST_F(DebugServer, AnIpv6AddressServesToo) {
  setenv(kDebugAddressSetting, "::1", 1);
  std::string error;
  // A system without ::1 skips the test instead of failing it, with the open's error text in the
  // skip message.
  if (!OpenDataServer(error)) GTEST_SKIP() << "no IPv6 loopback here: " << error;
  EXPECT_EQ(WsLocalAddress(ListenSocket), "::1");
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_port = htons(WsLocalPort(ListenSocket));
  inet_pton(AF_INET6, "::1", &a.sin6_addr);
  const int fd = socket(AF_INET6, SOCK_STREAM, 0);
  // A raw IPv6 socket is used because TClient connects only over IPv4.
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(send(fd, "L\n", 2, MSG_NOSIGNAL), 2);
  EXPECT_EQ(Take(), "L");
  close(fd);
}

TEST_F(DebugServer, CommandsAndRepliesFlow) {
  Start();
  TClient client("127.0.0.1", port_);
  ASSERT_TRUE(client.Connected());
  // Two lines come in one send, so the server must split them. The hyphen is not a command byte,
  // so "my-var" arrives as "myvar", while the case of each letter is kept.
  client.Send("s\r\nV my-var\r\n");
  EXPECT_EQ(Take(), "s");
  EXPECT_EQ(Take(), "V myvar");
  // Take can return before ClientSocket has been set, so the test waits for it before replying.
  ASSERT_TRUE(WaitUntil([] { return Client() != kInvalidSocket; }));
  {
    // Holding CommandLock keeps ClientSocket from changing between the read and the send.
    std::lock_guard<std::mutex> hold(CommandLock);
    EXPECT_TRUE(SendText("S12\r\n", ClientSocket));
  }
  // "S12\r\n" is five bytes, so ReceiveAll(5) waits for the whole reply even if it comes in
  // pieces.
  EXPECT_EQ(client.ReceiveAll(5), "S12\r\n");
}

TEST_F(DebugServer, ANewClientStartsWithNothingWaitingAndNoStopLine) {
  Start();
  {
    TClient first("127.0.0.1", port_);
    ASSERT_TRUE(first.Connected());
    // "V half" has no line end and is left unfinished when this client goes; the second client's
    // "L" must come through Take with nothing before it.
    first.Send("S\nV half");
    EXPECT_EQ(Take(), "S");
    std::lock_guard<std::mutex> hold(CommandLock);
    StopLine = 12;
  }
  // The braces have closed the first client; waiting here makes sure the server has let it go
  // before the second one connects.
  ASSERT_TRUE(WaitUntil([] { return Client() == kInvalidSocket; }));
  TClient second("127.0.0.1", port_);
  ASSERT_TRUE(second.Connected());
  second.Send("L\n");
  EXPECT_EQ(Take(), "L");
  std::lock_guard<std::mutex> hold(CommandLock);
  // The stop line of 12 set under the first client must be back at 0 for the new one.
  EXPECT_EQ(StopLine, 0);
}

TEST_F(DebugServer, ASecondClientWaitsUntilTheFirstHasGone) {
  Start();
  // Holding the first client in a unique_ptr lets the test close it at a chosen point with
  // reset().
  auto first = std::make_unique<TClient>("127.0.0.1", port_);
  ASSERT_TRUE(first->Connected());
  first->Send("A\n");
  EXPECT_EQ(Take(), "A");
  TClient second("127.0.0.1", port_);  // held in the backlog
  ASSERT_TRUE(second.Connected());
  // "B" waits in the connection's receive buffer, and Take can see it only after the first client
  // is gone.
  second.Send("B\n");
  // Closing the first client frees the server to accept the second from the backlog.
  first.reset();
  EXPECT_EQ(Take(), "B");
}

TEST_F(DebugServer, AFullSendQueueDelaysTheReplyInsteadOfDroppingIt) {
  Start();
  TClient client("127.0.0.1", port_);
  ASSERT_TRUE(client.Connected());
  ASSERT_TRUE(WaitUntil([] { return Client() != kInvalidSocket; }));
  // Far more than the socket buffers hold: the sender meets a full queue
  // until the client starts reading.
  const std::string reply(8 << 20, 'x');
  // sent is written by the sender thread and read only after join, which orders the two accesses.
  bool sent = false;
  std::thread sender([&] { sent = SendText(reply, Client()); });
  // The pause lets the sender fill the socket buffers and meet the full queue before the client
  // reads anything.
  std::this_thread::sleep_for(100ms);
  const std::string got = client.ReceiveAll(reply.size());
  sender.join();
  EXPECT_TRUE(sent);
  // 8 << 20 is 8,388,608 bytes; receiving all of them shows that nothing was dropped while the
  // queue was full.
  EXPECT_EQ(got.size(), reply.size());
}

// A client let go has its connection reset, whatever it had not yet taken
// dropped; the server then serves the next one.
TEST_F(DebugServer, AClientLetGoIsResetAndTheNextOneServed) {
  Start();
  TClient first("127.0.0.1", port_);
  ASSERT_TRUE(first.Connected());
  ASSERT_TRUE(WaitUntil([] { return Client() != kInvalidSocket; }));
  {
    std::lock_guard<std::mutex> hold(CommandLock);
    ASSERT_TRUE(SendText("S1\r\n", ClientSocket));
    // Called with CommandLock held; ClientSocket reads kInvalidSocket at once, even though the
    // connection itself ends later.
    DropClient();
    EXPECT_EQ(ClientSocket, kInvalidSocket);
  }
  // The connection ends after the thread's next round, at most with what
  // had gone out before.
  std::string got;
  // Reads until a piece comes back empty, meaning the connection has ended or five seconds passed
  // quietly; WaitUntil bounds the loop.
  ASSERT_TRUE(WaitUntil([&] {
    const std::string piece = first.Receive(64);
    got += piece;
    return piece.empty();
  }));
  // Any prefix of the reply passes, including nothing, because a reset can discard data that was
  // still in flight.
  EXPECT_EQ(got, std::string("S1\r\n").substr(0, got.size()));
  TClient second("127.0.0.1", port_);
  ASSERT_TRUE(second.Connected());
  second.Send("L\n");
  EXPECT_EQ(Take(), "L");
}

TEST_F(DebugServer, SendingToAClientThatHasGoneFailsQuietly) {
  Start();
  TClient client("127.0.0.1", port_);
  ASSERT_TRUE(client.Connected());
  ASSERT_TRUE(WaitUntil([] { return Client() != kInvalidSocket; }));
  // The socket is copied before the lock is taken: with the lock held, calling Client() would try
  // to take the same std::mutex again.
  const TSocket server = Client();
  std::lock_guard<std::mutex> hold(CommandLock);  // keeps the thread from closing it
  // Closing the client end makes later sends from the server's socket meet a reset.
  client.Close();
  bool sent = true;
  // The first sends may still be queued; once the reset has come back the
  // send fails, and must not end the process with a signal.
  for (int i = 0; i < 100 && sent; ++i) {
    sent = SendText("S1\r\n", server);
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_FALSE(sent);
  // kInvalidSocket also gives false instead of a crash.
  EXPECT_FALSE(SendText("S1\r\n", kInvalidSocket));
}

TEST_F(DebugServer, StopEndsTheServerAndItCanStartAgain) {
  Start();
  TClient client("127.0.0.1", port_);
  ASSERT_TRUE(client.Connected());
  client.Send("S\nL\n");
  EXPECT_EQ(Take(), "S");
  // The server is stopped while "L" has not yet been taken.
  StopDataServer();
  EXPECT_FALSE(ServerRunning);
  EXPECT_EQ(ListenSocket, kInvalidSocket);
  EXPECT_EQ(Client(), kInvalidSocket);
  EXPECT_FALSE(TClient("127.0.0.1", port_).Connected());
  // Starting again gets a new port from setting 0, and port_ is overwritten with it.
  Start();
  TClient again("127.0.0.1", port_);
  ASSERT_TRUE(again.Connected());
  again.Send("P\n");
  EXPECT_EQ(Take(), "P");
}

TEST_F(DebugServer, StartingTwiceKeepsTheRunningServer) {
  Start();
  // The handle is compared rather than the port: the same socket shows the server was kept, not
  // reopened.
  const TSocket listening = ListenSocket;
  std::string error;
  EXPECT_TRUE(OpenDataServer(error));
  EXPECT_EQ(error, "");
  EXPECT_EQ(ListenSocket, listening);
}

TEST_F(DebugServer, APortInUseIsReportedAndNoServerRuns) {
  // busy holds its port for the whole test, so the server's open on that port reports Address
  // already in use.
  const TLoopbackPort busy(true);
  ASSERT_NE(busy.Port(), 0);
  setenv(kDebugPortSetting, std::to_string(busy.Port()).c_str(), 1);
  ExpectRefused("Address already in use");
}

// The server's own text is the bare reason; the line a program shows with
// it says what failed, where, and that the script goes on without it.
TEST_F(DebugServer, BadSettingsAreReportedAndNoServerRuns) {
  // error is the server's own text. shown, when not null, is the whole line DebugServerFailure
  // builds from that text and the settings in force.
  struct Case {
    const char* address;
    const char* port;
    const char* error;
    const char* shown;
  };
  // Each of the four port settings is refused with Invalid argument: 99999 is above 65535, the
  // largest TCP port; abc and -1 are not ports; and 92OO ends in letters.
  const Case cases[] = {
      {nullptr, "99999", "Invalid argument",
       "The debug server could not be started on 127.0.0.1 port 99999 (Invalid argument): "
       "the script runs without the debugger"},
      {nullptr, "abc", "Invalid argument",
       "The debug server could not be started on 127.0.0.1 port abc (Invalid argument): "
       "the script runs without the debugger"},
      {nullptr, "92OO", "Invalid argument", nullptr},
      {nullptr, "-1", "Invalid argument", nullptr},
      {"localhost.example", "0", "Can't assign requested address",
       "The debug server could not be started on localhost.example port 0 (Can't assign requested address): "
       "the script runs without the debugger"},
      {"192.0.2.1", "0", "Can't assign requested address", nullptr},  // not an address of this machine
  };
  for (const Case& c : cases) {
    // Failures carry the case's address, or "-" when it is unset, and its port.
    SCOPED_TRACE(std::string(c.address ? c.address : "-") + " " + c.port);
    if (c.address)
      setenv(kDebugAddressSetting, c.address, 1);
    else
      unsetenv(kDebugAddressSetting);
    setenv(kDebugPortSetting, c.port, 1);
    // ExpectRefused also checks that a refused case leaves no server behind for the next case.
    ExpectRefused(c.error);
    if (c.shown) {
      // DebugServerFailure reads the settings as they are now, so it is checked inside the loop
      // while this case's settings hold.
      EXPECT_EQ(DebugServerFailure(c.error), c.shown);
    }
  }
  // Without settings: the loopback address and the default port.
  unsetenv(kDebugAddressSetting);
  unsetenv(kDebugPortSetting);
  EXPECT_EQ(DebugServerFailure("Address already in use"),
            "The debug server could not be started on 127.0.0.1 port 9200 (Address already in use): "
            "the script runs without the debugger");
}

TEST(SocketErrorText, NumbersAndTheirTexts) {
  // Numbers without a text fall back to "Error $" and upper-case hex. For example, 10000 is
  // 0x2710, 0x12345 keeps its five digits, and -1 shows as its 32-bit pattern FFFFFFFF.
  const std::pair<int, const char*> cases[] = {
      {10004, "Interrupted (timed-out)"},
      {10035, "Operation would block"},
      {10048, "Address already in use"},
      {10059, "Too many references: can't splice"},
      {10069, "Disc quota exceeded"},
      {10092, "WinSock DLL cannot support this application"},
      {11004, "No Data"},
      {-61, "Connection refused"},
      {0, "Error $0000"},
      {10000, "Error $2710"},
      {10072, "Error $2758"},
      {0x12345, "Error $12345"},
      {-1, "Error $FFFFFFFF"},
  };
  // The number is streamed on failure so the failing case can be identified.
  for (const auto& [number, text] : cases) EXPECT_EQ(SocketErrorText(number), text) << number;
}

TEST(SocketErrorText, EverySocketFailureOfThisSystemHasItsText) {
  const int failures[] = {EINTR,        EBADF,       EACCES,        EINVAL,      EMFILE,
                          EAGAIN,       EINPROGRESS, EALREADY,      ENOTSOCK,    EMSGSIZE,
                          EAFNOSUPPORT, EADDRINUSE,  EADDRNOTAVAIL, ENETDOWN,    ENETUNREACH,
                          ECONNABORTED, ECONNRESET,  EPIPE,         ENOBUFS,     EISCONN,
                          ENOTCONN,     ETIMEDOUT,   ECONNREFUSED,  EHOSTUNREACH};
  for (int e : failures) {
    // Each errno on the list must map to a number of at least 10000 that SocketErrorText knows, so
    // that none falls back to the "Error $" form.
    const int wsa = WsaErrorOf(e);
    EXPECT_GE(wsa, 10000) << e;
    // rfind at position 0 tests only for the prefix; any result other than 0 means the text is a
    // real one.
    EXPECT_NE(SocketErrorText(wsa).rfind("Error $", 0), 0u) << e;
  }
  EXPECT_EQ(WsaErrorOf(EADDRINUSE), 10048);
  // On systems where EWOULDBLOCK equals EAGAIN, both must land on kWsaEWouldBlock.
  EXPECT_EQ(WsaErrorOf(EWOULDBLOCK), kWsaEWouldBlock);
  EXPECT_EQ(WsaErrorOf(ECONNREFUSED), 10061);
}

}  // namespace
