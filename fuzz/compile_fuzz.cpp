// Compiles arbitrary bytes as a control file, then check-runs and lists the
// program: nothing may crash, hang or touch memory it does not own.
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/engine.h"
#include "tests/support/stringsource.h"

namespace {

class TNullOutput : public TScriptOutput {
 public:
  void Write(std::string_view) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static TNullOutput nullOutput;
  SetScriptOutput(&nullOutput);
  TStringSource reader(std::string(reinterpret_cast<const char*>(data), size));
  TCB cb;
  InitControlBlock(cb, &reader);
  PProgram program = CompileBlock(cb, "PROGRAM", "");
  if (cb.errorText.empty()) {
    TValue result;
    Execute(program, cb, emCheck, "", result);
    Execute(program, cb, emListing, "", result);
  }
  FreeProgram(program);
  return 0;
}
