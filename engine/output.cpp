#include "engine/output.h"

#include <cerrno>
#include <cstdio>

#include "common/files/errortext.h"
#include "platform/stopsignals.h"
#include "platform/syserror.h"

namespace {

class TStdOutput : public TScriptOutput {
 public:
  void Write(std::string_view bytes) override {
    if (Stalled() || std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size()) Failed();
  }
  void Flush() override {
    if (Stalled() || std::fflush(stdout) != 0) Failed();
  }
  int Error() const override { return error; }
  int error = 0;

 private:
  void Failed() {
    if (error == 0) error = errno != 0 ? errno : EIO;
  }
  // After a stop signal a reader that takes nothing more (a pager left
  // standing) must not hold the process: what cannot go out at once is lost.
  static bool Stalled() {
    if (SysStopSignal() == 0 || SysReadyUnlessStopped(fileno(stdout), SysTransfer::kWrite))
      return false;
    errno = EINTR;
    return true;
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

std::string OutputFailureText(int error) {
  return "Standard output could not be written: " +
         FileErrorText(static_cast<int32_t>(WindowsErrorFromErrno(error)), "");
}

bool EndOnLostOutput(TCB& block) {
  const int error = ScriptOutput().Error();
  if (error == 0) return false;
  RaiseError(block, OutputFailureText(error));
  return true;
}
