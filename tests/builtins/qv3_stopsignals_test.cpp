// A run that a signal asks to stop (Ctrl-C, kill, a closed terminal) ends
// as HALT ends it: the files the script has open keep every line written to
// them, and the process ends by that signal, as any program does.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "tests/builtins/qv3process.h"
#include "tests/support/childrun.h"

namespace {

std::string Qv3() {
  return std::string(QV3_BIN_DIR) + "/qv3";
}

std::string SignalName(int signal) {
  switch (signal) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    default:
      return "SIGHUP";
  }
}

// 5000 lines stay in the file's buffer: on disk they are only when the run
// closes the file.
const char* const kBufferedLines =
    "H := CREATEFILE('sig.txt');\n"
    "FOR i := 1 TO 5000 DO WRITELINE(H, 'line ' + INTTOSTR(i));\n";

std::string ExpectedLines() {
  std::string lines;
  for (int i = 1; i <= 5000; ++i) lines += "line " + std::to_string(i) + "\r\n";
  return lines;
}

// The signal, once the script has written its lines and says so by the file
// ready.txt.
std::function<void(pid_t)> SignalWhenReady(const std::string& folder, int signal) {
  return [folder, signal](pid_t pid) {
    if (WaitForFile(folder + "/ready.txt")) kill(pid, signal);
  };
}

TEST(Qv3StopSignals, AStopSignalWritesTheOpenFilesAndEndsTheProcessByThatSignal) {
  const struct {
    int signal;
    const char* wait;  // what the script is doing when the signal comes
  } cases[] = {
      {SIGINT, "SLEEP(600000);\n"},
      {SIGTERM, "SLEEP(600000);\n"},
      {SIGHUP, "SLEEP(600000);\n"},
      {SIGTERM, "i := 0;\nWHILE TRUE DO i := i + 1;\n"},
      // Loops of numbers, which run as decoded code.
      {SIGINT, "i := 0;\nWHILE i >= 0 DO i := i + 1;\n"},
      {SIGTERM, "s := 0;\nFOR i := 1 TO 2000000000 DO IF i MOD 3 = 0 THEN s := s + i;\n"},
      {SIGINT,
       "FUNCTION F(N: NUMBER): NUMBER;\nBEGIN\n  RESULT := N;\nEND;\nREPEAT x := F(1); UNTIL "
       "FALSE;\n"},
      // A FIFO that nobody writes to: the read waits for ever.
      {SIGINT, "R := OPENFILE(PARAMSTR(1));\nWRITELN(READLINE(R));\n"},
      {SIGHUP, "L := [];\nR := OPENFILE(PARAMSTR(1));\nWHILE NOT EOF(R) DO READCSV(R, L);\n"},
  };
  for (const auto& c : cases) {
    TScratchFolder f;
    f.Write("s.qv3", std::string(kBufferedLines) + "LOG('ready.txt', 'ready');\n" + c.wait +
                         "WRITELN('not reached');\n");
    const std::string fifo = f.path() + "/fifo";
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    // Held open for reading and writing here: the script's open does not
    // wait for a writer, and its read finds no end of the file.
    const int held = open(fifo.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(held, 0);
    const TChildRun r =
        RunChild({Qv3(), "s.qv3", fifo}, {.folder = f.path(),
                                          .timeoutSeconds = 60,
                                          .whileRunning = SignalWhenReady(f.path(), c.signal)});
    close(held);
    const std::string what = SignalName(c.signal) + " during\n" + c.wait;
    EXPECT_FALSE(r.timedOut) << what;
    EXPECT_EQ(c.signal, r.signal) << what << r.err;
    EXPECT_EQ("?Run stopped by " + SignalName(c.signal) + "\n", r.err) << what;
    EXPECT_EQ("", r.out) << what;
    const std::string written = f.Read("sig.txt");
    EXPECT_TRUE(ExpectedLines() == written)
        << what << "sig.txt holds " << written.size() << " bytes";
  }
}

// Waits until the process waits in the system call `number`; false when it
// does not within a minute.
bool WaitUntilBlockedIn(pid_t pid, long number) {
  const std::string file = "/proc/" + std::to_string(pid) + "/syscall";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    const std::string call = ReadFileBytes(file);
    if (!call.empty() && call != "running\n" && std::atol(call.c_str()) == number) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// Waits until the process waits in poll(), where every read of the file
// layer waits; false when it does not within a minute.
bool WaitUntilBlockedInPoll(pid_t pid) {
  const std::string file = "/proc/" + std::to_string(pid) + "/syscall";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    const std::string call = ReadFileBytes(file);
    const long number = std::atol(call.c_str());
#ifdef SYS_poll
    if (!call.empty() && call != "running\n" && number == SYS_poll) return true;
#endif
    if (!call.empty() && call != "running\n" && number == SYS_ppoll) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// Standard input of a run: the end the test writes into, and how the
// run's standard input is made of the other end.
struct TInput {
  int writer = -1;
  int readerFd = -1;       // a pipe's read end
  std::string readerPath;  // else the path the child opens
};

TInput MakeInput(const std::string& kind, const std::string& folder) {
  TInput in;
  if (kind == "pipe") {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return in;
    in.readerFd = ends[0];
    in.writer = ends[1];
  } else if (kind == "FIFO") {
    in.readerPath = folder + "/fifo";
    if (mkfifo(in.readerPath.c_str(), 0600) != 0) return in;
    // Its only writer: the child's open does not wait for one.
    in.writer = open(in.readerPath.c_str(), O_RDWR | O_CLOEXEC);
  } else {
    in.writer = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (in.writer < 0 || grantpt(in.writer) != 0 || unlockpt(in.writer) != 0) return in;
    in.readerPath = ptsname(in.writer);
  }
  return in;
}

// A stop signal while the script waits on standard input ends the run
// there: the read neither comes back as the end of the file nor lets the
// next statement run (which here would delete a file), also when the input
// ends as the signal comes, as a pipe's writer stopped with the same Ctrl-C
// or kill of the job does.
TEST(Qv3StopSignals, AStopDuringAReadOfStandardInputEndsTheRunThere) {
  const char* const kCopy =
      "F := OPENFILE('/dev/stdin');\n"
      "G := CREATEFILE('new.txt');\n"
      "WHILE NOT EOF(F) DO WRITELINE(G, READLINE(F));\n"
      "CLOSEFILE(G);\n"
      "DELETEFILE('data.txt');\n"
      "RENAMEFILE('new.txt', 'data.txt');\n"
      "WRITELN(READLINE(F));\n";
  const char* const kReadLine =
      "F := OPENFILE('/dev/stdin');\nS := READLINE(F);\nS := READLINE(F);\n"
      "DELETEFILE('data.txt');\nWRITELN('not reached');\n";
  const char* const kReadCsv =
      "F := OPENFILE('/dev/stdin');\nL := [];\nREADCSV(F, L);\nREADCSV(F, L);\n"
      "DELETEFILE('data.txt');\nWRITELN('not reached');\n";
  const struct {
    const char* input;
    const char* script;
    int signal;
    bool inputEnds;  // the writer goes away together with the signal
  } cases[] = {
      {"pipe", kCopy, SIGTERM, false},    {"pipe", kCopy, SIGTERM, true},
      {"pipe", kCopy, SIGINT, true},      {"pipe", kCopy, SIGHUP, true},
      {"pipe", kReadLine, SIGTERM, true}, {"pipe", kReadCsv, SIGINT, true},
      {"FIFO", kCopy, SIGTERM, true},     {"FIFO", kReadLine, SIGHUP, false},
      {"terminal", kCopy, SIGTERM, true}, {"terminal", kReadCsv, SIGINT, false},
  };
  for (const auto& c : cases) {
    const std::string what = SignalName(c.signal) + " reading a " + c.input +
                             (c.inputEnds ? " that ends with it" : " held open") + "\n" + c.script;
    TScratchFolder f;
    f.Write("s.qv3", c.script);
    f.Write("data.txt", "kept\n");
    TInput in = MakeInput(c.input, f.path());
    ASSERT_GE(in.writer, 0) << what;
    ASSERT_EQ(6, write(in.writer, "line1\n", 6)) << what;
    bool blocked = false;
    const TChildRun r =
        RunChild({Qv3(), "s.qv3"}, {.folder = f.path(),
                                    .input = in.readerPath.empty() ? "/dev/null" : in.readerPath,
                                    .inputFd = in.readerFd,
                                    .timeoutSeconds = 60,
                                    .whileRunning = [&](pid_t pid) {
                                      blocked = WaitUntilBlockedInPoll(pid);
                                      if (!c.inputEnds) {
                                        kill(pid, c.signal);
                                        return;
                                      }
                                      // Held while both come, so that its wait
                                      // finds the signal and the end at once.
                                      kill(pid, SIGSTOP);
                                      close(in.writer);
                                      in.writer = -1;
                                      kill(pid, c.signal);
                                      kill(pid, SIGCONT);
                                    }});
    if (in.writer >= 0) close(in.writer);
    if (in.readerFd >= 0) close(in.readerFd);
    EXPECT_TRUE(blocked) << what;
    EXPECT_FALSE(r.timedOut) << what;
    EXPECT_EQ(c.signal, r.signal) << what << r.err;
    EXPECT_EQ("?Run stopped by " + SignalName(c.signal) + "\n", r.err) << what;
    EXPECT_EQ("", r.out) << what;
    EXPECT_EQ("kept\n", f.Read("data.txt")) << what;
  }
}

// A control file that is a FIFO nobody writes into waits for its writer;
// stopped there, the run says so, not that the file is missing.
TEST(Qv3StopSignals, AStopWhileTheControlFileWaitsForItsWriterIsNoMissingFile) {
  TScratchFolder f;
  ASSERT_EQ(0, mkfifo((f.path() + "/fifo.qv3").c_str(), 0600));
  bool blocked = false;
  const TChildRun r =
      RunChild({Qv3(), "fifo.qv3"}, {.folder = f.path(), .whileRunning = [&](pid_t pid) {
                                       blocked = WaitUntilBlockedIn(pid, SYS_openat);
                                       kill(pid, SIGTERM);
                                     }});
  EXPECT_TRUE(blocked);
  EXPECT_EQ(SIGTERM, r.signal);
  EXPECT_EQ("?Run stopped by SIGTERM\n", r.err);
  EXPECT_EQ("", r.out);
}

// Standard output that a reader stopped taking (a pager left standing) does
// not hold a stopped run: what cannot go out is lost, the files are written.
TEST(Qv3StopSignals, AStopWhileStandardOutputIsFullEndsTheRun) {
  TScratchFolder f;
  f.Write("s.qv3", std::string(kBufferedLines) +
                       "S := 'a line of output that fills the pipe';\n"
                       "FOR i := 1 TO 14 DO S := S + S;\n"
                       "LOG('ready.txt', 'ready');\n"
                       "WHILE TRUE DO WRITELN(S);\n");
  int ends[2];
  ASSERT_EQ(0, pipe2(ends, O_CLOEXEC));
  bool blocked = false;
  const TChildRun r = RunChild({Qv3(), "s.qv3"}, {.folder = f.path(),
                                                  .outputFd = ends[1],
                                                  .timeoutSeconds = 60,
                                                  .whileRunning = [&](pid_t pid) {
                                                    blocked =
                                                        WaitForFile(f.path() + "/ready.txt") &&
                                                        WaitUntilBlockedIn(pid, SYS_write);
                                                    kill(pid, SIGTERM);
                                                  }});
  close(ends[0]);
  close(ends[1]);
  EXPECT_TRUE(blocked);
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(SIGTERM, r.signal);
  EXPECT_EQ("?Run stopped by SIGTERM\n", r.err);
  EXPECT_TRUE(ExpectedLines() == f.Read("sig.txt"));
}

// Started with Ctrl-C ignored (a background job of a shell), qv3 leaves it
// ignored: the run goes on to its end.
TEST(Qv3StopSignals, ASignalIgnoredWhenTheRunStartedStaysIgnored) {
  TScratchFolder f;
  f.Write("s.qv3", std::string(kBufferedLines) +
                       "LOG('ready.txt', 'ready');\nSLEEP(3000);\nWRITELN('slept');\n");
  const TChildRun r =
      RunChild({"/bin/sh", "-c", "trap '' INT HUP; exec \"$0\" \"$@\"", Qv3(), "s.qv3"},
               {.folder = f.path(), .timeoutSeconds = 60, .whileRunning = [&f](pid_t pid) {
                  if (!WaitForFile(f.path() + "/ready.txt")) return;
                  kill(pid, SIGINT);
                  kill(pid, SIGHUP);
                }});
  EXPECT_EQ(0, r.exitCode) << r.err;
  EXPECT_EQ("slept\n", r.out);
  EXPECT_EQ("", r.err);
  const std::string written = f.Read("sig.txt");
  EXPECT_TRUE(ExpectedLines() == written) << "sig.txt holds " << written.size() << " bytes";
}

}  // namespace
