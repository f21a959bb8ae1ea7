// A catalogue test: a fresh folder that stands for the host program's folder,
// WIN.INI and the user's locale kept out of the way, and the catalogue's
// process state reset before and after.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "common/catalogue/catalogue.h"
#include "common/files/errortext.h"
#include "dbwriter.h"

inline std::string& CatalogueTestFolder() {
  static std::string folder;
  return folder;
}

class CatalogueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "qv3-catalogue-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    CatalogueTestFolder() = dir_ + "/";
    CatalogueFolder = [] { return CatalogueTestFolder(); };
    setenv("XDG_CONFIG_HOME", (dir_ + "/config").c_str(), 1);
    unsetenv("CVLANG");
    unsetenv("CORVELIN");
    unsetenv("LC_ALL");
    unsetenv("LC_MESSAGES");
    setenv("LANG", "en_GB.UTF-8", 1);
    ResetMessageCatalogue();
    SetHostCatalogueName("HOSTPROG");
  }
  void TearDown() override {
    ResetMessageCatalogue();
    CatalogueFolder = ExeFolder;
    std::filesystem::remove_all(dir_);
  }

  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  void Put(const std::string& name, const std::string& bytes) const {
    std::ofstream(Path(name), std::ios::binary) << bytes;
  }

  std::string dir_;
};
