// A folder of the fuzz target's own under the temporary folder: made on
// first use (mkdtemp of "qv3-fuzz-NAME-XXXXXX") and removed with what it
// holds when the target exits, as libFuzzer's runs end, so that no run
// leaves one behind.
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>

// The folder's path, ending in "/".
inline const std::string& FuzzFolder(const char* name) {
  static const std::string folder = [name] {
    std::string pattern = (std::filesystem::temp_directory_path() / ("qv3-fuzz-" + std::string(name) + "-XXXXXX")).string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    static std::string made;
    made = pattern;
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(made, ec);
    });
    return pattern + "/";
  }();
  return folder;
}
