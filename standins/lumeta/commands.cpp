#include "standins/lumeta/commands.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QImage>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string_view>

#include "common/text/lexical.h"
#include "platform/paths.h"
#include "platform/stopsignals.h"
#include "standins/lumeta/host.h"
#include "standins/lumeta/pagepng.h"
#include "standins/lumeta/pluginmodule.h"

namespace {

namespace fs = std::filesystem;

// Plug-ins loaded once per name; instances live until the end of the command
// (they point into the host), modules after them.
struct PluginSet {
  std::string folder;
  std::map<std::string, std::unique_ptr<PluginModule>> modules;
  std::vector<std::unique_ptr<PluginField>> fields;

  PluginModule* Module(const std::string& name, std::string& error) {
    auto it = modules.find(name);
    if (it == modules.end()) it = modules.emplace(name, PluginModule::Load(folder + name, error)).first;
    return it->second.get();
  }
  ~PluginSet() { fields.clear(); }
};

}  // namespace

DocumentFolderScope::DocumentFolderScope(const std::string& documentPath) {
  const std::string folder = fs::path(documentPath).parent_path().string();
  caller_ = ::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (caller_ < 0) {
    error_ = "the current folder cannot be kept (" + std::string(std::strerror(errno)) + ")";
  } else if (::chdir(folder.c_str()) != 0) {
    error_ = folder + ": cannot be entered (" + std::string(std::strerror(errno)) + ")";
  }
}

DocumentFolderScope::~DocumentFolderScope() {
  if (caller_ < 0) return;
  if (error_.empty() && ::fchdir(caller_) != 0) std::perror("lumeta: the caller's folder");
  ::close(caller_);
}

std::string FromCaller(const std::string& path) {
  if (path.empty()) return path;
  std::error_code ec;
  const fs::path full = fs::absolute(path, ec);
  return ec ? path : full.string();
}

std::string PageFileName(size_t number, size_t last) {
  const int digits = std::max<int>(3, static_cast<int>(std::to_string(std::max(number, last)).size()));
  char name[48];
  std::snprintf(name, sizeof name, "page-%0*zu.png", digits, number);
  return name;
}

namespace {

// The page number a page file's name holds ("page-007.png"): at least three
// digits, and a page from 1; 0 when the name is no page file's.
size_t PageNumberOf(std::string_view name) {
  constexpr std::string_view kPrefix = "page-", kSuffix = ".png";
  if (!name.starts_with(kPrefix) || !name.ends_with(kSuffix)) return 0;
  const std::string_view digits = name.substr(kPrefix.size(), name.size() - kPrefix.size() - kSuffix.size());
  if (digits.size() < 3 || digits.size() > 18 || !std::all_of(digits.begin(), digits.end(), IsAsciiDigit)) return 0;
  return std::stoull(std::string(digits));
}

// Whether `name` is the temporary file of a page writer that is gone:
// "page-NNN.png.new-PID-N" of a process that no longer runs.
bool LeftTemporaryPage(std::string_view name) {
  const size_t mark = name.find(".png.new-");
  if (mark == std::string_view::npos || PageNumberOf(name.substr(0, mark + 4)) == 0) return false;
  const std::string_view rest = name.substr(mark + 9);
  const size_t dash = rest.find('-');
  const std::string_view pid = rest.substr(0, dash), serial = dash == std::string_view::npos ? "" : rest.substr(dash + 1);
  if (pid.empty() || pid.size() > 9 || serial.empty() || serial.size() > 18 ||
      !std::all_of(pid.begin(), pid.end(), IsAsciiDigit) || !std::all_of(serial.begin(), serial.end(), IsAsciiDigit))
    return false;
  return ::kill(static_cast<pid_t>(std::stol(std::string(pid))), 0) != 0 && errno == ESRCH;
}

}  // namespace

bool RemoveEarlierPages(const std::string& folder, std::ostream& err) {
  std::error_code ec;
  auto it = fs::directory_iterator(folder, ec);
  if (ec) return ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (PageNumberOf(name) == 0 && !LeftTemporaryPage(name)) continue;
    const fs::file_status status = it->symlink_status(ec);
    if (ec || !(fs::is_regular_file(status) || fs::is_symlink(status))) continue;
    if (::unlink(it->path().c_str()) != 0 && errno != ENOENT) {
      err << "lumeta: " << it->path().string() << ": a page of an earlier run cannot be removed ("
          << std::strerror(errno) << "); no page is written\n";
      return false;
    }
  }
  if (ec) {
    err << "lumeta: " << folder << ": cannot be read (" << ec.message() << "); no page is written\n";
    return false;
  }
  return true;
}

bool WritePages(LumetaHost& host, const std::string& outDir, std::ostream& err, size_t first, size_t last,
                std::vector<bool>* written) {
  std::error_code ec;
  fs::create_directories(outDir, ec);
  const size_t count = host.Document().pages.size();
  if (last == 0) last = first + count - 1;
  std::vector<std::string> files;
  for (size_t i = 0; i < count; ++i) files.push_back((fs::path(outDir) / PageFileName(first + i, last)).string());
  // Written several at a time; the first page that could not be written
  // is told, and that the pages after it were not.
  std::vector<std::string> errors = WritePagePngs(host, files);
  // The pages written at once share what the disk and the memory have left:
  // a page that failed beside later ones is tried again alone, from where
  // the pages written end.
  const auto failed = std::find_if(errors.begin(), errors.end(), [](const std::string& e) { return !e.empty(); });
  if (failed != errors.end() && *failed != kStoppedWriting && failed + 1 != errors.end()) {
    const size_t from = static_cast<size_t>(failed - errors.begin());
    std::vector<std::string> rest = files;
    for (size_t i = 0; i < from; ++i) rest[i].clear();
    std::vector<std::string> again = WritePagePngs(host, rest, 1);
    std::copy(again.begin() + static_cast<long>(from), again.end(), errors.begin() + static_cast<long>(from));
  }
  bool ok = true;
  for (size_t i = 0; i < files.size(); ++i) {
    if (written) written->push_back(errors[i].empty());
    if (errors[i].empty() || !ok) continue;
    ok = false;
    if (errors[i] == kStoppedWriting) {
      // The command ends by the stop signal, which says so.
      err << "lumeta: " << files[i] << ": not written (stopped)\n";
    } else {
      err << "lumeta: " << files[i] << ": cannot be written (" << errors[i] << ")\n";
      if (i + 1 < files.size())
        err << "lumeta: " << outDir << ": stopped at page " << first + i << ": no page after it is written\n";
    }
  }
  return ok;
}

namespace {

// Field names are unique in a document, so the pairs are written out as they
// come: an ordered JSON object would look each name up among all before it.
void PrintValues(LumetaHost& host, std::ostream& out) {
  const auto quoted = [](const std::string& text) {
    return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  };
  std::string values = "{";
  for (HostHandle h : host.FieldsInOrder()) {
    const LumetaField* f = host.FieldOf(h);
    if (values.size() > 1) values += ',';
    values += quoted(f->name);
    values += ':';
    values += quoted(f->value);
  }
  values += '}';
  out << values << '\n';
}

}  // namespace

bool ResultsWritten(std::ostream& out, std::ostream& err) {
  if (out.flush()) return true;
  const int code = errno;  // the write's reason, when the stream is the system's
  err << "lumeta: standard output: cannot be written";
  if (code != 0) err << " (" << std::strerror(code) << ")";
  err << '\n';
  return false;
}

namespace {

// A key the document format does not know is read past; the user is told,
// and the command goes on.
// The first line of a plug-in's output that tells of a failure ("?..."),
// without its mark; empty when there is none.
std::string FailureLine(std::string_view output) {
  while (!output.empty()) {
    const size_t end = output.find('\n');
    std::string_view line = output.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.starts_with('?')) return std::string(TrimBlanks(line.substr(1)));
    if (end == std::string_view::npos) break;
    output.remove_prefix(end + 1);
  }
  return {};
}

void TellUnknownKeys(const LumetaDocument& doc, const std::string& docPath, std::ostream& err) {
  for (const std::string& note : doc.unknownKeys) err << "lumeta: " << docPath << ": " << note << '\n';
}

}  // namespace

std::string DefaultPluginFolder() { return ProgramFolder() + "plugins/"; }

int RunDocument(const std::string& docPath, const std::string& pluginFolder, const std::string& outDir,
                std::ostream& out, std::ostream& err) {
  LumetaDocument doc;
  std::string error;
  if (!LoadDocument(docPath, doc, error)) {
    err << "lumeta: " << error << '\n';
    return kExitBadInput;
  }
  TellUnknownKeys(doc, docPath, err);
  const std::string pagesFolder = FromCaller(outDir);
  LumetaHost host(std::move(doc));
  host.SetEchoStream(&err);
  const DocumentFolderScope inDocumentFolder(host.Document().path);
  if (!inDocumentFolder.Error().empty()) {
    err << "lumeta: " << inDocumentFolder.Error() << '\n';
    return kExitBadInput;
  }
  // The folder's pages are this run's alone, also when it is stopped before
  // they are written.
  if (!pagesFolder.empty() && !RemoveEarlierPages(pagesFolder, err)) return kExitPartly;
  PluginSet plugins{FromCaller(pluginFolder), {}, {}};
  int code = kExitDone;
  for (HostHandle h : host.FieldsInOrder()) {
    const LumetaField* f = host.FieldOf(h);
    if (f->plugin.empty()) continue;
    PluginModule* module = plugins.Module(f->plugin, error);
    std::unique_ptr<PluginField> field = module ? PluginField::Create(*module, host, h, error) : nullptr;
    if (!field) {
      err << "lumeta: field " << QuotedForLog(f->name) << ": " << error << '\n';
      code = kExitPartly;
      continue;
    }
    // A plug-in tells of a failed action (a compile or run-time error, a
    // control file not found) by a message to the host's log or a status text.
    const size_t reportedBefore = host.Messages().size();
    const std::string status = field->Act();
    if (!status.empty())
      err << "lumeta: field " << QuotedForLog(f->name) << ": " << ShownOnTerminal(status) << '\n';
    if (!status.empty() || host.Messages().size() != reportedBefore) code = kExitPartly;
    plugins.fields.push_back(std::move(field));
    // A stop signal ends the command: no further field, no results.
    if (SysStopSignal() != 0) return kExitPartly;
  }
  if (!pagesFolder.empty() && !WritePages(host, pagesFolder, err)) code = kExitPartly;
  if (SysStopSignal() != 0) return kExitPartly;
  errno = 0;
  PrintValues(host, out);
  return ResultsWritten(out, err) ? code : kExitOutputLost;
}

int ConfigureField(const std::string& docPath, const std::string& fieldName, const std::string& pluginFolder,
                   std::ostream& out, std::ostream& err) {
  LumetaDocument doc;
  std::string error;
  if (!LoadDocument(docPath, doc, error)) {
    err << "lumeta: " << error << '\n';
    return kExitBadInput;
  }
  TellUnknownKeys(doc, docPath, err);
  LumetaHost host(std::move(doc));
  host.SetEchoStream(&err);
  const HostHandle h = host.FieldHandle(fieldName);
  if (!h) {
    err << "lumeta: " << docPath << ": no field " << QuotedForLog(fieldName) << "\n";
    return kExitBadInput;
  }
  if (host.FieldOf(h)->plugin.empty()) {
    err << "lumeta: " << docPath << ": field " << QuotedForLog(fieldName) << " has no plug-in\n";
    return kExitBadInput;
  }
  const std::string documentPath = host.Document().path;  // absolute
  std::string config;
  {
    const DocumentFolderScope inDocumentFolder(documentPath);
    if (!inDocumentFolder.Error().empty()) {
      err << "lumeta: " << inDocumentFolder.Error() << '\n';
      return kExitBadInput;
    }
    PluginSet plugins{FromCaller(pluginFolder), {}, {}};
    PluginModule* module = plugins.Module(host.FieldOf(h)->plugin, error);
    std::unique_ptr<PluginField> field = module ? PluginField::Create(*module, host, h, error) : nullptr;
    if (!field) {
      err << "lumeta: field " << QuotedForLog(fieldName) << ": " << error << '\n';
      return kExitPartly;
    }
    // The plug-in answers only "changed" or not; that the editor could not
    // be started or its param stream not written it tells by a "?" line.
    const size_t outputBefore = host.ModuleOutput().size();
    if (!field->Dialogue()) {
      const std::string failure = FailureLine(std::string_view(host.ModuleOutput()).substr(outputBefore));
      if (!failure.empty()) {
        err << "lumeta: field " << QuotedForLog(fieldName) << ": the configuration dialogue failed (" << failure
            << "): configuration unchanged\n";
        return kExitPartly;
      }
      err << "lumeta: field " << QuotedForLog(fieldName) << ": configuration unchanged\n";
      return kExitDone;
    }
    config = field->Config();
  }
  if (!StoreFieldConfig(documentPath, fieldName, config, error)) {
    err << "lumeta: " << error << '\n';
    return kExitPartly;
  }
  errno = 0;
  out << config << '\n';
  return ResultsWritten(out, err) ? kExitDone : kExitOutputLost;
}
