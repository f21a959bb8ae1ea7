#include "plugins/evaluate/runfield.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdint>
#include <memory>

#include "common/catalogue/catalogue.h"
#include "common/files/filesource.h"
#include "common/files/memtextsource.h"
#include "common/host/textchannel.h"
#include "engine/engine.h"
#include "platform/codepage.h"
#include "platform/dynlib.h"

namespace {

constexpr int kResultDecimals = 4;
constexpr std::string_view kResultSymbol = "RESULT";
constexpr std::string_view kLineColumnMessage = "*** Line: @I Column: @I";

void Report(const PluginInstance& inst, std::string_view text) {
  const ShortString s = MakeShort(CutShort(text));
  inst.Callbacks->HostReportMessage(inst.Host, 0, &s);
}

// A script's WRITE and WRITELN reach the host through the standard output
// channel it took over.
class ChannelOutput : public TScriptOutput {
 public:
  void Write(std::string_view bytes) override { WriteStandardOutput(bytes); }
};

// Installs the channel output for one action and puts the previous one back.
class ScriptOutputScope {
 public:
  ScriptOutputScope() : previous_(SetScriptOutput(&output_)) {}
  ~ScriptOutputScope() { SetScriptOutput(previous_); }
  ScriptOutputScope(const ScriptOutputScope&) = delete;
  ScriptOutputScope& operator=(const ScriptOutputScope&) = delete;

 private:
  ChannelOutput output_;
  TScriptOutput* previous_;
};

std::string ResultText(TCB& block) {
  const int32_t symbol = block.symbols.IndexOf(kResultSymbol);
  if (symbol < 0 || static_cast<size_t>(symbol) >= block.values.size()) return {};
  const TValue& v = block.values[static_cast<size_t>(symbol)];
  switch (v.kind) {
    case vkBoolean:
      return v.Bool() ? "T" : "F";
    case vkString:
      return WideToAnsi(v.text.view());
    case vkNumber:
      return FormatRealResult(v.number);
    case vkList:
      return "List";
    default:
      return "?";
  }
}

// The field's new value: a short string where it fits, else the whole text
// through the host's field-text entry; a host without that entry can only
// be given a part, and the log says so.
void StoreResult(const PluginInstance& inst, const ShortString& fieldName, const std::string& result) {
  const HostCallbacks& t = *inst.Callbacks;
  if (result.size() > kMaxShortString && HostTakesFieldText(t)) {
    const std::u16string wide = AnsiToWide(result);
    t.HostSetFieldText(0, &fieldName, wide.data(), static_cast<int32_t>(std::min<size_t>(wide.size(), INT32_MAX)));
    return;
  }
  const ShortString value = MakeShort(CutShort(result));
  t.HostSetFieldValue(0, &fieldName, &value);
  if (result.size() > kMaxShortString)
    Report(inst, "*** ? RESULT of " + std::to_string(result.size()) + " bytes cut to the " +
                     std::to_string(value.len) + " the host's field value holds");
}

// The run's own error, which the field's log would otherwise never show.
void ReportRunError(const TCB& block, bool fileMode, const PluginInstance& inst) {
  if (block.errorText.empty()) return;
  Report(inst, "*** ? " + block.errorText);
  if (fileMode && block.errorLine > 0) Report(inst, "*** Line: " + std::to_string(block.errorLine));
}

// What a script leaves behind is freed after every action: its text files
// are flushed and closed, the OCR library is unloaded; the rest goes with the
// control block. False when a file it left open could not be written.
bool FreeScriptLeftovers(TCB& block) {
  const bool filesClosed = CloseTextFiles(block);
  if (block.ocrLibrary) {
    FreeModule(block.ocrLibrary);
    block.ocrLibrary = nullptr;
  }
  block.reader = nullptr;
  return filesClosed;
}

}  // namespace

std::string FormatRealResult(double value) {
  char buf[400];
  const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, kResultDecimals);
  std::string text = r.ec == std::errc() ? std::string(buf, r.ptr) : std::string("?");
  if (text.find('.') != std::string::npos) {
    while (text.back() == '0') text.pop_back();
    if (text.back() == '.') text.pop_back();
  }
  if (text == "-0") text = "0";
  return CutShort(text);
}

void ReportScriptError(TCB& block, TFileSource* reader, const PluginInstance& inst) {
  if (block.errorText.empty()) return;
  if (reader) Report(inst, CompileErrorEcho(block, *reader, kMaxShortString) + " <-- ");
  Report(inst, "*** ? " + block.errorText);
  if (reader) {
    // Through the message catalogue: the user's language when it has one.
    Report(inst, FormatCatalogueMessage(kLineColumnMessage, NewIntArg(block.line, NewLastIntArg(block.column))));
  }
}

namespace {

bool CompileAndRun(PluginInstance& inst) {
  const bool fileMode = inst.IsScriptFile != 0;
  std::string working;  // the expression as compiled; the memory source points into it
  std::unique_ptr<TFileSource> reader;
  auto block = std::make_unique<TCB>();
  if (fileMode) {
    reader = std::make_unique<TFileSource>();
    // The control file is data: a FIFO or a device in its place must not
    // hold the host's action for ever.
    if (!reader->OpenData("", ShortView(inst.Expression))) {
      Report(inst, reader->OpenFailureText());
      return false;
    }
    InitControlBlock(*block, reader.get());
    AddParamStr(*block, reader->fileName);
  } else {
    // Not cut at 255: the added "RESULT:=" and ";" never eat the expression's end.
    working = ShortText(inst.Expression);
    if (working.find(kResultSymbol) == std::string::npos) working.insert(0, "RESULT:=");
    if (working.back() != ';') working += ';';
    auto memory = std::make_unique<TMemTextSource>();
    memory->OpenMemory(reinterpret_cast<const uint8_t*>(working.data()), static_cast<uint16_t>(working.size()));
    reader = std::move(memory);
    InitControlBlock(*block, reader.get());
    AddParamStr(*block, ":");
  }
  ShortString fieldName{};
  inst.Callbacks->HostGetObjectName(inst.ObjectHandle, &fieldName);
  AddParamStr(*block, ShortView(fieldName));

  ScriptOutputScope output;
  block->host = inst.Host;
  PProgram program = CompileBlock(*block, "PROGRAM", "");
  const bool compiled = block->errorText.empty();
  std::string result;
  if (!compiled) {
    ReportScriptError(*block, fileMode ? reader.get() : nullptr, inst);
  } else {
    // The plug-in runs no debug server: a script naming _DEBUG runs without it.
    block->debugOn = false;
    block->hostKind = hkPlugin;
    TValue value;
    Execute(program, *block, emRun, "", value);
    ReportRunError(*block, fileMode, inst);
    result = ResultText(*block);
  }
  if (inst.Flags & kFlagReturnsResult) StoreResult(inst, fieldName, result);
  FreeProgram(program);
  // A lost write is a failure, told as the console runner tells it (a
  // run's own error, already told, says enough).
  if (!FreeScriptLeftovers(*block) && block->errorText.empty())
    Report(inst, "*** ? Files left open by the script could not be written completely");
  ScriptOutput().Flush();
  return compiled;
}

}  // namespace

bool RunFieldScript(PluginInstance& inst) {
  if (!inst.Callbacks) return false;
  // On the stack scripts run on, not the host's: a script recurses as deeply
  // here as under the console runner, whatever stack the host has left.
  bool compiled = false;
  RunOnScriptStack([&inst, &compiled] { compiled = CompileAndRun(inst); });
  return compiled;
}
