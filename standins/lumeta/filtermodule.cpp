#include "standins/lumeta/filtermodule.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <vector>

#include "platform/codepage.h"
#include "platform/dynlib.h"
#include "platform/paths.h"
#include "standins/lumeta/commands.h"
#include "standins/lumeta/host.h"

namespace {

template <typename Fn>
bool Bind(void* handle, const char* name, Fn& fn) {
  // A name the module does not export leaves the pointer null, which is what Load tests.
  fn = reinterpret_cast<Fn>(ModuleSymbol(handle, name));
  return fn != nullptr;
}

}  // namespace

std::unique_ptr<InputFilterModule> InputFilterModule::Load(const std::string& path,
                                                           std::string& error) {
  ModuleHandle handle = LoadModule(path);
  if (!handle) {
    error = path + ": cannot be loaded";
    return nullptr;
  }
  // From here the object owns the handle, so every later failing return frees the module through
  // the destructor.
  std::unique_ptr<InputFilterModule> m(new InputFilterModule);
  m->handle_ = handle;
  // Bitwise `&` runs every Bind even after one fails, and the message does not say which export is
  // missing.
  const bool all = Bind(handle, "CORVELIN_LMIN_INIT", m->Init) &
                   Bind(handle, "CORVELIN_LMIN_OPEN", m->Open) &
                   Bind(handle, "CORVELIN_LMIN_CLOSE", m->Close) &
                   Bind(handle, "CORVELIN_LMIN_NEXTPAGE", m->NextPage) &
                   Bind(handle, "CORVELIN_LMIN_TEXTFILES", m->TextFiles) &
                   Bind(handle, "CORVELIN_LMIN_DESCRIPTION", m->Description) &
                   Bind(handle, "CORVELIN_LMIN_DOCFLAGS", m->DocFlags) &
                   Bind(handle, "CORVELIN_LMIN_NUMPAGES", m->NumPages) &
                   Bind(handle, "CORVELIN_LMIN_SETPARAM", m->SetParam) &
                   Bind(handle, "CORVELIN_LMIN_END", m->End);
  if (!all) {
    error = path + ": not an input filter (an export is missing)";
    return nullptr;
  }
  const int32_t id = m->Init();
  if (id != kInputFilterInterface) {
    error = path + ": interface " + std::to_string(id) + ", expected " +
            std::to_string(kInputFilterInterface);
    return nullptr;
  }
  return m;
}

InputFilterModule::~InputFilterModule() {
  FreeModule(handle_);
}

int32_t RunFilterDocument(InputFilterModule& filter, LumetaHost& host, const std::string& parameter,
                          int maxPages, int& pages) {
  pages = 0;
  TextChannel* input = nullptr;
  TextChannel* output = nullptr;
  // The host replaces the filter's channels with its own, so the filter's written lines reach the
  // host's echo and log.
  filter.TextFiles(&input, &output);
  host.TakeOverChannels(input, output);
  const ShortString text = MakeShort(CutShort(parameter));
  const int32_t opened = filter.Open(host.Record(), &text);
  // Only this result returns without calling Close.
  if (opened == kOpenNoCapability) return opened;
  if (opened == kOpenDone) {
    filter.NumPages(0);
    while (pages < maxPages) {
      // The page is added before NextPage so the filter draws on it. With maxPages 3, a filter
      // that makes two pages and then ends leaves pages at 2, and the third page is removed.
      host.AddPage(kFilterPageWidth, kFilterPageHeight);
      if (filter.NextPage(host.Record()) != kPageMade) {
        host.RemoveLastPage();
        break;
      }
      ++pages;
    }
  }
  // A failed open leaves its state for close to free.
  filter.Close(host.Record());
  return opened;
}

std::string DefaultFilterPath() {
  return ProgramFolder() + "CVQV3in.so";
}

int OpenInputFile(const std::string& file, const std::string& filterPath,
                  const std::string& parameter, int maxPages, const std::string& outDir,
                  std::ostream& out, std::ostream& err) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    err << "lumeta: " << file << ": cannot be read\n";
    return kExitBadInput;
  }
  std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::string error;
  auto filter = InputFilterModule::Load(filterPath, error);
  if (!filter) {
    err << "lumeta: " << error << '\n';
    return kExitPartly;
  }

  LumetaDocument doc;
  // This absolute path also becomes the input name that the filter reads as "{_ifilename}".
  doc.path = std::filesystem::absolute(file).lexically_normal().string();
  LumetaHost host(std::move(doc));
  host.SetInput(std::move(bytes), host.Document().path);
  int pages = 0;
  const int32_t opened = RunFilterDocument(*filter, host, parameter, maxPages, pages);
  int code = kExitDone;
  if (opened == kOpenNotControlFile) {
    err << "lumeta: " << file << ": not a control file (its first line is not \"" << kControlHeader
        << "\")\n";
    code = kExitBadInput;
  } else if (opened == kOpenCompileErrors) {
    err << "lumeta: " << file << ": the control program has errors\n";
    code = kExitBadInput;
  } else if (opened != kOpenDone) {
    err << "lumeta: the input filter refused the file (" << opened << ")\n";
    code = kExitPartly;
  }
  // Pages are written whatever the open result was. A failed write turns even a clean run into
  // kExitPartly.
  if (!outDir.empty() && !WritePages(host, outDir, err)) code = kExitPartly;
  filter->End(0);
  out << pages << '\n';
  return code;
}
