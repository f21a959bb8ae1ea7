// The shape of compiled programs and the executor's behaviour across runs,
// modes and built-in calls: what golden output cannot show.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/support/enginetest.h"
#include "tests/support/stringsource.h"

namespace {

// A compiled script that stays alive for inspection and repeated runs.
class Compiled {
 public:
  explicit Compiled(std::string source) : reader_(std::move(source)) {
    InitControlBlock(cb, &reader_);
    program = CompileBlock(cb, "PROGRAM", "");
  }
  ~Compiled() { FreeProgram(program); }
  std::string Run(TExecMode mode = emRun) {
    TCapturedOutput out;
    TValue result;
    Execute(program, cb, mode, "", result);
    return out.text;
  }
  TStringSource reader_;
  TCB cb;
  PProgram program = nullptr;
};

std::vector<int> Opcodes(const TProgram* p) {
  std::vector<int> ops;
  for (const TProgramNode& n : *p) ops.push_back(n.opcode);
  return ops;
}

TEST(Compiler, ExpressionsAreFlatRunsInSourceOrder) {
  Compiled c("x := 1 + 2 * 3;");
  ASSERT_EQ(c.cb.errorText, "");
  ASSERT_EQ(Opcodes(c.program), (std::vector<int>{opIdentifier, opAssign}));
  const TProgram& rhs = *(*c.program)[1].child;
  ASSERT_EQ(Opcodes(&rhs),
            (std::vector<int>{opInteger, opArithmetic, opInteger, opArithmetic, opInteger}));
  EXPECT_EQ(rhs[1].operand, '+');
  EXPECT_EQ(rhs[3].operand, '*');
  c.Run();
  EXPECT_EQ(c.cb.values[c.cb.symbols.IndexOf("X")].number, 9);
}

TEST(Compiler, CaseBranchesCarryTheirLabelIndices) {
  Compiled c("s := 'a'; CASE s OF 'a': x := 1; 'b': x := 2; ELSE x := 3; END;");
  ASSERT_EQ(c.cb.errorText, "");
  std::vector<int64_t> operands;
  for (const TProgramNode& n : *c.program)
    if (n.opcode == opCaseBranch) operands.push_back(n.operand);
  EXPECT_EQ(operands, (std::vector<int64_t>{0, 1, -1}));
  ASSERT_EQ(c.cb.caseLabels.size(), 2u);
  EXPECT_EQ(c.cb.caseLabels[1].kind, vkString);
}

TEST(Compiler, FunctionHeaderDeclaresTypedSymbols) {
  Compiled c(
      "FUNCTION F(A: NUMBER; B, C: STRING): BOOLEAN;\nBEGIN RESULT := A > 0; END;\n"
      "x := F(1, 'a', 'b');");
  ASSERT_EQ(c.cb.errorText, "");
  ASSERT_EQ(c.cb.functions.size(), 1u);
  EXPECT_EQ(c.cb.functions[0].name, "F");
  const struct {
    const char* name;
    TValueKind kind;
  } symbols[] = {{"F.A", vkNumber}, {"F.B", vkString}, {"F.C", vkString}, {"F.RESULT", vkBoolean}};
  for (const auto& s : symbols) {
    const int32_t i = c.cb.symbols.IndexOf(s.name);
    ASSERT_GE(i, 0) << s.name;
    EXPECT_EQ(c.cb.values[i].kind, s.kind) << s.name;
  }
  const TProgram* fn = c.cb.functions[0].program;
  // The entry names the block the FUNCTION node holds, not the one it was
  // compiled in before the block was sealed.
  ASSERT_EQ(c.program->front().opcode, opFunction);
  EXPECT_EQ(fn, c.program->front().child);
  ASSERT_EQ(Opcodes(fn), (std::vector<int>{0, 0, 0, 0}));
  EXPECT_NE(fn->back().child, nullptr);
  EXPECT_EQ(Opcodes(fn->back().child), (std::vector<int>{opBegin}));
}

TEST(Compiler, ListConstantElements) {
  Compiled c("a := [1, two, 'x y', %rest, of the line\n];");
  ASSERT_EQ(c.cb.errorText, "");
  ASSERT_EQ(c.cb.lists.size(), 1u);
  const TValueArray& l = c.cb.lists[0];
  ASSERT_EQ(l.size(), 4u);
  EXPECT_EQ(l[0].kind, vkNumber);
  EXPECT_EQ(l[0].number, 1);
  EXPECT_EQ(l[1].kind, vkString);
  EXPECT_EQ(l[1].text.view(), u"two");
  EXPECT_EQ(l[1].number, -1);
  EXPECT_EQ(l[2].text.view(), u"x y");
  EXPECT_EQ(l[3].text.view(), u"rest, of the line");
  // The variable gets its own list at its first run-time assignment.
  EXPECT_EQ(c.cb.values[c.cb.symbols.IndexOf("A")].listIndex, NoListYet);
}

TEST(Compiler, FreeProgramAcceptsNil) { FreeProgram(nullptr); }

TEST(Compiler, DirectRecursionCompilesAndChecksOnce) {
  Compiled c(
      "FUNCTION F(N: NUMBER): NUMBER;\nBEGIN IF N > 0 THEN RESULT := F(N - 1) + 1 ELSE RESULT := 0; "
      "END;\nx := F(3);\nWRITELN(x);");
  ASSERT_EQ(c.cb.errorText, "");
  EXPECT_EQ(c.Run(), "3\n");
}

// `first`, `count - 1` lines of `next`, then `last`: one term of a chain a line.
std::string Chain(const std::string& first, const std::string& next, int count, const std::string& last) {
  std::string s = first + "\n";
  for (int i = 1; i < count; ++i) s += next + "\n";
  return s + last;
}

// A statement is checked at each of its calls; a long chain of calls still
// gives the results and the errors, at their places, that a short one does.
TEST(Compiler, LongChainsOfCallsGiveTheirResultsAndErrorsAsShortOnesDo) {
  constexpr int n = 20000;
  const struct {
    std::string source, output;
  } results[] = {
      {Chain("c := TRUE", "AND TRUE", n, ";\nWRITELN(c);"), "TRUE\n"},
      {Chain("c := TRUE", "AND TRUE", n, "AND FALSE;\nWRITELN(c);"), "FALSE\n"},
      {Chain("IF FALSE", "OR FALSE", n, "OR TRUE THEN WRITELN('yes');"), "yes\n"},
      {Chain("x := SUCC(0)", "+ SUCC(0)", n, ";\nWRITELN(x);"), "20000\n"},
      {Chain("b := SUCC(0)", "+ SUCC(0)", n, "= SUCC(19999);\nWRITELN(b);"), "TRUE\n"},
      {Chain("s := INTTOSTR(1)", "+ INTTOSTR(1)", n, ";\nWRITELN(LENGTH(s));"), "20000\n"},
      {Chain("x := 0;\nINC(x)", "INC(x)", n, "\nWRITELN(x);"), "20000\n"},
  };
  for (const auto& c : results) {
    const TScriptRun r = RunSource(c.source);
    EXPECT_EQ(r.error, "") << c.source.substr(0, 40);
    EXPECT_EQ(r.output, c.output) << c.source.substr(0, 40);
  }

  const std::string function = "FUNCTION F(A: NUMBER): NUMBER;\nBEGIN\n  RESULT := A;\nEND;\n";
  for (int terms : {3, n}) {
    const int k = terms / 2;
    const struct {
      std::string source, error;
      int32_t line, column;
    } errors[] = {
        // The string constant is checked with the first call after it.
        {Chain("c := TRUE", "AND TRUE", k, "AND 'x'\n" + Chain("AND TRUE", "AND TRUE", terms - k, ";")),
         "Type conflict - expecting string", k + 3, 2},
        // A comparison of a NUMBER with a STRING fails at the next call.
        {Chain("b := SUCC(0)", "+ SUCC(0)", terms, "= 'x'\nAND TRUE\nAND TRUE;"),
         "Type mismatch in conditional expression", terms + 3, 2},
        {Chain("c := TRUE", "AND TRUE", terms, "AND COPY(1, 2, 3);"),
         "COPY parameter 1 must be a string expression", terms + 1, 19},
        {function + Chain("x := F(1)", "+ F(1)", terms, "+ F('a');"),
         "Function F.A parameter type mismatch", terms + 5, 10},
    };
    for (const auto& c : errors) {
      const TScriptRun r = RunSource(c.source);
      EXPECT_TRUE(r.compileError) << c.source.substr(0, 40);
      EXPECT_EQ(r.error, c.error) << terms;
      EXPECT_EQ(r.line, c.line) << c.error << " " << terms;
      EXPECT_EQ(r.column, c.column) << c.error << " " << terms;
    }
  }
}

TEST(Executor, FirstBlockRunsOncePerControlBlock) {
  Compiled c("FIRST WRITELN('first'); END; WRITELN('page');");
  ASSERT_EQ(c.cb.errorText, "");
  EXPECT_EQ(c.Run(), "first\npage\n");
  EXPECT_EQ(c.Run(), "page\n");
}

TEST(Executor, AListResultNeverAssignedDoesNotWriteIntoAnotherList) {
  // Run twice, as the input filter runs a program once per page: the result
  // list of G must not have taken over the constant that A copies.
  Compiled c(
      "A := [1, 2, 3];\nWRITELN(A);\n"
      "FUNCTION G(N: NUMBER): LIST;\nBEGIN RESULT := [9]; END;\nB := G(1);\nWRITELN(B);");
  ASSERT_EQ(c.cb.errorText, "");
  EXPECT_EQ(c.Run(), "[123]\n[9]\n");
  EXPECT_EQ(c.Run(), "[123]\n[9]\n");
}

TEST(Executor, ListAssignmentsCopyAndReuseTheTargetsList) {
  Compiled c("L := [1, 2];\nM := L;\nL := [3];\nL := L;\nWRITELN(L, M);");
  ASSERT_EQ(c.cb.errorText, "");
  EXPECT_EQ(c.Run(), "[3][12]\n");
  const size_t lists = c.cb.lists.size();
  EXPECT_EQ(c.Run(), "[3][12]\n");
  EXPECT_EQ(c.cb.lists.size(), lists);  // the second run reuses the variables' lists
}

TEST(Executor, AppendingToAStringKeepsOtherCopiesIntact) {
  Compiled c(
      "s := 'ab';\nt := s;\ns := s + 'c';\nu := s + s;\ns := s + s;\n"
      "WRITELN(s, ' ', t, ' ', u);");
  ASSERT_EQ(c.cb.errorText, "");
  EXPECT_EQ(c.Run(), "abcabc ab abcabc\n");
}

TEST(Executor, ExitCodeSurvivesOnlyWhileNoFurtherEvaluationStarts) {
  Compiled last("x := 1;\nHALT(3);");
  last.Run();
  EXPECT_EQ(last.cb.exitCode, 3);
  EXPECT_EQ(last.cb.runState, rsStop);
  Compiled inFunction(
      "FUNCTION H(N: NUMBER): NUMBER;\nBEGIN HALT(3); RESULT := 1; END;\nx := H(1);\ny := 2;");
  inFunction.Run();
  EXPECT_EQ(inFunction.cb.exitCode, 0);
  EXPECT_EQ(inFunction.cb.runState, 0);
}

// The programs of the tree whose first node carries the fast path's note.
int ShapedPrograms(const TProgram* p) {
  if (p == nullptr || p->empty()) return 0;
  int n = p->front().shape != 0 ? 1 : 0;
  for (const TProgramNode& node : *p) n += ShapedPrograms(node.child);
  return n;
}

// One compiled program run with the fast path off and allowed, in either
// order: the switch holds for each run, and what one way notes in the tree
// does not change what the other way does.
TEST(Executor, TheFullPathSwitchHoldsForEachRunOfOneProgram) {
  const std::string source =
      "FUNCTION TWICE(A: NUMBER): NUMBER;\nBEGIN RESULT := A * 2; END;\n"
      "s := 1; n := 'a'; b := FALSE;\n"
      "FOR i := 1 TO 4 DO BEGIN s := s * 3 - i; b := s > 20; s := TWICE(s); n := n + 'b'; END;\n"
      "x := 1 + 2;\nWRITELN(s, ' ', b, ' ', n, ' ', x, ' ', s MOD 7 + 1);";
  const std::string expected = "676 TRUE abbbb 3 5\n";
  for (const bool fullFirst : {true, false}) {
    SCOPED_TRACE(fullFirst ? "full path first" : "fast path first");
    Compiled c(source);
    ASSERT_EQ(c.cb.errorText, "");
    for (const bool fullPathOnly : {fullFirst, !fullFirst, fullFirst}) {
      c.cb.fullPathOnly = fullPathOnly;
      const int shapedBefore = ShapedPrograms(c.program);
      EXPECT_EQ(c.Run(), expected) << (fullPathOnly ? "full" : "fast");
      EXPECT_EQ(c.cb.errorText, "");
      // A run on the full path never looks at the fast path's notes.
      if (fullPathOnly) {
        EXPECT_EQ(ShapedPrograms(c.program), shapedBefore);
      } else {
        EXPECT_GT(ShapedPrograms(c.program), 0);
      }
    }
  }
}

// The programs of a tree below and with `p`, depth first.
void Programs(TProgram* p, std::vector<TProgram*>& out) {
  if (p == nullptr || p->empty()) return;
  out.push_back(p);
  for (TProgramNode& node : *p) Programs(node.child, out);
}

// What a loop runs on every pass, its condition, body, branches and their
// expressions, goes the fast way: a statement with a condition costs little
// more than the loop around it.
TEST(Executor, StatementsWithAConditionInLoopsStayOnTheFastPath) {
  const char* const loops[] = {
      "c := 0;\nFOR i := 1 TO 30 DO IF i = 5 THEN c := c + 1;",
      "s := 0; c := 0;\nFOR i := 1 TO 30 DO IF i MOD 3 = 0 THEN s := s + i ELSE c := c + 1;",
      "s := 0; c := 0;\nFOR i := 1 TO 30 DO BEGIN IF i MOD 3 = 0 THEN s := s + i ELSE c := c + 1; END;",
      "a := 0; b := 0; d := 0;\n"
      "FOR i := 1 TO 30 DO CASE i MOD 4 OF 0: a := a + i; 1: b := b + 1; ELSE d := d + 1; END;",
      "i := 0; s := 0;\nWHILE i < 30 DO BEGIN i := i + 1; IF i MOD 7 < 3 THEN s := s + (i MOD 10); END;",
  };
  for (const char* source : loops) {
    SCOPED_TRACE(source);
    Compiled c(source);
    ASSERT_EQ(c.cb.errorText, "");
    c.Run();
    ASSERT_EQ(c.cb.errorText, "");
    std::vector<TProgram*> loop;
    for (size_t i = 0; i < c.program->size(); ++i) {
      const TProgramNode& node = (*c.program)[i];
      if (node.opcode == opDo) Programs(node.child, loop);
      if (node.opcode == opWhile) Programs(node.child, loop);
    }
    ASSERT_FALSE(loop.empty());
    for (size_t k = 0; k < loop.size(); ++k)
      EXPECT_TRUE(FastPathProgram(*loop[k])) << "program " << k << " of the loop";
  }
}

// Whether the loop whose DO or UNTIL node is the first in the program's top
// level ran as decoded code.
bool FirstLoopDecoded(const TProgram& p) {
  for (size_t i = 0; i < p.size(); ++i)
    if (p[i].opcode == opDo || p[i].opcode == opUntil) return DecodedLoop(p, i);
  return false;
}

// What a run leaves: its output, error, line and exit code, and every
// variable's kind and number to the bit.
std::string Outcome(Compiled& c) {
  std::string out = c.Run() + "|" + c.cb.errorText + "|" + std::to_string(c.cb.errorLine) + "|" +
                    std::to_string(c.cb.exitCode);
  for (size_t k = 0; k < c.cb.values.size(); ++k) {
    const TValue& v = c.cb.values[k];
    if (v.kind != vkNumber) continue;
    uint64_t bits;
    std::memcpy(&bits, &v.number, sizeof bits);
    out += "|" + c.cb.symbols.Name(static_cast<int32_t>(k)) + "=" + std::to_string(bits);
  }
  return out;
}

// Loops of NUMBER variables go on as decoded code after their first passes,
// with what the node walk gives to the bit: the operators' edges, CASE's
// one selector and repeated labels, BREAK that lets the pass end, EXIT,
// NaN, the step budget. Loops that hold anything else stay with the walk.
TEST(Executor, LoopsOfNumbersRunAsDecodedCodeWithTheWalksResults) {
  const struct {
    const char* source;
    bool decoded;
    int64_t budget = 0;
  } cases[] = {
      {"i := 0; s := 0;\nWHILE i < 100 DO BEGIN i := i + 1; IF i MOD 7 < 3 THEN s := s + (i MOD "
       "10); END;",
       true},
      {"s := 0; c := 0;\nFOR i := 1 TO 60 DO IF i MOD 3 = 0 THEN s := s + i ELSE c := c - i / 4;",
       true},
      {"i := 0; s := 0;\nREPEAT i := i + 3; s := s * 1.5 - i; UNTIL i >= 90;", true},
      {"a := 0; b := 0; d := 0; k := 0;\n"
       "FOR i := 1 TO 40 DO BEGIN k := i MOD 5;\n"
       "  CASE k OF 1: k := 2; 2: a := a + i; 2: b := b + 1; 7: a := 0; ELSE d := d + k; END;\n"
       "END;",
       true},
      // BREAK ends the loop once the pass is over; EXIT ends the run at once.
      {"s := 0;\nFOR i := 1 TO 50 DO BEGIN IF i = 20 THEN BREAK; s := s + i; END;\nWRITELN(s);",
       true},
      {"s := 0;\nFOR i := 1 TO 50 DO BEGIN IF i = 20 THEN EXIT; s := s + i; END;\nWRITELN(s);",
       true},
      {"i := 0; s := 0;\nWHILE i < 30 DO BEGIN i := i + 1; IF i > 25 THEN BREAK ELSE s := s + 2; "
       "END;",
       true},
      // The operators at their edges.
      {"a := 0; b := 0; c := 0; d := 0; e := 0; f := 0;\n"
       "FOR i := -20 TO 20 DO BEGIN\n"
       "  a := a + i MOD -7 + i MOD -1 + i MOD 0 + (i * 100000000000) MOD 1000000007 + i MOD 2.5;\n"
       "  b := b + (i AND 6) + (i OR 9) - (i * 0.75) MOD 4 + i MOD i;\n"
       "  c := c + i / 0 + 1 / (i + 0.5) - -i + (-i) * $FF;\n"
       "  d := (i * 1.5) AND (i - 0.5); e := 4294967296 * i MOD 4294967297;\n"
       "  f := f + (2147483647 + i) MOD 3;\n"
       "END;",
       true},
      // NaN: no order holds, only <>.
      {"h := 100000000000000000000; h := h * h * h * h * h * h * h * h * h * h * h * h * h * h * h "
       "* h;\n"
       "n := h - h; x := 0; y := 0; z := 0;\n"
       "FOR i := 1 TO 20 DO BEGIN IF n <> n THEN x := x + 1; IF n = n THEN y := y + 1;\n"
       "  IF n < i THEN z := z + 1 ELSE z := z - 1; END;",
       true},
      {"s := 0; t := 0;\nFOR i := 1 TO 30 DO BEGIN i := i + 2; s := s + i; t := i; END;", true},
      {"s := 0;\nFOR i := 1 TO 1000 DO s := s + i;", true, 100},
      {"i := 0;\nWHILE i >= 0 DO i := i + 1;", true, 50},
      // A constant beyond 53 bits keeps its integer for MOD: left to the walk.
      {"s := 0;\nFOR i := 1 TO 30 DO s := s + 9007199254740993 MOD (i + 2);", false},
      {"s := '';\nFOR i := 1 TO 30 DO s := s + 'x';", false},
      {"s := 0;\nFOR i := 1 TO 30 DO s := s + ORD('a');", false},
      {"b := TRUE; s := 0;\nFOR i := 1 TO 30 DO IF b THEN s := s + i;", false},
      {"s := 0;\nFOR i := 1 TO 30 DO FOR j := 1 TO 3 DO s := s + j;", false},
      // User-function calls run inline: their steps, arguments into the
      // parameters, the body; what an expression read before a call keeps
      // the value it had; BREAK inside a function ends nothing.
      {"FUNCTION ADD1(A: NUMBER): NUMBER;\nBEGIN RESULT := A + 1; END;\n"
       "x := 0;\nFOR i := 1 TO 60 DO x := ADD1(x);",
       true},
      {"FUNCTION ADD1(A: NUMBER): NUMBER;\nBEGIN RESULT := A + 1; END;\n"
       "x := 0;\nFOR i := 1 TO 60 DO x := ADD1(x);",
       true, 41},
      {"g := 0;\nFUNCTION BUMP(N: NUMBER): NUMBER;\nBEGIN g := g + N; RESULT := g; END;\n"
       "FUNCTION TWO(A, B: NUMBER): NUMBER;\nBEGIN IF A > 25 THEN BREAK; RESULT := A * B; END;\n"
       "t := 0; c := 0;\nFOR i := 1 TO 40 DO BEGIN t := t + g * 2 + BUMP(1) * TWO(i, BUMP(2)) + "
       "g;\n"
       "  IF g < BUMP(0) + TWO(g, 1) THEN c := c + 1; END;",
       true},
      {"FUNCTION FACT(N: NUMBER): NUMBER;\n"
       "BEGIN IF N <= 1 THEN RESULT := 1 ELSE RESULT := N * FACT(N - 1); END;\n"
       "s := 0;\nFOR i := 1 TO 30 DO s := s + FACT(i MOD 5);",
       false},
      {"FUNCTION CAP(N: NUMBER): NUMBER;\nBEGIN RESULT := N; IF N > 9 THEN EXIT; RESULT := 0; "
       "END;\n"
       "s := 0;\nFOR i := 1 TO 30 DO s := s + CAP(i);",
       false},
      // LIST_ADD and LIST_NUMBERS on a LIST variable, inside and outside its ends.
      {"L := [];\nFOR i := 1 TO 40 DO LIST_ADD(L, i * 1.5);\nLIST_ADD(L, '12'); LIST_ADD(L, 'x');\n"
       "s := 0;\nFOR i := -2 TO 45 DO s := s + LIST_NUMBERS(L, i);",
       true},
      {"L := [];\nFOR i := 1 TO 40 DO LIST_ADD(L, i);", true, 30},
      {"L := [];\nSPLIT('1,2,3', ',', L); s := 0;\n"
       "FOR i := 1 TO 40 DO s := s + LIST_NUMBERS(L, i MOD 4) + LENGTH(L) + LENGTH(LIST_STRINGS(L, "
       "0));",
       false},
      // The common number built-ins run by their own handlers.
      {"L := [1, 2]; t := 'abc'; s := 0; c := 2147483600;\n"
       "FOR i := 1 TO 40 DO BEGIN s := s + MIN(i, 7) + MAX(i, 3.5) + ROUND(i / 4) + TRUNC(-i / 3)\n"
       "  + PRED(i) + SUCC(i / 2) + LENGTH(L) + LENGTH(t); INC(c, i * 2.5); DEC(s); INC(s, 3); "
       "END;",
       true},
      {"s := 0;\nFOR i := 1 TO 40 DO INC(s, i);", true},
      // More calls than the decoder keeps, nested in one another's arguments.
      {"s := 0;\nFOR i := 1 TO 30 DO s := s + "
       "MIN(MIN(MIN(MIN(MIN(MIN(MIN(MIN(MIN(MIN(MIN(MIN(MIN(MIN(MIN(MIN(MIN(i, 40), 41), 42), 43), "
       "44), 45), 46), 47), 48), 49), 50), 51), 52), 53), 54), 55), 56);",
       false},
      {"s := 2147483000;\nFOR i := 1 TO 40 DO INC(s, i * 10);", true, 30},
      // A run that ends inside the call of `x := F(...)` leaves x as it was (a
      // field takes the RESULT set before a run-time error).
      {"x := 7; y := 0;\nFUNCTION F(N: NUMBER): NUMBER;\nBEGIN RESULT := N; END;\n"
       "FUNCTION G(N: NUMBER): NUMBER;\nBEGIN RESULT := N; RESULT := F(N); END;\n"
       "FOR i := 1 TO 40 DO BEGIN x := G(i); y := F(x); END;",
       false, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    Compiled walk(c.source), fast(c.source);
    ASSERT_EQ(fast.cb.errorText, "");
    walk.cb.fullPathOnly = true;
    walk.cb.stepBudget = fast.cb.stepBudget = c.budget;
    EXPECT_EQ(Outcome(fast), Outcome(walk));
    EXPECT_EQ(FirstLoopDecoded(*fast.program), c.decoded);
    EXPECT_FALSE(FirstLoopDecoded(*walk.program));
  }
}

// The step budget counts loop passes and user-function calls alike on both
// paths, so an endless script ends with the same error at the same line.
TEST(Executor, TheStepBudgetEndsARunAtTheSamePointOnBothPaths) {
  const struct {
    const char* source;
    int64_t budget;
    const char* output;
    int32_t line;
  } cases[] = {
      // A loop's DO node names the line where its body ends.
      {"i := 0;\nWHILE TRUE DO\n  i := i + 1;\nWRITELN(i);", 10, "", 3},
      {"i := 0;\nREPEAT i := i + 1; WRITE(i); UNTIL FALSE;", 3, "123", 2},
      {"FOR i := 1 TO 5 DO\n  WRITE(i);", 5, "12345", 0},
      {"FOR i := 1 TO 5 DO\n  WRITE(i);", 4, "1234", 2},
      {"FUNCTION F(N: NUMBER): NUMBER;\nBEGIN RESULT := F(N + 1); END;\nx := 1;\nx := F(1);", 50,
       "", 2},
  };
  for (const auto& c : cases) {
    for (const bool fullPathOnly : {false, true}) {
      SCOPED_TRACE(std::string(c.source) + (fullPathOnly ? " (full)" : " (fast)"));
      Compiled p(c.source);
      ASSERT_EQ(p.cb.errorText, "");
      p.cb.fullPathOnly = fullPathOnly;
      p.cb.stepBudget = c.budget;
      EXPECT_EQ(p.Run(), c.output);
      EXPECT_EQ(p.cb.errorText, c.line == 0 ? "" : "Step budget used up");
      EXPECT_EQ(p.cb.errorLine, c.line);
    }
  }
}

TEST(Executor, APendingErrorLeavesTheResultAlone) {
  Compiled c("x := 1;");
  c.cb.errorText = "earlier";
  TValue result = TValue::Number(42);
  Execute(c.program, c.cb, emRun, "", result);
  EXPECT_EQ(result.number, 42);
  EXPECT_EQ(c.cb.errorText, "earlier");
}

TEST(Executor, ListingWritesEveryNode) {
  Compiled c("x := 1 + 2;\nIF x > 2 THEN WRITELN('a');");
  ASSERT_EQ(c.cb.errorText, "");
  const std::string listing = c.Run(emListing);
  EXPECT_NE(listing.find("X\tIdentifier NUMBER"), std::string::npos) << listing;
  EXPECT_NE(listing.find("1\tNumber constant"), std::string::npos);
  EXPECT_NE(listing.find("+\tarithmetic operator"), std::string::npos);
  EXPECT_NE(listing.find(">\tconditional operator"), std::string::npos);
  EXPECT_NE(listing.find("WRITELN\tFUNCTION (CALL)"), std::string::npos);
  EXPECT_EQ(listing.find("\na\n"), std::string::npos);  // nothing is run
}

// A built-in that tries a second signature evaluates its arguments once.
TEST(BuiltinCalls, ASecondSignatureDoesNotEvaluateArgumentsAgain) {
  Compiled c(
      "count := 0;\nFUNCTION NEXT(N: NUMBER): NUMBER;\nBEGIN INC(count); RESULT := count; END;\n"
      "x := NEXT(0);");
  ASSERT_EQ(c.cb.errorText, "");
  c.Run();
  const int32_t count = c.cb.symbols.IndexOf("COUNT");
  const double before = c.cb.values[count].number;
  // The argument of the assignment's call node: NEXT(0).
  TProgramNode& assign = c.program->back();
  TProgram args{TProgramNode{opParameter, 1, assign.child, 1}};
  TProgramNode call{opCall, kFirstBuiltinId + biPred, &args, 1};  // signature "I"
  TValue result;
  TWorkState w(c.cb, emRun, "", result);
  w.callNode = &call;
  w.builtinIndex = biPred;
  EXPECT_FALSE(CheckArguments(w, "S"));
  EXPECT_EQ(c.cb.errorText, "PRED parameter 1 must be a string expression");
  c.cb.errorText.clear();
  EXPECT_TRUE(CheckArguments(w, "I"));
  EXPECT_EQ(c.cb.values[count].number, before + 1);
  EXPECT_EQ(w.args[0].number, before + 1);
  args[0].child = nullptr;  // owned by the program
}

TEST(BuiltinCalls, ArgumentMessagesNameTheBuiltinAndPosition) {
  struct {
    const char* source;
    const char* error;
  } cases[] = {
      {"x := TRUE;", ""},
      {"x := TRUE();", ""},
      {"x := FALSE(1);", "FALSE function requires 0 parameters"},
      {"x := PARAMSTR;",
       "PARAMSTR function requires 1 parameters (PARAMSTR is the name of a built-in function, "
       "which no variable can have)"},
      {"line := 'a';",
       "LINE function requires 4 parameters (LINE is the name of a built-in function, which no "
       "variable can have)"},
      {"x := QUERY('a', 5);", "QUERY function requires 1 or 3 parameters"},
      {"x := QUERY;",
       "QUERY function requires 1 or 3 parameters (QUERY is the name of a built-in function, "
       "which no variable can have)"},
      {"H := OPENFILE('x');\nL := ['a'];\nREADCSV(H, L, 5);",
       "READCSV parameter 3 must be a string expression"},
      {"x := PARAMSTR(1, 2);", "PARAMSTR function requires 1 parameters"},
      {"x := PARAMSTR(TRUE);", "PARAMSTR parameter 1 must be a numeric expression"},
      {"x := COPY(1, 2, 3);", "COPY parameter 1 must be a string expression"},
      {"x := COPY('a');", "COPY function requires 3 parameters"},
      {"COL_FREE(1);", "COL_FREE parameter 1 not a COL_CREATE handle type"},
      {"x := [1];\nFORMAT(x, 1);", "FORMAT parameter 2 must be a type LIST"},
      {"HALT('x');", "HALT parameter 1 must be a numeric expression"},
      {"x := 1;\nWRITELN(LENGTH(x));", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(CompileError(c.source), c.error) << c.source;
}

TEST(BuiltinCalls, CoreBuiltinsAtRunTime) {
  const TScriptRun r = RunSource(
      "WRITELN(PARAMCOUNT, ' ', PARAMSTR(0), ' ', PARAMSTR(2), '|', PARAMSTR(3), '|', "
      "PARAMSTR(-1), '|');\n"
      "x := 2.5; INC(x); WRITE(x, ' '); INC(x, -1); WRITE(x, ' '); DEC(x, 10); WRITELN(x);\n"
      "WRITELN(LENGTH('abc'), LENGTH(''), TRUE, FALSE);\n"
      "y := TRUE;\nWRITELN(LENGTH(y));",
      {"/s/x.qv3", "a", "b"});
  EXPECT_EQ(r.output, "3 /s/x.qv3 b|||\n3 2 -8\n30TRUEFALSE\n");
  EXPECT_EQ(r.error, "LENGTH parameter must be STRING or LIST type");
}

}  // namespace

namespace {

int hookCalls = 0;
void CountingHook(TCB&, const TProgramNode&) { ++hookCalls; }

// The debugger's hook sees every node of a run of a script that names
// _DEBUG, while the debugger has it installed, and nothing else.
TEST(DebugHook, RunsBeforeEveryNodeOfADebuggingRunOnly) {
  SetDebugHook(CountingHook);
  hookCalls = 0;
  Compiled plain("x := 1 + 2;");
  plain.Run();
  EXPECT_EQ(hookCalls, 0);
  Compiled debugged("_DEBUG\nx := 1 + 2;");
  ASSERT_TRUE(debugged.cb.debugOn);
  EXPECT_EQ(hookCalls, 0);  // the compiler's check runs are not held
  debugged.Run();
  EXPECT_EQ(hookCalls, 5);  // x, :=, 1, +, 2
  SetDebugHook(nullptr);
  debugged.Run();
  EXPECT_EQ(hookCalls, 5);
}

}  // namespace

