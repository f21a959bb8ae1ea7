// The debugger's commands, replies and hook against a control block, with a
// socket pair standing in for the client's connection.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "common/sockets/debugserver.h"
#include "engine/debugger.h"
#include "engine/engine.h"
#include "tests/support/loopback.h"

namespace {

using namespace std::chrono_literals;

// pair_[0] is handed to the debugger as its client socket, and the test reads what was sent from
// pair_[1].
class Debugger : public ::testing::Test {
 protected:
  void SetUp() override {
    InitControlBlock(block_, nullptr);
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair_), 0);
    // These globals are shared with the server thread, so they are reset under CommandLock.
    std::lock_guard<std::mutex> hold(CommandLock);
    ClientSocket = pair_[0];
    CommandBuffer.clear();
    // StopLine is set to 0 so that no stop line from an earlier test holds the hook.
    StopLine = 0;
  }
  void TearDown() override {
    // With no server running, DebugHook returns at once (see NoServerNoHold), so nothing can be
    // left held.
    ServerRunning = false;
    {
      std::lock_guard<std::mutex> hold(CommandLock);
      // The socket is unset before both ends are closed below, so no reply goes to a closed
      // descriptor.
      ClientSocket = kInvalidSocket;
      CommandBuffer.clear();
      StopLine = 0;
    }
    close(pair_[0]);
    close(pair_[1]);
  }
  // The command as the hook gives it: under the lock, at a node of `line`.
  bool Command(const std::string& command, int32_t line = 12) {
    TProgramNode node;
    // The node's source line is the line each reply reports, as in "S12\r\n".
    node.srcLine = line;
    std::lock_guard<std::mutex> hold(CommandLock);
    return DebugCommand(block_, node, command);
  }
  // Everything the client has been sent so far.
  std::string Sent() {
    std::string text;
    char buffer[256];
    // A zero timeout reads only what is already waiting, so Sent never blocks; it stops when
    // nothing is left or a read fails.
    pollfd p{pair_[1], POLLIN, 0};
    while (poll(&p, 1, 0) > 0) {
      const ssize_t n = read(pair_[1], buffer, sizeof buffer);
      if (n <= 0) break;
      text.append(buffer, static_cast<size_t>(n));
    }
    return text;
  }
  // Posts a command as the server thread does, once the last one is taken.
  static void Post(const std::string& command) {
    // Waits for the hook to take the previous command, so back-to-back posts never overwrite one
    // it has not read.
    ASSERT_TRUE(WaitUntil([] {
      std::lock_guard<std::mutex> hold(CommandLock);
      return CommandBuffer.empty();
    }));
    std::lock_guard<std::mutex> hold(CommandLock);
    CommandBuffer = command;
  }
  static bool Taken() {
    std::lock_guard<std::mutex> hold(CommandLock);
    return CommandBuffer.empty();
  }

  TCB block_;
  int pair_[2] = {-1, -1};
};

TEST_F(Debugger, CommandsReplyWithTheCurrentLine) {
  struct Case {
    const char* command;
    bool goOn;
    const char* reply;
  };
  const Case cases[] = {
      {"S", true, "S12\r\n"},  {"s", true, "S12\r\n"},   {"L", false, "L12\r\n"},
      {"l", false, "L12\r\n"}, {"P", false, "P12\r\n"},  {"Q", false, "?12\r\n"},
      {"1", false, "?12\r\n"}, {" S", false, "?12\r\n"}, {"B7", false, "B12\r\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Command(c.command), c.goOn) << c.command;
    EXPECT_EQ(Sent(), c.reply) << c.command;
  }
  // None of these commands stops the run.
  EXPECT_EQ(block_.runState, 0);
}

TEST_F(Debugger, BreakSetsOrClearsTheStopLine) {
  // A missing, malformed or overlong number after B sets 0, which clears the stop line.
  const std::pair<const char*, int32_t> cases[] = {
      {"b12", 12}, {"B 40", 40}, {"B0", 0}, {"B", 0}, {"B1x", 0}, {"B99999999999", 0},
  };
  for (const auto& [command, stop] : cases) {
    // Starting from 5 makes a result of 0 show that the command cleared the line.
    StopLine = 5;
    EXPECT_FALSE(Command(command, 3));
    EXPECT_EQ(StopLine, stop) << command;
    EXPECT_EQ(Sent(), "B3\r\n");
  }
}

TEST_F(Debugger, StopClearsTheErrorWithoutReply) {
  block_.errorText = "LENGTH parameter must be STRING or LIST type";
  EXPECT_TRUE(Command("x"));
  EXPECT_EQ(block_.errorText, "");
  EXPECT_EQ(block_.runState, rsStop);
  EXPECT_EQ(block_.debugRunState, rsStop);  // outlasts the user function it was given in
  EXPECT_EQ(Sent(), "");
}

TEST_F(Debugger, AStoppingRunIsNotHeld) {
  ServerRunning = true;
  TProgramNode node;
  // A plain stop and a stop with restart must each pass through without waiting for a command.
  for (const uint8_t state : {uint8_t{rsStop}, uint8_t{rsStop | rsRestart}}) {
    block_.runState = state;
    std::atomic<bool> returned{false};
    std::thread script([&] {
      DebugHook(block_, node);
      returned = true;
    });
    const bool atOnce = WaitUntil([&] { return returned.load(); });
    // If the hook held, an S releases it so the join can finish; the expectation below then fails.
    if (!atOnce) Post("S");  // let it go, so that the test ends
    script.join();
    EXPECT_TRUE(atOnce) << int{state};
  }
  EXPECT_TRUE(Taken());
  EXPECT_EQ(Sent(), "");
}

TEST_F(Debugger, ValuesByKind) {
  // A list holding only its kind is shown as empty text.
  TValue list;
  list.kind = vkList;
  SetVariable(block_, "flag", TValue::Boolean(true));
  SetVariable(block_, "off", TValue::Boolean(false));
  SetVariable(block_, "text", TValue::String(TText(std::u16string_view(u"A\nit's"))));
  SetVariable(block_, "umlaut", TValue::String(TText(std::u16string_view(u"\u00e9"))));
  SetVariable(block_, "empty", TValue::String(TText()));
  SetVariable(block_, "half", TValue::Number(2.5));
  SetVariable(block_, "third", TValue::Number(1.0 / 3));
  SetVariable(block_, "big", TValue::Number(1e20));
  SetVariable(block_, "tiny", TValue::Number(0.000001));
  SetVariable(block_, "small", TValue::Number(0.00005));
  SetVariable(block_, "l", list);
  SetVariable(block_, "F.X", TValue::Number(-7));
  SetVariable(block_, "declared", TValue());
  AddParamStr(block_, "/scripts/x.qv3");
  AddParamStr(block_, "a b");
  // Names are matched regardless of case. Strings are quoted, with quotes doubled and control
  // characters as #n; non-ASCII text appears as its UTF-8 bytes; numbers carry up to 15
  // significant digits or use exponents; unknown names give empty text.
  const std::pair<const char*, const char*> cases[] = {
      {"FLAG", "TRUE"},       {"OFF", "FALSE"},         {"TEXT", "'A'#10'it''s'"},
      {"UMLAUT", "#195#169"},  // the UTF-8 bytes of the code page
      {"EMPTY", ""},          {"HALF", "2.5"},          {"THIRD", "0.333333333333333"},
      {"BIG", "1E20"},        {"TINY", "1E-6"},         {"SMALL", "0.00005"},       {"L", ""},
      {"F.X", "-7"},          {"DECLARED", ""},         {"NOSUCHNAME", ""},
      {"_PASS", "1"},         {"..PARAMSTR1", "'a b'"}, {"..FILENAME", "/scripts/x.qv3"},
  };
  for (const auto& [name, value] : cases) EXPECT_EQ(DebugValueText(block_, name), value) << name;
}

// A reply the client does not take in time is never left cut with the next
// one behind it: the client is let go (said on standard error), and later
// replies go nowhere.
TEST_F(Debugger, AReplyThatCannotBeSentWholeLetsTheClientGo) {
  // Non-blocking writes make a reply larger than the socket can hold fail partway instead of
  // waiting for a reader.
  ASSERT_EQ(fcntl(pair_[0], F_SETFL, fcntl(pair_[0], F_GETFL) | O_NONBLOCK), 0);
  const std::u16string big(400000, u'x');
  SetVariable(block_, "big", TValue::String(TText(std::u16string_view(big))));
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(Command("V BIG"));
  const std::string said = ::testing::internal::GetCapturedStderr();
  // The reply is "V BIG=" followed by the quoted value and CRLF; stderr reports its full byte
  // count.
  const std::string reply = "V BIG='" + std::string(big.size(), 'x') + "'\r\n";
  EXPECT_EQ(said, "The debugger client is let go: a reply of " + std::to_string(reply.size()) +
                      " bytes could not be sent whole (it does not read its replies)\n");
  {
    std::lock_guard<std::mutex> hold(CommandLock);
    EXPECT_EQ(ClientSocket, kInvalidSocket);
  }
  // Once the client has been let go, later replies are dropped, so the reader sees only a prefix
  // of the large reply.
  EXPECT_FALSE(Command("L"));
  const std::string got = Sent();
  EXPECT_LT(got.size(), reply.size());
  EXPECT_TRUE(got == reply.substr(0, got.size())) << "not the reply's start";
}

TEST_F(Debugger, SpecialValuesOfTheBlock) {
  block_.errorText = "Type conflict - expecting string";
  block_.line = 3;
  block_.column = 14;
  EXPECT_EQ(DebugValueText(block_, "..ERROR"), "Type conflict - expecting string");
  // ..LOCUS gives the block's line and column as line:column.
  EXPECT_EQ(DebugValueText(block_, "..LOCUS"), "3:14");
}

TEST_F(Debugger, AValueReplyNamesTheVariableAsAsked) {
  SetVariable(block_, "my_var", TValue::Number(4));
  // The reply keeps the command's spacing but upper-cases the name: "vmy_var" gives "VMY_VAR=4".
  EXPECT_FALSE(Command("vmy_var"));
  EXPECT_EQ(Sent(), "VMY_VAR=4\r\n");
  EXPECT_FALSE(Command("V my_var"));
  EXPECT_EQ(Sent(), "V MY_VAR=4\r\n");
  EXPECT_FALSE(Command("V ..locus"));
  // A freshly initialised block reports its locus as 1:1.
  EXPECT_EQ(Sent(), "V ..LOCUS=1:1\r\n");
}

TEST_F(Debugger, NoServerNoHold) {
  ServerRunning = false;
  TProgramNode node;
  DebugHook(block_, node);  // returns at once: nothing would ever let it go
  EXPECT_EQ(Sent(), "");
}

TEST_F(Debugger, TheHookRunsToTheStopLineAndHoldsThere) {
  ServerRunning = true;
  TProgramNode before, at;
  before.srcLine = 4;
  at.srcLine = 9;
  StopLine = 9;
  DebugHook(block_, before);  // on its way: not held
  // Passing a node before the stop line leaves the stop line set.
  EXPECT_EQ(StopLine, 9);
  std::thread client([] {
    // The delay lets the hook start holding first; L is answered while it holds, and S lets it go.
    std::this_thread::sleep_for(30ms);
    Post("L");
    Post("S");
  });
  DebugHook(block_, at);
  client.join();
  // Holding at the stop line clears it.
  EXPECT_EQ(StopLine, 0);
  EXPECT_EQ(Sent(), "L9\r\nS9\r\n");
}

TEST_F(Debugger, AfterARunTimeErrorOnlyStopOrRestartMovesOn) {
  ServerRunning = true;
  block_.errorText = "Reference to undeclared identifier \"X\"";
  TProgramNode node;
  node.srcLine = 6;
  // After an error, S and B are answered but do not release the hook; only X (stop) does.
  std::thread client([] {
    Post("S");
    Post("B99");
    Post("X");
  });
  DebugHook(block_, node);
  client.join();
  EXPECT_TRUE(Taken());
  // X sends no reply; it clears the error and stops the run.
  EXPECT_EQ(Sent(), "S6\r\nB6\r\n");
  EXPECT_EQ(block_.errorText, "");
  EXPECT_EQ(block_.runState, rsStop);
}

}  // namespace
