/*
 * Compiles a script from an in-memory source into a fresh control block while a TCapturedOutput
 * collects what it writes; RunSource then runs a clean compile and copies the block's error,
 * position and exit code into the result.
 */
#include "tests/support/enginetest.h"

#include "tests/support/stringsource.h"

TScriptRun RunSource(const std::string& source, const std::vector<std::string>& params,
                     TRunPath path) {
  TStringSource reader(source);
  TCB cb;
  InitControlBlock(cb, &reader);
  cb.fullPathOnly = path == TRunPath::kFullOnly;
  TScriptRun r;
  TCapturedOutput out;
  PProgram program = nullptr;
  // On a stack as large as the console runner's, so that a script nests as
  // deeply here as there.
  RunOnScriptStack([&] {
    program = CompileBlock(cb, "PROGRAM", "");
    // A failed compile shows only in the block's error text; the program is then not run.
    if (!cb.errorText.empty()) {
      r.compileError = true;
    } else {
      for (const std::string& p : params) AddParamStr(cb, p);
      TValue result;
      Execute(program, cb, emRun, "", result);
    }
  });
  r.error = cb.errorText;
  r.line = cb.line;
  r.column = cb.column;
  r.errorLine = cb.errorLine;
  r.exitCode = cb.exitCode;
  r.output = out.text;
  FreeProgram(program);
  return r;
}

std::string CompileError(const std::string& source) {
  TStringSource reader(source);
  TCB cb;
  InitControlBlock(cb, &reader);
  TCapturedOutput out;
  FreeProgram(CompileBlock(cb, "PROGRAM", ""));
  return cb.errorText;
}
