#include "engine/output.h"

#include <cstdio>

namespace {

class TStdOutput : public TScriptOutput {
 public:
  void Write(std::string_view bytes) override { std::fwrite(bytes.data(), 1, bytes.size(), stdout); }
  void Flush() override { std::fflush(stdout); }
};

TStdOutput stdOutput;
TScriptOutput* current = &stdOutput;

}  // namespace

TScriptOutput& ScriptOutput() { return *current; }

TScriptOutput* SetScriptOutput(TScriptOutput* output) {
  TScriptOutput* previous = current;
  current = output ? output : &stdOutput;
  return previous;
}
