// qv3 under a limit on its memory: texts stop at the engine's limit with a
// message, and memory that runs out all the same ends the run with one too,
// with the output and the files the script wrote kept.
#include <gtest/gtest.h>

#include "platform/stack.h"
#include "tests/builtins/qv3process.h"

namespace {

// Enough for qv3, its script stack and texts at the limit, far from what the
// cases below would take without it.
constexpr size_t kLimitMib = 1536;

struct TCase {
  const char* name;
  const char* work;   // runs after the script has written a line and a file
  const char* error;  // the run's message
};

TEST(MemoryLimit, TextsStopAtTheLimitAndRunningOutEndsTheRunWithAMessage) {
  // The sanitizer reserves terabytes of shadow memory up front: no address
  // space limit leaves it room to start.
  if (kAddressSanitizer) GTEST_SKIP() << "address space limits do not apply under the sanitizer";
  const TCase cases[] = {
      {"endless line", "h := OPENFILE('/dev/zero'); s := READLINE(h);",
       "*** ? READLINE: Not enough memory resources are available to process this command. /dev/zero"},
      {"joined list", "s := ''; SETLENGTH(s, 1024); L := []; SETLENGTH(L, 16000000); s := JOIN(L, s);",
       "*** ? String too long"},
      {"replaced text", "s := ''; SETLENGTH(s, 16000000); s := REPLACE(s, ' ', 'xxxx'); s := REPLACE(s, 'x', 'yyyy');",
       "*** ? String too long"},
      {"heap used up",
       "s := ''; SETLENGTH(s, 16000000); L := []; WHILE TRUE DO LIST_ADD(L, s + 'x');",
       "*** ? Out of memory"},
      // Every piece small: the heap ends full to its last byte, and telling
      // of it still names the line.
      {"heap filled with small texts",
       "L := []; WHILE TRUE DO LIST_ADD(L, 'an element of a list of many texts ' + INTTOSTR(LENGTH(L)));",
       "*** ? Out of memory"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TScratchFolder f;
    f.Write("m.qv3", std::string("WRITELN('before');\nout := CREATEFILE('kept.txt');\nWRITELINE(out, 'record');\n") +
                         c.work + "\nWRITELN('never');\n");
    TQv3Streams limited;
    limited.memoryLimitMib = kLimitMib;
    // Filling 1.5 GB takes a minute and more on a machine busy with the
    // rest of the suite; a hang still ends.
    limited.timeoutSeconds = 300;
    const TProcessRun r = RunQv3({"m.qv3"}, f.path(), limited);
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_EQ(r.out, std::string("before\n") + c.error + "\n*** Line: 4\n");
    EXPECT_EQ(f.Read("kept.txt"), "record\r\n");
  }
}

}  // namespace
