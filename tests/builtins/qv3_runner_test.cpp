// The console runner as a user starts it: finding the control file, the
// script's parameters, the error reports and the exit code.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <thread>
#include <vector>

#include "platform/stack.h"
#include "tests/builtins/qv3process.h"
#include "tests/support/childrun.h"

namespace {

const char* kParams =
    "WRITELN(PARAMCOUNT);\n"
    "FOR i := 1 TO PARAMCOUNT - 1 DO WRITELN(PARAMSTR(i));\n"
    "WRITELN('[', PARAMSTR(PARAMCOUNT), ']');\n";

TEST(Qv3Runner, FindsTheFileWithTheQv3ExtensionWhenTheNameDoesNotExist) {
  TScratchFolder f;
  f.Write("demo.qv3", "WRITELN('demo');\n");
  std::filesystem::create_directory(f.path() + "/demo");  // a folder is no control file
  for (const char* name : {"demo", "demo.txt", "demo.qv3"}) {
    TProcessRun r = RunQv3({name}, f.path());
    EXPECT_EQ("demo\n", r.out) << name;
    EXPECT_EQ(0, r.exitCode) << name;
  }
}

TEST(Qv3Runner, AMissingControlFileEndsWithCodeTwoNamingTheArgumentAsTyped) {
  TScratchFolder f;
  TProcessRun r = RunQv3({"nothere.txt"}, f.path());
  EXPECT_EQ(2, r.exitCode);
  EXPECT_EQ("", r.out);
  EXPECT_EQ("?File \"nothere.txt\" not found\n", r.err);
  r = RunQv3({}, f.path());
  EXPECT_EQ(2, r.exitCode);
  EXPECT_EQ(r.err.rfind("?File \"\" not found\nusage: qv3 FILE [ARGUMENTS...]\n", 0), 0u) << r.err;
}

// --help is answered with the usage on standard output; an option it does
// not know, with the usage on standard error and exit code 2; a folder is
// said to be one. A control file of such a name still runs.
TEST(Qv3Runner, HelpOptionsAndFoldersOnTheCommandLine) {
  TScratchFolder f;
  for (const char* help : {"--help", "-h"}) {
    TProcessRun r = RunQv3({help}, f.path());
    EXPECT_EQ(0, r.exitCode) << help;
    EXPECT_EQ(r.out.rfind("usage: qv3 FILE [ARGUMENTS...]\n", 0), 0u) << r.out;
    EXPECT_EQ("", r.err);
  }
  TProcessRun r = RunQv3({"--frobnicate", "x"}, f.path());
  EXPECT_EQ(2, r.exitCode);
  EXPECT_EQ(r.err.rfind("qv3: unknown option \"--frobnicate\"\nusage: qv3 FILE", 0), 0u) << r.err;
  EXPECT_EQ("", r.out);
  std::filesystem::create_directory(f.path() + "/sub");
  for (const std::string& folder : {std::string("sub"), f.path(), f.path() + "/sub/"}) {
    r = RunQv3({folder}, f.path());
    EXPECT_EQ(2, r.exitCode) << folder;
    EXPECT_EQ("?File \"" + folder + "\" is a folder\n", r.err);
  }
  f.Write("-h.qv3", "WRITELN('a script named -h');\n");
  r = RunQv3({"-h"}, f.path());
  EXPECT_EQ("a script named -h\n", r.out);
  EXPECT_EQ(0, r.exitCode);
}

// A control file that is no file, nor a pipe or FIFO a script is written
// into, is refused with what it is (exit code 2), without being read.
TEST(Qv3Runner, AControlFileThatIsNoFileIsRefusedWithWhatItIs) {
  TScratchFolder f;
  std::filesystem::create_directory(f.path() + "/adir2.qv3");
  const std::string socketPath = f.path() + "/sock.qv3";
  const int s = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(socketPath.size(), sizeof address.sun_path);
  socketPath.copy(address.sun_path, socketPath.size());
  ASSERT_EQ(0, bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address));
  close(s);
  const struct {
    const char* argument;
    const char* err;
  } cases[] = {
      {"adir2", "?File \"adir2\" is a folder\n"},
      {"adir2.qv3", "?File \"adir2.qv3\" is a folder\n"},
      {"sock", "?File \"sock\" is a socket, not a control file\n"},
      {"/dev/zero", "?File \"/dev/zero\" is a device, not a control file\n"},
  };
  for (const auto& c : cases) {
    const TProcessRun r = RunQv3({c.argument}, f.path());
    EXPECT_EQ(2, r.exitCode) << c.argument;
    EXPECT_EQ(c.err, r.err);
    EXPECT_EQ("", r.out);
  }
}

// A control file that is there but cannot be opened for want of a
// descriptor is never said to be missing: swept over the limits around
// what qv3 needs to start, each run either runs it or says why.
TEST(Qv3Runner, AControlFileThatDoesNotOpenForWantOfADescriptorSaysSo) {
  // The sanitizers' own checks need descriptors and fail first.
  if (kAddressSanitizer) GTEST_SKIP() << "the sanitizer needs descriptors of its own";
  TScratchFolder f;
  f.Write("lim.qv3", "WRITELN('ran');\n");
  int refused = 0;
  for (int limit = 4; limit <= 12; ++limit) {
    TQv3Streams streams;
    streams.descriptorLimit = limit;
    const TProcessRun r = RunQv3({"lim"}, f.path(), streams);
    if (r.exitCode == 0) {
      EXPECT_EQ("ran\n", r.out) << limit;
      continue;
    }
    // Below what the loader needs, with what the test's runner passes on,
    // qv3 never starts.
    if (r.exitCode == 127 && r.err.find("error while loading shared libraries") != std::string::npos) continue;
    EXPECT_EQ(2, r.exitCode) << limit << r.err;
    EXPECT_EQ("?File \"lim\" cannot be opened: no file descriptor is left\n", r.err) << limit;
    ++refused;
  }
  EXPECT_GT(refused, 0);
}

TEST(Qv3Runner, ArgumentsAfterTheFileAreTheScriptsParameters) {
  TScratchFolder f;
  f.Write("p.qv3", kParams);
  TProcessRun r = RunQv3({"p.qv3", "a", "b c"}, f.path());
  EXPECT_EQ("3\na\nb c\n[]\n", r.out);
  f.Write("zero.qv3", "WRITELN(PARAMSTR(0));\n");
  r = RunQv3({"zero.qv3"}, f.path());
  EXPECT_EQ(f.path() + "/zero.qv3\n", r.out);
}

TEST(Qv3Runner, HaltValueIsTheExitCode) {
  TScratchFolder f;
  f.Write("h.qv3", "WRITELN('x');\nHALT(7);\nWRITELN('not reached');\n");
  TProcessRun r = RunQv3({"h.qv3"}, f.path());
  EXPECT_EQ("x\n", r.out);
  EXPECT_EQ(7, r.exitCode);
}

TEST(Qv3Runner, ExitCodeIsTheHaltValuesLowEightBitsAnd255WhenOnlyThoseAreZeroButNotTheValue) {
  TScratchFolder f;
  const struct {
    const char* value;
    int exitCode;
  } cases[] = {
      {"0", 0},
      {"1", 1},
      {"255", 255},
      {"256", 255},
      {"512", 255},
      {"257", 1},
      {"-1", 255},
      {"-255", 1},
      {"-256", 255},
      {"-2147483648", 255},
      {"2147483647", 255},
      {"65793", 1},
      // Beyond 32 bits, and values with no whole number: never 0 unless 0.
      {"4294967296", 255},
      {"4294967297", 1},
      {"0 - 4294967296", 255},
      {"0 - 4294967295", 1},
      {"4294967296 * 4294967296", 255},
      {"0 - 4294967296 * 4294967296", 255},
      {"INF", 255},
      {"0 - INF", 255},
      {"NaN", 255},
      {"0.4", 0},
      {"0 - 0.4", 0},
  };
  // The language has no names for the values without a whole number.
  const std::string specials =
      "B := 10000000000;\nINF := B * B * B * B * B * B * B * B * B * B;\nINF := INF * INF * INF * "
      "INF;\n"
      "NaN := INF - INF;\n";
  for (const auto& c : cases) {
    f.Write("h.qv3", specials + "HALT(" + c.value + ");\n");
    TProcessRun r = RunQv3({"h.qv3"}, f.path());
    EXPECT_EQ(c.exitCode, r.exitCode) << "HALT(" << c.value << ")";
    EXPECT_EQ("", r.out + r.err) << "HALT(" << c.value << ")";
  }
}

TEST(Qv3Runner, AFailedWriteOnStandardOutputIsReportedAndIsNoSuccess) {
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  TScratchFolder f;
  TQv3Streams full;
  full.outputPath = "/dev/full";
  const char* const kFull = "?Standard output could not be written: There is not enough space on the disk.\n";
  const struct {
    const char* source;
    int exitCode;
    const char* err;
  } cases[] = {
      {"WRITELN('lost');\n", 1, kFull},
      {"WRITE('lost');\n", 1, kFull},
      // The script's own failure code stays.
      {"WRITELN('lost');\nHALT(7);\n", 7, kFull},
      // The text file with the empty name is the standard output.
      {"H := CREATEFILE('');\nWRITELINE(H, 'lost');\nCLOSEFILE(H);\n", 1, kFull},
      {"x := 1;\n", 0, ""},
  };
  for (const auto& c : cases) {
    f.Write("w.qv3", c.source);
    TProcessRun r = RunQv3({"w.qv3"}, f.path(), full);
    EXPECT_EQ(c.exitCode, r.exitCode) << c.source;
    EXPECT_EQ(c.err, r.err) << c.source;
  }
}

// A control file of more than one buffer whose error lies beyond the first,
// and one that ends inside a statement: neither is still in the reader's
// buffer when the echo reads the source again from its start.
struct TEchoCase {
  std::string source, out;
};
std::vector<TEchoCase> EchoCases() {
  const std::string comment = "{" + std::string(3000, 'c') + "}\n";
  return {
      {comment + "a := 1;\nb := 2;\nx := 1;\ny := COPY(1, 2, 3);\nWRITELN('never');\n",
       "\nb := 2;\nx := 1;\ny := COPY(1, 2, 3) <-- \n"
       "*** ? COPY parameter 1 must be a string expression\n*** Line: 5 Column: 19\n"},
      {"WRITELN(1);\nx := 2;\nIF x = 2 THEN\n",
       "\nx := 2;\nIF x = 2 THEN <-- \n"
       "*** ? Unexpected end of file processing \"THEN\"\n*** Line: 3 Column: 14\n"},
  };
}

TEST(Qv3Runner, AControlFileFromAPipeIsEchoedWithItsRealLineAndColumn) {
  TScratchFolder f;
  for (const TEchoCase& c : EchoCases()) {
    f.Write("e.qv3", c.source);
    EXPECT_EQ(c.out, RunQv3({"e.qv3"}, f.path()).out);
    TQv3Streams piped;
    piped.inputFromPipe = true;
    piped.input = c.source;
    TProcessRun r = RunQv3({"/dev/stdin"}, f.path(), piped);
    EXPECT_EQ(c.out, r.out);
    EXPECT_EQ("", r.err);
    EXPECT_EQ(1, r.exitCode);
  }
}

TEST(Qv3Runner, AControlFileFromAFifoIsEchoedWithItsRealLineAndColumn) {
  TScratchFolder f;
  const std::string fifo = f.path() + "/script.fifo";
  ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
  for (const TEchoCase& c : EchoCases()) {
    const std::string& source = c.source;
    std::thread writer([&fifo, &source] {
      const int fd = open(fifo.c_str(), O_WRONLY);
      if (fd < 0) return;
      EXPECT_EQ(static_cast<ssize_t>(source.size()), write(fd, source.data(), source.size()));
      close(fd);
    });
    TProcessRun r = RunQv3({fifo}, f.path());
    // Should qv3 not have opened the FIFO, the writer would wait for ever.
    const int release = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    writer.join();
    if (release >= 0) close(release);
    EXPECT_EQ(c.out, r.out);
    EXPECT_EQ("", r.err);
    EXPECT_EQ(1, r.exitCode);
  }
}

TEST(Qv3Runner, CompileErrorEchoesTheLastThreeLinesUpToTheStopAndEndsWithCodeOne) {
  TScratchFolder f;
  std::string src;
  for (int i = 1; i <= 9; ++i) src += "a" + std::to_string(i) + " := " + std::to_string(i) + ";\n";
  src += "x := COPY(1, 2, 3);\nWRITELN('never');\n";
  f.Write("e.qv3", src);
  TProcessRun r = RunQv3({"e.qv3"}, f.path());
  EXPECT_EQ(
      "\na8 := 8;\na9 := 9;\nx := COPY(1, 2, 3) <-- \n"
      "*** ? COPY parameter 1 must be a string expression\n"
      "*** Line: 10 Column: 19\n",
      r.out);
  EXPECT_EQ(1, r.exitCode);

  f.Write("one.qv3", "WRITELN(zz);\n");
  r = RunQv3({"one.qv3"}, f.path());
  EXPECT_EQ(0u, r.out.find("WRITELN(zz <-- \n*** ? "));
  EXPECT_EQ(1, r.exitCode);
}

TEST(Qv3Runner, RunTimeErrorIsReportedWithItsLineAndEndsWithCodeOne) {
  TScratchFolder f;
  f.Write("r.qv3", "WRITELN('before');\nx := 1;\nWRITELN(LENGTH(x));\nWRITELN('after');\n");
  TProcessRun r = RunQv3({"r.qv3"}, f.path());
  EXPECT_EQ("before\n*** ? LENGTH parameter must be STRING or LIST type\n*** Line: 3\n", r.out);
  EXPECT_EQ(1, r.exitCode);

  // The innermost line names the error, also from a loop's body or a
  // function called by an assignment.
  const char* const deeper[] = {
      "y := 0;\nFOR i := 1 TO 3 DO\n  y := LENGTH(i);\nWRITELN('after');\n",
      "FUNCTION F(A: NUMBER): NUMBER;\nBEGIN\n  RESULT := LENGTH(A);\nEND;\n"
      "y := 0;\nFOR i := 1 TO 3 DO y := F(i);\nWRITELN('after');\n",
  };
  for (const char* src : deeper) {
    f.Write("d.qv3", src);
    r = RunQv3({"d.qv3"}, f.path());
    EXPECT_EQ("*** ? LENGTH parameter must be STRING or LIST type\n*** Line: 3\n", r.out) << src;
    EXPECT_EQ(1, r.exitCode);
  }
}

TEST(Qv3Runner, FilesLeftOpenAreWrittenWhenTheRunEndsAlsoAfterHalt) {
  TScratchFolder f;
  f.Write("open.qv3",
          "H := CREATEFILE('left.txt');\nWRITELINE(H, 'kept');\n"
          "G := CREATEFILE('halted.txt');\nWRITELINE(G, 'also');\nHALT(3);\n");
  TProcessRun r = RunQv3({"open.qv3"}, f.path());
  EXPECT_EQ(3, r.exitCode);
  EXPECT_EQ("kept\r\n", f.Read("left.txt"));
  EXPECT_EQ("also\r\n", f.Read("halted.txt"));
}

TEST(Qv3Runner, AScriptNamingDebugRunsWithoutTheDebuggerWhenItsServerCannotStart) {
  TScratchFolder f;
  f.Write("d.qv3", "_DEBUG;\nWRITELN('ran');\n");
  // With its server running, the script would wait for a debugger client.
  setenv("QV3DEBUGPORT", "none", 1);
  TProcessRun r = RunQv3({"d.qv3"}, f.path());
  unsetenv("QV3DEBUGPORT");
  EXPECT_EQ(
      "The debug server could not be started on 127.0.0.1 port none (Invalid argument): "
      "the script runs without the debugger\nran\n",
      r.out);
  EXPECT_EQ(0, r.exitCode);
}

TEST(Qv3Runner, IoErrorsOfLogAndReadcsvEndTheRunWithAMessage) {
  TScratchFolder f;
  f.Write("log.qv3", "LOG('/dev/full', 'x');\nWRITELN('not reached');\n");
  TProcessRun r = RunQv3({"log.qv3"}, f.path());
  EXPECT_EQ(1, r.exitCode);
  EXPECT_EQ(0u, r.out.find("*** ? LOG: ")) << r.out;
  // A file that opens but cannot be read.
  f.Write("csv.qv3", "H := OPENFILE('/proc/self/mem');\nL := ['x'];\nREADCSV(H, L);\n");
  r = RunQv3({"csv.qv3"}, f.path());
  EXPECT_EQ(1, r.exitCode);
  EXPECT_EQ(0u, r.out.find("*** ? READCSV: ")) << r.out;
  EXPECT_NE(std::string::npos, r.out.find("/proc/self/mem")) << r.out;
}

// Runs that LOG to one file at once leave every line of each, whole and
// once: no line overwrites another, none is torn.
TEST(Qv3Runner, LinesLoggedByRunsAtOnceAllArriveWhole) {
  TScratchFolder f;
  constexpr int kRuns = 3, kLines = 3000;
  f.Write("log.qv3",
          "LOG('ready' + PARAMSTR(1), 'ready');\n"
          "WHILE NOT FILEEXISTS('go') DO SLEEP(1);\n"
          "FOR i := 1 TO " +
              std::to_string(kLines) +
              " DO LOG('shared.log', 'run ' + PARAMSTR(1) + ' line ' + INTTOSTR(i) + "
              "' of a logged text long enough to take a while');\n");
  const std::string qv3 = std::string(QV3_BIN_DIR) + "/qv3";
  TChildRun runs[kRuns];
  std::vector<std::thread> threads;
  for (int k = 0; k < kRuns; ++k)
    threads.emplace_back([&, k] {
      runs[k] = RunChild({qv3, "log.qv3", std::to_string(k)}, {.folder = f.path()});
    });
  bool ready = true;
  for (int k = 0; k < kRuns; ++k)
    ready = WaitForFile(f.path() + "/ready" + std::to_string(k)) && ready;
  f.Write("go", "");
  for (std::thread& t : threads) t.join();
  ASSERT_TRUE(ready);
  for (const TChildRun& r : runs) {
    EXPECT_EQ(0, r.exitCode) << r.err;
    EXPECT_EQ("", r.out + r.err);
  }
  std::map<std::string, int> seen;
  const std::string all = f.Read("shared.log");
  size_t lines = 0;
  for (size_t at = 0; at < all.size(); ++lines) {
    const size_t end = all.find("\r\n", at);
    ASSERT_NE(std::string::npos, end) << "a torn last line at byte " << at;
    ++seen[all.substr(at, end - at)];
    at = end + 2;
  }
  EXPECT_EQ(size_t{kRuns} * kLines, lines);
  for (int k = 0; k < kRuns; ++k)
    for (int i = 1; i <= kLines; ++i) {
      const std::string line = "run " + std::to_string(k) + " line " + std::to_string(i) +
                               " of a logged text long enough to take a while";
      ASSERT_EQ(1, seen[line]) << line;
    }
}

TEST(Qv3Runner, NumbersShowTheDecimalSeparatorOfTheUsersLocale) {
  TScratchFolder f;
  // A locale with a decimal comma, made for this test; without the locale
  // sources on the machine there is nothing to test.
  const std::string locales = f.path() + "/locales";
  const std::string make = "mkdir -p " + locales + " && localedef -i de_DE -f UTF-8 " + locales +
                           "/de_DE.UTF-8 >/dev/null 2>&1";
  if (std::system(make.c_str()) != 0) GTEST_SKIP() << "localedef cannot make de_DE.UTF-8";
  f.Write("n.qv3",
          "x := 2.5;\nL := [1.25];\nLIST_ADD(L, 0.5);\n"
          "WRITELN(x, ' ', 1/3, ' ', L, ' ', JOIN(L, ';'));\n"
          "WRITELN(STRTOFLOATDEF('1,5', 0) * 2, ' ', STRTOFLOATDEF('1.5', -1), ' ', FORMATFLOAT('#,##0.00', 1234.5));\n");
  TProcessRun r = RunQv3({"n.qv3"}, f.path(), {"LOCPATH=" + locales, "LC_ALL=de_DE.UTF-8"});
  EXPECT_EQ("2,5 0,333333333333333 [1,250,5] 1,25;0,5\n3 -1 1.234,50\n", r.out);
  EXPECT_EQ(0, r.exitCode);
}

// Names and arguments that are not UTF-8 reach the same files when a script
// hands them back, and print as the bytes they came as.
TEST(Qv3Runner, ArgumentsThatAreNotUtf8NameTheSameFiles) {
  TScratchFolder f;
  f.Write("s.qv3",
          "N := PARAMSTR(1);\n"
          "WRITELN(N, ' ', FILEEXISTS(N), ' ', LENGTH(N));\n"
          "H := OPENFILE(N);\nWRITELN(READLINE(H));\nCLOSEFILE(H);\n"
          "WRITELN(COPYFILE(N, N + '.copy'), RENAMEFILE(N + '.copy', N + '.moved'), DELETEFILE(N));\n"
          "H := CREATEFILE(N + '.new');\nWRITELINE(H, N);\nCLOSEFILE(H);\n"
          "LOG(UPPERCASE(N) + '.log', N);\n");
  struct NameCase {
    std::string name, upper;
    size_t length;  // in UTF-16 units: one per byte that is not UTF-8
  };
  const NameCase cases[] = {
      {"caf\xE9.txt", "CAF\xE9.TXT", 8},
      {"\xFF\xFE", "\xFF\xFE", 2},
      {"a\xC3", "A\xC3", 2},               // truncated sequence
      {"\xED\xA0\x80", "\xED\xA0\x80", 3},  // an encoded surrogate
      {"\xC0\xAFx", "\xC0\xAFX", 3},        // overlong
      {"\xC3\xA9\xE9", "\xC3\xA9\xE9", 2},  // UTF-8 beside a byte that is not
      {"caf\xC3\xA9", "CAF\xC3\xA9", 4},    // UTF-8 as before
  };
  for (const NameCase& c : cases) {
    f.Write(c.name, "content");
    TProcessRun r = RunQv3({"s.qv3", c.name}, f.path());
    EXPECT_EQ(c.name + " TRUE " + std::to_string(c.length) + "\ncontent\nTRUETRUETRUE\n", r.out);
    EXPECT_EQ(0, r.exitCode);
    EXPECT_FALSE(std::filesystem::exists(f.path() + "/" + c.name));
    EXPECT_EQ("content", f.Read(c.name + ".moved"));
    EXPECT_EQ(c.name + "\r\n", f.Read(c.name + ".new"));
    EXPECT_EQ(c.name + "\r\n", f.Read(c.upper + ".log"));
  }
}

TEST(Qv3Runner, AScriptPathThatIsNotUtf8IsParameterZeroByteForByte) {
  TScratchFolder f;
  std::filesystem::create_directory(f.path() + "/d\xE9");
  f.Write("d\xE9/z\xFF.qv3", "WRITELN(PARAMSTR(0), ' ', FILEEXISTS(PARAMSTR(0)));\n");
  TProcessRun r = RunQv3({"d\xE9/z\xFF"}, f.path());
  EXPECT_EQ(f.path() + "/d\xE9/z\xFF.qv3 TRUE\n", r.out);
  EXPECT_EQ(0, r.exitCode);
}

TEST(Qv3Runner, LogFailsOnANameWithANulAsOnAMissingFile) {
  TScratchFolder f;
  f.Write("c.txt", "kept\r\n");
  f.Write("log.qv3", "LOG('c.txt' + CHAR(0) + '.bak', 'x');\nWRITELN('not reached');\n");
  TProcessRun r = RunQv3({"log.qv3"}, f.path());
  EXPECT_EQ(1, r.exitCode);
  EXPECT_EQ(0u, r.out.find("*** ? LOG: ")) << r.out;
  EXPECT_EQ("kept\r\n", f.Read("c.txt"));
  EXPECT_FALSE(std::filesystem::exists(f.path() + "/c.txt.bak"));
}

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// A private file stays private when it is copied, and when it is moved to
// another file system (which copies it).
TEST(Qv3Runner, CopiesKeepThePermissionBitsOfTheirSource) {
  TScratchFolder f;
  for (const char* name : {"private.txt", "moved.txt"}) {
    f.Write(name, "secret");
    ASSERT_EQ(0, chmod((f.path() + "/" + name).c_str(), 0600));
  }
  f.Write("copy.qv3", "WRITELN(COPYFILE('private.txt', 'copy.txt'));\n");
  f.Write("move.qv3", "WRITELN(RENAMEFILE('moved.txt', PARAMSTR(1)));\n");
  TProcessRun r = RunQv3({"copy.qv3"}, f.path());
  EXPECT_EQ("TRUE\n", r.out);
  EXPECT_EQ(0600u, ModeOf(f.path() + "/copy.txt"));
  EXPECT_EQ("secret", f.Read("copy.txt"));

  struct stat here {}, shm {};
  if (stat("/dev/shm", &shm) != 0 || stat(f.path().c_str(), &here) != 0 || shm.st_dev == here.st_dev)
    GTEST_SKIP() << "/dev/shm is not another file system here";
  const std::string target = "/dev/shm/qv3-moved-" + std::to_string(getpid());
  r = RunQv3({"move.qv3", target}, f.path());
  EXPECT_EQ("TRUE\n", r.out);
  EXPECT_FALSE(std::filesystem::exists(f.path() + "/moved.txt"));
  EXPECT_EQ(0600u, ModeOf(target));
  EXPECT_EQ("secret", ReadFileBytes(target));
  std::filesystem::remove(target);
}

}  // namespace

namespace {

// A script that writes a record to a file of its own, leaves it open, and
// then writes far more lines to `target` ('' is the standard output) than a
// reader that stops early takes.
const char* kOutlivedReader =
    "H := CREATEFILE('kept.txt');\nWRITELINE(H, 'record');\n"
    "T := CREATEFILE(PARAMSTR(1));\n"
    "FOR i := 1 TO 100000 DO WRITELINE(T, 'line ' + INTTOSTR(i));\n";

// Reads the first line from fd (at most 100 bytes of it), then closes it,
// as `head -1` does.
std::string FirstLineThenClose(int fd) {
  std::string line;
  char c;
  while (line.size() < 100 && read(fd, &c, 1) == 1 && c != '\n') line += c;
  close(fd);
  return line;
}

// qv3 with the arguments in f, its standard output a pipe whose reader takes
// the first line and goes away; a run that has not ended in a minute is
// killed (exit code -1).
TProcessRun RunUntilTheReaderGoesAway(const TScratchFolder& f, const std::vector<std::string>& args,
                                      std::string& firstLine) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return {};
  TQv3Streams toPipe;
  toPipe.outputFd = ends[1];
  toPipe.timeoutSeconds = 60;
  TProcessRun r;
  std::thread run([&] { r = RunQv3(args, f.path(), toPipe); });
  firstLine = FirstLineThenClose(ends[0]);
  run.join();
  return r;
}

TEST(Qv3Runner, AReaderThatGoesAwayIsAFailedWriteAndTheOpenFilesAreKept) {
  TScratchFolder f;
  f.Write("s.qv3", kOutlivedReader);
  std::string first;
  const TProcessRun r = RunUntilTheReaderGoesAway(f, {"s.qv3", ""}, first);
  EXPECT_EQ("line 1", first);
  EXPECT_EQ(1, r.exitCode);
  EXPECT_EQ("?Standard output could not be written: The pipe has been ended.\n", r.err);
  EXPECT_EQ("record\r\n", f.Read("kept.txt"));
}

// A script that never ends by itself stops at its first write that finds no
// reader: the failed write ends the run as a run-time error does.
TEST(Qv3Runner, AnEndlessScriptEndsAtItsFirstWriteThatFindsNoReader) {
  const char* const kEndless[] = {
      "WHILE TRUE DO WRITELN('x');\n",
      "WHILE TRUE DO WRITE('x');\n",
      // The text file with the empty name is the standard output.
      "T := CREATEFILE('');\nWHILE TRUE DO WRITELINE(T, 'x');\n",
      "i := 0;\nREPEAT i := i + 1; WRITELN('x ', i); UNTIL FALSE;\n",
  };
  for (const char* endless : kEndless) {
    TScratchFolder f;
    f.Write("e.qv3",
            std::string("H := CREATEFILE('kept.txt');\nWRITELINE(H, 'record');\n") + endless);
    std::string first;
    const TProcessRun r = RunUntilTheReaderGoesAway(f, {"e.qv3"}, first);
    EXPECT_EQ("x", first.substr(0, 1)) << endless;
    EXPECT_EQ(1, r.exitCode) << endless << "(-1: it did not end)";
    EXPECT_EQ("?Standard output could not be written: The pipe has been ended.\n", r.err)
        << endless;
    EXPECT_EQ("record\r\n", f.Read("kept.txt")) << endless;
  }
}

TEST(Qv3Runner, AFifoWhoseReaderGoesAwayEndsTheRunWithAnErrorAndKeepsTheOpenFiles) {
  TScratchFolder f;
  f.Write("s.qv3", kOutlivedReader);
  const std::string fifo = f.path() + "/fifo";
  ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
  TQv3Streams streams;
  streams.timeoutSeconds = 30;
  TProcessRun r;
  std::thread run([&] { r = RunQv3({"s.qv3", "fifo"}, f.path(), streams); });
  // Opened without blocking, and waited for here with a limit: a qv3 that
  // never opens its end must not hold the test.
  int fd = -1;
  for (int tries = 0; fd < 0 && tries < 3000; ++tries) {
    fd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_GE(fd, 0);
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  // Until qv3 has opened its end, a read finds no writer and ends at once.
  std::string first;
  for (int tries = 0; first.empty() && tries < 3000; ++tries) {
    first = FirstLineThenClose(dup(fd));
    if (first.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  close(fd);
  run.join();
  EXPECT_EQ("line 1\r", first);
  EXPECT_EQ(1, r.exitCode);
  EXPECT_NE(std::string::npos, r.out.find("*** ? ")) << r.out;
  EXPECT_EQ("record\r\n", f.Read("kept.txt"));
}

}  // namespace

namespace {

// A folder of this user's on another file system than `here`, made fresh
// and removed with its content; empty when the machine has none.
class TOtherFileSystemFolder {
 public:
  explicit TOtherFileSystemFolder(const std::string& here) {
    struct stat home {};
    if (stat(here.c_str(), &home) != 0) return;
    for (const std::string& base : std::vector<std::string>{"/dev/shm", "/tmp", "/var/tmp", "/run/user/" + std::to_string(getuid())}) {
      struct stat st {};
      if (stat(base.c_str(), &st) != 0 || st.st_dev == home.st_dev || access(base.c_str(), W_OK) != 0) continue;
      std::string pattern = base + "/qv3move-XXXXXX";
      if (mkdtemp(pattern.data())) {
        path_ = pattern;
        return;
      }
    }
  }
  ~TOtherFileSystemFolder() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

TEST(Qv3Runner, AFileStillOpenForWritingMovesToAnotherFileSystemWithAllItsLines) {
  TScratchFolder f;
  TOtherFileSystemFolder other(f.path());
  if (other.path().empty()) GTEST_SKIP() << "no second file system here";
  f.Write("move.qv3",
          "H := CREATEFILE('open.txt');\nWRITELINE(H, 'before');\n"
          "WRITELN(RENAMEFILE('open.txt', PARAMSTR(1)));\n"
          "WRITELINE(H, 'after');\nCLOSEFILE(H);\n"
          "G := CREATEFILE('left.txt');\nWRITELINE(G, 'left open');\n"
          "WRITELN(RENAMEFILE('left.txt', PARAMSTR(2)));\nWRITELINE(G, 'still');\n");
  const std::string moved = other.path() + "/moved.txt", left = other.path() + "/left.txt";
  TProcessRun r = RunQv3({"move.qv3", moved, left}, f.path());
  EXPECT_EQ(0, r.exitCode) << r.out << r.err;
  EXPECT_EQ("TRUE\nTRUE\n", r.out);
  EXPECT_FALSE(std::filesystem::exists(f.path() + "/open.txt"));
  EXPECT_EQ("before\r\nafter\r\n", ReadFileBytes(moved));
  // Closed only when the run ends.
  EXPECT_EQ("left open\r\nstill\r\n", ReadFileBytes(left));
}

TEST(Qv3Runner, ToAnotherFileSystemALinkMovesAsALinkAndAFifoIsNotMoved) {
  TScratchFolder f;
  TOtherFileSystemFolder other(f.path());
  if (other.path().empty()) GTEST_SKIP() << "no second file system here";
  f.Write("target.txt", "target");
  ASSERT_EQ(0, symlink("target.txt", (f.path() + "/link").c_str()));
  ASSERT_EQ(0, mkfifo((f.path() + "/fifo").c_str(), 0600));
  f.Write("move.qv3", "WRITELN(RENAMEFILE(PARAMSTR(1), PARAMSTR(2)));\n");
  TQv3Streams streams;
  // A copy of the FIFO would wait for a writer for ever.
  streams.timeoutSeconds = 20;
  TProcessRun r = RunQv3({"move.qv3", "link", other.path() + "/link"}, f.path(), streams);
  EXPECT_EQ("TRUE\n", r.out);
  EXPECT_EQ(std::filesystem::file_type::not_found, std::filesystem::symlink_status(f.path() + "/link").type());
  ASSERT_TRUE(std::filesystem::is_symlink(other.path() + "/link"));
  EXPECT_EQ("target.txt", std::filesystem::read_symlink(other.path() + "/link").string());
  EXPECT_EQ("target", f.Read("target.txt"));

  r = RunQv3({"move.qv3", "fifo", other.path() + "/fifo"}, f.path(), streams);
  EXPECT_EQ(0, r.exitCode);
  EXPECT_EQ("FALSE\n", r.out);
  EXPECT_TRUE(std::filesystem::is_fifo(f.path() + "/fifo"));
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(other.path() + "/fifo")));
}

}  // namespace

namespace {

// Every byte 0x80..0xFF on one line, a line that mixes a Windows-1252 byte
// with UTF-8, and a CSV record with both: read and written back, the bytes
// stay as they were.
TEST(Qv3Runner, TextFilesKeepTheirBytesThroughReadlineReadcsvAndWriteline) {
  TScratchFolder f;
  std::string every;
  for (int b = 0x80; b <= 0xFF; ++b) every += static_cast<char>(b);
  const std::string mixed = "caf\xE9 caf\xC3\xA9";
  f.Write("in.txt", every + "\r\n" + mixed + "\r\n");
  f.Write("in.csv", "\xE9t\xE9,\"caf\xC3\xA9 \xFF\"\r\n");
  f.Write("copy.qv3",
          "I := OPENFILE('in.txt');\nO := CREATEFILE('out.txt');\n"
          "WHILE NOT EOF(I) DO BEGIN s := READLINE(I); WRITELINE(O, s); WRITELN(LENGTH(s)); WRITELN(s) END;\n"
          "CLOSEFILE(O);\n"
          "C := OPENFILE('in.csv');\nL := [];\nREADCSV(C, L);\n"
          "a := LIST_STRINGS(L, 0);\nb := LIST_STRINGS(L, 1);\n"
          "WRITELN(LENGTH(a), ' ', LENGTH(b));\nWRITELN(a, '|', b);\n");
  TProcessRun r = RunQv3({"copy.qv3"}, f.path());
  EXPECT_EQ(0, r.exitCode) << r.out << r.err;
  EXPECT_EQ(every + "\r\n" + mixed + "\r\n", f.Read("out.txt"));
  // Each stray byte is one character, a UTF-8 sequence one; the console
  // gets the bytes back as well.
  EXPECT_EQ("128\n" + every + "\n9\n" + mixed + "\n3 6\n\xE9t\xE9|caf\xC3\xA9 \xFF\n", r.out);
}

// A control file written in Windows-1252: its strings keep their bytes on
// the way to files and the console, and a person sees the Windows-1252
// characters (here the message a run without a display shows).
TEST(Qv3Runner, AWindows1252ControlFileKeepsItsBytesAndShowsItsCharacters) {
  TScratchFolder f;
  f.Write("cp.qv3",
          "H := CREATEFILE('out.txt');\nWRITELINE(H, 'caf\xE9 \x80 caf\xC3\xA9');\nCLOSEFILE(H);\n"
          "WRITELN(LENGTH('caf\xE9'), ' ', 'caf\xE9' = 'caf\xC3\xA9');\n"
          "SHOWMESSAGE('caf\xE9 \x80 caf\xC3\xA9', 10);\n");
  TProcessRun r = RunQv3({"cp.qv3"}, f.path());
  EXPECT_EQ(0, r.exitCode) << r.out << r.err;
  EXPECT_EQ("caf\xE9 \x80 caf\xC3\xA9\r\n", f.Read("out.txt"));
  EXPECT_EQ("4 FALSE\n", r.out);
  EXPECT_NE(std::string::npos, r.err.find("caf\xC3\xA9 \xE2\x82\xAC caf\xC3\xA9\n")) << r.err;
}

// REPLACE searches without regard to case: a Windows-1252 control file's
// accented letters fold as the letters they show.
TEST(Qv3Runner, ReplaceFoldsTheAccentedLettersOfAWindows1252ControlFile) {
  TScratchFolder f;
  f.Write("fold.qv3", "WRITELN(REPLACE('CAF\xC9 na\xEFve \xFF', '\xE9', 'e'), REPLACE('\x9F', '\xFF', 'y'));\n");
  TProcessRun r = RunQv3({"fold.qv3"}, f.path());
  EXPECT_EQ(0, r.exitCode) << r.out << r.err;
  EXPECT_EQ("CAFe na\xEFve \xFFy\n", r.out);
}

}  // namespace

namespace {

// qv3 started from a folder that has since been deleted: the current folder
// has no name any more, so a relative control-file name names no file; an
// absolute one runs.
TEST(Qv3Runner, StartedInADeletedFolderARelativeNameIsMissingAndAnAbsoluteOneRuns) {
  TScratchFolder f;
  const std::string script = f.Write("x.qv3", "WRITELN('ran ', PARAMSTR(0));\n");
  const struct {
    std::string argument;
    int exitCode;
    std::string out, err;
  } cases[] = {
      {"x.qv3", 2, "", "?File \"x.qv3\" not found\n"},
      {"x", 2, "", "?File \"x\" not found\n"},
      {"./x.qv3", 2, "", "?File \"./x.qv3\" not found\n"},
      {script, 0, "ran " + script + "\n", ""},
  };
  for (const auto& c : cases) {
    const TChildRun r =
        RunChild({"/bin/sh", "-c", "mkdir gone && cd gone && rmdir ../gone && exec \"$0\" \"$@\"",
                  std::string(QV3_BIN_DIR) + "/qv3", c.argument},
                 {.folder = f.path(), .timeoutSeconds = 60});
    EXPECT_EQ(c.exitCode, r.exitCode) << c.argument << "\n" << r.err;
    EXPECT_EQ(c.out, r.out) << c.argument;
    EXPECT_EQ(c.err, r.err) << c.argument;
  }
}

// Each case of these tables ends within its time limit only when the
// built-in's work grows in proportion to its input. The limit leaves room
// for a machine many times busier than its processors: work that grew with
// the square of these inputs would take hours.
TEST(Qv3Runner, NowTakesTimeInProportionToItsPattern) {
  TScratchFolder f;
  f.Write("now.qv3",
          "x := 'xxxx';\nm := 'mmmm';\nFOR i := 1 TO 20 DO BEGIN x := x + x; m := m + m; END;\n"
          "month := LENGTH(NOW('mmmm'));\n"
          "WRITELN(LENGTH(NOW(x)), ' ', LENGTH(NOW(m)) = month * 1048576);\n");
  TQv3Streams streams;
  streams.timeoutSeconds = 600;
  const TProcessRun r = RunQv3({"now.qv3"}, f.path(), streams);
  EXPECT_EQ("4194304 TRUE\n", r.out) << r.err;
  EXPECT_EQ(0, r.exitCode);
}

// Every built-in that makes or grows a list keeps the one limit on its
// length, and refuses before it has spent the memory.
TEST(Qv3Runner, EveryBuiltinThatMakesOrGrowsAListKeepsTheOneLimit) {
  // 16777216 commas: one part more than a list may hold.
  const std::string kCommas = "s := ',';\nFOR i := 1 TO 24 DO s := s + s;\n";
  const struct {
    std::string source;
    std::string error;
  } cases[] = {
      {"L := [];\nSETLENGTH(L, 16777216);\nWRITELN(LENGTH(L));\nLIST_ADD(L, 'x');\n",
       "16777216\n*** ? LIST_ADD length 16777217 is beyond the limit of 16777216\n"},
      {kCommas + "L := ['kept'];\nSPLIT(s, ',', L);\nWRITELN('split');\n",
       "*** ? SPLIT length 16777217 is beyond the limit of 16777216\n"},
      {kCommas + "H := CREATEFILE('wide.csv');\nWRITELINE(H, s + 'x');\nCLOSEFILE(H);\n"
                 "H := OPENFILE('wide.csv');\nL := [];\nREADCSV(H, L);\nWRITELN('read');\n",
       "*** ? READCSV length 16777217 is beyond the limit of 16777216\n"},
      {"L := [];\nASSIGN(L, 16777216, 'x');\n",
       "*** ? ASSIGN length 16777217 is beyond the limit of 16777216\n"},
  };
  for (const auto& c : cases) {
    TScratchFolder f;
    f.Write("l.qv3", c.source);
    TQv3Streams streams;
    streams.timeoutSeconds = 600;
    const TProcessRun r = RunQv3({"l.qv3"}, f.path(), streams);
    EXPECT_EQ(1, r.exitCode) << c.source << r.err;
    EXPECT_EQ(c.error, r.out.substr(0, c.error.size())) << c.source;
  }
}

}  // namespace
