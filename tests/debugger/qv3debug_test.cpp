// qv3 under the remote debugger: the program runs a script that names
// _DEBUG, and a test client drives it over loopback.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/loopback.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A port nobody listens on right now, for the program's server.
uint16_t FreePort() {
  return TLoopbackPort(false).Port();
}

// qv3 on one script, its standard output collected; killed if a test leaves
// it running.
class TQv3 {
 public:
  // With `errors`, standard error goes into the output too.
  TQv3(const fs::path& script, const std::vector<std::string>& settings, bool errors = false) {
    int out[2];
    if (pipe(out) != 0) return;
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
      if (std::string(*e).rfind("QV3DEBUG", 0) != 0) env.emplace_back(*e);
    env.insert(env.end(), settings.begin(), settings.end());
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string program = std::string(QV3_BIN_DIR) + "/qv3";
    std::string argument = script.string();
    char* argv[] = {program.data(), argument.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    if (errors) posix_spawn_file_actions_adddup2(&actions, out[1], 2);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    out_ = out[0];
  }
  ~TQv3() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) close(out_);
  }
  // Waits for the program to end; its exit status, -1 when it did not end
  // by itself within the deadline.
  int Wait() {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (pid_ > 0 && std::chrono::steady_clock::now() < deadline) {
      Drain();
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        Drain();
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      std::this_thread::sleep_for(10ms);
    }
    return -1;
  }
  const std::string& Output() { return output_; }
  // The output once it holds `text` (or as it is after 20 seconds).
  const std::string& OutputWith(const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (output_.find(text) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      Drain();
      std::this_thread::sleep_for(10ms);
    }
    return output_;
  }

 private:
  void Drain() {
    char buffer[4096];
    pollfd p{out_, POLLIN, 0};
    while (poll(&p, 1, 0) > 0) {
      const ssize_t n = read(out_, buffer, sizeof buffer);
      if (n <= 0) break;
      output_.append(buffer, static_cast<size_t>(n));
    }
  }
  pid_t pid_ = -1;
  int out_ = -1;
  std::string output_;
};

// The debugger's client: one command line out, one reply line back.
class TDebugClient {
 public:
  // Connects as soon as the program's server listens.
  explicit TDebugClient(uint16_t port) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(port);
      inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
      fd_ = socket(AF_INET, SOCK_STREAM, 0);
      if (connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return;
      close(fd_);
      fd_ = -1;
      std::this_thread::sleep_for(20ms);
    }
  }
  ~TDebugClient() {
    if (fd_ >= 0) close(fd_);
  }
  bool Connected() const { return fd_ >= 0; }
  // Sends a command and returns its reply without the line end ("" when none
  // comes within the deadline).
  std::string Ask(const std::string& command, int waitMs = 10000) {
    Send(command);
    return ReplyLine(waitMs);
  }
  void Send(const std::string& command) {
    const std::string line = command + "\r\n";
    send(fd_, line.data(), line.size(), MSG_NOSIGNAL);
  }
  std::string ReplyLine(int waitMs = 10000) {
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    while (line.size() < 2 || line.compare(line.size() - 2, 2, "\r\n") != 0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd p{fd_, POLLIN, 0};
      if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) return "";
      char c;
      if (recv(fd_, &c, 1, 0) != 1) return "";
      line += c;
    }
    return line.substr(0, line.size() - 2);
  }

 private:
  int fd_ = -1;
};

// Asks until the reply is `wanted` (the script has got there) or 30 seconds
// have passed; the last reply comes back. A count of asks would run out
// early on a loaded machine.
std::string AskUntil(TDebugClient& client, const std::string& question, const std::string& wanted) {
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  std::string reply;
  while ((reply = client.Ask(question)) != wanted && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  return reply;
}

class Qv3Debugging : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("qv3debug-" + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override {
    client_.reset();
    qv3_.reset();
    fs::remove_all(dir_);
  }
  fs::path Script(const std::string& text) {
    const fs::path path = dir_ / "debugged.qv3";
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  // qv3 on a script of this text, with a client connected to its debug
  // server on a free port.
  void Debug(const std::string& text) {
    script_ = Script(text);
    const uint16_t port = FreePort();
    qv3_ = std::make_unique<TQv3>(script_,
                                  std::vector<std::string>{"QV3DEBUGPORT=" + std::to_string(port)});
    client_ = std::make_unique<TDebugClient>(port);
    ASSERT_TRUE(client_->Connected());
  }

  fs::path dir_;
  fs::path script_;
  std::unique_ptr<TQv3> qv3_;
  std::unique_ptr<TDebugClient> client_;
};

// The lines of the run, the time of day replaced by T.
std::string Masked(const std::string& output) {
  return std::regex_replace(output, std::regex(R"(\d\d:\d\d:\d\d\.\d\d\d)"), "T");
}

constexpr const char* kStepped =
    "// CORVELIN QV3 CONTROL\r\n"  // 1
    "_DEBUG\r\n"                   // 2
    "x := 1;\r\n"                  // 3
    "s := 'it''s';\r\n"            // 4
    "WRITELN('one');\r\n"          // 5
    "x := 2.5;\r\n"                // 6
    "WRITELN('two');\r\n";         // 7

TEST_F(Qv3Debugging, StepsReadsValuesRunsToALineAndRestarts) {
  ASSERT_NO_FATAL_FAILURE(Debug(kStepped));
  TQv3& qv3 = *qv3_;
  TDebugClient& client = *client_;

  // Held at the first node; nothing comes before a command.
  EXPECT_EQ(client.ReplyLine(200), "");
  EXPECT_EQ(client.Ask("L"), "L3");
  EXPECT_EQ(client.Ask("p"), "P3");
  EXPECT_EQ(client.Ask("V ..FILENAME"), "V ..FILENAME=" + fs::absolute(script_).string());
  EXPECT_EQ(client.Ask("v ..error"), "V ..ERROR=");
  EXPECT_EQ(client.Ask("V nothing"), "V NOTHING=");

  // Step through line 3 node by node: the assignment is done once the
  // first node of line 4 is let go.
  std::string reply;
  int steps = 0;
  while ((reply = client.Ask("s")) == "S3") ++steps;
  EXPECT_GE(steps, 2);  // the variable, the assignment, the constant
  EXPECT_EQ(reply, "S4");
  EXPECT_EQ(client.Ask("V x"), "V X=1");

  // Run to line 7: the reply names where B was given. Nothing says when the
  // script has arrived; the client asks for the position until it has.
  EXPECT_EQ(client.Ask("b7"), "B4");
  ASSERT_EQ(AskUntil(client, "L", "L7"), "L7");
  EXPECT_EQ(client.Ask("V x"), "V X=2.5");
  EXPECT_EQ(client.Ask("V s"), "V S='it''s'");
  EXPECT_EQ(client.Ask("Q"), "?7");
  EXPECT_EQ(client.Ask("L"), "L7");

  // Restart: the script starts over, held at its first node again.
  EXPECT_EQ(client.Ask("R"), "R");
  EXPECT_EQ(client.Ask("L"), "L3");
  client.Send("X");

  EXPECT_EQ(qv3.Wait(), 0);
  EXPECT_EQ(Masked(qv3.Output()),
            "STARTING DEBUG SYSTEMEXECUTING\n"
            "one\n"
            "EXIT CODE 0 T\n"
            "EXECUTING\n"
            "EXIT CODE 0 T\n");
}

TEST_F(Qv3Debugging, ARunTimeErrorHoldsTheScriptUntilStop) {
  ASSERT_NO_FATAL_FAILURE(
      Debug("_DEBUG\r\n"
            "WRITELN('before');\r\n"
            "x := 1; WRITELN(LENGTH(x));\r\n"
            "WRITELN('after');\r\n"));
  TQv3& qv3 = *qv3_;
  TDebugClient& client = *client_;
  EXPECT_EQ(client.Ask("B99"), "B2");  // a line never reached: run freely
  const std::string error = "V ..ERROR=LENGTH parameter must be STRING or LIST type";
  ASSERT_EQ(AskUntil(client, "V ..error", error), error);
  // Held at the next node the script reaches, the first of line 4.
  EXPECT_EQ(client.Ask("L"), "L4");
  EXPECT_EQ(client.Ask("S"), "S4");
  EXPECT_EQ(client.Ask("L"), "L4");  // stepping does not move past the error
  EXPECT_EQ(client.Ask("V ..ERROR"), error);
  client.Send("X");
  // X clears the error: the run ends as if nothing had gone wrong.
  EXPECT_EQ(qv3.Wait(), 0);
  EXPECT_EQ(Masked(qv3.Output()), "STARTING DEBUG SYSTEMEXECUTING\nbefore\nEXIT CODE 0 T\n");
}

TEST_F(Qv3Debugging, ACompileErrorIsHeldForTheClientToSee) {
  ASSERT_NO_FATAL_FAILURE(
      Debug("_DEBUG\r\n"
            "WRITELN('a');\r\n"
            "x := 'a' + 1;\r\n"
            "WRITELN('b');\r\n"));
  TQv3& qv3 = *qv3_;
  TDebugClient& client = *client_;
  EXPECT_EQ(client.Ask("V ..ERROR"), "V ..ERROR=Type conflict - expecting integer");
  EXPECT_EQ(client.Ask("V ..LOCUS"), "V ..LOCUS=3:13");  // where compilation stopped
  EXPECT_EQ(client.Ask("S"), "S2");
  EXPECT_EQ(client.Ask("L"), "L2");  // the compiled part does not run
  client.Send("X");
  EXPECT_EQ(qv3.Wait(), 0);
  const std::string output = Masked(qv3.Output());
  EXPECT_NE(output.find("*** ? Type conflict - expecting integer\n*** Line: 3 Column: 13\n"
                        "STARTING DEBUG SYSTEMEXECUTING\nEXIT CODE 0 T\n"),
            std::string::npos)
      << output;
}

TEST_F(Qv3Debugging, TheHaltValueIsShownAndTheProcessEndsWithZero) {
  ASSERT_NO_FATAL_FAILURE(Debug("_DEBUG WRITELN('x'); HALT(3);"));
  TQv3& qv3 = *qv3_;
  TDebugClient& client = *client_;
  EXPECT_EQ(client.Ask("B99"), "B1");
  EXPECT_EQ(qv3.Wait(), 0);
  EXPECT_EQ(Masked(qv3.Output()), "STARTING DEBUG SYSTEMEXECUTING\nx\nEXIT CODE 3 T\n");
}

// A place where the script can be held: a script whose first statement
// writes "first" and whose line `held` starts with a node of that place, and
// what a whole run writes. A node records the line of the token after it, so
// the closing tokens of the enclosing constructs stand on later lines.
struct THeldPlace {
  const char* name;
  const char* script;
  int held;
  const char* wholeRun;
};

const THeldPlace kHeldPlaces[] = {
    {"Statement",
     "_DEBUG\r\n"
     "WRITELN('first');\r\n"
     "x := 1;\r\n"  // 3
     "WRITELN('last');\r\n",
     3, "first\nlast\n"},
    {"CallArgument",
     "_DEBUG\r\n"
     "WRITELN('first');\r\n"
     "WRITELN('a', LENGTH(\r\n"
     "  'xyz'\r\n"
     "  ), 'b'\r\n"  // 5: LENGTH inside the argument
     "  );\r\n"
     "WRITELN('last');\r\n",
     5, "first\na3b\nlast\n"},
    {"Parentheses",
     "_DEBUG\r\n"
     "WRITELN('first');\r\n"
     "x := 2 * (\r\n"
     "  3 + 4\r\n"  // 4
     "  ) + 1\r\n"
     "  ;\r\n"
     "WRITELN(x);\r\n"
     "WRITELN('last');\r\n",
     4, "first\n15\nlast\n"},
    {"CallAfterParentheses",  // the call's result record holds ('y') until it returns
     "_DEBUG\r\n"
     "WRITELN('first');\r\n"
     "s := 'x' + ('y') - LENGTH(\r\n"
     "  'abc' + 'd'\r\n"  // 4
     "  )\r\n"
     "  ;\r\n"
     "WRITELN(s);\r\n"
     "WRITELN('last');\r\n",
     4, "first\nxy\nlast\n"},
    {"ComparedParentheses",
     "_DEBUG\r\n"
     "WRITELN('first');\r\n"
     "IF 3 > (\r\n"
     "  1 + 1\r\n"  // 4
     "  ) THEN WRITELN('more');\r\n"
     "WRITELN('last');\r\n",
     4, "first\nmore\nlast\n"},
    {"IfBody",
     "_DEBUG\r\n"
     "WRITELN('first');\r\n"
     "IF 1 = 1 THEN\r\n"
     "  WRITELN('then')\r\n"  // 4
     "  ;\r\n"
     "WRITELN('last');\r\n",
     4, "first\nthen\nlast\n"},
    {"WhileBody",
     "_DEBUG\r\n"
     "WRITELN('first');\r\n"
     "i := 0;\r\n"
     "WHILE i < 2 DO BEGIN\r\n"
     "  i := i + 1;\r\n"  // 5
     "  WRITELN(i) END;\r\n"
     "WRITELN('last');\r\n",
     5, "first\n1\n2\nlast\n"},
    {"ForBody",
     "_DEBUG\r\n"
     "WRITELN('first');\r\n"
     "FOR i := 1 TO 2 DO\r\n"
     "  WRITELN(i)\r\n"  // 4
     "  ;\r\n"
     "WRITELN('last');\r\n",
     4, "first\n1\n2\nlast\n"},
    {"FunctionBody",
     "_DEBUG\r\n"
     "WRITELN('first');\r\n"
     "FUNCTION F(N: NUMBER): NUMBER;\r\n"
     "BEGIN\r\n"
     "  RESULT := N * 2;\r\n"  // 5
     "END;\r\n"
     "WRITELN(F(4));\r\n"
     "WRITELN('last');\r\n",
     5, "first\n8\nlast\n"},
    {"FunctionArgument",
     "_DEBUG\r\n"
     "WRITELN('first');\r\n"
     "FUNCTION F(N: NUMBER): NUMBER;\r\n"
     "BEGIN\r\n"
     "  RESULT := N * 2;\r\n"
     "END;\r\n"
     "WRITELN(F(\r\n"
     "  2 + 1\r\n"  // 8
     "  ));\r\n"
     "WRITELN('last');\r\n",
     8, "first\n6\nlast\n"},
    {"CallInsideAFunction",
     "_DEBUG\r\n"
     "WRITELN('first');\r\n"
     "FUNCTION F(S: STRING): NUMBER;\r\n"
     "BEGIN\r\n"
     "  RESULT := LENGTH(\r\n"
     "    S + 'x'\r\n"  // 6: inside LENGTH's argument
     "    );\r\n"
     "END;\r\n"
     "WRITELN(F('abcd'));\r\n"
     "WRITELN('last');\r\n",
     6, "first\n5\nlast\n"},
};

void PrintTo(const THeldPlace& place, std::ostream* os) { *os << place.name; }

class Qv3HeldPlace : public Qv3Debugging, public ::testing::WithParamInterface<THeldPlace> {
 protected:
  // Runs the script to its held line and waits until it is held there.
  void RunToHeldLine() {
    TDebugClient& client = *client_;
    const std::string line = std::to_string(GetParam().held);
    EXPECT_EQ(client.Ask("B" + line), "B2");
    // A round that finds a command in the buffer answers it and leaves the
    // stop line alone: the polls leave rounds free, so the script moves on.
    ASSERT_EQ(AskUntil(client, "L", "L" + line), "L" + line);
    // Reached while a poll was answered, the stop line is still set and a
    // restarted run would run to it: clear it.
    ASSERT_EQ(client.Ask("B0"), "B" + line);
  }
};

TEST_P(Qv3HeldPlace, StopEndsTheRunWithoutAnError) {
  ASSERT_NO_FATAL_FAILURE(Debug(GetParam().script));
  ASSERT_NO_FATAL_FAILURE(RunToHeldLine());
  client_->Send("X");
  // Nothing is held after the stop: the run ends also once the client is gone.
  std::this_thread::sleep_for(50ms);
  client_.reset();
  EXPECT_EQ(qv3_->Wait(), 0);
  const std::string output = Masked(qv3_->Output());
  EXPECT_EQ(output.rfind("STARTING DEBUG SYSTEMEXECUTING\nfirst\n", 0), 0u) << output;
  EXPECT_EQ(output.find("last"), std::string::npos) << output;
  EXPECT_EQ(output.find("***"), std::string::npos) << output;
  EXPECT_TRUE(output.ends_with("EXIT CODE 0 T\n")) << output;
}

TEST_P(Qv3HeldPlace, RestartRunsTheScriptFromItsFirstStatement) {
  ASSERT_NO_FATAL_FAILURE(Debug(GetParam().script));
  ASSERT_NO_FATAL_FAILURE(RunToHeldLine());
  TDebugClient& client = *client_;
  EXPECT_EQ(client.Ask("R"), "R");
  EXPECT_EQ(client.Ask("L"), "L2");  // held at the first statement again
  EXPECT_EQ(client.Ask("B99"), "B2");
  EXPECT_EQ(qv3_->Wait(), 0);
  const std::string output = Masked(qv3_->Output());
  EXPECT_EQ(output.find("***"), std::string::npos) << output;
  const std::string secondRun =
      "EXIT CODE 0 T\nEXECUTING\n" + std::string(GetParam().wholeRun) + "EXIT CODE 0 T\n";
  ASSERT_GE(output.size(), secondRun.size()) << output;
  EXPECT_EQ(output.substr(output.size() - secondRun.size()), secondRun) << output;
}

INSTANTIATE_TEST_SUITE_P(Places, Qv3HeldPlace, ::testing::ValuesIn(kHeldPlaces),
                         [](const auto& place) { return std::string(place.param.name); });

// Port 0 lets the system choose the port, and the program says which.
TEST_F(Qv3Debugging, PortZeroIsChosenAndTold) {
  const fs::path script = Script(kStepped);
  TQv3 qv3(script, {"QV3DEBUGPORT=0"}, true);
  const std::string told = "The debug server listens on 127.0.0.1 port ";
  const std::string& output = qv3.OutputWith("\n");
  ASSERT_EQ(output.rfind(told, 0), 0u) << output;
  const int port = std::stoi(output.substr(told.size()));
  ASSERT_GT(port, 0);
  TDebugClient client(static_cast<uint16_t>(port));
  ASSERT_TRUE(client.Connected());
  EXPECT_EQ(client.Ask("L"), "L3");
  client.Send("X");
  EXPECT_EQ(qv3.Wait(), 0);
}

TEST_F(Qv3Debugging, AServerThatCannotStartLeavesTheScriptRunningWithoutIt) {
  const fs::path script = Script(kStepped);
  const TLoopbackPort busy(true);
  ASSERT_NE(busy.Port(), 0);
  TQv3 qv3(script, {"QV3DEBUGPORT=" + std::to_string(busy.Port())});
  EXPECT_EQ(qv3.Wait(), 0);
  EXPECT_EQ(qv3.Output(), "The debug server could not be started on 127.0.0.1 port " + std::to_string(busy.Port()) +
                              " (Address already in use): the script runs without the debugger\none\ntwo\n");
}

}  // namespace
