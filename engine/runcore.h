// What every way of running a script computes with alike: the numeric
// operators, the comparisons between numbers, and the step that every loop
// pass and user-function call takes. The node walk and the decoded loops
// both use these, so that they cannot come to differ.
#pragma once

#include <cstdint>

#include "engine/controlblock.h"
#include "engine/generalformat.h"
#include "platform/stopsignals.h"

// The remainder of MOD between two integers: C's, truncated towards zero.
[[gnu::always_inline]] inline double Remainder(int64_t left, int64_t integer) {
  // -1 gives 0 as every remainder by it does; computing it could trap.
  if (integer == 0 || integer == -1) return 0;
  // Operands that fit 32 bits, as loop counters and their moduli do, take
  // the processor's far quicker 32-bit division.
  if (left == static_cast<int32_t>(left) && integer == static_cast<int32_t>(integer))
    return static_cast<double>(static_cast<int32_t>(left) % static_cast<int32_t>(integer));
  return static_cast<double>(left % integer);
}

// Applies the pending operator `op` (opBlank none) to `a` and clears it; false,
// with both left as they were, for an operator that is none of these.
// `exact` is the operand as a 64-bit integer for AND, OR and MOD: an integer
// constant's own value, else (nil) the operand rounded.
[[gnu::always_inline]] inline bool FoldNumber(TOperator& op, double& a, double operand,
                                              const int64_t* exact) {
  switch (op) {
    case TOperator::opBlank:
      return true;
    case TOperator::opAdd:
      a = a + operand;
      break;
    case TOperator::opSubtract:
      a = a - operand;
      break;
    case TOperator::opMultiply:
      a = a * operand;
      break;
    case TOperator::opDivide:
      a = operand == 0 ? 0 : a / operand;
      break;
    case TOperator::opAnd:
    case TOperator::opOr:
    case TOperator::opMod: {
      const int64_t integer = exact ? *exact : RoundToInt64(operand);
      const int64_t left = RoundToInt64(a);
      if (op == TOperator::opAnd)
        a = static_cast<double>(left & integer);
      else if (op == TOperator::opOr)
        a = static_cast<double>(left | integer);
      else
        a = Remainder(left, integer);
      break;
    }
    default:
      return false;
  }
  op = TOperator::opBlank;
  return true;
}

// Whether relational operator `relCode` holds between two numbers, NaN
// included (only <> holds for it).
[[gnu::always_inline]] inline bool HoldsBetween(TComparison relCode, double a, double b) {
  switch (relCode) {
    case TComparison::cmpGreater:
      return a > b;
    case TComparison::cmpLess:
      return a < b;
    case TComparison::cmpNotEqual:
      return !(a == b);
    case TComparison::cmpGreaterEqual:
      return a >= b;
    case TComparison::cmpLessEqual:
      return a <= b;
    case TComparison::cmpEqual:
      return a == b;
    default:
      return false;
  }
}

// Counts a loop pass or a user-function call against the block's step
// budget; false, with the error set, once the budget is used up or a stop
// signal has come (every run that goes on for long passes here).
inline bool TakeStep(TCB& cb) {
  if (SysStopSignal() != 0) [[unlikely]]
    return !EndOnStopSignal(cb);
  if (cb.stepBudget == 0) return true;
  if (cb.stepsTaken >= cb.stepBudget) {
    RaiseError(cb, "Step budget used up");
    return false;
  }
  ++cb.stepsTaken;
  return true;
}

// After a loop body: any run state ends the loop; BREAK is used up.
inline bool LoopEnds(TCB& cb) {
  if (cb.runState == 0 && cb.errorText.empty()) return false;
  cb.runState &= static_cast<uint8_t>(~rsBreak);
  return true;
}
