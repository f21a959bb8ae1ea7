// Shared pieces of the host tests: a scratch folder, documents written into
// it, and the built plug-ins loaded through the host library.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "standins/lumeta/host.h"
#include "standins/lumeta/pluginmodule.h"

inline const std::string kPluginFolder = std::string(QV3_BIN_DIR) + "/plugins/";

class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qv3host-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& Path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }
  std::string Write(const std::string& name, const std::string& text) const {
    std::ofstream(File(name), std::ios::binary) << text;
    return File(name);
  }

 private:
  std::string path_;
};

inline std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::unique_ptr<PluginModule> LoadPlugin(const std::string& name) {
  std::string error;
  auto m = PluginModule::Load(kPluginFolder + name, error);
  EXPECT_TRUE(m) << error;
  return m;
}

// A host over a document written into `dir`; fails the test on a bad document.
inline std::unique_ptr<LumetaHost> HostFor(const ScratchDir& dir, const std::string& json) {
  LumetaDocument doc;
  std::string error;
  const std::string path = dir.Write("doc.json", json);
  if (!LoadDocument(path, doc, error)) {
    ADD_FAILURE() << error;
    return nullptr;
  }
  auto host = std::make_unique<LumetaHost>(std::move(doc));
  host->SetEcho(false);
  return host;
}

// One field with a plug-in, a child and a sibling with a blank in its name.
inline const char kThreeFields[] = R"({"pages": [{"width": 5100, "height": 6600}],
  "fields": [
    {"name": "TOTAL", "rect": [600, 700, 2400, 900], "plugin": "evaluate.LMP", "config": "FLAGS: 8EXPR: 2+3",
     "children": [{"name": "PART", "rect": [10, 20, 30, 40]}]},
    {"name": "NET SUM", "rect": [1, 2, 3, 4], "plugin": "evaluate.LMP"}
  ]})";
