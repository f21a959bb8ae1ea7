#include "engine/executor.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <optional>
#include <string>

#include "engine/builtintable.h"
#include "engine/generalformat.h"
#include "engine/loopcode.h"
#include "engine/output.h"
#include "engine/quoteliteral.h"
#include "engine/runcore.h"
#include "platform/stack.h"
#include "platform/stopsignals.h"

// What the fast path's statements take inline in a release build. Under the
// address sanitizer every local of an inlined function takes a guarded slot
// in the frame it lands in, and the statements' frames lie on every level of
// a recursion: there these stay calls, so that scripts nest as deeply.
#ifdef QV3_ADDRESS_SANITIZER
#define STATEMENT_INLINE [[gnu::noinline]]
#else
#define STATEMENT_INLINE [[gnu::always_inline]] inline
#endif

namespace {

std::atomic<TDebugHook> debugHook{nullptr};

// What every evaluation at one level of a run shares: its control block,
// mode and prefix.
struct TLevel {
  TCB& cb;
  const TExecMode mode;
  const std::string_view prefix;
};

// What a statement node leaves for the nodes after it in the same program:
// IF for THEN and ELSE, CASE for its branches, FOR and WHILE for DO.
struct TStatementState {
  bool condition = false;  // the flag of the last IF (or, outside a run, WHILE) condition
  std::optional<TValue> selector;  // the last CASE expression; made by the first CASE
  bool matched = false;
  bool forFlag = false;
  int32_t loopVar = 0;
  int32_t loopBound = 0;
};

// The working state of one Execute call on the full path: its accumulators
// and statement state. Every call has its own; a nested call never sees its
// caller's.
struct TFrame : TLevel {
  TFrame(TCB& b, TExecMode m, std::string_view p, TValue& r) : TLevel{b, m, p}, result(r) {}
  TValue& result;
  TValue acc[2];
  int accIndex = 0;
  TOperator pendingOp = TOperator::opBlank;
  TComparison relCode = TComparison::cmpNone;
  TStatementState st;
  bool endsExpression = false;  // a call's value ended the expression it stands in
};

// Where an operand came from decides the text of a string-rule error.
enum TOperandSource { osIdentifier, osConstant, osCall, osNested };

inline bool Empty(const TValue& v) { return v.kind == vkNone; }

void Run(TFrame& w, TProgram& program, size_t from);
[[gnu::noinline]] void ListNode(TFrame& w, const TProgramNode& node);
[[gnu::noinline]] void ListBlockEnd(const TProgramNode& node, int32_t indent);
bool FastRun(TCB& cb, TProgram& p, std::string_view prefix, TValue& result);
[[gnu::always_inline]] inline bool FastCondition(TCB& cb, TProgram& p, bool& condition);
inline bool FastBranch(TCB& cb, TProgram& p, std::string_view prefix);
void FastStatements(TCB& cb, TProgram& p, std::string_view prefix, TValue* result);
STATEMENT_INLINE bool FastAssign(TCB& cb, TProgram& p, size_t i, std::string_view prefix,
                                 TValue* before);
void ExecuteFull(PProgram& program, size_t from, TCB& block, TExecMode mode,
                 std::string_view prefix, TValue& result);
void RunFull(TFrame& w, TProgram* program, size_t from);

// ---- the fast path's shapes ------------------------------------------------------

// Most of a run goes to expressions such as `s + i * 2` or `i < n`, to
// statements such as `s := s + i` over NUMBER variables, and to the IF, CASE,
// loop and block statements around them. A run without the debugger runs
// these without the working state and node loop of a full Execute, with the
// same result. Whatever it does not cover (another kind of value, anything
// that would raise an error) goes down the full path: an expression from its
// start (until it has a result it changes nothing, so nothing is done twice),
// a program of statements from the statement it could not run on, with the
// statement state and value that the statements before it left.
enum TShape : uint8_t {
  shapeUnknown = 0,  // not looked at yet
  shapeGeneral,
  shapeNumeric,      // operands, parentheses and arithmetic operators only
  shapeBinary,       // the commonest of those: `operand operator operand`
  shapeCompare,      // numeric, with one relational operator
  shapeAssign,       // `NAME := expression`
  shapeCall,         // one call and nothing else
  shapeStatements,   // statements only: assignments, calls, IF, CASE, loops, blocks
};
static_assert(shapeStatements < 8, "a node keeps the shape in three bits");

// Whether node i of a program begins an assignment: the identifier of its
// target, then the assignment node.
inline bool AssignmentAt(const TProgram& p, size_t i) {
  return i + 1 < p.size() && p[i].opcode == opIdentifier && !p[i].child &&
         p[i + 1].opcode == opAssign;
}

bool StatementsOnly(const TProgram& p) {
  for (size_t i = 0; i < p.size(); ++i) {
    switch (p[i].opcode) {
      case opIdentifier:
        if (!AssignmentAt(p, i)) return false;
        ++i;
        break;
      case opCall:
      case opIf:
      case opThen:
      case opElse:
      case opCase:
      case opCaseBranch:
      case opWhile:
      case opDo:
      case opFor:
      case opRepeat:
      case opUntil:
      case opBegin:
      case opFirst:
      case opBreak:
      case opExit:
      case opEnd:
      case opComma:
      case opFunction: break;
      default: return false;
    }
  }
  return true;
}

TShape ShapeOf(const TProgram& p) {
  if (p.size() == 2 && p[0].opcode == opIdentifier && p[1].opcode == opAssign && p[1].child &&
      !p[1].child->empty())
    return shapeAssign;
  if (p.size() == 1 && p[0].opcode == opCall) return shapeCall;
  int relationals = 0;
  bool numeric = true;
  for (const TProgramNode& n : p) {
    switch (n.opcode) {
      case opIdentifier:
        if (n.child) numeric = false;  // a function's header, never run as an operand
        break;
      case opNested:
        if (!n.child) numeric = false;
        break;
      case opInteger:
      case opReal:
      case opArithmetic: break;
      case opRelational: ++relationals; break;
      default: numeric = false; break;
    }
    if (!numeric) break;
  }
  if (!numeric) return StatementsOnly(p) ? shapeStatements : shapeGeneral;
  if (relationals > 1) return shapeGeneral;
  if (relationals == 1) return shapeCompare;
  if (p.size() == 3 && p[0].opcode != opArithmetic && p[1].opcode == opArithmetic &&
      p[2].opcode != opArithmetic)
    return shapeBinary;
  return shapeNumeric;
}

// The shape of a program that is complete: only runs ask, and nothing adds
// nodes once the compiler has finished.
inline TShape Shape(TProgram& p) {
  TProgramNode& head = p.front();
  if (head.shape == shapeUnknown) head.shape = ShapeOf(p);
  return static_cast<TShape>(head.shape);
}

inline bool IsExpression(TShape s) { return s == shapeNumeric || s == shapeBinary || s == shapeCompare; }

// The value of a numeric or compare program: a NUMBER, a BOOLEAN or none.
struct TFastValue {
  TValueKind kind;
  double number;  // a BOOLEAN's flag as 0 or 1
};

[[gnu::always_inline]] inline bool FastExpression(TCB& cb, TProgram& p, TShape shape,
                                                  TFastValue& result);
[[gnu::always_inline]] inline bool FastFlag(TCB& cb, TProgram& p, TShape s, bool& condition);

// Nesting is stack depth: what a nested Execute may use is the stack the run
// really has, less what the deepest built-in needs below the last level.
constexpr size_t kStackReserve = kAddressSanitizer ? size_t{4} << 20 : size_t{1} << 20;
// A stack whose end the system does not tell is taken to be this deep.
constexpr size_t kUnknownStackDepth = size_t{1} << 20;

inline bool BelowStack(uintptr_t floor) {
  return reinterpret_cast<uintptr_t>(__builtin_frame_address(0)) < floor;
}

[[gnu::noinline]] void NestedTooDeeply(TCB& block) { RaiseError(block, "Calls or blocks nested too deeply"); }

// Whether a run may take the fast path for a program: no debugger to hold
// it before each node, the full path not asked for, not stopping.
inline bool FastAllowed(const TCB& cb, TExecMode mode, const PProgram program) {
  return mode == emRun && program && !program->empty() && !cb.debugOn && !cb.fullPathOnly &&
         !(cb.runState & rsStop);
}

// One nested Execute inside a run: the entry steps of Execute, then the fast
// path where it takes the program, else the full path. Inline, so that a loop
// pass or a branch costs no more calls than its program needs.
inline void Level(PProgram& program, size_t from, TCB& block, TExecMode mode,
                  std::string_view prefix, TValue& result) {
  block.exitCode = 0;
  if (!block.errorText.empty() && !(block.debugOn && mode == emRun)) return;
  if (BelowStack(block.stackEnd)) {
    NestedTooDeeply(block);
    return;
  }
  if (from == 0 && FastAllowed(block, mode, program) && FastRun(block, *program, prefix, result))
    return;
  ExecuteFull(program, from, block, mode, prefix, result);
}

// Runs a child program with this call's mode and prefix. Inside the executor
// every child runs below an Execute that has begun the run.
inline void Eval(const TLevel& l, PProgram& child, TValue& into) {
  Level(child, 0, l.cb, l.mode, l.prefix, into);
}

// Runs a statement's child whose value nobody uses. Kept out of line so the
// node loop's own frame stays small: nesting depth is stack depth.
[[gnu::noinline]] void EvalDiscard(const TLevel& l, PProgram& child) {
  TValue v;
  Eval(l, child, v);
}

// A statement's child whose value nobody uses (a branch, a loop's body):
// an assignment by the fast path at once, anything else as a nested Execute.
inline void RunBranch(const TLevel& l, PProgram& child) {
  if (FastAllowed(l.cb, l.mode, child) && FastBranch(l.cb, *child, l.prefix)) return;
  EvalDiscard(l, child);
}

[[gnu::noinline]] void OperatorNotAllowed(TCB& cb, TOperator op) {
  RaiseError(cb, std::string("Operator \"") + CharOf(op) + "\" not allowed here");
}

// ---- folding ---------------------------------------------------------------

void NumericRule(TFrame& w, TValue& acc, double operand, const int64_t* exact) {
  if (FoldNumber(w.pendingOp, acc.number, operand, exact)) return;
  RaiseError(w.cb, "Internal error decoding operator");
  w.pendingOp = TOperator::opBlank;
}

inline void NumericRule(TFrame& w, TValue& acc, double operand) {
  NumericRule(w, acc, operand, nullptr);
}

void StringRule(TFrame& w, TValue& acc, const TText& operand, TOperandSource source) {
  const TOperator op = w.pendingOp;
  if (op == TOperator::opBlank) return;
  if (op == TOperator::opAdd) {
    if (acc.text.size() + operand.size() > kMaxTextLength) RaiseError(w.cb, "String too long");
    else acc.text.Append(operand.view());
  } else {
    const std::string c(1, CharOf(op));
    switch (source) {
      case osIdentifier: RaiseError(w.cb, "Operator \"" + c + "\" not allowed here"); break;
      case osConstant:
        RaiseError(w.cb, "Arithmetic operator \"" + c + "\" not allowed in string expression");
        break;
      default: RaiseError(w.cb, "Internal error decoding operator"); break;
    }
  }
  w.pendingOp = TOperator::opBlank;
}

void BooleanRule(TFrame& w, TValue& acc, const TValue& operand) {
  const TOperator op = w.pendingOp;
  if (op == TOperator::opBlank) return;
  const bool a = acc.Bool(), b = operand.Bool();
  if (op == TOperator::opAnd) acc.flag = (a && b) ? 1 : 0;
  else if (op == TOperator::opOr) acc.flag = (a || b) ? 1 : 0;
  else RaiseError(w.cb, "Internal error decoding operator");
  w.pendingOp = TOperator::opBlank;
}

// Folds a value that is not a constant (a variable, a call's result, a
// parenthesised expression) into a non-empty accumulator.
void FoldValue(TFrame& w, TValue& acc, const TValue& v, TOperandSource source) {
  switch (v.kind) {
    case vkString:
      // A parenthesised string is appended too, like an unparenthesised one.
      if (source != osNested || w.pendingOp == TOperator::opAdd) StringRule(w, acc, v.text, source);
      break;
    case vkNumber: NumericRule(w, acc, v.number); break;
    case vkBoolean:
      // `a AND b` and `a OR b` combine as `a AND (b)` does.
      if (source == osNested || w.pendingOp == TOperator::opAnd || w.pendingOp == TOperator::opOr)
        BooleanRule(w, acc, v);
      break;
    default: break;  // lists and handles do not fold; the operator stays pending
  }
}

void FoldResult(TFrame& w, const TValue& v, TOperandSource source) {
  TValue& acc = w.acc[w.accIndex];
  if (Empty(acc)) acc = v;
  else FoldValue(w, acc, v, source);
}

// ---- relational evaluation ----------------------------------------------------

// What Compare gives for two numbers of which one is NaN: no order holds
// between them, and they are not equal.
constexpr int kUnordered = 2;

inline int CompareNumbers(double a, double b) {
  if (a < b) return -1;
  if (a > b) return 1;
  return a == b ? 0 : kUnordered;
}

int Compare(const TValue& a, const TValue& b) {
  switch (a.kind) {
    case vkNumber: return CompareNumbers(a.number, b.number);
    case vkString: {
      auto c = a.text.view().compare(b.text.view());
      return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    case vkBoolean: return static_cast<int>(a.Bool()) - static_cast<int>(b.Bool());
    case vkList: return a.listIndex == b.listIndex ? 0 : (a.listIndex < b.listIndex ? -1 : 1);
    default: return CompareNumbers(a.number, b.number);
  }
}

// Whether relational operator `relCode` holds for a comparison result.
inline bool Holds(TComparison relCode, int c) {
  if (c == kUnordered) return relCode == TComparison::cmpNotEqual;
  switch (relCode) {
    case TComparison::cmpGreater: return c > 0;
    case TComparison::cmpLess: return c < 0;
    case TComparison::cmpNotEqual: return c != 0;
    case TComparison::cmpGreaterEqual: return c >= 0;
    case TComparison::cmpLessEqual: return c <= 0;
    case TComparison::cmpEqual: return c == 0;
    default: return false;  // NOT after a left operand
  }
}

[[gnu::noinline]] void Relational(TFrame& w) {
  TValue& left = w.acc[0];
  TValue& right = w.acc[1];
  if (w.relCode == TComparison::cmpNot && Empty(left)) {
    if (right.kind == vkBoolean) {
      w.result = TValue::Boolean(!right.Bool());
    } else if (right.kind == vkNumber) {
      w.result = TValue::Number(static_cast<double>(~RoundToInt64(right.number)));
    } else {
      RaiseError(w.cb, "Cannot use NOT operator here");
    }
    return;
  }
  if (left.kind != right.kind) {
    RaiseError(w.cb, "Type mismatch in conditional expression");
    return;
  }
  if (Empty(left)) {
    RaiseError(w.cb, "Could not evaluate conditional expression");
    return;
  }
  w.result = TValue::Boolean(Holds(w.relCode, Compare(left, right)));
}

// ---- assignment --------------------------------------------------------------

// True when a string assignment may hand the target's text to the evaluation
// (so `s := s + 'x'` appends in place): the expression starts with the target
// and neither names it again nor calls a user function that could read it.
bool OnlyLeadingUse(const TProgram& p, int64_t symbol, bool first) {
  for (size_t i = 0; i < p.size(); ++i) {
    const TProgramNode& n = p[i];
    if (n.opcode == opIdentifier && n.operand == symbol && !(first && i == 0)) return false;
    if (n.opcode == opCall && n.operand >= kFirstUserFunctionId) return false;
    if (n.child && !OnlyLeadingUse(*n.child, symbol, false)) return false;
  }
  return true;
}

[[gnu::noinline]] void AssignList(TFrame& w, TProgramNode& node, TValue& target) {
  if (w.mode != emRun) return;
  TValue v;
  Eval(w, node.child, v);
  if (!w.cb.errorText.empty()) return;
  // Copy first: a list assigned to itself keeps its elements.
  const TValueArray* source = FindList(w.cb, v);
  TValueArray copy = source ? *source : TValueArray();
  TValueArray* own = FindList(w.cb, target);
  if (own == nullptr) {
    if (w.cb.lists.size() >= 32767) {
      RaiseError(w.cb, "Too many lists");
      return;
    }
    target.listIndex = static_cast<int16_t>(w.cb.lists.size());
    w.cb.lists.emplace_back();
    own = &w.cb.lists.back();
  }
  *own = std::move(copy);
}

[[gnu::noinline]] void Assign(TFrame& w, TProgram& program, size_t i) {
  if (i == 0 || program[i - 1].opcode != opIdentifier) return;
  const int64_t symbol = program[i - 1].operand;
  TCB& cb = w.cb;
  if (symbol < 0 || symbol >= static_cast<int64_t>(cb.values.size())) return;
  TProgramNode& node = program[i];
  if (cb.values[symbol].kind == vkList) {
    AssignList(w, node, cb.values[symbol]);
    return;
  }
  TValue v;
  const bool steal = cb.values[symbol].kind == vkString && !cb.debugOn && node.child &&
                     !node.child->empty() && (*node.child)[0].opcode == opIdentifier &&
                     (*node.child)[0].operand == symbol &&
                     OnlyLeadingUse(*node.child, symbol, true);
  if (steal) {
    cb.stealSymbol = static_cast<int32_t>(symbol);
    // The target's identifier node before this one has put the old value
    // into this program's accumulator; only its kind is ever looked at, and
    // holding on to its text would make the append copy it.
    TValue& acc = w.acc[w.accIndex];
    if (acc.text.SharesWith(cb.values[symbol].text)) acc.text.clear();
  }
  Eval(w, node.child, v);
  // A stop inside the right-hand side leaves the statement undone: the value
  // is whatever the expression got to, maybe none.
  const bool cutShort = !cb.errorText.empty() || (cb.runState & rsStop);
  if (steal) {
    cb.stealSymbol = -1;
    if (cutShort) {
      // The expression took the text; give back what it got to.
      if (v.kind == vkString && cb.values[symbol].text.empty()) cb.values[symbol].text = v.text;
      return;
    }
  }
  if (cutShort) return;
  TValue& target = cb.values[symbol];
  target = std::move(v);
  if (target.kind == vkNone) RaiseError(cb, cb.symbols.Name(symbol) + " has no assigned value");
}

// ---- calls -------------------------------------------------------------------

// Only user-function calls nest without a bound the compiler sets, so they
// stop at the stack floor, and at the same call on both paths; any Execute
// stops halfway below it, a guard for what nests within a call.
void SetStackFloors(TCB& block) {
  const auto here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
  uintptr_t low = SysStackLowEnd();
  if (low == 0 || low >= here) low = here > kUnknownStackDepth ? here - kUnknownStackDepth : 0;
  // A small stack (a host's thread) keeps most of itself for the script.
  const size_t reserve = std::min(kStackReserve, (here - low) / 4);
  block.stackFloor = low + reserve;
  block.stackEnd = low + reserve / 2;
}

// Needs no working state of the Execute it is part of: the fast path calls
// it without one.
[[gnu::noinline]] void CallUserFunction(TCB& cb, TExecMode mode, std::string_view prefix,
                                        const TProgramNode& node, TValue& result) {
  const int64_t index = node.operand - kFirstUserFunctionId;
  if (index < 0 || index >= static_cast<int64_t>(cb.functions.size())) {
    RaiseError(cb, "Internal error decoding operator");
    return;
  }
  if (BelowStack(cb.stackFloor)) {
    NestedTooDeeply(cb);
    return;
  }
  if (mode == emRun && !TakeStep(cb)) return;
  // Entries may move while the call runs (nothing adds functions at run
  // time, but the compiler's check runs do run here); re-find by index.
  auto fn = [&cb, index]() -> TFunctionEntry& { return cb.functions[index]; };
  const PProgram args = node.child;
  const size_t argc = args ? args->size() : 0;
  size_t declared = 0;
  if (fn().paramCount >= 0) declared = fn().paramCount;
  else if (fn().program && !fn().program->empty()) declared = fn().program->size() - 1;
  if (argc != declared || !fn().program || fn().program->size() < declared) {
    RaiseError(cb, "Function \"" + fn().name + "\" wrong number of parameters");
    return;
  }
  for (size_t k = 0; k < argc; ++k) {
    TValue v;
    Level((*args)[k].child, 0, cb, mode, prefix, v);
    if (!cb.errorText.empty()) return;
    const int64_t param = (*fn().program)[k].operand;
    if (param < 0 || param >= static_cast<int64_t>(cb.values.size())) return;
    if (cb.values[param].kind != v.kind) {
      // An argument cut short by a stop may have no value at all; the body
      // then runs no node and the call ends with the run.
      if (!(cb.runState & rsStop))
        RaiseError(cb, "Function " + cb.symbols.Name(param) + " parameter type mismatch");
      return;
    }
    cb.values[param] = std::move(v);
  }
  PProgram body = fn().body;
  if (body) {
    TValue ignored;
    if (mode == emRun) {
      Level(body, 0, cb, mode, prefix, ignored);
    } else if (fn().activeChecks == 0 && cb.functionChecks == 0) {
      // A check does not enter a function it is already checking (its
      // recursive calls take the result's declared kind), nor the functions
      // that a checked body calls: each body was checked where it was
      // declared, and checking callees of callees would cost exponential time.
      ++fn().activeChecks;
      ++cb.functionChecks;
      Execute(body, cb, mode, prefix, ignored);
      --cb.functionChecks;
      --fn().activeChecks;
    }
  }
  if (fn().resultSymbol >= 0) result = cb.values[fn().resultSymbol];
  else result = TValue();
  cb.runState = cb.debugRunState;
}

// Runs the built-in `call` names. A stop signal that came while it ran ends
// the run right after it, whatever it waited on: a read that the stop cut
// short may come back as the end of its file, and no statement after it may
// take that for the file's end.
inline void RunBuiltin(TWorkState& call) {
  kBuiltins[call.builtinIndex].handler(call);
  if (SysStopSignal() != 0 && call.mode == emRun) [[unlikely]]
    EndOnStopSignal(call.cb);
}

[[gnu::noinline]] void Call(TFrame& w, const TProgramNode& node) {
  const int64_t id = node.operand;
  if (id >= kFirstBuiltinId && id < kFirstUserFunctionId) {
    TWorkState call(w.cb, w.mode, w.prefix, w.result);
    call.callNode = &node;
    call.builtinIndex = static_cast<int32_t>(id - kFirstBuiltinId);
    RunBuiltin(call);
    if (call.endsExpression && w.mode == emRun && w.cb.errorText.empty() && !(w.cb.runState & rsStop)) {
      // The call's value is the expression's: nothing before it is kept,
      // nothing after it runs (the node loop skips the operators that follow).
      w.acc[0] = w.result;
      w.acc[1] = TValue();
      w.accIndex = 0;
      w.pendingOp = TOperator::opBlank;
      w.relCode = TComparison::cmpNone;
      w.endsExpression = true;
      return;
    }
  } else {
    CallUserFunction(w.cb, w.mode, w.prefix, node, w.result);
  }
  // A call cut short by a stop has no result to fold.
  if (!w.cb.errorText.empty() || (w.cb.runState & rsStop)) return;
  FoldResult(w, w.result, osCall);
}

// ---- statements ----------------------------------------------------------------

// A condition's flag by a nested Execute. Out of line: the value it needs
// would cost every fast condition its making and unmaking.
[[gnu::noinline]] bool EvalCondition(const TLevel& l, PProgram& child) {
  TValue v;
  Eval(l, child, v);
  return v.Bool();
}

// The flag of a condition's value: what THEN, ELSE and the loops test.
inline bool ConditionFlag(const TLevel& l, PProgram& child) {
  bool flag;
  if (FastAllowed(l.cb, l.mode, child) && FastCondition(l.cb, *child, flag)) return flag;
  return EvalCondition(l, child);
}

// One pass of a loop's body. The per-pass check of a run belongs in LoopEnds
// and TakeStep, which every loop on either path goes through.
inline void LoopBody(const TLevel& l, PProgram& body) { RunBranch(l, body); }

// How a loop's passes run its body. A pass starts without an error or a stop
// (but for one its condition made) and on the same stack as the one before
// it, so what the fast path takes of the body is known once for all passes.
enum TBodyWay : uint8_t {
  bwNested,      // a nested Execute, or whatever RunBranch decides
  bwAssign,      // an assignment by the fast path
  bwStatements,  // statements by the fast path
  bwBlock,       // a BEGIN block of statements: its statements by the fast path
};

struct TLoopBody {
  TBodyWay way = bwNested;
  TProgram* statements = nullptr;  // bwBlock: the block's own program
};

TLoopBody PlanBody(const TLevel& l, PProgram body) {
  TCB& cb = l.cb;
  if (!FastAllowed(cb, l.mode, body) || !cb.errorText.empty() || BelowStack(cb.stackEnd)) return {};
  const TShape s = Shape(*body);
  if (s == shapeAssign) return {bwAssign, body};
  if (s != shapeStatements) return {};
  if (body->size() == 1 && (*body)[0].opcode == opBegin) {
    PProgram inner = (*body)[0].child;
    if (inner && !inner->empty() && Shape(*inner) == shapeStatements) return {bwBlock, inner};
  }
  return {bwStatements, body};
}

// One pass of a loop's body as planned: what RunBranch would do, without
// asking again.
[[gnu::always_inline]] inline void RunBody(const TLevel& l, const TLoopBody& plan, PProgram& body) {
  TCB& cb = l.cb;
  // A stop that a loop's condition has made leaves the body to the full path,
  // which runs none of it.
  switch ((cb.runState & rsStop) ? bwNested : plan.way) {
    case bwAssign:
      cb.exitCode = 0;  // as the Execute of the body would
      if (!FastAssign(cb, *body, 0, l.prefix, nullptr)) EvalDiscard(l, body);
      return;
    case bwStatements:
      cb.exitCode = 0;
      FastStatements(cb, *body, l.prefix, nullptr);
      return;
    case bwBlock:
      // What FastStatements does for a program that is one block.
      cb.exitCode = 0;
      FastStatements(cb, *plan.statements, l.prefix, nullptr);
      if (!cb.errorText.empty() && cb.errorLine == 0) cb.errorLine = (*body)[0].srcLine;
      return;
    default: LoopBody(l, body);
  }
}

// The passes a loop makes by the node walk before it tries to run as
// decoded code: a loop of a few passes does not pay for the decoding.
constexpr int kPassesBeforeDecoding = 16;

// A loop's DO or UNTIL node keeps what became of its decoding (0 while it
// has not been tried), where it is not a program's first node (which keeps
// the program's shape).
enum : uint32_t { kDecodedLoop = 1, kNeverDecodes = 2 };

// Whether a loop that has made a pass may go on as decoded code: the run
// takes the fast path (the pass before has left no stop and no error), the
// loop, whose DO or UNTIL node is node i, is not known not to decode, and the
// decoded code's frame has room.
inline bool MayDecode(const TCB& cb, const TProgram& program, size_t i) {
  return !cb.debugOn && !cb.fullPathOnly && program[i].shape != kNeverDecodes &&
         !BelowStack(cb.stackEnd);
}

// Notes what became of the decoding; true when the loop has run.
inline bool Decoded(TDecoding decoding, TProgram& program, size_t i) {
  if (decoding == TDecoding::kNotNow || i == 0) return decoding == TDecoding::kRan;
  program[i].shape = decoding == TDecoding::kRan ? kDecodedLoop : kNeverDecodes;
  return decoding == TDecoding::kRan;
}

[[gnu::noinline]] void RunDo(const TLevel& l, TStatementState& st, TProgram& program, size_t i) {
  TCB& cb = l.cb;
  TProgramNode& node = program[i];
  if (l.mode != emRun) {
    EvalDiscard(l, node.child);
    return;
  }
  if (st.forFlag) {
    const int32_t loopVar = st.loopVar;
    if (loopVar < 0 || loopVar >= static_cast<int32_t>(cb.values.size())) return;
    const int64_t start = RoundToInt32(cb.values[loopVar].number);
    const int64_t bound = st.loopBound;
    const TLoopBody plan = PlanBody(l, node.child);
    auto passes = [&](auto&& runBody) {
      for (int64_t c = start; c <= bound; ++c) {
        if (c - start == kPassesBeforeDecoding && MayDecode(cb, program, i) &&
            Decoded(RunDecodedFor(cb, node.child, loopVar, c, bound), program, i))
          break;
        if (!TakeStep(cb)) break;
        TValue& var = cb.values[loopVar];
        var.kind = vkNumber;
        var.number = static_cast<double>(c);
        runBody();
        if (LoopEnds(cb)) break;
      }
    };
    // The commonest body has a loop of its own.
    if (plan.way == bwAssign) {
      passes([&] {
        cb.exitCode = 0;  // as the Execute of the body would
        if (!FastAssign(cb, *node.child, 0, l.prefix, nullptr)) EvalDiscard(l, node.child);
      });
    } else {
      passes([&] { RunBody(l, plan, node.child); });
    }
    return;
  }
  if (i == 0 || program[i - 1].opcode != opWhile) return;
  PProgram& condition = program[i - 1].child;
  // Like the body's, the condition's way is the same for every pass.
  const TShape conditionShape =
      FastAllowed(cb, l.mode, condition) && !BelowStack(cb.stackEnd) ? Shape(*condition) : shapeGeneral;
  const TLoopBody plan = PlanBody(l, node.child);
  for (int64_t pass = 0;; ++pass) {
    if (pass == kPassesBeforeDecoding && condition && MayDecode(cb, program, i) &&
        Decoded(RunDecodedWhile(cb, *condition, node.child), program, i))
      break;
    if (!TakeStep(cb)) break;
    bool holds;
    if (!IsExpression(conditionShape) || !FastFlag(cb, *condition, conditionShape, holds))
      holds = EvalCondition(l, condition);
    if (!cb.errorText.empty() || !holds) break;
    RunBody(l, plan, node.child);
    if (LoopEnds(cb)) break;
  }
}

[[gnu::noinline]] void RunRepeat(const TLevel& l, TProgram& program, size_t i) {
  TCB& cb = l.cb;
  if (l.mode != emRun) {
    EvalDiscard(l, program[i].child);
    return;
  }
  const bool hasUntil = i + 1 < program.size() && program[i + 1].opcode == opUntil;
  const TLoopBody plan = PlanBody(l, program[i].child);
  for (int64_t pass = 0;; ++pass) {
    if (pass == kPassesBeforeDecoding && hasUntil && program[i + 1].child &&
        MayDecode(cb, program, i + 1) &&
        Decoded(RunDecodedRepeat(cb, program[i].child, *program[i + 1].child), program, i + 1))
      break;
    if (!TakeStep(cb)) break;
    RunBody(l, plan, program[i].child);
    if (LoopEnds(cb) || !hasUntil) break;
    const bool holds = ConditionFlag(l, program[i + 1].child);
    if (!cb.errorText.empty() || holds) break;
  }
}

[[gnu::noinline]] void RunFor(const TLevel& l, TStatementState& st, TProgramNode& node) {
  TValue v;
  Eval(l, node.child, v);
  st.forFlag = false;
  if (!node.child || node.child->empty()) return;
  const TProgramNode& first = node.child->front();
  const TProgramNode& last = node.child->back();
  if (first.opcode != opIdentifier || last.opcode != opTo) return;
  st.loopVar = static_cast<int32_t>(first.operand);
  st.loopBound = last.operand;
  st.forFlag = true;
}

[[gnu::noinline]] void RunCase(const TLevel& l, TStatementState& st, TProgramNode& node) {
  Eval(l, node.child, st.selector.emplace());
  st.matched = false;
  if (l.mode == emListing && st.selector->kind != vkString && st.selector->kind != vkNumber)
    RaiseError(l.cb, "Boolean CASE selctors are not allowed");
}

// Whether a CASE branch runs in a run: a label that equals the selector (nil
// before any CASE), or ELSE when no branch before it matched.
inline bool CaseBranchRuns(const TCB& cb, const TProgramNode& node, const TValue* selector,
                           bool& matched) {
  if (node.operand < 0) return !matched;
  bool run = false;
  if (node.operand < static_cast<int64_t>(cb.caseLabels.size())) {
    const TValue& label = cb.caseLabels[node.operand];
    if (!selector) run = false;
    else if (label.kind == vkString) run = label.text == selector->text;
    else if (label.kind == vkNumber) run = label.number == selector->number;
  }
  if (run) matched = true;
  return run;
}

inline void RunCaseBranch(const TLevel& l, TStatementState& st, TProgramNode& node) {
  if (l.mode != emRun) {
    EvalDiscard(l, node.child);
    return;
  }
  if (CaseBranchRuns(l.cb, node, st.selector ? &*st.selector : nullptr, st.matched))
    RunBranch(l, node.child);
}

// A statement node: one whose work needs no accumulator, only the statement
// state of its program. Both paths run statements here. False for a node that
// is none.
[[gnu::always_inline]] inline bool Statement(const TLevel& l, TStatementState& st, TProgram& program,
                                             size_t& i) {
  TCB& cb = l.cb;
  TProgramNode& node = program[i];
  switch (node.opcode) {
    case opIf: st.condition = ConditionFlag(l, node.child); return true;
    case opThen:
      if (l.mode != emRun || st.condition) RunBranch(l, node.child);
      return true;
    case opElse:
      if (l.mode != emRun || !st.condition) RunBranch(l, node.child);
      return true;
    case opWhile:
      st.forFlag = false;
      if (l.mode != emRun) st.condition = ConditionFlag(l, node.child);
      return true;
    case opDo: RunDo(l, st, program, i); return true;
    case opFor: RunFor(l, st, node); return true;
    case opRepeat: RunRepeat(l, program, i); return true;
    case opCase: RunCase(l, st, node); return true;
    case opCaseBranch: RunCaseBranch(l, st, node); return true;
    case opBegin:
    case opFirst: {
      const int32_t indent = cb.listDepth;
      if (l.mode != emRun || node.opcode == opBegin) {
        EvalDiscard(l, node.child);
      } else {
        if (cb.onceFlag) EvalDiscard(l, node.child);
        cb.onceFlag = false;
      }
      if (l.mode == emListing) ListBlockEnd(node, indent);
      return true;
    }
    case opBreak:
      if (l.mode == emRun) cb.runState = rsBreak;
      return true;
    case opExit:
      if (l.mode == emRun) {
        cb.runState = rsStop;
        i = program.size();
      }
      return true;
    case opUntil:
    case opEnd:
    case opComma:
    case opFunction: return true;
    default: return false;
  }
}

// ---- operands -------------------------------------------------------------------

[[gnu::noinline]] void Undeclared(TCB& cb, int64_t symbol) {
  RaiseError(cb, "Reference to undeclared identifier \"" + cb.symbols.Name(symbol) + "\"");
}

inline void Identifier(TFrame& w, const TProgramNode& node) {
  TCB& cb = w.cb;
  if (static_cast<uint64_t>(node.operand) >= cb.values.size()) return;
  TValue& var = cb.values[node.operand];
  if (Empty(var)) {
    Undeclared(cb, node.operand);
    return;
  }
  TValue& acc = w.acc[w.accIndex];
  if (Empty(acc)) {
    if (cb.stealSymbol == node.operand) {
      cb.stealSymbol = -1;
      acc = var;
      acc.text = std::move(var.text);
    } else {
      acc = var;
    }
    return;
  }
  FoldValue(w, acc, var, osIdentifier);
}

void Constant(TFrame& w, const TProgramNode& node, double value, const char* conflict) {
  TValue& acc = w.acc[w.accIndex];
  if (Empty(acc)) {
    acc = TValue::Number(value);
    return;
  }
  if (acc.kind != vkNumber) {
    RaiseError(w.cb, conflict);
    return;
  }
  if (node.opcode == opInteger) {
    const int64_t exact = NumberBits(w.cb, node);
    NumericRule(w, acc, value, &exact);
  } else {
    NumericRule(w, acc, value);
  }
}

[[gnu::noinline]] void StringConstant(TFrame& w, const TProgramNode& node) {
  TCB& cb = w.cb;
  if (node.operand < 0 || node.operand >= static_cast<int64_t>(cb.constants.size())) return;
  const TText& text = cb.constants[node.operand];
  TValue& acc = w.acc[w.accIndex];
  if (Empty(acc)) {
    acc = TValue::String(text);
  } else if (acc.kind != vkString) {
    RaiseError(cb, "Type conflict - expecting string");
    return;
  }
  StringRule(w, acc, text, osConstant);
}

double RealOf(int64_t bits) {
  double d;
  static_assert(sizeof d == sizeof bits);
  __builtin_memcpy(&d, &bits, sizeof d);
  return d;
}

// ---- the node loop ---------------------------------------------------------------

inline void Arithmetic(TFrame& w, const TProgramNode& node) {
  const TOperator op = OperatorOf(node);
  w.pendingOp = op;
  TValue& acc = w.acc[w.accIndex];
  if (Empty(acc)) {
    if (op == TOperator::opAdd || op == TOperator::opSubtract) acc = TValue::Number(0);
    else OperatorNotAllowed(w.cb, op);
  }
}

[[gnu::noinline]] void UnknownOpcode(const TProgramNode& node) {
  ScriptOutput().Write("INTERNAL DECODE ERROR " + std::to_string(node.opcode) + "\n");
}

void RunNodes(TFrame& w, TProgram& program, size_t from, const TProgramNode*& last);

void Run(TFrame& w, TProgram& program, size_t from) {
  const TProgramNode* last = nullptr;
  try {
    RunNodes(w, program, from, last);
  } catch (const std::bad_alloc&) {
    // The run ends at the outermost Execute; the innermost node names the line.
    if (w.cb.errorLine == 0 && last != nullptr) w.cb.errorLine = last->srcLine;
    throw;
  }
}

void RunNodes(TFrame& w, TProgram& program, size_t from, const TProgramNode*& last) {
  TCB& cb = w.cb;
  const bool debugging = w.mode == emRun && cb.debugOn;
  const bool listing = w.mode == emListing;
  for (size_t i = from; i < program.size(); ++i) {
    TProgramNode& node = program[i];
    if (debugging) {
      if (TDebugHook hook = debugHook.load(std::memory_order_relaxed)) hook(cb, node);
    }
    if ((cb.runState & rsStop) || !cb.errorText.empty()) break;
    last = &node;
    if (listing) ListNode(w, node);
    // The operands of expressions come first: direct tests predict better
    // than the one indirect jump of the switch in a tight loop.
    if (node.opcode == opIdentifier) {
      Identifier(w, node);
      continue;
    }
    if (node.opcode == opArithmetic) {
      Arithmetic(w, node);
      continue;
    }
    switch (node.opcode) {
      case opIdentifier: Identifier(w, node); break;
      case opCall:
        Call(w, node);
        if (w.endsExpression) {
          // The rest of the expression: operator and operand pairs.
          w.endsExpression = false;
          while (i + 2 < program.size() &&
                 (program[i + 1].opcode == opArithmetic || program[i + 1].opcode == opRelational))
            i += 2;
        }
        break;
      case opInteger:
        Constant(w, node, static_cast<double>(NumberBits(cb, node)), "Type conflict - expecting integer");
        break;
      case opReal:
        Constant(w, node, RealOf(NumberBits(cb, node)), "Type conflict - expecting number");
        break;
      case opString: StringConstant(w, node); break;
      case opListConst: {
        TValue& acc = w.acc[w.accIndex];
        acc = TValue();
        acc.kind = vkList;
        acc.listIndex = static_cast<int16_t>(node.operand);
        break;
      }
      case opNested: {
        Eval(w, node.child, w.result);
        if (!cb.errorText.empty() || (cb.runState & rsStop)) break;
        if (Empty(w.result)) {
          RaiseError(cb, "Could not evaluate nested expression");
          break;
        }
        FoldResult(w, w.result, osNested);
        break;
      }
      case opArithmetic: Arithmetic(w, node); break;
      case opRelational:
        if (++w.accIndex > 1) {
          w.accIndex = 1;
          RaiseError(cb, "Conditional operator not allowed here");
          break;
        }
        w.relCode = ComparisonOf(node);
        break;
      case opAssign: Assign(w, program, i); break;
      case opTo:
        Eval(w, node.child, w.result);
        if (cb.errorText.empty()) node.operand = RoundToInt32(w.result.number);
        break;
      case opParameter: EvalDiscard(w, node.child); break;
      default:
        if (!Statement(w, w.st, program, i)) UnknownOpcode(node);
        break;
    }
  }
  // The innermost node that failed names the source line of a run-time error:
  // the last node this loop ran when it ended on an error.
  if (!cb.errorText.empty() && cb.errorLine == 0 && last != nullptr) cb.errorLine = last->srcLine;
}

// ---- listing ---------------------------------------------------------------------

std::string KindWord(TValueKind k) {
  switch (k) {
    case vkString: return "STRING ";
    case vkNumber: return "NUMBER ";
    case vkBoolean: return "BOOLEAN ";
    default: return "";
  }
}

std::string ElementText(const TValue& v) {
  switch (v.kind) {
    case vkString: return WideToAnsi(v.text.view());
    case vkNumber: return NumberText(v.number);
    case vkBoolean: return v.Bool() ? "TRUE" : "FALSE";
    default: return "?";
  }
}

// A listing line's head: the source line in four columns, then the indentation.
std::string ListHead(int32_t line, int32_t indent) {
  char lineText[16];
  if (line == 0) std::snprintf(lineText, sizeof lineText, "    ");
  else std::snprintf(lineText, sizeof lineText, "%4d", line);
  std::string out = "\n";
  out += lineText;
  out.append(2 * static_cast<size_t>(indent > 0 ? indent : 0), ' ');
  return out;
}

void ListBlockEnd(const TProgramNode& node, int32_t indent) {
  ScriptOutput().Write(ListHead(node.srcLine, indent) + "END");
}

void ListNode(TFrame& w, const TProgramNode& node) {
  TCB& cb = w.cb;
  std::string out = ListHead(node.srcLine, cb.listDepth);
  auto symbolName = [&cb](int64_t s) {
    return s >= 0 && s < cb.symbols.Count() ? cb.symbols.Name(s) : std::string("?");
  };
  switch (node.opcode) {
    case opIdentifier: {
      const TValueKind k = node.operand >= 0 && node.operand < static_cast<int64_t>(cb.values.size())
                               ? cb.values[node.operand].kind
                               : vkNone;
      out += symbolName(node.operand) + "\tIdentifier " + KindWord(k);
      break;
    }
    case opInteger: out += std::to_string(NumberBits(cb, node)) + "\tNumber constant"; break;
    case opReal: out += NumberText(RealOf(NumberBits(cb, node))) + "\tReal constant"; break;
    case opString:
      out += "'" +
             (node.operand >= 0 && node.operand < static_cast<int64_t>(cb.constants.size())
                  ? WideToAnsi(cb.constants[node.operand].view())
                  : std::string()) +
             "'";
      break;
    case opListConst: {
      out += "[";
      if (node.operand >= 0 && node.operand < static_cast<int64_t>(cb.lists.size()))
        for (const TValue& e : cb.lists[node.operand]) out += QuoteLiteral(ElementText(e)) + ",";
      out += "]; // List constant";
      break;
    }
    case opNested: out += "nest"; break;
    case opAssign: out += ":="; break;
    case opArithmetic:
      out += std::string(1, CharOf(OperatorOf(node))) + "\tarithmetic operator";
      break;
    case opRelational: {
      // ORDER: TComparison.
      static constexpr const char* kRel[] = {"", ">", "<", "<>", ">=", "<=", "=", "NOT"};
      if (const TComparison relation = ComparisonOf(node); relation != TComparison::cmpNone)
        out += std::string(kRel[OperandOf(relation)]) + "\tconditional operator";
      else
        out += "INTERNAL ERROR CONDITIONAL " + std::to_string(node.operand);
      break;
    }
    case opCall: {
      const int64_t id = node.operand;
      if (id >= kFirstBuiltinId && id < kFirstUserFunctionId)
        out += std::string(kBuiltins[id - kFirstBuiltinId].name) + "\tFUNCTION (CALL)";
      else if (id - kFirstUserFunctionId < static_cast<int64_t>(cb.functions.size()))
        out += cb.functions[id - kFirstUserFunctionId].name + "\tFUNCTION (private call)";
      break;
    }
    case opIf: out += "IF"; break;
    case opThen: out += "THEN"; break;
    case opElse: out += "ELSE"; break;
    case opWhile: out += "WHILE"; break;
    case opFor: out += "FOR"; break;
    case opTo: out += "TO"; break;
    case opDo: out += w.st.forFlag ? "DO(FOR)" : "DO(WHILE)"; break;
    case opRepeat: out += "Repeat"; break;
    case opUntil: out += "Until"; break;
    case opBegin: out += "BEGIN"; break;
    case opFirst: out += "FIRST"; break;
    case opEnd: out += "END"; break;
    case opBreak: out += "BREAK"; break;
    case opExit: out += "EXIT"; break;
    case opComma: out += "COMMA"; break;
    case opParameter: out += "PARAMETER " + std::to_string(node.operand); break;
    case opCase: out += "CASE"; break;
    case opCaseBranch:
      if (node.operand < 0) {
        out += "  ELSE(CASE)";
      } else if (node.operand < static_cast<int64_t>(cb.caseLabels.size())) {
        const TValue& l = cb.caseLabels[node.operand];
        out += "  " + (l.kind == vkString ? QuoteLiteral(WideToAnsi(l.text.view()))
                                          : NumberText(l.number)) + ":";
      }
      break;
    case opFunction:
      if (node.operand >= 0 && node.operand < static_cast<int64_t>(cb.functions.size()))
        out += cb.functions[node.operand].name + "\tFUNCTION (PRIVATE)";
      break;
    default: break;
  }
  ScriptOutput().Write(out);
}

// ---- the fast path -----------------------------------------------------------------


// A parenthesised operand's NUMBER; false where it has another value or none
// (the full path says what then).
[[gnu::noinline]] bool NestedNumber(TCB& cb, PProgram child, double& value) {
  if (child->empty()) return false;
  const TShape s = Shape(*child);
  TFastValue v;
  if (!IsExpression(s) || !FastExpression(cb, *child, s, v) || v.kind != vkNumber) return false;
  value = v.number;
  return true;
}

// A numeric or compare program's value; false to take the full path.
[[gnu::noinline]] bool FastNumeric(TCB& cb, TProgram& p, TFastValue& result) {
  double acc[2] = {0, 0};
  bool has[2] = {false, false};
  int side = 0;
  TOperator op = TOperator::opBlank;
  TComparison relCode = TComparison::cmpNone;
  const size_t symbols = cb.values.size();
  for (const TProgramNode& n : p) {
    double value;
    const int64_t* exact = nullptr;
    int64_t integer;
    switch (n.opcode) {
      case opIdentifier: {
        if (static_cast<uint64_t>(n.operand) >= symbols) continue;  // ignored, as the full path does
        const TValue& v = cb.values[n.operand];
        if (v.kind != vkNumber) return false;
        value = v.number;
        break;
      }
      case opInteger:
        integer = NumberBits(cb, n);
        exact = &integer;
        value = static_cast<double>(integer);
        break;
      case opReal: value = RealOf(NumberBits(cb, n)); break;
      case opNested:
        if (!NestedNumber(cb, n.child, value)) return false;
        break;
      case opArithmetic:
        op = OperatorOf(n);
        if (!has[side]) {
          if (op != TOperator::opAdd && op != TOperator::opSubtract) return false;
          acc[side] = 0;
          has[side] = true;
        }
        continue;
      case opRelational:
        if (++side > 1) return false;
        relCode = ComparisonOf(n);
        continue;
      default: return false;
    }
    if (!has[side]) {
      acc[side] = value;
      has[side] = true;
    } else if (!FoldNumber(op, acc[side], value, exact)) {
      return false;
    }
  }
  if (side == 0) {
    result = {has[0] ? vkNumber : vkNone, acc[0]};
    return true;
  }
  if (!has[0] || !has[1] || relCode == TComparison::cmpNone) return false;
  result = {vkBoolean, HoldsBetween(relCode, acc[0], acc[1]) ? 1.0 : 0.0};
  return true;
}

// An operand node's NUMBER; false where it is not one. Variables first: the
// loops run over them.
[[gnu::always_inline]] inline bool NumberOperand(TCB& cb, const TProgramNode& n, double& value) {
  const TNodeOp op = n.opcode;
  if (op == opIdentifier) {
    const auto symbol = static_cast<uint64_t>(n.operand);
    if (symbol >= cb.values.size()) return false;
    const TValue& v = cb.values[symbol];
    value = v.number;
    return v.kind == vkNumber;
  }
  if (op == opInteger) {
    value = static_cast<double>(NumberBits(cb, n));
    return true;
  }
  if (op == opNested) return NestedNumber(cb, n.child, value);
  value = RealOf(NumberBits(cb, n));
  return true;
}

// `operand operator operand` without the general loop; false to try that.
[[gnu::always_inline]] inline bool FastBinary(TCB& cb, const TProgram& p, TFastValue& result) {
  double a;
  if (!NumberOperand(cb, p[0], a)) return false;
  TOperator op = OperatorOf(p[1]);
  const TProgramNode& right = p[2];
  if (right.opcode == opInteger) {
    const int64_t exact = NumberBits(cb, right);
    if (!FoldNumber(op, a, static_cast<double>(exact), &exact)) return false;
  } else {
    double b;
    if (!NumberOperand(cb, right, b) || !FoldNumber(op, a, b, nullptr)) return false;
  }
  result = {vkNumber, a};
  return true;
}

// The form of a compare program, noted in its second node's shape (a
// program's first node heads it; the second's note is free).
enum TCompareForm : uint8_t {
  cfUnknown = 0,  // not looked at yet
  cfPlain,        // `a < b`
  cfBinary,       // `a op b < c`
  cfOther,
};

TCompareForm CompareFormOf(const TProgram& p) {
  // The shape holds operands, operators and this one relation only.
  if (p.size() == 3 && p[1].opcode == opRelational && p[0].opcode != opArithmetic &&
      p[2].opcode != opArithmetic)
    return cfPlain;
  if (p.size() == 5 && p[1].opcode == opArithmetic && p[3].opcode == opRelational &&
      p[0].opcode != opArithmetic && p[2].opcode != opArithmetic && p[4].opcode != opArithmetic)
    return cfBinary;
  return cfOther;
}

// Whether the commonest comparisons, `a < b` and `a op b < c`, hold, without
// the general loop: 1 or 0, -1 to try that.
[[gnu::always_inline]] inline int ComparisonHolds(TCB& cb, TProgram& p) {
  if (p.size() < 2) return -1;
  TProgramNode& note = p[1];
  if (note.shape == cfUnknown) note.shape = CompareFormOf(p);
  double a, b;
  size_t relation;
  if (note.shape == cfPlain) {
    if (!NumberOperand(cb, p[0], a) || !NumberOperand(cb, p[2], b)) return -1;
    relation = 1;
  } else if (note.shape == cfBinary) {
    TFastValue left;
    if (!FastBinary(cb, p, left) || !NumberOperand(cb, p[4], b)) return -1;
    a = left.number;
    relation = 3;
  } else {
    return -1;
  }
  const TComparison relCode = ComparisonOf(p[relation]);
  if (relCode == TComparison::cmpNone) return -1;
  return HoldsBetween(relCode, a, b) ? 1 : 0;
}

// ComparisonHolds as a value; false to try the general loop.
[[gnu::noinline]] bool FastComparison(TCB& cb, TProgram& p, TFastValue& result) {
  const int holds = ComparisonHolds(cb, p);
  if (holds < 0) return false;
  result = {vkBoolean, static_cast<double>(holds)};
  return true;
}

[[gnu::always_inline]] inline bool FastExpression(TCB& cb, TProgram& p, TShape shape,
                                                  TFastValue& result) {
  if (shape == shapeBinary && FastBinary(cb, p, result)) return true;
  if (shape == shapeCompare && FastComparison(cb, p, result)) return true;
  // A lone operand, as most arguments are.
  double value;
  if (shape == shapeNumeric && p.size() == 1 && p[0].opcode != opArithmetic &&
      NumberOperand(cb, p[0], value)) {
    result = {vkNumber, value};
    return true;
  }
  return FastNumeric(cb, p, result);
}

inline void Store(TValue& into, const TFastValue& v) {
  switch (v.kind) {
    case vkNumber:
      // A NUMBER's text is never read: a number stays a number in place.
      if (into.kind != vkNumber) into = TValue::Number(v.number);
      else into.number = v.number;
      break;
    case vkBoolean: into = TValue::Boolean(v.number != 0); break;
    default: into = TValue(); break;
  }
}

// The flag of an expression program of shape `s` as a condition, by the fast
// path; false to take the full path.
[[gnu::always_inline]] inline bool FastFlag(TCB& cb, TProgram& p, TShape s, bool& condition) {
  if (s == shapeCompare) {
    if (const int holds = ComparisonHolds(cb, p); holds >= 0) {
      cb.exitCode = 0;  // as the Execute of the condition would
      condition = holds != 0;
      return true;
    }
  }
  TFastValue v;
  if (!FastExpression(cb, p, s, v)) return false;
  cb.exitCode = 0;
  condition = v.kind == vkBoolean && v.number != 0;
  return true;
}

// The flag of a condition program that the fast path evaluates, as the flag
// of its value; false to take the full path. The caller has made sure of what
// FastAllowed checks.
[[gnu::always_inline]] inline bool FastCondition(TCB& cb, TProgram& p, bool& condition) {
  const TShape s = Shape(p);
  if (!IsExpression(s) || !cb.errorText.empty() || BelowStack(cb.stackEnd)) return false;
  return FastFlag(cb, p, s, condition);
}

// The rest of a run-mode Execute after its one node has run: the node names
// the line of an error no deeper node has named, and a failed program has
// no value.
void EndAfter(TCB& cb, const TProgramNode& node, TValue& result) {
  if (cb.errorText.empty()) return;
  if (cb.errorLine == 0) cb.errorLine = node.srcLine;
  result = TValue();
}

// `NAME := call` at node i as the full path runs it, without its working
// state. `before` (nil: not wanted) receives the statement's own value.
[[gnu::noinline]] bool AssignCall(TCB& cb, TProgram& p, size_t i, std::string_view prefix,
                                  TValue* before) {
  const int64_t symbol = p[i].operand;
  const TValueKind kind = cb.values[symbol].kind;
  if (kind != vkNumber && kind != vkString && kind != vkBoolean) return false;
  // The statement's own value is the target's value before it.
  if (before) *before = cb.values[symbol];
  TValue v;
  ++cb.execDepth;
  Level(p[i + 1].child, 0, cb, emRun, prefix, v);
  --cb.execDepth;
  // A call cut short by an error or a stop leaves the statement undone, as in
  // Assign: a field takes the RESULT set before a run-time error.
  if (cb.errorText.empty() && !(cb.runState & rsStop)) {
    TValue& target = cb.values[symbol];
    target = std::move(v);
    if (target.kind == vkNone) RaiseError(cb, cb.symbols.Name(symbol) + " has no assigned value");
  }
  if (!cb.errorText.empty() && cb.errorLine == 0) cb.errorLine = p[i + 1].srcLine;
  return true;
}

// `NAME := expression` at node i (AssignmentAt) by the fast path; false to
// take the full path. `before` (nil: not wanted) receives the statement's
// own value, the target's value before it.
[[gnu::noinline]] bool FastAssignAny(TCB& cb, TProgram& p, size_t i, std::string_view prefix,
                                     TValue* before) {
  const int64_t symbol = p[i].operand;
  if (static_cast<uint64_t>(symbol) >= cb.values.size()) return false;
  const PProgram expression = p[i + 1].child;
  if (!expression || expression->empty()) return false;
  const TShape s = Shape(*expression);
  if (s == shapeCall) return AssignCall(cb, p, i, prefix, before);
  TValue& target = cb.values[symbol];
  if (target.kind != vkNumber || !IsExpression(s)) return false;
  TFastValue v;
  if (!FastExpression(cb, *expression, s, v) || v.kind == vkNone) return false;
  cb.exitCode = 0;  // as the Execute of the expression would
  const double old = target.number;
  Store(target, v);
  if (before) Store(*before, {vkNumber, old});
  return true;
}

// FastAssignAny, with the commonest assignment in loops inline: a NUMBER
// variable given `operand operator operand`.
STATEMENT_INLINE bool FastAssign(TCB& cb, TProgram& p, size_t i, std::string_view prefix,
                                 TValue* before) {
  const auto symbol = static_cast<uint64_t>(p[i].operand);
  const PProgram expression = p[i + 1].child;
  if (!before && symbol < cb.values.size() && expression && !expression->empty() &&
      expression->front().shape == shapeBinary) {
    TValue& target = cb.values[symbol];
    TFastValue v;
    if (target.kind == vkNumber && FastBinary(cb, *expression, v)) {
      cb.exitCode = 0;  // as the Execute of the expression would
      target.number = v.number;
      return true;
    }
  }
  return FastAssignAny(cb, p, i, prefix, before);
}

// ConditionFlag and RunBranch inside the fast path's statements: there the
// run already takes the fast path and is not stopping, and only the child
// program itself is still to be looked at.
STATEMENT_INLINE bool InnerCondition(const TLevel& l, PProgram& child) {
  bool flag;
  if (child && !child->empty() && FastCondition(l.cb, *child, flag)) return flag;
  return EvalCondition(l, child);
}

STATEMENT_INLINE void InnerBranch(const TLevel& l, PProgram& child) {
  if (child && !child->empty() && FastBranch(l.cb, *child, l.prefix)) return;
  EvalDiscard(l, child);
}

// Runs the statements of `p` that need no working state, in order, from the
// first on; the node at which the full path has to go on, or p.size() when
// the program is done (or ended by a stop or an error). `folded` tells
// whether `value` (nil: not wanted) holds what the full path's accumulator
// would: the value the first assignment's target had before it.
size_t WalkStatements(const TLevel& l, TStatementState& st, TProgram& p, TValue* value,
                      bool& folded, const TProgramNode*& last) {
  TCB& cb = l.cb;
  const size_t count = p.size();
  for (size_t i = 0; i < count; ++i) {
    // The check between statements: the full path's node loop makes it
    // before every node.
    if ((cb.runState & rsStop) || !cb.errorText.empty()) break;
    const TNodeOp op = p[i].opcode;
    if (op == opIdentifier) {  // an assignment: the shape has no other identifier
      if (!FastAssign(cb, p, i, l.prefix, folded ? nullptr : value)) return i;
      folded = true;
      last = &p[++i];
      continue;
    }
    if (op == opCall) return i;
    last = &p[i];
    // IF and its branches as Statement runs them, without its checks of the run.
    if (op == opIf) {
      st.condition = InnerCondition(l, p[i].child);
    } else if (op == opThen || op == opElse) {
      if (st.condition == (op == opThen)) InnerBranch(l, p[i].child);
    } else {
      Statement(l, st, p, i);
    }
  }
  return count;
}

inline bool CaseBranchesOnly(const TProgram& p) {
  for (size_t i = 1; i < p.size(); ++i)
    if (p[i].opcode != opCaseBranch) return false;
  return true;
}

// Goes on with a statement program on the full path at node `from`, with
// what the fast path's statements before it left.
[[gnu::noinline]] void ContinueFull(TCB& cb, TProgram& p, size_t from, std::string_view prefix,
                                    TValue* result, TStatementState& st, bool folded) {
  TValue unused;
  TFrame w(cb, emRun, prefix, result ? *result : unused);
  w.st = std::move(st);
  if (folded && result) w.acc[0] = std::move(*result);
  RunFull(w, &p, from);
}

// A program of statements by the fast path; `result` nil where its value is
// not wanted. Out of line, and its state kept small: a user function's body
// comes here at every level of a recursion.
[[gnu::noinline]] void FastStatements(TCB& cb, TProgram& p, std::string_view prefix,
                                      TValue* result) {
  const TLevel l{cb, emRun, prefix};
  if (p.size() == 1 && p[0].opcode == opBegin) {
    // A block and nothing else, as a function's body and many a loop's body
    // is: the statements in it run here, and the block's value is none.
    PProgram inner = p[0].child;
    if (result) *result = TValue();
    if (inner && !inner->empty() && Shape(*inner) == shapeStatements) {
      FastStatements(cb, *inner, prefix, nullptr);
    } else {
      ++cb.execDepth;
      InnerBranch(l, p[0].child);
      --cb.execDepth;
    }
    if (!cb.errorText.empty() && cb.errorLine == 0) cb.errorLine = p[0].srcLine;
    return;
  }
  const size_t count = p.size();
  if ((count == 2 || count == 3) && p[0].opcode == opIf && p[1].opcode == opThen &&
      (count == 2 || p[2].opcode == opElse)) {
    // IF with its branches and nothing else, as most conditional loop bodies
    // and branches are: the node loop's steps without its state.
    const TProgramNode* last = &p[0];
    const bool holds = InnerCondition(l, p[0].child);
    if (!(cb.runState & rsStop) && cb.errorText.empty()) {
      last = &p[1];
      if (holds) InnerBranch(l, p[1].child);
      if (count == 3 && !(cb.runState & rsStop) && cb.errorText.empty()) {
        last = &p[2];
        if (!holds) InnerBranch(l, p[2].child);
      }
    }
    if (!cb.errorText.empty() && cb.errorLine == 0) cb.errorLine = last->srcLine;
    if (result) *result = TValue();
    return;
  }
  if (count >= 2 && p[0].opcode == opCase && CaseBranchesOnly(p)) {
    // CASE with its branches and nothing else: the same steps, without the
    // statement state of a whole program.
    TValue selector;
    Eval(l, p[0].child, selector);
    const TProgramNode* last = &p[0];
    bool matched = false;
    for (size_t i = 1; i < count && !(cb.runState & rsStop) && cb.errorText.empty(); ++i) {
      last = &p[i];
      if (CaseBranchRuns(cb, p[i], &selector, matched)) InnerBranch(l, p[i].child);
    }
    if (!cb.errorText.empty() && cb.errorLine == 0) cb.errorLine = last->srcLine;
    if (result) *result = TValue();
    return;
  }
  TStatementState st;
  bool folded = false;
  const TProgramNode* last = nullptr;
  size_t next;
  ++cb.execDepth;
  try {
    next = WalkStatements(l, st, p, result, folded, last);
  } catch (const std::bad_alloc&) {
    // The run ends at the outermost Execute; the innermost node names the line.
    if (cb.errorLine == 0 && last != nullptr) cb.errorLine = last->srcLine;
    throw;
  }
  --cb.execDepth;
  if (next < p.size()) {
    ContinueFull(cb, p, next, prefix, result, st, folded);
    return;
  }
  if (!cb.errorText.empty() && cb.errorLine == 0 && last != nullptr) cb.errorLine = last->srcLine;
  if (!folded && result) *result = TValue();
}

// A branch's or loop body's program when it is an assignment or statements,
// by the fast path, its value unused; false to run it as a nested Execute. The caller has
// made sure of what FastAllowed checks.
inline bool FastBranch(TCB& cb, TProgram& p, std::string_view prefix) {
  const TShape s = Shape(p);
  if ((s != shapeAssign && s != shapeStatements) || !cb.errorText.empty() || BelowStack(cb.stackEnd))
    return false;
  cb.exitCode = 0;  // as the Execute of the branch would
  if (s == shapeAssign) return FastAssign(cb, p, 0, prefix, nullptr);
  FastStatements(cb, p, prefix, nullptr);
  return true;
}

// A program's value by the fast path; false to take the full path. The
// caller has made sure of what FastAllowed checks, and that the stack has
// room for its level.
bool FastRun(TCB& cb, TProgram& p, std::string_view prefix, TValue& result) {
  switch (Shape(p)) {
    case shapeCall: {
      const TProgramNode& node = p[0];
      ++cb.execDepth;
      if (node.operand >= kFirstBuiltinId && node.operand < kFirstUserFunctionId) {
        TWorkState call(cb, emRun, prefix, result);
        call.callNode = &node;
        call.builtinIndex = static_cast<int32_t>(node.operand - kFirstBuiltinId);
        RunBuiltin(call);
      } else {
        CallUserFunction(cb, emRun, prefix, node, result);
      }
      --cb.execDepth;
      EndAfter(cb, node, result);
      return true;
    }
    case shapeNumeric:
    case shapeBinary:
    case shapeCompare: {
      TFastValue v;
      if (!FastExpression(cb, p, Shape(p), v)) return false;
      Store(result, v);
      return true;
    }
    case shapeAssign: return FastAssign(cb, p, 0, prefix, &result);
    case shapeStatements: FastStatements(cb, p, prefix, &result); return true;
    default: return false;
  }
}

}  // namespace

// ---- entry -------------------------------------------------------------------------

namespace {

// The full path over the nodes of `program` from `from` on, on a working
// state that may already hold what the fast path did before it in the same
// program; then the end of Execute: the value from the accumulators.
void RunFull(TFrame& w, TProgram* program, size_t from) {
  TCB& block = w.cb;
  ++block.execDepth;
  // Only a listing shows the depth; counting it in a run would overflow.
  if (w.mode == emListing) ++block.listDepth;
  if (program) Run(w, *program, from);
  // A comparison cut short by a stop has no right side to compare.
  if (w.accIndex == 1 && block.errorText.empty() && !(block.runState & rsStop)) {
    Relational(w);
    if (w.mode == emListing && block.errorText.empty()) {
      ScriptOutput().Write(w.result.kind == vkNumber ? "\tResult Integer \n" : "\tResult Boolean \n");
    }
  } else {
    w.result = std::move(w.acc[0]);
  }
  --block.execDepth;
}

// Out of line: a working state is the largest part of a level's stack, and
// only the full path needs one.
[[gnu::noinline]] void ExecuteFull(PProgram& program, size_t from, TCB& block, TExecMode mode,
                                   std::string_view prefix, TValue& result) {
  TFrame w(block, mode, prefix, result);
  RunFull(w, program, from);
}

// Heap a run holds back and gives up when it ends. Telling that memory ran
// out (the message and its line, the output flushed, the files closed) takes
// a little heap itself, and a run that filled it with small texts leaves
// none: its lists, which live outside the heap, give none back either.
class THeldBackHeap {
 public:
  THeldBackHeap() : block_(std::malloc(kBytes)) {}
  ~THeldBackHeap() { std::free(block_); }
  THeldBackHeap(const THeldBackHeap&) = delete;
  THeldBackHeap& operator=(const THeldBackHeap&) = delete;

 private:
  static constexpr size_t kBytes = size_t{64} << 10;
  void* volatile block_;  // volatile: an unused block is never optimised away
};

// The run as a whole: it learns the stack it has, and memory that runs out
// anywhere in it ends it with an error like any other, so that its creator
// reports it and closes what the script left open.
[[gnu::noinline]] void ExecuteOutermost(PProgram& program, size_t from, TCB& block, TExecMode mode,
                                        std::string_view prefix, TValue& result) {
  SetStackFloors(block);
  // Only a run: the compiler checks every statement through here too.
  std::optional<THeldBackHeap> heldBack;
  if (mode == emRun) heldBack.emplace();
  try {
    Level(program, from, block, mode, prefix, result);
  } catch (const std::bad_alloc&) {
    heldBack.reset();
    block.execDepth = 0;
    block.stealSymbol = -1;
    block.functionChecks = 0;
    for (TFunctionEntry& f : block.functions) f.activeChecks = 0;
    result = TValue();
    RaiseError(block, "Out of memory");
  }
}

}  // namespace

void ExecuteFrom(PProgram& program, size_t from, TCB& block, TExecMode mode,
                 std::string_view prefix, TValue& result) {
  if (block.execDepth == 0) ExecuteOutermost(program, from, block, mode, prefix, result);
  else Level(program, from, block, mode, prefix, result);
}

void Execute(PProgram& program, TCB& block, TExecMode mode, std::string_view prefix,
             TValue& result) {
  ExecuteFrom(program, 0, block, mode, prefix, result);
}

void RunOnScriptStack(const std::function<void()>& work) { SysRunOnOwnStack(kScriptStackSize, work); }

// ---- the compiler's statement check ------------------------------------------------

struct TStatementCheck::TState {
  TState(TCB& block, PProgram p, std::string_view pre, size_t from)
      : program(p), prefix(pre), frame(block, emCheck, prefix, callResult), next(from) {}
  const PProgram program;
  const std::string prefix;
  TValue callResult;  // the result record the statement's calls fill, as Execute's own
  TFrame frame;
  size_t next;  // the first node not run yet
};

TStatementCheck::TStatementCheck() = default;
TStatementCheck::~TStatementCheck() = default;

void TStatementCheck::Restart(size_t from) {
  state_.reset();
  from_ = from;
}

void TStatementCheck::Continue(PProgram& program, TCB& block, std::string_view prefix,
                               TValue& result) {
  block.exitCode = 0;
  if (!block.errorText.empty()) return;
  if (block.execDepth == 0) SetStackFloors(block);
  if (BelowStack(block.stackEnd)) {
    NestedTooDeeply(block);
    return;
  }
  if (!state_ || state_->program != program || &state_->frame.cb != &block ||
      state_->prefix != prefix || state_->next > (program ? program->size() : 0))
    state_ = std::make_unique<TState>(block, program, prefix, from_);
  TFrame& w = state_->frame;
  ++block.execDepth;
  if (program) {
    Run(w, *program, state_->next);
    state_->next = program->size();
  }
  // The end of Execute, leaving the working state as it is for the next part.
  if (w.accIndex == 1 && block.errorText.empty()) Relational(w);
  result = w.accIndex == 1 ? w.result : w.acc[0];
  --block.execDepth;
}

bool DecodedLoop(const TProgram& program, size_t i) {
  return i > 0 && i < program.size() && program[i].shape == kDecodedLoop &&
         (program[i].opcode == opDo || program[i].opcode == opUntil);
}

bool FastPathProgram(const TProgram& program) {
  return !program.empty() && program.front().shape > shapeGeneral;
}

void SetDebugHook(TDebugHook hook) { debugHook.store(hook, std::memory_order_relaxed); }
