#include "platform/fileapi.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/syserror.h"

namespace {

namespace fs = std::filesystem;

class FileApi : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "qv3-fileapi-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  static void Write(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
  }
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::string dir_;
};

TEST_F(FileApi, HandleZeroIsNeverADescriptor) {
  // With standard input closed the next open gets descriptor 0; its handle
  // must still not read as "none".
  const int saved = dup(0);
  close(0);
  Write(Path("a"), "x");
  const SysHandle h = SysOpenFile(Path("a"), SysAccess::kRead, SysCreation::kOpenExisting);
  EXPECT_NE(h, kNoHandle);
  EXPECT_TRUE(SysCloseFile(h));
  dup2(saved, 0);
  close(saved);
}

TEST_F(FileApi, MissingFileAndMissingFolderAreTold) {
  EXPECT_EQ(SysOpenFile(Path("none"), SysAccess::kRead, SysCreation::kOpenExisting), kNoHandle);
  EXPECT_EQ(SysLastError(), kErrorFileNotFound);
  EXPECT_EQ(SysOpenFile(Path("no\\dir\\x"), SysAccess::kWrite, SysCreation::kCreateAlways),
            kNoHandle);
  EXPECT_EQ(SysLastError(), kErrorPathNotFound);
  EXPECT_EQ(SysOpenFile(dir_, SysAccess::kRead, SysCreation::kOpenExisting), kNoHandle);
  EXPECT_EQ(SysLastError(), kErrorAccessDenied);
}

TEST_F(FileApi, BackslashesReachTheOsAsSlashes) {
  fs::create_directory(Path("sub"));
  Write(Path("sub/f.txt"), "abc");
  EXPECT_TRUE(SysPathExists(dir_ + "\\sub\\f.txt"));
  EXPECT_FALSE(SysPathExists(dir_ + "\\sub\\g.txt"));
  EXPECT_EQ(SysLastError(), kErrorFileNotFound);
}

using MoveRoutine = bool (*)(std::string_view, std::string_view);

// Both ways of moving: with RENAME_NOREPLACE, and by a hard link where the
// file system does not know the flag.
class FileMove : public FileApi, public ::testing::WithParamInterface<MoveRoutine> {};

TEST_P(FileMove, NeverReplacesAnExistingFile) {
  const MoveRoutine move = GetParam();
  Write(Path("old"), "old data");
  Write(Path("new"), "precious");
  EXPECT_FALSE(move(Path("old"), Path("new")));
  EXPECT_EQ(SysLastError(), kErrorAlreadyExists);
  EXPECT_EQ(Read(Path("new")), "precious");
  EXPECT_EQ(Read(Path("old")), "old data");

  EXPECT_TRUE(move(Path("old"), Path("moved")));
  EXPECT_EQ(Read(Path("moved")), "old data");
  EXPECT_FALSE(fs::exists(Path("old")));

  EXPECT_FALSE(move(Path("absent"), Path("x")));
  EXPECT_EQ(SysLastError(), kErrorFileNotFound);
  EXPECT_FALSE(move(Path("moved"), Path("nodir/x")));
  EXPECT_EQ(SysLastError(), kErrorPathNotFound);

  fs::create_directory(Path("d1"));
  fs::create_directory(Path("d2"));
  EXPECT_FALSE(move(Path("d1"), Path("d2")));
  EXPECT_EQ(SysLastError(), kErrorAlreadyExists);
  EXPECT_TRUE(move(Path("d1"), Path("d3")));
  EXPECT_TRUE(fs::is_directory(Path("d3")));
}

INSTANTIATE_TEST_SUITE_P(BothWays, FileMove, ::testing::Values(&SysMoveFile, &SysMoveFileByLink));

TEST_F(FileApi, NegativeSeekIsRefused) {
  Write(Path("a"), "abc");
  const SysHandle h = SysOpenFile(Path("a"), SysAccess::kRead, SysCreation::kOpenExisting);
  ASSERT_NE(h, kNoHandle);
  EXPECT_FALSE(SysSeekFile(h, -1, false));
  EXPECT_EQ(SysLastError(), kErrorNegativeSeek);
  EXPECT_EQ(SysFileSize(h), 3);
  SysCloseFile(h);
  EXPECT_FALSE(SysCloseFile(kNoHandle));
  EXPECT_EQ(SysLastError(), kErrorInvalidHandle);
}

}  // namespace
