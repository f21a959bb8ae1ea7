#include "inputfilter/documentcycle.h"

#include <exception>
#include <memory>
#include <new>
#include <set>

#include "common/host/hostcallbacks.h"
#include "common/host/shortstring.h"
#include "common/host/textchannel.h"
#include "common/sockets/debugserver.h"
#include "engine/engine.h"
#include "inputfilter/hostinputsource.h"
#include "platform/codepage.h"
#include "platform/stopsignals.h"

namespace {

constexpr char kFileNameField[] = "{_ifilename}";

// A script's WRITE and WRITELN go where the filter's own lines go: to the
// module's standard output, which the host may have taken over.
class TChannelOutput : public TScriptOutput {
 public:
  void Write(std::string_view bytes) override { WriteStandardOutput(bytes); }
};

void RouteScriptOutput() {
  static TChannelOutput channelOutput;
  SetScriptOutput(&channelOutput);
}

HostCallbacks* Table(HostRecord* host) {
  return host ? host->Callbacks : nullptr;
}

TCB* DocumentOf(HostRecord* host) {
  return host ? static_cast<TCB*>(host->FilterDocument) : nullptr;
}

THostInputSource* ReaderOf(TCB& block) {
  return static_cast<THostInputSource*>(block.reader);
}

void ReportToHost(HostRecord* host, int32_t code, std::string_view text) {
  HostCallbacks* t = Table(host);
  if (!t || !t->HostReportMessage) return;
  const ShortString s = MakeShort(CutShort(text));
  t->HostReportMessage(host, code, &s);
}

std::string InputFileName(HostRecord* host) {
  HostCallbacks* t = Table(host);
  if (!t || !t->HostGetFieldValue) return {};
  const ShortString field = MakeShort(kFileNameField);
  ShortString value{};
  t->HostGetFieldValue(&field, &value);
  return ShortText(value);
}

// The parameter text's items, split at commas: an empty text is one empty
// item, a trailing comma adds none, two adjacent commas an empty one.
void AddParameterItems(TCB& block, std::string_view rest) {
  do {
    const size_t comma = rest.find(',');
    if (comma == std::string_view::npos) {
      AddParamStr(block, rest);
      rest = {};
    } else {
      AddParamStr(block, rest.substr(0, comma));
      rest.remove_prefix(comma + 1);
    }
  } while (!rest.empty());
}

// A script that names _DEBUG gets the debug server, unless it cannot be
// started: then the script runs without the debugger and says nothing.
void StartDebugServer(TCB& block) {
  if (!block.debugOn || ServerRunning) return;
  std::string errorText;
  if (StartDebugger(errorText)) {
    WriteStandardOutput("STARTING DEBUG SYSTEM");
  } else {
    block.debugOn = false;
  }
}

// The first error of the script, for the host and the standard output.
// The compiler counts from the control file's second line (the header is
// never compiled), so line + 1 is the line in the file.
// A line of 0 is not known (an error raised outside any statement): the host
// then gets the code of a plain message and no line is written.
// `where` follows the first line: the page a run-time error ended.
void ReportScriptError(HostRecord* host, const TCB& block, int32_t line,
                       const std::string& position, const std::string& where = "") {
  ReportToHost(host, line > 0 ? -(line + 1) : 0, block.errorText);
  WriteStandardLine("? Control program had errors" + where);
  WriteStandardLine("? " + block.errorText);
  if (line > 0) WriteStandardLine("? Line:" + std::to_string(line + 1) + position);
}

void ResendPageSetup(HostRecord* host, const t_state& s) {
  HostCallbacks* t = Table(host);
  if (!t) return;
  if (s.duplex != 0 && t->HostSetDuplex) t->HostSetDuplex(host, s.duplex);
  if (s.orientation != 0 && t->HostSetOrientation) t->HostSetOrientation(host, s.orientation);
  if (t->HostSetTrays) t->HostSetTrays(host, s.trayFirst, s.traySecond);
  if (!s.paperName.empty() && t->HostSetPaper) {
    const ShortString name = MakeShort(CutShort(s.paperName));
    t->HostSetPaper(host, &name, s.paperFlag);
  }
}

void ReleaseResource(HostRecord* host, HostHandle handle) {
  HostCallbacks* t = Table(host);
  if (t && t->HostReleaseResource) t->HostReleaseResource(host, handle);
}

// The resource cache keeps the host's handle as each entry's object; every
// distinct handle is released once, then the current one unless it was
// among them.
void ReleaseResources(HostRecord* host, TCB& block) {
  std::set<HostHandle> released;
  for (const TNamedObject& entry : block.resources) {
    const auto* handle = static_cast<const HostHandle*>(entry.object.get());
    if (handle && *handle != 0 && released.insert(*handle).second) ReleaseResource(host, *handle);
  }
  block.resources.clear();
  const auto current = static_cast<HostHandle>(block.drawState.resourceHandle);
  if (current != 0 && !released.contains(current)) ReleaseResource(host, current);
  block.drawState.resourceHandle = 0;
}

}  // namespace

int32_t FilterOpen(HostRecord* host, std::string_view parameter) {
  const std::string parameterText(parameter);
  if (!HostHasInputFilters(host)) return kFilterNoCapability;
  FilterTrace = false;
  RouteScriptOutput();

  auto block = std::make_unique<TCB>();
  auto reader = std::make_unique<THostInputSource>(host, block.get());
  const std::string header = ReadLine(*reader);
  const std::string fileName = InputFileName(host);

  InitControlBlock(*block, reader.get());
  AddParamStr(*block, fileName);
  AddParamStr(*block, "0");
  AddParameterItems(*block, parameterText);
  // Compiling and every page's run take the stack scripts run on, not the
  // host's: a script nests as deeply here as under the console runner.
  RunOnScriptStack([&block, &reader] { reader->program = CompileBlock(*block, "PROGRAM", ""); });

  int32_t result = IsControlHeader(header) ? kFilterOpened : kFilterNotControlFile;
  StartDebugServer(*block);
  if (!block->errorText.empty()) {
    ReportScriptError(host, *block, block->line, " column:" + std::to_string(block->column));
    result = kFilterCompileErrors;
    // A host that asks for pages all the same gets none: the program is
    // incomplete and would only make empty pages.
    block->runState |= rsStop;
  }
  // From here the document belongs to the host record until close, whatever
  // the result.
  reader.release();
  host->FilterDocument = block.release();
  return result;
}

namespace {

// The failure as the report names it: the exception's own text.
std::string FailureText(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::bad_alloc&) {
    return "out of memory";
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "an unknown error";
  }
}

int32_t MakePage(HostRecord* host, TCB* block) {
  WriteTraceLine("Creating page " + std::to_string(block->drawState.pageCounter));
  ResendPageSetup(host, block->drawState);
  block->drawState.word1 = 0;
  block->drawState.word2 = 0;
  block->host = host;

  const int32_t pageSymbol = block->symbols.IndexOf("..PARAMSTR1");
  ++block->drawState.pageCounter;
  if (pageSymbol >= 0)
    block->values[pageSymbol] =
        TValue::String(TText(AnsiToWide(std::to_string(block->drawState.pageCounter))));

  if (block->runState & rsStop) return kFilterStop;
  block->hostKind = hkFilter;
  RunOnScriptStack([block] {
    TValue result;
    Execute(ReaderOf(*block)->program, *block, emRun, "", result);
  });
  ScriptOutput().Flush();
  // A stop that came while the page's last statement ran ends the page all
  // the same: that statement may have been cut short by it (the host ends
  // a drawing on the stop), and a page finished after the signal is not
  // one the user waited for.
  const int signal = SysStopSignal();
  if (!block->errorText.empty() || signal != 0) {
    const std::string page = " on page " + std::to_string(block->drawState.pageCounter);
    const std::string stopText = signal != 0 ? "Run stopped by " + std::string(SysSignalName(signal)) : "";
    // Ctrl-C or kill ended the run (the engine's EndOnStopSignal text): the
    // program has no fault, and the host, which got the signal, ends the
    // document.
    if (signal != 0 && (block->errorText.empty() || block->errorText == stopText)) {
      WriteStandardLine("? " + stopText + page);
    } else {
      // Reported once: the document ends here, its later pages would stay empty.
      ReportScriptError(host, *block, block->errorLine, "", page);
    }
    block->runState |= rsStop;
    return kFilterStop;
  }
  return block->exitCode != 0 ? kFilterStop : kFilterPageMade;
}

}  // namespace

void ReportFilterFailure(HostRecord* host, const std::string& stage, std::exception_ptr failure) noexcept {
  try {
    const std::string text = "The input filter failed " + stage + ": " + FailureText(failure);
    ScriptOutput().Flush();
    ReportToHost(host, 0, text);
    WriteStandardLine("? " + text);
    return;
  } catch (...) {
  }
  // Memory ran out while the failure was told: a text that needs none.
  try {
    HostCallbacks* t = Table(host);
    const ShortString text = MakeShort("The input filter failed: out of memory");
    if (t && t->HostReportMessage) t->HostReportMessage(host, 0, &text);
  } catch (...) {
    // Nothing is left to tell it with.
  }
}

int32_t FilterNextPage(HostRecord* host) {
  TCB* block = DocumentOf(host);
  if (!block) return kFilterStop;
  // Ctrl-C or kill while the page's run goes on ends it as HALT does. The
  // signal then goes on to the host, which may end of it before it closes
  // the document: the files the script keeps open are written first.
  const TStopSignals stopSignals([block] { CloseTextFiles(*block); });
  try {
    return MakePage(host, block);
  } catch (...) {
    // Not the document's end: the page was not made, and no later one can
    // be trusted, so the document stops with the failure told.
    block->runState |= rsStop;
    ReportFilterFailure(host, "making page " + std::to_string(block->drawState.pageCounter),
                        std::current_exception());
    return kFilterStop;
  }
}

int32_t FilterClose(HostRecord* host) {
  WriteStandardOutput("\n");
  TCB* raw = DocumentOf(host);
  if (!raw) return kCloseNoDocument;
  std::unique_ptr<TCB> block(raw);
  std::unique_ptr<THostInputSource> reader(ReaderOf(*block));
  host->FilterDocument = nullptr;
  // The debugger ends with its document; the host goes on.
  if (block->debugOn && ServerRunning) StopDebugger();

  FreeProgram(reader->program);
  reader->program = nullptr;
  ReleaseResources(host, *block);
  // What the script left open reaches the disk as far as it can; a file that
  // cannot be written does not keep the others open, and is told as the
  // console runner tells it.
  if (!CloseTextFiles(*block)) {
    const std::string text = "Files left open by the script could not be written completely";
    ReportToHost(host, 0, text);
    WriteStandardLine("? " + text);
  }
  block->files.clear();
  block->pipes.clear();
  block->lists.clear();
  block->reader = nullptr;
  return kCloseDone;
}

std::string FilterDescription(int32_t index) {
  switch (index) {
    case 0:
      return "Corvelin QV3";
    case 1:
      return "QV/3 control files|*.QV3";
    case 2:
    case 3:
    case 4:
    case 5:
    case 6:
    case 10:
      return {};
    case 7:
      return "Corvelin QV/3 JIT Compiler version 2.04";
    case 8:
      return "Opens a QV3 control file as a document: every page is one run of its script.";
    case 9:
      return FormatDateTime("ddd dd-mm-yyyy hh:nn", LocalNow());
    default:
      return std::to_string(index);
  }
}
