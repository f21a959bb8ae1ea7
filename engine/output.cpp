#include "engine/output.h"

#include <cerrno>
#include <cstdio>
#include <string>

#include "common/files/errortext.h"
#include "platform/stopsignals.h"
#include "platform/syserror.h"
#include "platform/terminal.h"

namespace {

class TStdOutput : public TScriptOutput {
 public:
  // Not the C library's stream: after a stop signal its write of a full
  // buffer would wait for a reader that takes nothing more (a pager left
  // standing) for ever. What cannot go out without waiting then is lost.
  void Write(std::string_view bytes) override {
    buffer_.append(bytes);
    // A terminal shows each line when it ends, as the C library's stream does.
    if (buffer_.size() >= kBufferSize ||
        (bytes.find('\n') != std::string_view::npos && ToTerminal()))
      Flush();
  }
  void Flush() override {
    if (buffer_.empty()) return;
    // Whatever went through the C library's stream goes first.
    std::fflush(stdout);
    if (error == 0)
      error = SysWriteAllUnlessStopped(kStandardOutput, buffer_.data(), buffer_.size());
    buffer_.clear();
  }
  int Error() const override { return error; }
  int error = 0;

 private:
  bool ToTerminal() {
    if (terminal_ < 0) terminal_ = IsTerminal(stdout) ? 1 : 0;
    return terminal_ == 1;
  }

  static constexpr size_t kBufferSize = BUFSIZ;
  static constexpr int kStandardOutput = 1;
  std::string buffer_;
  int terminal_ = -1;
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
