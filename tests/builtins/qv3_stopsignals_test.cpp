// A run that a signal asks to stop (Ctrl-C, kill, a closed terminal) ends
// as HALT ends it: the files the script has open keep every line written to
// them, and the process ends by that signal, as any program does.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>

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
