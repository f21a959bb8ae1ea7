#include "standins/lumeta/openfile.h"

#include <cerrno>
#include <filesystem>
#include <memory>
#include <ostream>

#include "common/host/inputfilter.h"
#include "platform/codepage.h"
#include "platform/dynlib.h"
#include "platform/paths.h"
#include "platform/stopsignals.h"
#include "standins/lumeta/commands.h"
#include "standins/lumeta/host.h"

namespace {

// Enough of a file's start to hold its first line when that is the control
// header: an optional byte-order mark, the header and the line end.
constexpr size_t kControlHeadBytes = 3 + kControlHeader.size() + 1;

struct Filter {
  void* handle = nullptr;
  LminInitFn Init = nullptr;
  LminOpenFn Open = nullptr;
  LminCloseFn Close = nullptr;
  LminNextPageFn NextPage = nullptr;
  LminTextFilesFn TextFiles = nullptr;
  LminEndFn End = nullptr;
  ~Filter() { FreeModule(handle); }
};

bool LoadFilter(const std::string& path, Filter& f, std::string& error) {
  f.handle = LoadModule(std::filesystem::absolute(path).string());
  if (!f.handle) {
    error = path + ": cannot be loaded (" + ModuleLoadError() + ")";
    return false;
  }
  f.Init = reinterpret_cast<LminInitFn>(ModuleSymbol(f.handle, "CORVELIN_LMIN_INIT"));
  f.Open = reinterpret_cast<LminOpenFn>(ModuleSymbol(f.handle, "CORVELIN_LMIN_OPEN"));
  f.Close = reinterpret_cast<LminCloseFn>(ModuleSymbol(f.handle, "CORVELIN_LMIN_CLOSE"));
  f.NextPage = reinterpret_cast<LminNextPageFn>(ModuleSymbol(f.handle, "CORVELIN_LMIN_NEXTPAGE"));
  f.TextFiles = reinterpret_cast<LminTextFilesFn>(ModuleSymbol(f.handle, "CORVELIN_LMIN_TEXTFILES"));
  f.End = reinterpret_cast<LminEndFn>(ModuleSymbol(f.handle, "CORVELIN_LMIN_END"));
  if (!f.Init || !f.Open || !f.Close || !f.NextPage) {
    error = path + ": not an input filter (an export is missing)";
    return false;
  }
  if (const int32_t id = f.Init(); id != kFilterIdentification) {
    error = path + ": identification " + std::to_string(id) + ", expected " + std::to_string(kFilterIdentification);
    return false;
  }
  return true;
}

std::string OpenFailure(int32_t result) {
  switch (result) {
    case kFilterNotControlFile:
      return "not a control file (the first line is not the control header)";
    case kFilterCompileErrors:
      return "the control file has errors";
    case kFilterNoCapability:
      return "the host lacks the input-filter capability";
    default:
      return "the filter refused it (" + std::to_string(result) + ")";
  }
}

}  // namespace

std::string DefaultFilterPath() { return ProgramFolder() + "CVQV3in.so"; }

int OpenFile(const std::string& file, const std::string& parameters, int maxPages, const std::string& outDir,
             const std::string& filterPath, std::ostream& out, std::ostream& err) {
  // A file is offered to the filter as a control file only when it begins
  // with the control header: the filter would compile any other text all
  // the same, and tell of its errors rather than of the missing header. The
  // header is looked for in the file's first bytes, so that a large file of
  // another kind is refused without being read whole.
  const auto controlFile = [](std::string_view text) {
    return IsControlHeader(text.substr(0, text.find_first_of("\r\n")));
  };
  std::string text, error;
  if (!ReadFileText(file, text, error, kControlHeadBytes) || (controlFile(text) && !ReadFileText(file, text, error))) {
    err << "lumeta: " << error << '\n';
    return kExitBadInput;
  }
  if (!controlFile(text)) {
    err << "lumeta: " << file << ": " << OpenFailure(kFilterNotControlFile) << '\n';
    errno = 0;
    out << "0\n";
    return ResultsWritten(out, err) ? kExitPartly : kExitOutputLost;
  }
  std::vector<uint8_t> bytes(text.begin(), text.end());
  const std::string pagesFolder = FromCaller(outDir);
  Filter filter;
  if (!LoadFilter(filterPath, filter, error)) {
    err << "lumeta: " << error << '\n';
    return kExitPartly;
  }
  std::error_code ec;
  LumetaDocument doc;
  doc.path = std::filesystem::absolute(file, ec).string();
  LumetaHost host(std::move(doc));
  host.SetEchoStream(&err);
  host.SetInput(std::move(bytes), host.Document().path);
  if (filter.TextFiles) {
    TextChannel* input = nullptr;
    TextChannel* output = nullptr;
    filter.TextFiles(&input, &output);
    host.TakeOverChannels(input, output);
  }
  const ShortString param = MakeShort(CutShort(parameters));
  // The names the control file holds are the document's, as in `run`.
  auto inDocumentFolder = std::make_unique<DocumentFolderScope>(host.Document().path);
  if (!inDocumentFolder->Error().empty()) {
    err << "lumeta: " << inDocumentFolder->Error() << '\n';
    return kExitBadInput;
  }
  // The filter tells of a failure (a compile or run-time error, or one of
  // its own) by a message to the host's log.
  const size_t reportedBefore = host.Messages().size();
  const int32_t opened = filter.Open(host.Record(), &param);
  int code = kExitDone;
  if (opened != kFilterOpened) {
    err << "lumeta: " << file << ": " << OpenFailure(opened) << '\n';
    code = kExitPartly;
  } else {
    // A stop signal ends the document after the page at hand.
    for (int n = 0; n < maxPages && SysStopSignal() == 0; ++n) {
      host.AddPage(kFilterPageWidth, kFilterPageHeight);
      if (filter.NextPage(host.Record()) == kFilterStop) {
        // A run that stops leaves no page.
        host.RemoveLastPage();
        break;
      }
    }
  }
  // Closing the document writes what its script left open.
  if (opened != kFilterNoCapability) filter.Close(host.Record());
  if (filter.End) filter.End(0);
  inDocumentFolder.reset();
  if (SysStopSignal() != 0) return kExitPartly;
  if (host.Messages().size() != reportedBefore) code = kExitPartly;
  // With --out, the pages written: a page that could not be written is
  // not counted.
  size_t pages = host.Document().pages.size();
  if (!pagesFolder.empty() && !WritePages(host, pagesFolder, err, &pages)) code = kExitPartly;
  // A stop while the pages were written: no page count.
  if (SysStopSignal() != 0) return kExitPartly;
  errno = 0;
  out << pages << "\n";
  return ResultsWritten(out, err) ? code : kExitOutputLost;
}
