#include "common/dialogs/dialogs.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "platform/codepage.h"
#include "platform/dynlib.h"
#include "platform/paths.h"
#include "platform/stopsignals.h"

namespace {

// A line on standard error is one line: a caption or text holding line
// breaks or other controls shows them as blanks.
std::string OneLine(std::string_view s) {
  std::string line(s);
  for (char& c : line)
    if (static_cast<unsigned char>(c) < 0x20) c = ' ';
  return line;
}

void WriteLine(const std::string& line) {
  const std::string out = line + "\n";
  std::fwrite(out.data(), 1, out.size(), stderr);
  std::fflush(stderr);
}

void Skipped(std::string_view what, std::string_view name, std::string_view answer) {
  WriteLine("No display: the " + std::string(what) + " \"" + OneLine(name) + "\" was skipped and answered " +
            std::string(answer));
}

void Notice(std::u16string_view caption, std::u16string_view text) {
  std::string line = WideToAnsi(caption);
  if (!line.empty()) line += ": ";
  WriteLine(line + WideToAnsi(text));
}

class THeadlessDialogs final : public TDialogService {
 public:
  std::string InputBoxW(std::string_view caption, std::string_view, std::string_view defaultText) override {
    Skipped("input box", caption, "with its default");
    return std::string(defaultText);
  }
  std::string MemoDialog(std::string_view caption, std::string_view, std::string_view text) override {
    Skipped("memo dialogue", caption, "with its text");
    return std::string(text);
  }
  int32_t ChooserDialog(std::string_view caption, std::string_view, std::string_view) override {
    Skipped("chooser", caption, "as cancelled");
    return -1;
  }
  std::string BrowseForFile(std::string_view prompt, std::string_view) override {
    Skipped("file picker", prompt, "as cancelled");
    return {};
  }
  bool BrowseForFileRoot(std::string_view prompt, std::string_view, std::string&) override {
    Skipped("file picker", prompt, "as cancelled");
    return false;
  }
  void TimedMessage(std::u16string_view text, std::u16string_view caption, int32_t) override {
    Notice(caption, text);
  }
  bool TimedYesNo(std::u16string_view, std::u16string_view text, int32_t, bool defaultAnswer) override {
    Skipped("question", WideToAnsi(text), defaultAnswer ? "with its default, Yes" : "with its default, No");
    return defaultAnswer;
  }
  // FLASH's notice is its text alone, with a host (a balloon titled with the
  // script's name) as without one (a help popup).
  void ShowBalloon(std::u16string_view, std::u16string_view text, int32_t) override { Notice(u"", text); }
  void HelpPopup(std::u16string_view text) override { Notice(u"", text); }
};

// The window module lies beside the program or plug-in that holds this code,
// or one folder up (plug-ins live in a folder below the programs).
TDialogService* LoadWindowModule() {
  const std::string self = ModulePath(reinterpret_cast<const void*>(&LoadWindowModule));
  const std::string folder(FolderOf(self));
  std::string error = "not found beside " + (self.empty() ? std::string("the program") : self);
  for (const std::string& candidate : {folder + kDialogModuleName, folder + "../" + kDialogModuleName}) {
    std::string native;
    if (!ToNativePath(candidate, native)) continue;
    if (FILE* f = std::fopen(native.c_str(), "rb")) {
      std::fclose(f);
    } else {
      continue;
    }
    // Kept loaded for the life of the process: its windows and the
    // application object it may have made outlive any one call.
    ModuleHandle module = LoadModule(native);
    if (!module) {
      error = ModuleLoadError();
      break;
    }
    auto entry = reinterpret_cast<TDialogModuleEntry>(ModuleSymbol(module, kDialogModuleEntry));
    TDialogService* service = entry ? entry() : nullptr;
    if (service) return service;
    error = std::string(native) + " has no usable " + kDialogModuleEntry;
    break;
  }
  WriteLine("The dialogs could not be loaded (" + error + "): every dialog is answered as cancelled");
  return nullptr;
}

// Picks, at every call, where a dialog goes: the window module only once a
// display is there and the module can show windows now.
class TDefaultDialogs final : public TDialogService {
 public:
  std::string InputBoxW(std::string_view caption, std::string_view prompt, std::string_view text) override {
    return Pick().InputBoxW(caption, prompt, text);
  }
  std::string MemoDialog(std::string_view caption, std::string_view prompt, std::string_view text) override {
    return Pick().MemoDialog(caption, prompt, text);
  }
  int32_t ChooserDialog(std::string_view caption, std::string_view prompt, std::string_view items) override {
    return Pick().ChooserDialog(caption, prompt, items);
  }
  std::string BrowseForFile(std::string_view prompt, std::string_view startFolder) override {
    return Pick().BrowseForFile(prompt, startFolder);
  }
  bool BrowseForFileRoot(std::string_view prompt, std::string_view rootFolder, std::string& path) override {
    return Pick().BrowseForFileRoot(prompt, rootFolder, path);
  }
  void TimedMessage(std::u16string_view text, std::u16string_view caption, int32_t timeout) override {
    Pick().TimedMessage(text, caption, timeout);
  }
  bool TimedYesNo(std::u16string_view caption, std::u16string_view text, int32_t timeout,
                  bool defaultAnswer) override {
    return Pick().TimedYesNo(caption, text, timeout, defaultAnswer);
  }
  void ShowBalloon(std::u16string_view title, std::u16string_view text, int32_t icon) override {
    Pick().ShowBalloon(title, text, icon);
  }
  void HelpPopup(std::u16string_view text) override { Pick().HelpPopup(text); }

 private:
  TDialogService& Pick() {
    if (!DisplayNamed()) return HeadlessDialogs();
    std::call_once(loaded_, [this] { windows_ = LoadWindowModule(); });
    if (windows_ && windows_->Available()) {
      // The stop of this module's run: another module of the process (a
      // plug-in in a host) watches its own.
      windows_->EndOnStop(SysStopWakeFd());
      return *windows_;
    }
    return HeadlessDialogs();
  }

  std::once_flag loaded_;
  TDialogService* windows_ = nullptr;
};

TDialogService* injected = nullptr;

}  // namespace

TDialogService& HeadlessDialogs() {
  static THeadlessDialogs headless;
  return headless;
}

TDialogService& Dialogs() {
  static TDefaultDialogs standard;
  return injected ? *injected : standard;
}

void SetDialogService(TDialogService* service) { injected = service; }
