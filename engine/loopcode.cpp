#include "engine/loopcode.h"

#include <cstring>

#include "engine/builtins/support.h"
#include "engine/runcore.h"

namespace {

enum TCodeOp : uint8_t {
  // *dst = *a OP *b, as FoldNumber folds the operator.
  coAdd,
  coSubtract,
  coMultiply,
  coDivide,
  coAnd,
  coOr,
  coMod,
  coModBy,  // MOD by `divisor`, a constant that fits 32 bits and is neither 0 nor -1
  coMove,   // *dst = *a
  // Goes on at `to` unless *a REL *b holds. ORDER: TComparison, from cmpGreater.
  coUnlessGreater,
  coUnlessLess,
  coUnlessNotEqual,
  coUnlessGreaterEqual,
  coUnlessLessEqual,
  coUnlessEqual,
  coJump,
  coBreak,     // BREAK: the loop ends after this pass
  coExit,      // EXIT: the run stops, and with it this pass
  coPassEnds,  // the pass is done and the loop goes on
  coLoopEnds,  // the loop's condition has ended it
  // A user-function call, its body inline: the call's step (a failed one
  // ends the pass with its error, on the call's `line`), its arguments into
  // the parameters, the body, then the run state cleared as after every call.
  coCallStep,
  coCallEnds,
  // LIST_NUMBERS: *dst = the number of element *a of the list of variable `divisor`.
  coListNumber,
  // LIST_ADD of the NUMBER *a to the list of variable `divisor`; an error ends the pass.
  coListAdd,
  // A built-in of kHandledBuiltins by its own handler, for the call `to` of
  // the loop's calls, with the NUMBERs *a and *b (nil: none) as its
  // arguments; *dst (nil: unused) = its value. An error ends the pass.
  coBuiltin,
};

// The built-ins decoded code calls through their own handlers, with the
// arguments it has computed: each takes NUMBERs (LENGTH one STRING or LIST
// variable, INC and DEC a NUMBER variable first), changes no variable's kind
// and makes no output; a value is a NUMBER, a statement's is unused.
struct THandledBuiltin {
  TBuiltinIndex index;
  bool statement;
};
constexpr THandledBuiltin kHandledBuiltins[] = {
    {biMin, false},  {biMax, false},    {biRound, false}, {biTrunc, false}, {biPred, false},
    {biSucc, false}, {biLength, false}, {biInc, true},    {biDec, true},
};

// The stack a call decoded inline keeps above the floor where the walk's
// call would end the run: nearer it, the call is left to the walk.
constexpr uintptr_t kCallHeadroom = uintptr_t{64} << 10;

// Whether a node, or anything below it, calls a user function: its body may
// change any variable.
bool CallsUser(const TProgramNode& n) {
  if (n.opcode == opCall && n.operand >= kFirstUserFunctionId) return true;
  if (n.child)
    for (const TProgramNode& c : *n.child)
      if (CallsUser(c)) return true;
  return false;
}

bool CallsUser(const TProgramNode* begin, const TProgramNode* end) {
  for (const TProgramNode* n = begin; n != end; ++n)
    if (CallsUser(*n)) return true;
  return false;
}

struct TCode {
  TCodeOp op;
  uint16_t to;
  int32_t divisor;
  double* dst;
  const double* a;
  const double* b;
  uint32_t line;  // the source line an error of the instruction names
};

// What one loop decodes to. Bounded, so that decoding needs no allocation:
// a loop too large for it is left to the node walk, where its own size
// outweighs what the walk costs.
class TLoopCode {
 public:
  explicit TLoopCode(TCB& cb) : cb_(cb) {}
  TLoopCode(const TLoopCode&) = delete;
  TLoopCode& operator=(const TLoopCode&) = delete;

  // The code of one pass, in the order the node walk runs it; false when a
  // part does not decode.
  bool DecodeWhile(const TProgram& condition, const TProgram* body) {
    size_t toEnd;
    if (!Condition(condition, toEnd) || !Statements(body) || !Emit({coPassEnds})) return false;
    Land(toEnd);
    return Emit({coLoopEnds});
  }
  bool DecodeRepeat(const TProgram* body, const TProgram& until) {
    // UNTIL ends the loop where its condition holds.
    size_t goesOn;
    if (!Statements(body) || !Condition(until, goesOn) || !Emit({coLoopEnds})) return false;
    Land(goesOn);
    return Emit({coPassEnds});
  }
  bool DecodeBody(const TProgram* body) { return Statements(body) && Emit({coPassEnds}); }

  // Why the decoding failed: only a variable's kind, or the stack left, may
  // differ another time.
  TDecoding Refusal() const { return variableRefused_ ? TDecoding::kNotNow : TDecoding::kNever; }

  // Runs one pass; false when the loop's condition has ended the loop. BREAK
  // and EXIT leave their run state for the loop to end on, as in the walk.
  [[gnu::always_inline]] inline bool Pass();

  // An instruction has raised an error: it names the line, unless something
  // deeper has, and the pass ends; the loop ends on the error.
  [[gnu::noinline]] bool Failed(const TCode& c) {
    if (cb_.errorLine == 0) cb_.errorLine = static_cast<int32_t>(c.line);
    return true;
  }

 private:
  static constexpr size_t kMaxCode = 160;
  static constexpr size_t kMaxConstants = 64;
  static constexpr size_t kMaxTemporaries = 48;

  bool Emit(const TCode& c) {
    if (codeCount_ == kMaxCode) return false;
    code_[codeCount_++] = c;
    return true;
  }
  // Makes the jump emitted at `at` go on at the next instruction.
  void Land(size_t at) { code_[at].to = static_cast<uint16_t>(codeCount_); }
  const double* Constant(double value) {
    if (constantCount_ == kMaxConstants) return nullptr;
    constants_[constantCount_] = value;
    return &constants_[constantCount_++];
  }
  double* Temporary() {
    if (temporaryCount_ == kMaxTemporaries) return nullptr;
    return &temporaries_[temporaryCount_++];
  }
  // Whether a value lies in a variable, which a call may change.
  bool InVariable(const double* value) const {
    return !(value >= constants_ && value < constants_ + kMaxConstants) &&
           !(value >= temporaries_ && value < temporaries_ + kMaxTemporaries);
  }
  // A variable's value as it is now, in a temporary; `value` itself elsewhere.
  bool Keep(const double*& value) {
    if (!InVariable(value)) return true;
    double* copy = Temporary();
    if (!copy || !Emit({coMove, 0, 0, copy, value, nullptr})) return false;
    value = copy;
    return true;
  }

  bool Statements(const TProgram* p);
  bool Assignment(const TProgram& p, size_t i);
  bool If(const TProgram& p, size_t& i);
  bool Case(const TProgram& p, size_t& i);
  bool Condition(const TProgram& p, size_t& jump);
  bool Expression(const TProgramNode* begin, const TProgramNode* end, double* into,
                  const double*& value);
  bool Operand(const TProgramNode& n, const double*& value);
  double* NumberVariable(int64_t symbol);
  int32_t ListVariable(const TProgram* argument);
  bool Call(const TProgramNode& n, const double** value);
  bool HandledCall(const TProgramNode& n, const double** value);
  bool RunBuiltin(const TCode& c);

  // The calls coBuiltin makes: the call node, and LENGTH's variable.
  static constexpr size_t kMaxCalls = 16;
  struct TCallSite {
    const TProgramNode* node;
    int32_t variable;
  };
  TCallSite calls_[kMaxCalls];
  size_t callCount_ = 0;
  bool UserCall(const TProgramNode& n, const double** value);

  // User functions whose bodies are being decoded inline, innermost last: a
  // function calling itself is left to the walk, as is a deep chain of calls.
  static constexpr int kMaxInline = 8;
  int64_t inlining_[kMaxInline];
  int inlineDepth_ = 0;

  TCB& cb_;
  size_t codeCount_ = 0;
  size_t constantCount_ = 0;
  size_t temporaryCount_ = 0;
  bool variableRefused_ = false;
  // Left unset: only what the decoding writes is ever read.
  TCode code_[kMaxCode];
  double constants_[kMaxConstants];
  double temporaries_[kMaxTemporaries];
};

// A number variable's value, where the run keeps it. The variables cannot
// move while decoded code runs: it adds no symbol.
double* TLoopCode::NumberVariable(int64_t symbol) {
  if (static_cast<uint64_t>(symbol) >= cb_.values.size()) return nullptr;
  TValue& v = cb_.values[symbol];
  if (v.kind == vkNumber) return &v.number;
  variableRefused_ = true;
  return nullptr;
}

bool TLoopCode::Statements(const TProgram* p) {
  if (!p) return true;
  for (size_t i = 0; i < p->size(); ++i) {
    const TProgramNode& node = (*p)[i];
    // Statements do not share their temporaries.
    const size_t temporaries = temporaryCount_;
    switch (node.opcode) {
      case opIdentifier:
        if (!Assignment(*p, i)) return false;
        ++i;
        break;
      case opIf:
        if (!If(*p, i)) return false;
        break;
      case opCase:
        if (!Case(*p, i)) return false;
        break;
      case opBegin:
        if (!Statements(node.child)) return false;
        break;
      case opBreak:
        if (!Emit({coBreak})) return false;
        break;
      case opExit:
        // Inside a function EXIT ends only the function: left to the walk.
        if (inlineDepth_ > 0) return false;
        // The rest of the pass is not run; the loop ends on the run state.
        return Emit({coExit});
      case opCall:
        if (!Call(node, nullptr)) return false;
        break;
      case opEnd:
      case opComma:
        break;
      default:
        return false;
    }
    temporaryCount_ = temporaries;
  }
  return true;
}

// `NAME := expression` where NAME holds a NUMBER and the expression makes
// one: what the target held never matters, so the result goes straight into it.
bool TLoopCode::Assignment(const TProgram& p, size_t i) {
  const TProgramNode& target = p[i];
  if (target.child || i + 1 >= p.size() || p[i + 1].opcode != opAssign) return false;
  double* into = NumberVariable(target.operand);
  const TProgram* expression = p[i + 1].child;
  if (!into || !expression || expression->empty()) return false;
  const double* value;
  return Expression(expression->begin(), expression->end(), into, value);
}

// IF, its THEN and maybe its ELSE, as the walk pairs them.
bool TLoopCode::If(const TProgram& p, size_t& i) {
  if (i + 1 >= p.size() || p[i + 1].opcode != opThen) return false;
  const bool hasElse = i + 2 < p.size() && p[i + 2].opcode == opElse;
  size_t toElse;
  if (!p[i].child || !Condition(*p[i].child, toElse) || !Statements(p[i + 1].child)) return false;
  if (hasElse) {
    const size_t toEnd = codeCount_;
    if (!Emit({coJump})) return false;
    Land(toElse);
    if (!Statements(p[i + 2].child)) return false;
    Land(toEnd);
  } else {
    Land(toElse);
  }
  i += hasElse ? 2 : 1;
  return true;
}

// CASE on a number and the branches after it. The selector is taken once,
// as the walk takes it; every label is compared, a branch that runs does not
// end the others, and ELSE runs where no label before it matched.
bool TLoopCode::Case(const TProgram& p, size_t& i) {
  const TProgram* selectorProgram = p[i].child;
  if (!selectorProgram || selectorProgram->empty()) return false;
  double* selector = Temporary();
  double* matched = Temporary();
  const double* zero = Constant(0);
  const double* one = Constant(1);
  const double* value;
  if (!selector || !matched || !zero || !one ||
      !Expression(selectorProgram->begin(), selectorProgram->end(), selector, value) ||
      !Emit({coMove, 0, 0, matched, zero, nullptr}))
    return false;
  size_t k = i + 1;
  for (; k < p.size() && p[k].opcode == opCaseBranch; ++k) {
    const TProgramNode& branch = p[k];
    size_t skip;
    if (branch.operand < 0) {
      skip = codeCount_;
      if (!Emit({coUnlessEqual, 0, 0, nullptr, matched, zero})) return false;
    } else {
      // A label beyond the table matches nothing; a text label is left to
      // the walk, which compares texts.
      if (branch.operand >= static_cast<int64_t>(cb_.caseLabels.size())) continue;
      const TValue& label = cb_.caseLabels[branch.operand];
      if (label.kind != vkNumber) return false;
      const double* labelValue = Constant(label.number);
      skip = codeCount_;
      if (!labelValue || !Emit({coUnlessEqual, 0, 0, nullptr, selector, labelValue}) ||
          !Emit({coMove, 0, 0, matched, one, nullptr}))
        return false;
    }
    // The branches' statements may not reuse the selector's temporaries.
    if (!Statements(branch.child)) return false;
    Land(skip);
  }
  i = k - 1;
  return true;
}

// A condition that compares two numbers: a jump, emitted at `jump`, to where
// the code goes on when it does not hold.
bool TLoopCode::Condition(const TProgram& p, size_t& jump) {
  const TProgramNode* relation = nullptr;
  for (const TProgramNode& n : p) {
    if (n.opcode != opRelational) continue;
    if (relation) return false;
    relation = &n;
  }
  if (!relation) return false;
  const TComparison relCode = ComparisonOf(*relation);
  if (relCode == TComparison::cmpNone || relCode == TComparison::cmpNot) return false;
  const double *left, *right;
  // The walk has the left side's value before a call on the right runs.
  if (!Expression(p.begin(), relation, nullptr, left) ||
      (CallsUser(relation + 1, p.end()) && !Keep(left)) ||
      !Expression(relation + 1, p.end(), nullptr, right))
    return false;
  jump = codeCount_;
  const auto op = static_cast<TCodeOp>(coUnlessGreater +
                                       (OperandOf(relCode) - OperandOf(TComparison::cmpGreater)));
  return Emit({op, 0, 0, nullptr, left, right});
}

// An operand node's value; false for a node that is none, or one that is
// not a NUMBER.
bool TLoopCode::Operand(const TProgramNode& n, const double*& value) {
  switch (n.opcode) {
    case opIdentifier:
      value = n.child ? nullptr : NumberVariable(n.operand);
      return value != nullptr;
    case opInteger: {
      const int64_t integer = NumberBits(cb_, n);
      // A constant the double does not hold exactly would make AND, OR and
      // MOD differ from the walk, which takes the integer itself.
      if (RoundToInt64(static_cast<double>(integer)) != integer) return false;
      value = Constant(static_cast<double>(integer));
      return value != nullptr;
    }
    case opReal: {
      const int64_t bits = NumberBits(cb_, n);
      double real;
      std::memcpy(&real, &bits, sizeof real);
      value = Constant(real);
      return value != nullptr;
    }
    case opNested: {
      const TProgram* child = n.child;
      if (!child || child->empty()) return false;
      return Expression(child->begin(), child->end(), nullptr, value);
    }
    case opCall:
      return Call(n, &value);
    default:
      return false;
  }
}

// The variable of a list argument that is one LIST variable and nothing else;
// -1 otherwise.
int32_t TLoopCode::ListVariable(const TProgram* argument) {
  if (!argument || argument->size() != 1) return -1;
  const TProgramNode& n = argument->front();
  if (n.opcode != opIdentifier || n.child || static_cast<uint64_t>(n.operand) >= cb_.values.size())
    return -1;
  if (cb_.values[n.operand].kind == vkList) return n.operand;
  variableRefused_ = true;
  return -1;
}

// A call in an expression (`value` receives where its NUMBER is) or as a
// statement (`value` nil): a user function's, or LIST_NUMBERS or LIST_ADD on
// a LIST variable. The other built-ins are left to the walk.
bool TLoopCode::Call(const TProgramNode& n, const double** value) {
  if (n.operand >= kFirstUserFunctionId) return UserCall(n, value);
  for (const THandledBuiltin& h : kHandledBuiltins)
    if (n.operand == kFirstBuiltinId + h.index)
      return h.statement == !value && HandledCall(n, value);
  const TProgram* args = n.child;
  if (!args || args->size() != 2 || !(*args)[1].child || (*args)[1].child->empty()) return false;
  const bool numbers = n.operand == kFirstBuiltinId + biListNumbers;
  if (!numbers && (value || n.operand != kFirstBuiltinId + biListAdd)) return false;
  const int32_t list = ListVariable((*args)[0].child);
  const TProgram& position = *(*args)[1].child;
  const double* operand;
  if (list < 0 || !Expression(position.begin(), position.end(), nullptr, operand)) return false;
  if (!numbers) return Emit({coListAdd, 0, list, nullptr, operand, nullptr, n.srcLine});
  double* into = Temporary();
  *value = into;
  return into && Emit({coListNumber, 0, list, into, operand, nullptr, n.srcLine});
}

// A call of a built-in of kHandledBuiltins; its handler checks the count.
bool TLoopCode::HandledCall(const TProgramNode& n, const double** value) {
  const TProgram* args = n.child;
  const size_t argc = args ? args->size() : 0;
  if (argc < 1 || argc > 2) return false;
  TCallSite site{&n, -1};
  const double* operands[2] = {nullptr, nullptr};
  for (size_t k = 0; k < argc; ++k) {
    const TProgram* argument = (*args)[k].child;
    if (!argument || argument->empty()) return false;
    if (k == 0 && n.operand != kFirstBuiltinId + biLength && n.operand != kFirstBuiltinId + biInc &&
        n.operand != kFirstBuiltinId + biDec) {
      if (!Expression(argument->begin(), argument->end(), nullptr, operands[k])) return false;
      // The walk has the first argument's value before a call in the second runs.
      if (argc == 2 && CallsUser((*args)[1]) && !Keep(operands[k])) return false;
      continue;
    }
    if (k > 0) {
      if (!Expression(argument->begin(), argument->end(), nullptr, operands[k])) return false;
      continue;
    }
    // The variable itself: LENGTH's STRING or LIST, INC's and DEC's NUMBER.
    const TProgramNode& v = argument->front();
    if (argument->size() != 1 || v.opcode != opIdentifier || v.child ||
        static_cast<uint64_t>(v.operand) >= cb_.values.size())
      return false;
    if (n.operand != kFirstBuiltinId + biLength) {
      if (!(operands[0] = NumberVariable(v.operand))) return false;
      continue;
    }
    if (argc != 1) return false;
    const TValueKind kind = cb_.values[v.operand].kind;
    if (kind != vkString && kind != vkList) {
      variableRefused_ = true;
      return false;
    }
    site.variable = static_cast<int32_t>(v.operand);
  }
  // The arguments may have taken call sites of their own: only now is it
  // known whether one is left.
  if (callCount_ == kMaxCalls) return false;
  double* into = nullptr;
  if (value && !(into = Temporary())) return false;
  if (value) *value = into;
  calls_[callCount_] = site;
  return Emit({coBuiltin, static_cast<uint16_t>(callCount_++), 0, into, operands[0], operands[1],
               n.srcLine});
}

// A built-in's handler on the arguments decoded code has computed, as its
// nested evaluation of them would have given them.
bool TLoopCode::RunBuiltin(const TCode& c) {
  const TCallSite& site = calls_[c.to];
  TValue result;
  TWorkState w(cb_, emRun, "", result);
  w.callNode = site.node;
  w.builtinIndex = static_cast<int32_t>(site.node->operand - kFirstBuiltinId);
  if (site.variable >= 0)
    w.args[0] = cb_.values[site.variable];
  else if (c.a)
    w.args[0] = TValue::Number(*c.a);
  if (c.b) w.args[1] = TValue::Number(*c.b);
  w.argsEvaluated = c.b ? 3 : 1;
  kBuiltins[w.builtinIndex].handler(w);
  if (!cb_.errorText.empty()) return false;
  if (c.dst) *c.dst = result.number;
  return true;
}

// A user function's call with its body inline, where the walk's call would
// do the same: the arguments' count is right, every parameter and the
// result hold NUMBERs, and the run state a call leaves behind is 0.
bool TLoopCode::UserCall(const TProgramNode& n, const double** value) {
  const int64_t index = n.operand - kFirstUserFunctionId;
  if (index >= static_cast<int64_t>(cb_.functions.size()) || cb_.debugRunState != 0 ||
      inlineDepth_ == kMaxInline)
    return false;
  for (int k = 0; k < inlineDepth_; ++k)
    if (inlining_[k] == index) return false;
  // Near the floor the walk's call would end the run; there it stays the walk's.
  const auto frame = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
  if (frame < cb_.stackFloor + kCallHeadroom) {
    variableRefused_ = true;  // higher up the stack the loop may decode
    return false;
  }
  const TFunctionEntry& f = cb_.functions[index];
  const TProgram* args = n.child;
  const size_t argc = args ? args->size() : 0;
  if (f.paramCount < 0 || argc != static_cast<size_t>(f.paramCount) || !f.program ||
      f.program->size() < argc || !f.body || f.resultSymbol < 0)
    return false;
  const double* result = NumberVariable(f.resultSymbol);
  if (!result || !Emit({coCallStep, 0, 0, nullptr, nullptr, nullptr, n.srcLine})) return false;
  // Each argument goes into its parameter before the next is evaluated, as
  // in the walk: a later argument sees the earlier parameters' new values.
  for (size_t k = 0; k < argc; ++k) {
    double* parameter = NumberVariable((*f.program)[k].operand);
    const TProgram* argument = (*args)[k].child;
    const double* ignored;
    if (!parameter || !argument || argument->empty() ||
        !Expression(argument->begin(), argument->end(), parameter, ignored))
      return false;
  }
  inlining_[inlineDepth_++] = index;
  const size_t temporaries = temporaryCount_;
  const bool body = Statements(f.body);
  temporaryCount_ = temporaries;
  --inlineDepth_;
  if (!body || !Emit({coCallEnds})) return false;
  if (!value) return true;
  // The result variable changes at the next call: the value is taken now.
  double* copy = Temporary();
  *value = copy;
  return copy && Emit({coMove, 0, 0, copy, result, nullptr});
}

// The arithmetic between operand nodes from `begin` to `end`, folded from
// left to right as the walk folds it. Its value goes into `into`, or where
// there is none into `value`, which may then name a variable or constant.
bool TLoopCode::Expression(const TProgramNode* begin, const TProgramNode* end, double* into,
                           const double*& value) {
  const double* accumulator = nullptr;
  double* running = nullptr;  // the temporary the folding writes, once it has begun
  size_t last = 0;            // the instruction that wrote it last
  TOperator op = TOperator::opBlank;
  for (const TProgramNode* n = begin; n != end; ++n) {
    if (n->opcode == opArithmetic) {
      op = OperatorOf(*n);
      if (!accumulator) {
        // A leading sign folds into 0; any other operator there is an error
        // the walk reports.
        if (op != TOperator::opAdd && op != TOperator::opSubtract) return false;
        accumulator = Constant(0);
        if (!accumulator) return false;
      }
      continue;
    }
    // The walk has folded what comes before a call into its accumulator
    // before the call runs.
    if (accumulator && InVariable(accumulator) && CallsUser(*n)) {
      if (!Keep(accumulator)) return false;
      running = const_cast<double*>(accumulator);
      last = codeCount_ - 1;
    }
    const double* operand;
    if (!Operand(*n, operand)) return false;
    if (!accumulator) {
      accumulator = operand;
      continue;
    }
    TCode c{coAdd, 0, 0, nullptr, accumulator, operand};
    switch (op) {
      case TOperator::opAdd:
        break;
      case TOperator::opSubtract:
        c.op = coSubtract;
        break;
      case TOperator::opMultiply:
        c.op = coMultiply;
        break;
      case TOperator::opDivide:
        c.op = coDivide;
        break;
      case TOperator::opAnd:
        c.op = coAnd;
        break;
      case TOperator::opOr:
        c.op = coOr;
        break;
      case TOperator::opMod: {
        c.op = coMod;
        // A constant modulus is rounded once, here, as the walk rounds it each time.
        if (n->opcode != opInteger && n->opcode != opReal) break;
        const int64_t divisor = RoundToInt64(*operand);
        if (divisor != static_cast<int32_t>(divisor) || divisor == 0 || divisor == -1) break;
        c.op = coModBy;
        c.divisor = static_cast<int32_t>(divisor);
        break;
      }
      default:
        return false;  // no operator between two operands
    }
    if (!running && !(running = Temporary())) return false;
    c.dst = running;
    last = codeCount_;
    if (!Emit(c)) return false;
    accumulator = running;
    op = TOperator::opBlank;
  }
  // An operator with nothing after it is left to the walk, as is no value.
  if (!accumulator || op != TOperator::opBlank) return false;
  if (!into) {
    value = accumulator;
    return true;
  }
  value = into;
  // The last step writes the target itself; it reads every operand first.
  if (running) {
    code_[last].dst = into;
    return true;
  }
  return Emit({coMove, 0, 0, into, accumulator, nullptr});
}

bool TLoopCode::Pass() {
  const TCode* c = code_;
  for (;;) {
    switch (c->op) {
      case coAdd:
        *c->dst = *c->a + *c->b;
        break;
      case coSubtract:
        *c->dst = *c->a - *c->b;
        break;
      case coMultiply:
        *c->dst = *c->a * *c->b;
        break;
      case coDivide:
        *c->dst = *c->b == 0 ? 0 : *c->a / *c->b;
        break;
      case coAnd:
        *c->dst = static_cast<double>(RoundToInt64(*c->a) & RoundToInt64(*c->b));
        break;
      case coOr:
        *c->dst = static_cast<double>(RoundToInt64(*c->a) | RoundToInt64(*c->b));
        break;
      case coMod:
        *c->dst = Remainder(RoundToInt64(*c->a), RoundToInt64(*c->b));
        break;
      case coModBy:
        *c->dst = Remainder(RoundToInt64(*c->a), c->divisor);
        break;
      case coMove:
        *c->dst = *c->a;
        break;
      case coUnlessGreater:
        if (!(*c->a > *c->b)) {
          c = code_ + c->to;
          continue;
        }
        break;
      case coUnlessLess:
        if (!(*c->a < *c->b)) {
          c = code_ + c->to;
          continue;
        }
        break;
      case coUnlessNotEqual:
        if (*c->a == *c->b) {
          c = code_ + c->to;
          continue;
        }
        break;
      case coUnlessGreaterEqual:
        if (!(*c->a >= *c->b)) {
          c = code_ + c->to;
          continue;
        }
        break;
      case coUnlessLessEqual:
        if (!(*c->a <= *c->b)) {
          c = code_ + c->to;
          continue;
        }
        break;
      case coUnlessEqual:
        if (!(*c->a == *c->b)) {
          c = code_ + c->to;
          continue;
        }
        break;
      case coJump:
        c = code_ + c->to;
        continue;
      case coBreak:
        cb_.runState = rsBreak;
        break;
      case coExit:
        cb_.runState = rsStop;
        return true;
      case coPassEnds:
        return true;
      case coLoopEnds:
        return false;
      case coCallStep:
        if (!TakeStep(cb_)) return Failed(*c);
        break;
      case coCallEnds:
        cb_.runState = 0;
        break;
      case coListNumber:
        *c->dst = ListNumberAt(cb_, cb_.values[c->divisor], *c->a);
        break;
      case coListAdd:
        if (!ListAddNumber(cb_, c->divisor, *c->a)) return Failed(*c);
        break;
      case coBuiltin:
        if (!RunBuiltin(*c)) return Failed(*c);
        break;
    }
    ++c;
  }
}

}  // namespace

TDecoding RunDecodedWhile(TCB& cb, const TProgram& condition, const TProgram* body) {
  TLoopCode code(cb);
  if (!code.DecodeWhile(condition, body)) return code.Refusal();
  for (;;) {
    if (!TakeStep(cb) || !code.Pass() || LoopEnds(cb)) break;
  }
  return TDecoding::kRan;
}

TDecoding RunDecodedRepeat(TCB& cb, const TProgram* body, const TProgram& until) {
  TLoopCode code(cb);
  if (!code.DecodeRepeat(body, until)) return code.Refusal();
  for (;;) {
    if (!TakeStep(cb)) break;
    const bool goesOn = code.Pass();
    if (LoopEnds(cb) || !goesOn) break;
  }
  return TDecoding::kRan;
}

TDecoding RunDecodedFor(TCB& cb, const TProgram* body, int32_t loopVar, int64_t from,
                        int64_t bound) {
  if (loopVar < 0 || static_cast<size_t>(loopVar) >= cb.values.size()) return TDecoding::kNever;
  TLoopCode code(cb);
  if (!code.DecodeBody(body)) return code.Refusal();
  TValue& var = cb.values[loopVar];
  for (int64_t c = from; c <= bound; ++c) {
    if (!TakeStep(cb)) break;
    var.kind = vkNumber;
    var.number = static_cast<double>(c);
    code.Pass();
    if (LoopEnds(cb)) break;
  }
  return TDecoding::kRan;
}
