// The package as the build assembles it from the program folder, installed
// into a fresh folder: every file as built, folders ahead of their files,
// and the README from the sources.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

#include "installer/crc32.h"
#include "installer/package.h"
#include "zipbuilder.h"

namespace fs = std::filesystem;

namespace {

// Where the build keeps an entry: the program folder, but the README stays
// in the sources.
fs::path Built(const std::string& name) {
  return name == "README.md" ? fs::path(QV3_SOURCE_DIR) / name : fs::path(QV3_BIN_DIR) / name;
}

TEST(AssembledPackage, InstallsTheBuiltDeliverables) {
  std::ifstream in(QV3_PACKAGE_ZIP, std::ios::binary);
  ASSERT_TRUE(in) << QV3_PACKAGE_ZIP;
  std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  TPackage zippy;
  ASSERT_TRUE(zippy.Open(bytes)) << zippy.Error();

  std::set<std::string> names;
  for (size_t i = 0; i < zippy.Count(); ++i) {
    const TPackageEntry& e = zippy.Entry(i);
    for (size_t slash = e.path.find('/'); slash != std::string::npos && slash + 1 < e.path.size();
         slash = e.path.find('/', slash + 1))
      EXPECT_TRUE(names.count(e.path.substr(0, slash + 1))) << e.path << " comes before its folder";
    names.insert(e.path);
    EXPECT_EQ(e.flags != 0, !e.IsFolder() && fs::file_size(Built(e.path)) > 0) << e.path;
    EXPECT_TRUE(e.hasUnixMode) << e.path;
  }
  for (const char* need : {"plugins/", "plugins/evaluate.LMP", "plugins/symscan.LMP", "plugins/tesseract/",
                           "plugins/tesseract/tess301.so", "plugins/tesseract/tessdata/eng.traineddata",
                           "plugins/dotmatrix/", "plugins/dotmatrix/read.qv3", "plugins/dotmatrix/sample.dmb",
                           "qv3", "CVQV3in.so", "cvsql", "scriptdesk", "README.md"})
    EXPECT_TRUE(names.count(need)) << need;

  // The flag words the assembly marks keep the archive whole for another reader.
  if (std::system("command -v unzip >/dev/null") == 0) {
    EXPECT_EQ(std::system("unzip -tqq '" QV3_PACKAGE_ZIP "' >/dev/null"), 0);
  }

  TTempFolder tmp;
  TPackageCopier copier(zippy, tmp.Path().string() + "/");
  while (!copier.Finished()) {
    TCopyResult r = copier.CopyNext();
    EXPECT_FALSE(r.failed) << r.line;
  }
  EXPECT_EQ(copier.Errors(), 0);
  for (const std::string& name : names) {
    if (name.back() == '/') continue;
    fs::path built = Built(name), installed = tmp.Path() / name;
    EXPECT_EQ(FileCrc32(installed.string()), FileCrc32(built.string())) << name;
    EXPECT_EQ(fs::status(installed).permissions(), fs::status(built).permissions()) << name;
  }
}

}  // namespace
