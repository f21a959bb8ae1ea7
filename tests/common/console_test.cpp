/*
 * Tests the command-line tail reader, the default message hook and the console device.
 * InitCommandTail cuts the program name off a line, keeps the rest in the global CommandTail and
 * its first 80 bytes in ShortTail, and sets TokenIndex to 1. NextTailToken and NextTailChar then
 * read from that shared global state, so every case must call InitCommandTail before it reads
 * anything. JoinCommandLine is checked by reading its output back through the same reader, and the
 * console device by watching when its bytes arrive in a pipe.
 */
#include "common/console/console.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Calls NextTailToken exactly n times, so any token a case did not expect is still waiting and
// makes the empty-string checks after it fail.
std::vector<std::string> ReadTokens(size_t n) {
  std::vector<std::string> tokens;
  for (size_t i = 0; i < n; ++i) tokens.push_back(NextTailToken());
  return tokens;
}

struct TailCase {
  const char* name;
  std::string commandLine;
  std::string tail;
  std::vector<std::string> tokens;
};

// A program name may be double-quoted with blanks inside it. A token may be quoted with either
// kind of quote, and the other kind stays literal inside it. An unclosed quote takes the rest of
// the line as one token. An unclosed quote on the program name swallows the whole line, so the
// tail is empty.
const TailCase kTailCases[] = {
    {"quoted program with blank",
     "\"C:\\Program Files\\qv3.exe\"  a 'b c' d",
     "a 'b c' d",
     {"a", "b c", "d"}},
    {"plain program", "qv3 x.qv3", "x.qv3", {"x.qv3"}},
    {"program only", "qv3", "", {}},
    {"program and blanks", "qv3    ", "", {}},
    {"unclosed quote takes the rest", "p \"open here 'x", "\"open here 'x", {"open here 'x"}},
    {"double quotes in single", "p 'say \"hi\"' z", "'say \"hi\"' z", {"say \"hi\"", "z"}},
    {"empty quoted token", "p '' after", "'' after", {"", "after"}},
    {"unclosed program quote", "\"C:\\no end a b", "", {}},
    {"empty line", "", "", {}},
};

TEST(CommandTail, TailAndTokens) {
  for (const auto& c : kTailCases) {
    InitCommandTail(c.commandLine);
    EXPECT_EQ(CommandTail, c.tail) << c.name;
    // Each InitCommandTail resets TokenIndex to 1, whatever the line holds, even an empty one.
    EXPECT_EQ(TokenIndex, 1) << c.name;
    EXPECT_EQ(ReadTokens(c.tokens.size()), c.tokens) << c.name;
    EXPECT_EQ(NextTailToken(), "") << c.name;
    EXPECT_EQ(NextTailToken(), "") << c.name;  // used up stays used up
  }
}

// 300 bytes after "prog " keep 255. In the second line the two-byte UTF-8 character would take
// bytes 255 and 256, so it is dropped and 254 bytes remain.
TEST(CommandTail, LongLinesKeep255BytesAfterTheProgramName) {
  const std::string rest = std::string(300, 'a');
  InitCommandTail("prog " + rest);
  EXPECT_EQ(CommandTail, std::string(255, 'a'));
  EXPECT_EQ(ShortTail, std::string(80, 'a'));
  // A character that would be split at byte 255 is left out whole.
  InitCommandTail("prog " + std::string(254, 'b') + "\xC3\xA9");
  EXPECT_EQ(CommandTail, std::string(254, 'b'));
}

TEST(CommandTail, NextTailCharSkipsBlanks) {
  InitCommandTail("p   x  y");
  EXPECT_EQ(NextTailChar(), 'x');
  EXPECT_EQ(NextTailChar(), 'y');
  // Once the tail is used up, NextTailChar returns a blank rather than an end marker.
  EXPECT_EQ(NextTailChar(), ' ');
}

// An argument with a blank, or an empty one, is double-quoted. One that holds double quotes is
// single-quoted, and a plain one stays bare. Reading the line back skips the first argument as the
// program name.
TEST(CommandTail, ArgumentsBecomeALineThatReadsBackTheSame) {
  const std::vector<std::string> args = {"/opt/my progs/qv3", "plain", "with blank", "",
                                         "say \"hi there\""};
  const std::string line = JoinCommandLine(args);
  EXPECT_EQ(line, "\"/opt/my progs/qv3\" plain \"with blank\" \"\" 'say \"hi there\"'");
  InitCommandTail(line);
  EXPECT_EQ(NextTailToken(), "plain");
  EXPECT_EQ(NextTailToken(), "with blank");
}

// ProcessCommandLine returns this test binary's own line. InitConsoleUnit then points MessageHook
// at DefaultMessageHook and the console device at stdout.
TEST(CommandTail, ThisProcessHasACommandLine) {
  const std::string line = ProcessCommandLine();
  EXPECT_NE(line.find("common_tests"), std::string::npos);
  InitConsoleUnit();
  EXPECT_EQ(MessageHook, &DefaultMessageHook);
  EXPECT_EQ(ConsoleDevice().Target(), stdout);
}

// The default hook cuts text to 255 bytes and returns shorter text unchanged; the call through
// MessageHook expects it to point at a hook that hands text back as is.
TEST(MessageHook, DefaultCutsTo255) {
  EXPECT_EQ(DefaultMessageHook(std::string(300, 'm')), std::string(255, 'm'));
  EXPECT_EQ(DefaultMessageHook("as is"), "as is");
  EXPECT_EQ(MessageHook("via hook"), "via hook");
}

// The stream is fully buffered, so bytes reach the pipe only when the device flushes. That happens
// after a line feed, after a carriage return, and on Close for text without a line break. Writing
// before Assign, or after Close, returns kConsoleNotOpen. Each read comes only where bytes are
// expected, because a read on an empty pipe would block.
TEST(ConsoleDevice, PassesThroughAtEveryControlCharacter) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::FILE* target = fdopen(fds[1], "w");
  ASSERT_NE(target, nullptr);
  setvbuf(target, nullptr, _IOFBF, 4096);  // fully buffered: only the device flushes
  TConsoleDevice device;
  EXPECT_EQ(device.Write("x"), kConsoleNotOpen);
  device.Assign(target);
  auto readAvailable = [&] {
    char buf[64];
    const ssize_t n = read(fds[0], buf, sizeof buf);
    return std::string(buf, n > 0 ? n : 0);
  };
  EXPECT_EQ(device.Write("line one\n"), kConsoleOk);
  EXPECT_EQ(readAvailable(), "line one\n");
  EXPECT_EQ(device.Write("cr\r"), kConsoleOk);
  EXPECT_EQ(readAvailable(), "cr\r");
  EXPECT_EQ(device.Write("no break"), kConsoleOk);
  EXPECT_EQ(device.Close(), kConsoleOk);
  EXPECT_EQ(readAvailable(), "no break");
  EXPECT_EQ(device.Write("closed"), kConsoleNotOpen);
  std::fclose(target);
  close(fds[0]);
}

}  // namespace
