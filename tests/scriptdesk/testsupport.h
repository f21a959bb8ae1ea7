// What the scriptdesk test files share: the one application object, a
// dialog service that answers every dialog at once, and whole-file reads
// and writes.
#pragma once

#include <QApplication>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "common/dialogs/dialogs.h"

// The application object of the test program, whichever test needs it
// first. It is never destroyed: the input devices that synthesized events
// bring up are torn down with it, and at exit their registry is already gone.
inline void EnsureApp() {
  if (QApplication::instance() != nullptr) return;
  static int argc = 1;
  static char name[] = "scriptdesk_tests";
  static char* argv[] = {name, nullptr};
  static QApplication* const app = new QApplication(argc, argv);
  (void)app;
}

// Every dialog answered at once as if cancelled or left to its default;
// tests override the dialogs they watch.
class TQuietDialogs : public TDialogService {
 public:
  std::string InputBoxW(std::string_view, std::string_view, std::string_view d) override { return std::string(d); }
  std::string MemoDialog(std::string_view, std::string_view, std::string_view) override { return {}; }
  int32_t ChooserDialog(std::string_view, std::string_view, std::string_view) override { return -1; }
  std::string BrowseForFile(std::string_view, std::string_view) override { return {}; }
  bool BrowseForFileRoot(std::string_view, std::string_view, std::string&) override { return false; }
  void TimedMessage(std::u16string_view, std::u16string_view, int32_t) override {}
  bool TimedYesNo(std::u16string_view, std::u16string_view, int32_t, bool d) override { return d; }
  void ShowBalloon(std::u16string_view, std::u16string_view, int32_t) override {}
  void HelpPopup(std::u16string_view) override {}
};

inline std::string ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void WriteAll(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}
