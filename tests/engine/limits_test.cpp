// Where scripts meet the engine's limits: text length, the 64-bit integer
// range, stack depth, and the search that POS, REPLACE and SPLIT share.
#include <gtest/gtest.h>

#include <pthread.h>

#include <string>

#include "engine/builtins/support.h"
#include "platform/stack.h"
#include "tests/support/enginetest.h"
#include "tests/support/stringsource.h"

namespace {

struct TErrorCase {
  const char* script;
  const char* error;
};

TEST(IntegerRange, BuiltinsThatNeedA64BitIntegerRefuseNumbersBeyondIt) {
  const std::string prelude =
      "big := 10000000000000000000; inf := big * big * big * big * big * big * big * big * big * "
      "big * big * big * big * big * big * big * big; nan := inf - inf;\n";
  const TErrorCase cases[] = {
      {"x := INTTOSTR(nan);", "INTTOSTR parameter 1 is outside the 64-bit integer range"},
      {"x := INTTOSTR(big);", "INTTOSTR parameter 1 is outside the 64-bit integer range"},
      {"x := INTTOSTR(9223372036854775807);", "INTTOSTR parameter 1 is outside the 64-bit integer range"},
      {"b := ODD(inf);", "ODD parameter 1 is outside the 64-bit integer range"},
      {"b := ODD(0 - big);", "ODD parameter 1 is outside the 64-bit integer range"},
      {"b := EVEN(nan);", "EVEN parameter 1 is outside the 64-bit integer range"},
  };
  for (const TErrorCase& c : cases) {
    SCOPED_TRACE(c.script);
    const TScriptRun run = RunSource(prelude + c.script);
    EXPECT_FALSE(run.compileError);
    EXPECT_EQ(run.error, c.error);
    EXPECT_EQ(run.errorLine, 2);
  }
}

// Every built-in that builds text keeps the limit "+" keeps: past it the run
// ends with the same message, before the text is built.
TEST(TextLimit, BuiltinsThatBuildTextStopAtTheLimit) {
  // 2^24 blanks: the limit is four times as long.
  const std::string blanks = "s := ''; SETLENGTH(s, 16777216);\n";
  const TErrorCase cases[] = {
      {"t := REPLACE(s, ' ', 'abcd') + 'x';", "String too long"},
      {"t := REPLACE(s + s, ' ', CHAR(39)); t := QUOTE(t + t);", "String too long"},
      {"L := []; SETLENGTH(s, 1024); SETLENGTH(L, 70000); t := JOIN(L, s);", "String too long"},
  };
  for (const TErrorCase& c : cases) {
    SCOPED_TRACE(c.script);
    const TScriptRun run = RunSource(blanks + c.script + "\nWRITELN('not reached');");
    EXPECT_EQ(run.error, c.error);
    EXPECT_EQ(run.output, "");
  }
  // Up to the limit itself they still work.
  const TScriptRun run = RunSource(blanks +
      "t := REPLACE(s, ' ', 'abcd'); WRITELN(LENGTH(t));\n"
      "t := REPLACE(COPY(s + s, 1, 33554431), ' ', CHAR(39)); WRITELN(LENGTH(QUOTE(t)));\n");
  EXPECT_EQ(run.error, "");
  EXPECT_EQ(run.output, "67108864\n67108864\n");
}

// The search finds what a plain search finds, for patterns short and long,
// periodic or not, at every place in the text.
TEST(TextSearch, FindsWhatAPlainSearchFinds) {
  const std::u16string texts[] = {
      u"",
      u"abcabcabd",
      std::u16string(100, u'a') + u"b" + std::u16string(40, u'a') + u"b",
      u"aabaabaaabaabaabaaab" u"aabaabaaabaabaabaaab" u"aabaabaabaabaaab",
  };
  const std::u16string patterns[] = {
      u"a", u"ab", u"abd", u"x",
      std::u16string(17, u'a'), std::u16string(40, u'a') + u"b", std::u16string(41, u'a') + u"b",
      u"aabaabaaabaabaabaaab", u"aabaabaabaabaaab", u"baabaabaaabaabaabaaabaab",
  };
  for (const std::u16string& text : texts) {
    for (const std::u16string& pattern : patterns) {
      const TTextSearch search(pattern);
      for (size_t from = 0; from <= text.size() + 1; ++from)
        ASSERT_EQ(search.Find(text, from), std::u16string_view(text).find(pattern, from))
            << "pattern length " << pattern.size() << " from " << from;
    }
  }
}

// A long pattern that almost matches everywhere: the plain search compares
// it nearly whole at every position (about 10^11 steps here), this one a few
// times per character.
TEST(TextSearch, PosReplaceAndSplitStayLinearOnRepetitiveText) {
  const TScriptRun run = RunSource(
      "t := ''; SETLENGTH(t, 4000000); t := REPLACE(t, ' ', 'a');\n"
      "p := ''; SETLENGTH(p, 40000); p := REPLACE(p, ' ', 'a') + 'b';\n"
      "WRITELN(POS(p, t), ' ', POS(p, t + 'b'), ' ', LENGTH(REPLACE(t + 'b', p, 'x')));\n"
      "L := []; SPLIT(t + 'b' + t, p, L); WRITELN(LENGTH(L), ' ', LENGTH(LIST_STRINGS(L, 0)));\n");
  EXPECT_EQ(run.error, "");
  EXPECT_EQ(run.output, "0 3960001 3960001\n2 3960000\n");
}

// Nesting follows the stack the run has, and ends with the message when it
// is used up, whatever its size and whichever thread it is on.
constexpr const char* kRunaway =
    "FUNCTION R(N: NUMBER): NUMBER;\nBEGIN\n  RESULT := R(N + 1);\nEND;\nx := R(1);\n";

TScriptRun RunHere(const std::string& source) {
  TStringSource reader(source);
  TCB cb;
  InitControlBlock(cb, &reader);
  TCapturedOutput out;
  TScriptRun r;
  PProgram program = CompileBlock(cb, "PROGRAM", "");
  r.compileError = !cb.errorText.empty();
  if (!r.compileError) {
    AddParamStr(cb, "x.qv3");
    TValue result;
    Execute(program, cb, emRun, "", result);
  }
  r.error = cb.errorText;
  FreeProgram(program);
  return r;
}

TEST(StackDepth, RunawayRecursionEndsWithTheMessageOnAnyStack) {
  for (size_t size : {size_t{256} << 10, size_t{2} << 20, kScriptStackSize}) {
    SCOPED_TRACE(size);
    TScriptRun run;
    SysRunOnOwnStack(size, [&run] { run = RunHere(kRunaway); });
    EXPECT_EQ(run.error, "Calls or blocks nested too deeply");
  }
  // A host's thread of its own size, as the plug-ins and the filter run on.
  struct TThreadRun {
    TScriptRun run;
    static void* Body(void* self) {
      static_cast<TThreadRun*>(self)->run = RunHere(kRunaway);
      return nullptr;
    }
  } threadRun;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, size_t{512} << 10);
  pthread_t thread;
  ASSERT_EQ(pthread_create(&thread, &attr, &TThreadRun::Body, &threadRun), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
  EXPECT_EQ(threadRun.run.error, "Calls or blocks nested too deeply");
}

TEST(StackDepth, DeepButFiniteRecursionRunsOnTheScriptStack) {
  const TScriptRun run = RunSource(
      "FUNCTION D(N: NUMBER): NUMBER;\nBEGIN\n  IF N = 0 THEN RESULT := 0 ELSE RESULT := D(N - 1) + 1;\nEND;\n"
      "WRITELN(D(20000));\n");
  EXPECT_EQ(run.error, "");
  EXPECT_EQ(run.output, "20000\n");
}

}  // namespace
