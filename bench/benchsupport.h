// What every benchmark program shares: its answer to --help and -h, and a
// temporary folder that is gone when the program ends, however it ends.
#pragma once

#include <signal.h>
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// True (after printing "usage: NAME ARGUMENTS" on standard output) when an
// argument asks for help: the program then exits 0 without measuring.
inline bool AnswersHelp(int argc, char** argv, std::string_view arguments) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") != 0 && std::strcmp(argv[i], "-h") != 0) continue;
    const std::string name = std::filesystem::path(argv[0]).filename().string();
    std::printf("usage: %s %.*s\n", name.c_str(), static_cast<int>(arguments.size()), arguments.data());
    return true;
  }
  return false;
}

// Argument `index` as a whole positive number, `fallback` when there is
// none; empty (and said on standard error) for anything else, so that
// "--runs" is never taken for 0.
inline std::optional<long> CountArgument(int argc, char** argv, int index, long fallback) {
  if (argc <= index) return fallback;
  const char* text = argv[index];
  char* end = nullptr;
  const long v = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || v <= 0) {
    const std::string name = std::filesystem::path(argv[0]).filename().string();
    std::fprintf(stderr, "%s: \"%s\" is not a positive whole number (--help shows the usage)\n", name.c_str(), text);
    return std::nullopt;
  }
  return v;
}

// A fresh folder under the temporary folder (mkdtemp of "PREFIX-XXXXXX"),
// removed with the object, at exit() and on SIGINT, SIGTERM or SIGHUP, so a
// failed or stopped run leaves nothing behind. One per program.
class TBenchFolder {
 public:
  explicit TBenchFolder(const std::string& prefix) {
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if (mkdtemp(pattern.data()) == nullptr) return;
    Path() = pattern;
    std::atexit(Remove);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) signal(sig, OnSignal);
  }
  ~TBenchFolder() { Remove(); }
  TBenchFolder(const TBenchFolder&) = delete;
  TBenchFolder& operator=(const TBenchFolder&) = delete;

  // Empty when the folder could not be made.
  const std::string& Name() const { return Path(); }

 private:
  static std::string& Path() {
    static std::string path;
    return path;
  }
  static void Remove() {
    if (Path().empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(Path(), ec);
    Path().clear();
  }
  // A benchmark stopped from the keyboard: the folder goes, then the signal
  // ends the program as it would have.
  static void OnSignal(int sig) {
    Remove();
    signal(sig, SIG_DFL);
    raise(sig);
  }
};
