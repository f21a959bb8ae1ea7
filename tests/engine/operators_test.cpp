// What the operator nodes of a compiled program hold: the operator's own
// character, or the comparison's code, which the listing shows.
#include <gtest/gtest.h>

#include "tests/support/enginetest.h"
#include "tests/support/stringsource.h"

namespace {

// Each case compiles "x := <expression>;" and requires the operator node's operand to equal both
// the engine's named value from OperandOf and the literal compiled programs hold: the operator's
// character for arithmetic, a code from 1 to 7 for comparisons. The listing must then show the
// operator's text.
TEST(Compiler, OperatorNodesHoldTheCharacterOrCodeTheListingShows) {
  const struct {
    const char* expression;
    TNodeOp opcode;
    int32_t named;   // the operand as the engine names it
    // Both fields are compared with the same operand, so a case passes only when the engine's name
    // and this literal agree.
    int32_t stored;  // the operand as compiled programs hold it
    const char* listed;
  } cases[] = {
      {"7 + 2", opArithmetic, OperandOf(TOperator::opAdd), '+', "+\tarithmetic operator"},
      {"7 - 2", opArithmetic, OperandOf(TOperator::opSubtract), '-', "-\tarithmetic operator"},
      {"7 * 2", opArithmetic, OperandOf(TOperator::opMultiply), '*', "*\tarithmetic operator"},
      {"7 / 2", opArithmetic, OperandOf(TOperator::opDivide), '/', "/\tarithmetic operator"},
      {"7 AND 2", opArithmetic, OperandOf(TOperator::opAnd), '&', "&\tarithmetic operator"},
      {"7 OR 2", opArithmetic, OperandOf(TOperator::opOr), '!', "!\tarithmetic operator"},
      {"7 MOD 2", opArithmetic, OperandOf(TOperator::opMod), '%', "%\tarithmetic operator"},
      {"7 > 2", opRelational, OperandOf(TComparison::cmpGreater), 1, ">\tconditional operator"},
      {"7 < 2", opRelational, OperandOf(TComparison::cmpLess), 2, "<\tconditional operator"},
      {"7 <> 2", opRelational, OperandOf(TComparison::cmpNotEqual), 3, "<>\tconditional operator"},
      {"7 >= 2", opRelational, OperandOf(TComparison::cmpGreaterEqual), 4, ">=\tconditional operator"},
      {"7 <= 2", opRelational, OperandOf(TComparison::cmpLessEqual), 5, "<=\tconditional operator"},
      {"7 = 2", opRelational, OperandOf(TComparison::cmpEqual), 6, "=\tconditional operator"},
      {"NOT 2", opRelational, OperandOf(TComparison::cmpNot), 7, "NOT\tconditional operator"},
  };
  for (const auto& c : cases) {
    TStringSource reader(std::string("x := ") + c.expression + ";");
    TCB cb;
    InitControlBlock(cb, &reader);
    PProgram program = CompileBlock(cb, "PROGRAM", "");
    ASSERT_EQ(cb.errorText, "") << c.expression;
    // The two top-level nodes are the target X and the assignment, whose child holds the
    // right-hand side.
    ASSERT_EQ(program->size(), 2u) << c.expression;
    const TProgramNode* op = nullptr;
    // Each expression here has just one node with the case's opcode, so the last match is the
    // operator.
    for (const TProgramNode& n : *(*program)[1].child)
      if (n.opcode == c.opcode) op = &n;
    ASSERT_NE(op, nullptr) << c.expression;
    EXPECT_EQ(op->operand, c.named) << c.expression;
    EXPECT_EQ(op->operand, c.stored) << c.expression;
    // Collects what Execute writes; in listing mode it writes the nodes without running them.
    TCapturedOutput out;
    TValue result;
    Execute(program, cb, emListing, "", result);
    EXPECT_NE(out.text.find(c.listed), std::string::npos) << c.expression << out.text;
    // Each case compiles its own program, so each is freed before the next.
    FreeProgram(program);
  }
}

}  // namespace
