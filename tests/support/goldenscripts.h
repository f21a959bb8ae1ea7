// The golden scripts under tests/scripts, shared by the engine's in-process
// run and the console runner's run as a process (tests/scripts/README.md).
#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

// The key: value lines of a NAME.err file.
inline std::map<std::string, std::string> ReadExpectations(const std::filesystem::path& p) {
  std::map<std::string, std::string> keys;
  std::ifstream f(p, std::ios::binary);
  std::string line;
  while (std::getline(f, line)) {
    const size_t colon = line.find(": ");
    if (colon != std::string::npos) keys[line.substr(0, colon)] = line.substr(colon + 2);
  }
  return keys;
}

// Every .qv3 below dir, relative to it, in name order.
inline std::vector<std::string> GoldenScripts(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
    if (e.path().extension() == ".qv3") names.push_back(std::filesystem::relative(e.path(), dir).string());
  std::sort(names.begin(), names.end());
  return names;
}

// A script's name as a test name.
inline std::string GoldenTestName(std::string name) {
  for (char& c : name)
    if (!isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
}
