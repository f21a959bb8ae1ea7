// The executor: walks a compiled program node by node. An expression is a
// flat run of operand and operator nodes folded strictly from left to right
// into two accumulators (the second only after a relational operator);
// statement bodies, conditions, arguments and parentheses are child programs,
// each run by a nested Execute with its own working state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "engine/controlblock.h"

enum TExecMode : uint8_t {
  emListing = 0,  // writes the program as text; no creator asks for it
  emCheck = 1,    // the compiler's type check: every branch once, no outside work
  emRun = 2,
};

// The longest signature CheckArguments deals with.
constexpr int kMaxCheckedArguments = 4;

// The state a built-in handler receives for its call: the control block, the
// mode, the prefix, the call's result record (the result of the Execute call
// that runs the call node), the call node (its child is the argument list,
// nil without parentheses) and the argument values CheckArguments fills.
// The accumulators and statement state of the running Execute call are the
// executor's own and not shown here.
struct TWorkState {
  TWorkState(TCB& b, TExecMode m, std::string_view p, TValue& r)
      : cb(b), mode(m), prefix(p), result(r) {}

  TCB& cb;
  const TExecMode mode;
  const std::string_view prefix;
  TValue& result;  // the call's result record

  const TProgramNode* callNode = nullptr;
  int32_t builtinIndex = -1;   // function id - 10000
  uint32_t argsEvaluated = 0;  // bit i - 1 set: argument i is in args[] (or extraArg)
  TValue args[kMaxCheckedArguments];
  TValue extraArg;  // an argument beyond the fourth, for own-argument handlers
  // Set by a handler whose result (in run mode) stands for the whole
  // expression it is called in: what follows it there is not evaluated.
  bool endsExpression = false;
};

// The stack every creator runs scripts on: how deeply a script's calls nest
// follows the stack it runs on, so the console runner, the plug-in and the
// filter give the same depth whatever stack their host started them on.
// Reserved, not used: only the pages a deep recursion reaches are taken.
constexpr size_t kScriptStackSize = size_t{256} << 20;

// Runs `work` (compiling and running a script) on a stack of
// kScriptStackSize of its own, reserved for the call and released after it,
// on the calling thread: the script's dialogs stay on the thread that may
// show them. An exception leaving `work` passes on to the caller.
void RunOnScriptStack(const std::function<void()>& work);

// Runs `program` against `block` and leaves its value in `result`. Errors go
// to block.errorText; nothing is thrown. Sets block.exitCode to 0 on entry.
void Execute(PProgram& program, TCB& block, TExecMode mode, std::string_view prefix,
             TValue& result);

// Execute over the nodes of `program` from `from` on: the compiler's check of
// a call runs the current statement only, not the whole block compiled so far.
void ExecuteFrom(PProgram& program, size_t from, TCB& block, TExecMode mode,
                 std::string_view prefix, TValue& result);

// A check run kept open over the statement the compiler is compiling. The
// compiler checks a statement at every call in it; each Continue runs only
// the nodes added since the one before, on the same working state, and ends
// as Execute ends. What it gives is what ExecuteFrom(program, from, block,
// emCheck, prefix, result) would give, but a statement of n calls costs its
// length once, not n times over.
class TStatementCheck {
 public:
  TStatementCheck();
  ~TStatementCheck();
  TStatementCheck(const TStatementCheck&) = delete;
  TStatementCheck& operator=(const TStatementCheck&) = delete;

  // A new statement begins at node `from`; nothing of it has run.
  void Restart(size_t from);
  void Continue(PProgram& program, TCB& block, std::string_view prefix, TValue& result);

 private:
  struct TState;
  std::unique_ptr<TState> state_;
  size_t from_ = 0;
};

// Whether runs have taken `program` down the executor's fast path: a run
// notes in a program's first node which way it goes, and the common
// statements of loops are to stay on the fast one.
bool FastPathProgram(const TProgram& program);

// Whether a run has taken the loop whose DO or UNTIL node is node i of
// `program` on as decoded code: the loops of NUMBER variables are to run so.
bool DecodedLoop(const TProgram& program, size_t i);

// The debug server's hook: while one is installed, Execute calls it before
// every node of a run-mode evaluation of a block whose debugOn is set. The
// debugger installs it when its server starts and removes it (nullptr) when
// the server stops.
using TDebugHook = void (*)(TCB& block, const TProgramNode& node);
void SetDebugHook(TDebugHook hook);
