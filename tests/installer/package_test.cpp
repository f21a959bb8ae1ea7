#include "installer/package.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>

#include "installer/crc32.h"
#include "zipbuilder.h"

namespace fs = std::filesystem;

namespace {

TEST(Crc32, FilesOfKnownValueAndEveryBlockBoundary) {
  TTempFolder tmp;
  WriteText(tmp.Path() / "abc", "abc");
  WriteText(tmp.Path() / "empty", "");
  EXPECT_EQ(FileCrc32((tmp.Path() / "abc").string()), 0x352441C2u);
  EXPECT_EQ(FileCrc32((tmp.Path() / "empty").string()), 0u);
  EXPECT_EQ(FileCrc32((tmp.Path() / "missing").string()), 0u);
  // Against zlib's CRC-32 around the 256-byte reads.
  for (size_t size : {255u, 256u, 257u, 512u, 100000u}) {
    std::string data(size, '\0');
    for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>(i * 7 + size);
    WriteText(tmp.Path() / "f", data);
    uLong expect = crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(size));
    EXPECT_EQ(FileCrc32((tmp.Path() / "f").string()), expect) << size;
  }
}

TEST(PackageLines, SummaryForTheCountOfErrors) {
  EXPECT_EQ(SummaryText(0), "Corvelin Lumeta update complete\r\n");
  EXPECT_EQ(SummaryText(1), "Corvelin Lumeta update failed - 1 error detected\r\n");
  EXPECT_EQ(SummaryText(2), "Corvelin Lumeta update failed - 2 errors detected\r\n");
}

class PackageCopy : public ::testing::Test {
 protected:
  // The install folder lies inside a folder of the test, so that anything
  // written outside it can be seen.
  void SetUp() override {
    inst_ = tmp_.Path() / "inst";
    fs::create_directory(inst_);
  }
  bool Open(const std::vector<TTestEntry>& entries) {
    bytes_ = BuildZip(entries, tmp_.Path() / "p.zip");
    fs::remove(tmp_.Path() / "p.zip");
    return !bytes_.empty() && zippy_.Open(bytes_);
  }
  bool OpenBytes() { return zippy_.Open(bytes_); }
  // Copies every entry as the window's ticks do; the lines in order.
  std::vector<TCopyResult> CopyAll(std::string folder = {}) {
    TPackageCopier copier(zippy_, folder.empty() ? inst_.string() + "/" : folder);
    std::vector<TCopyResult> lines;
    while (!copier.Finished()) lines.push_back(copier.CopyNext());
    errors_ = copier.Errors();
    return lines;
  }

  TTempFolder tmp_;
  fs::path inst_;
  std::vector<uint8_t> bytes_;
  TPackage zippy_;
  int errors_ = -1;
};

TEST_F(PackageCopy, EntryDatedInMay2012WritesItsLine) {
  ASSERT_TRUE(Open({{"plugins/", "", 040755, LocalTime(2012, 5, 23, 10, 0)},
                    {"plugins/evaluate.LMP", "plug-in", 0100755, LocalTime(2012, 5, 23, 10, 0)}}));
  auto lines = CopyAll();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].line, "    23/05/12 10:00  .\\plugins\\\r\n");
  EXPECT_EQ(lines[1].line, "    23/05/12 10:00  .\\plugins\\evaluate.LMP\r\n");
  EXPECT_FALSE(lines[1].failed);
  EXPECT_EQ(errors_, 0);
  struct stat st;
  ASSERT_EQ(stat((inst_ / "plugins/evaluate.LMP").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, LocalTime(2012, 5, 23, 10, 0));
}

TEST_F(PackageCopy, InstallsFoldersFilesModesAndReplacesOldFiles) {
  WriteText(inst_ / "qv3", "old version");
  fs::permissions(inst_ / "qv3", fs::perms(0600));
  ASSERT_TRUE(Open({{"plugins/", "", 040755},
                    {"plugins/evaluate.LMP", std::string(5000, 'e'), 0100644},
                    {"plugins/tesseract/tessdata/eng.traineddata", "lang", 0100644},
                    {"qv3", "new runner", 06755 | 0100000},
                    {"empty.txt", "", 0100640}}));
  auto lines = CopyAll();
  EXPECT_EQ(errors_, 0);
  for (const auto& l : lines) EXPECT_FALSE(l.failed) << l.line;
  EXPECT_EQ(Listing(inst_), (std::vector<std::string>{
                                "empty.txt", "plugins/", "plugins/evaluate.LMP", "plugins/tesseract/",
                                "plugins/tesseract/tessdata/", "plugins/tesseract/tessdata/eng.traineddata",
                                "qv3"}));
  EXPECT_EQ(ReadText(inst_ / "qv3"), "new runner");
  EXPECT_EQ(ReadText(inst_ / "plugins/evaluate.LMP"), std::string(5000, 'e'));
  struct stat st;
  ASSERT_EQ(stat((inst_ / "qv3").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u) << "set-user and set-group bits are never applied";
  ASSERT_EQ(stat((inst_ / "empty.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  // An independent reader agrees with the archive the test built.
  if (std::system("command -v unzip >/dev/null") == 0) {
    BuildZip({{"plugins/evaluate.LMP", "x", 0100644}}, tmp_.Path() / "j.zip");
    EXPECT_EQ(std::system(("unzip -tqq " + (tmp_.Path() / "j.zip").string()).c_str()), 0);
  }
}

// Names that could reach outside the install folder, and links that could
// point there: each counted, nothing written for it, the good entry beside
// it still installed.
TEST_F(PackageCopy, RefusesUnsafeNamesAndLinks) {
  const std::string outside = (tmp_.Path() / "abs-evil.txt").string();
  struct Case {
    std::string name;
    uint32_t mode;
    std::string data;
  };
  const std::vector<Case> cases = {
      {"../evil.txt", 0100644, "x"},
      {"sub/../../evil2.txt", 0100644, "x"},
      {outside, 0100644, "x"},
      {"/", 040755, ""},
      {"..\\evil3.txt", 0100644, "x"},
      {"C:evil4.txt", 0100644, "x"},
      {"c:/evil5.txt", 0100644, "x"},
      {"nulXevil.txt", 0100644, "x"},  // the X becomes a NUL
      {"link", 0120777, "../../../etc"},
      {"../", 040755, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(inst_);
    fs::create_directory(inst_);
    ASSERT_TRUE(Open({{c.name, c.data, c.mode}, {"good.txt", "good", 0100644}}));
    if (c.name.find("nulX") == 0) {
      ASSERT_EQ(Patch(bytes_, "nulXevil", std::string("nul\0evil", 8)), 2);
      ASSERT_TRUE(OpenBytes()) << zippy_.Error();
      ASSERT_EQ(zippy_.Entry(0).path.size(), 12u);
    }
    auto lines = CopyAll();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(lines[0].failed);
    EXPECT_TRUE(lines[0].line.ends_with(" (write error)\r\n")) << lines[0].line;
    EXPECT_FALSE(lines[1].failed);
    EXPECT_EQ(errors_, 1);
    EXPECT_EQ(Listing(inst_), std::vector<std::string>{"good.txt"});
    EXPECT_EQ(Listing(tmp_.Path()), (std::vector<std::string>{"inst/", "inst/good.txt"}));
  }
}

TEST(PackageNames, UnsafeAndSafeNames) {
  for (const char* name : {"", "/etc/passwd", "..", "../a", "a/../b", "a/..", "a\\b", "C:x", "z:/x"})
    EXPECT_TRUE(IsUnsafeEntryPath(name)) << name;
  for (const char* name : {"a", "a/", "plugins/evaluate.LMP", "a..b", "..a/b..", "DOC:paramFIELD", "./a"})
    EXPECT_FALSE(IsUnsafeEntryPath(name)) << name;
  EXPECT_TRUE(IsUnsafeEntryPath(std::string_view("a\0b", 3)));
}

// A file whose bytes differ from the archive's CRC: counted and red, the old
// file kept as it was, no temporary file left; a new one never appears.
TEST_F(PackageCopy, BadCrcKeepsTheOldFileAndLeavesNothingCut) {
  WriteText(inst_ / "qv3", "old version");
  ASSERT_TRUE(Open({{"qv3", "HELLO-new-runner", 0100755, 0, true},
                    {"new.txt", "HELLO-new-file", 0100644, 0, true},
                    {"ok.txt", "fine", 0100644}}));
  ASSERT_EQ(Patch(bytes_, "HELLO-", "JELLO-"), 2);
  ASSERT_TRUE(OpenBytes()) << zippy_.Error();
  auto lines = CopyAll();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_TRUE(lines[0].failed);
  EXPECT_TRUE(lines[0].line.ends_with(" .\\qv3 (CRC verification error)\r\n")) << lines[0].line;
  EXPECT_TRUE(lines[1].line.ends_with(" .\\new.txt (CRC verification error)\r\n")) << lines[1].line;
  EXPECT_FALSE(lines[2].failed);
  EXPECT_EQ(errors_, 2);
  EXPECT_EQ(SummaryText(errors_), "Corvelin Lumeta update failed - 2 errors detected\r\n");
  EXPECT_EQ(ReadText(inst_ / "qv3"), "old version");
  EXPECT_EQ(Listing(inst_), (std::vector<std::string>{"ok.txt", "qv3"}));
}

// Damaged compressed data: the inflating stops part-way; the cut file is
// removed and the entry counted.
TEST_F(PackageCopy, DamagedCompressedDataLeavesNothingCut) {
  std::string data;
  for (int i = 0; i < 20000; ++i) data += std::to_string(i * 31 % 977) + ",";
  ASSERT_TRUE(Open({{"data.csv", data, 0100644}}));
  // Damage the middle of the compressed stream.
  size_t mid = bytes_.size() / 2;
  for (size_t i = mid; i < mid + 64; ++i) bytes_[i] ^= 0x5A;
  ASSERT_TRUE(OpenBytes()) << zippy_.Error();
  auto lines = CopyAll();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].failed) << lines[0].line;
  EXPECT_EQ(errors_, 1);
  EXPECT_TRUE(Listing(inst_).empty());
}

TEST_F(PackageCopy, CutOrForeignArchivesAreNotOpened) {
  ASSERT_TRUE(Open({{"a/", "", 040755}, {"a/b.txt", std::string(3000, 'b'), 0100644}}));
  const std::vector<uint8_t> whole = bytes_;
  for (size_t keep : {whole.size() - 1, whole.size() - 30, whole.size() / 2, size_t(10), size_t(0)}) {
    bytes_.assign(whole.begin(), whole.begin() + static_cast<long>(keep));
    EXPECT_FALSE(OpenBytes()) << keep;
    EXPECT_FALSE(zippy_.Error().empty());
    EXPECT_EQ(zippy_.Count(), 0u);
  }
  bytes_.assign(4096, 'x');
  EXPECT_FALSE(OpenBytes());
  EXPECT_TRUE(Listing(inst_).empty());
}

// A folder entry is never verified: a folder that cannot be made is noted
// in black and not counted; a file that then cannot be written is.
TEST_F(PackageCopy, FolderThatCannotBeMadeIsNotedNotCounted) {
  WriteText(inst_ / "plugins", "a file where the folder should be");
  ASSERT_TRUE(Open({{"plugins/", "", 040755}, {"plugins/x.LMP", "x", 0100644}}));
  auto lines = CopyAll();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].line.ends_with(" .\\plugins\\ (creation error)\r\n")) << lines[0].line;
  EXPECT_FALSE(lines[0].failed);
  EXPECT_TRUE(lines[1].line.ends_with(" .\\plugins\\x.LMP (write error)\r\n")) << lines[1].line;
  EXPECT_TRUE(lines[1].failed);
  EXPECT_EQ(errors_, 1);
  EXPECT_EQ(SummaryText(errors_), "Corvelin Lumeta update failed - 1 error detected\r\n");
}

// The temporary name beside a file must fit wherever the file's own does.
TEST_F(PackageCopy, LongestFileNameInstalls) {
  const std::string name(255, 'n');
  ASSERT_TRUE(Open({{"d/" + name, "long", 0100644}}));
  auto lines = CopyAll();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_FALSE(lines[0].failed) << lines[0].line;
  EXPECT_EQ(Listing(inst_), (std::vector<std::string>{"d/", "d/" + name}));
}

// The window's install folder may come with or without its separator, and
// a file that is a folder on disk is not replaced.
TEST_F(PackageCopy, FolderWithoutSeparatorAndAFolderInTheWay) {
  fs::create_directory(inst_ / "qv3");
  ASSERT_TRUE(Open({{"qv3", "runner", 0100755}, {"b.txt", "b", 0100644}}));
  auto lines = CopyAll(inst_.string());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].failed);
  EXPECT_TRUE(lines[0].line.ends_with(" (write error)\r\n")) << lines[0].line;
  EXPECT_EQ(Listing(inst_), (std::vector<std::string>{"b.txt", "qv3/"}));
}

}  // namespace
