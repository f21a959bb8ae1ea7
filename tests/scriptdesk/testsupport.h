// What the scriptdesk test files share: the one application object, the
// quiet dialog service, and whole-file reads and writes.
#pragma once

#include <QApplication>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "tests/support/quietdialogs.h"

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

inline std::string ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void WriteAll(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}
