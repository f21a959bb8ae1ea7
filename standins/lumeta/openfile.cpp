#include "standins/lumeta/openfile.h"

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <ostream>
#include <vector>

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

// Pages made and not yet written stay few: they are written once as many
// are in work as are written at once, and let go; memory does not grow with
// the document's pages.
constexpr size_t kPagesInWork = 4;
// A page that took this long to make is written at once.
constexpr std::chrono::milliseconds kSlowPage{250};

// The pages of a document written as they are made. Their names get more
// digits once a page number needs them (page-1000.png): the names written
// before are widened too, so that the folder sorts in page order.
class PageOutput {
 public:
  PageOutput(LumetaHost& host, std::string folder, std::ostream& err)
      : host_(host), folder_(std::move(folder)), err_(err) {}

  // Writes the pages in work when they are enough, or with `all` whatever
  // they are, and lets them go. False when one of them could not be written:
  // the pages written end before it.
  bool Flush(bool all) {
    const size_t inWork = host_.Document().pages.size();
    if (folder_.empty() || inWork == 0) {
      host_.ForgetPages();
      return true;
    }
    if (!all && inWork < kPagesInWork) return true;
    const size_t first = written_.size() + 1, last = written_.size() + inWork;
    if (PageFileName(last, last).size() != PageFileName(1, named_).size()) Widen(last);
    named_ = last;
    const bool allWritten = WritePages(host_, folder_, err_, first, last, &written_);
    if (!allWritten) ok_ = false;
    host_.ForgetPages();
    return allWritten;
  }

  // False when a page could not be written or renamed.
  bool Ok() const { return ok_; }
  size_t Written() const { return static_cast<size_t>(std::count(written_.begin(), written_.end(), true)); }

 private:
  // The pages written so far take the digits of page `last`.
  void Widen(size_t last) {
    for (size_t k = 1; k <= written_.size(); ++k) {
      if (!written_[k - 1]) continue;
      const std::string from = (std::filesystem::path(folder_) / PageFileName(k, named_)).string();
      const std::string to = PageFileName(k, last);
      if (std::rename(from.c_str(), (std::filesystem::path(folder_) / to).c_str()) != 0 && errno != ENOENT) {
        err_ << "lumeta: " << from << ": cannot be renamed to " << to << " (" << std::strerror(errno) << ")\n";
        ok_ = false;
      }
    }
  }

  LumetaHost& host_;
  const std::string folder_;
  std::ostream& err_;
  size_t named_ = 0;           // the page number whose digits the names written have
  std::vector<bool> written_;  // by page: written under its name
  bool ok_ = true;
};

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
  // The pages are written as they are made: the folder is there first,
  // without the pages of an earlier run.
  if (!pagesFolder.empty() && !std::filesystem::create_directories(pagesFolder, ec) && ec) {
    if (std::filesystem::exists(pagesFolder)) err << "lumeta: " << pagesFolder << ": not a folder\n";
    else err << "lumeta: " << pagesFolder << ": cannot be made (" << ec.message() << ")\n";
    return kExitPartly;
  }
  if (!pagesFolder.empty() && !RemoveEarlierPages(pagesFolder, err)) return kExitPartly;
  // The filter tells of a failure (a compile or run-time error, or one of
  // its own) by a message to the host's log.
  const size_t reportedBefore = host.Messages().size();
  const int32_t opened = filter.Open(host.Record(), &param);
  int code = kExitDone;
  PageOutput pagesOut(host, pagesFolder, err);
  size_t pages = 0;
  if (opened != kFilterOpened) {
    err << "lumeta: " << file << ": " << OpenFailure(opened) << '\n';
    code = kExitPartly;
  } else {
    bool ended = false, unwritten = false;
    // A stop signal ends the document after the page at hand; the pages made
    // before it are written.
    while (!ended && pages < static_cast<size_t>(maxPages) && SysStopSignal() == 0) {
      host.AddPage(kFilterPageWidth, kFilterPageHeight);
      const auto began = std::chrono::steady_clock::now();
      if (filter.NextPage(host.Record()) == kFilterStop) {
        // A run that stops leaves no page.
        host.RemoveLastPage();
        ended = true;
        continue;
      }
      ++pages;
      // Pages that take their time to make are written at once, not when a
      // few more are made: what is made is on disk soon after.
      if (!pagesOut.Flush(std::chrono::steady_clock::now() - began >= kSlowPage)) ended = unwritten = true;
    }
    if (!unwritten && !pagesOut.Flush(true)) unwritten = true;
    // A disk that is full takes no more pages: the document ends there.
    if (unwritten && SysStopSignal() == 0)
      err << "lumeta: " << file << ": stopped at page " << pagesOut.Written() + 1 << ": it cannot be written\n";
    // A script that never halts makes pages for as long as they are asked for.
    if (!ended && maxPages > 0 && SysStopSignal() == 0)
      err << "lumeta: " << file << ": stopped at the page limit of " << maxPages
          << " pages (--pages); pages after it, if any, were not made\n";
  }
  // Closing the document writes what its script left open.
  if (opened != kFilterNoCapability) filter.Close(host.Record());
  if (filter.End) filter.End(0);
  inDocumentFolder.reset();
  // A stop: no page count.
  if (SysStopSignal() != 0) return kExitPartly;
  if (host.Messages().size() != reportedBefore || !pagesOut.Ok()) code = kExitPartly;
  errno = 0;
  // With --out, the pages written: a page that could not be written is
  // not counted.
  out << (pagesFolder.empty() ? pages : pagesOut.Written()) << "\n";
  return ResultsWritten(out, err) ? code : kExitOutputLost;
}
