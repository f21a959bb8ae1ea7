// Compiling and running scripts in-process for the engine's tests.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engine/engine.h"

// Captures what scripts write while it lives.
class TCapturedOutput : public TScriptOutput {
 public:
  TCapturedOutput() { previous_ = SetScriptOutput(this); }
  ~TCapturedOutput() override { SetScriptOutput(previous_); }
  void Write(std::string_view bytes) override { text.append(bytes); }
  std::string text;

 private:
  TScriptOutput* previous_;
};

struct TScriptRun {
  bool compileError = false;
  std::string error;  // errorText after compiling or running
  int32_t line = 0, column = 0;
  int32_t errorLine = 0;  // the source line a run-time error names
  int32_t exitCode = 0;
  std::string output;
};

// Which way the executor runs expressions and statements it has a fast path for.
enum class TRunPath { kFastAllowed, kFullOnly };

// Compiles `source`; when that succeeds registers `params` (the script path
// first) and runs the program once.
TScriptRun RunSource(const std::string& source, const std::vector<std::string>& params = {"x.qv3"},
                     TRunPath path = TRunPath::kFastAllowed);
// Compiles only; the error text ("" when none).
std::string CompileError(const std::string& source);
