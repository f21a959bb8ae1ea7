#include "engine/output.h"

#include <cerrno>
#include <cstdio>

namespace {

class TStdOutput : public TScriptOutput {
 public:
  void Write(std::string_view bytes) override {
    if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size()) Failed();
  }
  void Flush() override {
    if (std::fflush(stdout) != 0) Failed();
  }
  int error = 0;

 private:
  void Failed() {
    if (error == 0) error = errno != 0 ? errno : EIO;
  }
};

TStdOutput stdOutput;
TScriptOutput* current = &stdOutput;

}  // namespace

TScriptOutput& ScriptOutput() { return *current; }

int StandardOutputError() { return stdOutput.error; }

TScriptOutput* SetScriptOutput(TScriptOutput* output) {
  TScriptOutput* previous = current;
  current = output ? output : &stdOutput;
  return previous;
}
