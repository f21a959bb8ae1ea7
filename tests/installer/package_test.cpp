#include "installer/package.h"

#include <gtest/gtest.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <functional>
#include <map>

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

  // The first of two entries refused and counted, saying why, and nothing
  // installed.
  void ExpectFirstOfTwoRefused(const std::vector<TCopyResult>& lines, const std::string& why) {
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(lines[0].failed);
    EXPECT_TRUE(lines[0].line.ends_with(" (write error: " + why + ")\r\n")) << lines[0].line;
    EXPECT_FALSE(lines[1].failed);
    EXPECT_EQ(lines[1].warnings, "Nothing was replaced: the files in the folder are as they were.\r\n");
    EXPECT_EQ(errors_, 1);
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
                    {"empty.txt", "", 0100640},
                    {"open/", "", 040777},
                    {"open/all.txt", "everyone's", 0100777}}));
  auto lines = CopyAll();
  EXPECT_EQ(errors_, 0);
  for (const auto& l : lines) EXPECT_FALSE(l.failed) << l.line;
  EXPECT_EQ(Listing(inst_), (std::vector<std::string>{
                                "empty.txt", "open/", "open/all.txt", "plugins/", "plugins/evaluate.LMP",
                                "plugins/tesseract/", "plugins/tesseract/tessdata/",
                                "plugins/tesseract/tessdata/eng.traineddata", "qv3"}));
  EXPECT_EQ(ReadText(inst_ / "qv3"), "new runner");
  EXPECT_EQ(ReadText(inst_ / "plugins/evaluate.LMP"), std::string(5000, 'e'));
  struct stat st;
  ASSERT_EQ(stat((inst_ / "qv3").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u) << "set-user and set-group bits are never applied";
  ASSERT_EQ(stat((inst_ / "empty.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  // Nothing the package holds can be written by every user.
  for (const char* name : {"open", "open/all.txt"}) {
    ASSERT_EQ(stat((inst_ / name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0775u) << name;
  }
  // An independent reader agrees with the archive the test built.
  if (std::system("command -v unzip >/dev/null") == 0) {
    BuildZip({{"plugins/evaluate.LMP", "x", 0100644}}, tmp_.Path() / "j.zip");
    EXPECT_EQ(std::system(("unzip -tqq " + (tmp_.Path() / "j.zip").string()).c_str()), 0);
  }
}

// Names that could reach outside the install folder, and links that could
// point there: each counted, nothing written for it, and the install, which
// is whole or nothing, leaves the good entry beside it out too.
TEST_F(PackageCopy, RefusesUnsafeNamesAndLinks) {
  const std::string outside = (tmp_.Path() / "abs-evil.txt").string();
  struct Case {
    std::string name;
    uint32_t mode;
    std::string data;
    std::string why;
  };
  const std::string dots = "a \"..\" step, outside the folder", absolute = "an absolute path, outside the folder";
  const std::vector<Case> cases = {
      {"../evil.txt", 0100644, "x", dots},
      {"sub/../../evil2.txt", 0100644, "x", dots},
      {outside, 0100644, "x", absolute},
      {"/", 040755, "", absolute},
      {"..\\evil3.txt", 0100644, "x", "a backslash in the name"},
      {"C:evil4.txt", 0100644, "x", "a drive letter, outside the folder"},
      {"c:/evil5.txt", 0100644, "x", "a drive letter, outside the folder"},
      {"nulXevil.txt", 0100644, "x", "a NUL in the name"},  // the X becomes a NUL
      {"link", 0120777, "../../../etc", "a symbolic link, which is never installed"},
      {"../", 040755, "", dots},
      {".packinstall-journal", 0100644, "x", "a name of the installer's own"},
      {"sub/.packinstall-AbC123/", 040755, "", "a name of the installer's own"},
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
    ExpectFirstOfTwoRefused(CopyAll(), c.why);
    EXPECT_TRUE(Listing(inst_).empty());
    EXPECT_EQ(Listing(tmp_.Path()), std::vector<std::string>{"inst/"});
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
// file kept as it was, no temporary file left; no new one appears, not even
// the one that verified.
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
  EXPECT_EQ(Listing(inst_), std::vector<std::string>{"qv3"});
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

// Something that no entry can pass (a file where a folder of the package
// should be, a missing install folder) is told once, counted once, and
// nothing is written.
TEST_F(PackageCopy, AFolderInTheWayOrMissingIsToldOnce) {
  WriteText(inst_ / "plugins", "a file where the folder should be");
  ASSERT_TRUE(Open({{"plugins/", "", 040755}, {"plugins/x.LMP", "x", 0100644}, {"qv3", "runner", 0100755}}));
  const struct {
    std::string folder, line;
  } cases[] = {
      {inst_.string(), inst_.string() + "/plugins is not a folder. Nothing was installed.\r\n"},
      {(inst_ / "gone").string() + "/",
       "The folder " + (inst_ / "gone").string() + "/ does not exist. Nothing was installed.\r\n"},
  };
  for (const auto& c : cases) {
    auto lines = CopyAll(c.folder);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].line, c.line);
    EXPECT_TRUE(lines[0].failed);
    EXPECT_EQ(errors_, 1);
    EXPECT_EQ(Listing(inst_), std::vector<std::string>{"plugins"});
  }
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
  EXPECT_TRUE(lines[0].line.ends_with(" .\\qv3 (write error: a folder stands at its name)\r\n")) << lines[0].line;
  EXPECT_EQ(Listing(inst_), std::vector<std::string>{"qv3/"});
}

// A file whose data is longer or shorter than the size its entry declares
// is not the file the archive describes, whatever its CRC says.
TEST_F(PackageCopy, DeclaredSizeThatDisagreesWithTheDataIsAVerificationError) {
  struct Case {
    bool store;
    int delta;
  } cases[] = {{true, 1}, {true, -1}, {false, 1}, {false, -1}, {false, 1000}};
  const std::string data = "the runner's bytes, some of them repeated, repeated, repeated";
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.store) + " " + std::to_string(c.delta));
    fs::remove_all(inst_);
    fs::create_directory(inst_);
    WriteText(inst_ / "qv3", "old version");
    ASSERT_TRUE(Open({{"qv3", data, 0100755, 0, c.store}, {"ok.txt", "fine", 0100644}}));
    ASSERT_TRUE(SetDeclaredSize(bytes_, "qv3", static_cast<uint32_t>(static_cast<int>(data.size()) + c.delta)));
    if (!OpenBytes()) continue;  // the library saw it already: nothing is installed from it
    auto lines = CopyAll();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(lines[0].failed) << lines[0].line;
    EXPECT_TRUE(lines[0].line.ends_with(" .\\qv3 (CRC verification error)\r\n")) << lines[0].line;
    EXPECT_EQ(errors_, 1);
    EXPECT_EQ(ReadText(inst_ / "qv3"), "old version");
    EXPECT_EQ(Listing(inst_), std::vector<std::string>{"qv3"});
  }
}

// Temporary files of a copy that was killed are removed from the folders
// the next copy installs into; names that only look alike, links and other
// folders are left alone.
TEST_F(PackageCopy, LeftoverTemporariesOfAKilledCopyAreRemoved) {
  fs::create_directories(inst_ / "sub");
  fs::create_directories(inst_ / "other");
  for (const char* name : {".packinstall-AbC123", "sub/.packinstall-zz0099", ".packinstall-short",
                           ".packinstall-ABCDEFG", "keep.packinstall-ABCDEF", ".packinstall-AB-DEF",
                           "other/.packinstall-Qwerty"})
    WriteText(inst_ / name, std::string(4096, 'x'));
  WriteText(tmp_.Path() / "victim", "keep me");
  fs::create_symlink(tmp_.Path() / "victim", inst_ / ".packinstall-LINK01");
  fs::create_directory(inst_ / ".packinstall-DIR001");
  ASSERT_TRUE(Open({{"a.txt", "a", 0100644}, {"sub/b.txt", "b", 0100644}}));
  auto lines = CopyAll();
  EXPECT_EQ(errors_, 0);
  EXPECT_EQ(Listing(inst_), (std::vector<std::string>{".packinstall-AB-DEF", ".packinstall-ABCDEFG",
                                                       ".packinstall-DIR001/", ".packinstall-LINK01",
                                                       ".packinstall-short", "a.txt", "keep.packinstall-ABCDEF",
                                                       "other/", "other/.packinstall-Qwerty", "sub/",
                                                       "sub/b.txt"}));
  EXPECT_EQ(ReadText(tmp_.Path() / "victim"), "keep me");
  EXPECT_TRUE(IsInstallerTemporaryName(".packinstall-a1B2c3"));
  EXPECT_FALSE(IsInstallerTemporaryName(".packinstall-a1B2c"));
}

// A folder inside the install folder that is a symbolic link is never
// written through, wherever it stands on an entry's way: the install is
// refused with one line that names it. A file that is a link is replaced,
// not written through.
TEST_F(PackageCopy, NeverWritesThroughALinkedFolder) {
  const fs::path outside = tmp_.Path() / "outside";
  struct Case {
    std::string name;
    uint32_t mode;
  } cases[] = {
      {"plugins/x.LMP", 0100644},
      {"plugins/", 040755},
      {"plugins/sub/", 040755},
      {"plugins/sub/y.LMP", 0100644},
      {"a/b/c.txt", 0100644},
      {"a/b/", 040755},
      {"./a/b/d/", 040755},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(inst_);
    fs::remove_all(outside);
    fs::create_directories(inst_ / "a");
    fs::create_directories(outside);
    fs::create_directory_symlink(outside, inst_ / "plugins");
    fs::create_directory_symlink(outside, inst_ / "a" / "b");
    ASSERT_TRUE(Open({{c.name, c.name.back() == '/' ? "" : "evil", c.mode}, {"good.txt", "good", 0100644}}));
    auto lines = CopyAll();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].failed);
    const std::string link = c.name.find("a/b") != std::string::npos ? "a/b" : "plugins";
    EXPECT_EQ(lines[0].line, "The folder " + inst_.string() + "/" + link +
                                 " is a symbolic link, which is never written through. Nothing was installed.\r\n");
    EXPECT_EQ(errors_, 1);
    EXPECT_TRUE(Listing(outside).empty());
    EXPECT_EQ(Listing(inst_), (std::vector<std::string>{"a/", "a/b", "plugins"}));
  }
  // A file entry whose target is a link: the link is replaced by the file.
  WriteText(outside / "victim", "keep me");
  fs::create_symlink(outside / "victim", inst_ / "good.txt");
  ASSERT_TRUE(Open({{"good.txt", "good", 0100644}}));
  auto lines = CopyAll();
  EXPECT_EQ(errors_, 0);
  EXPECT_FALSE(fs::is_symlink(inst_ / "good.txt"));
  EXPECT_EQ(ReadText(inst_ / "good.txt"), "good");
  EXPECT_EQ(ReadText(outside / "victim"), "keep me");
}

// An entry that fails takes the folders made for it along, and a counted
// failure every folder the copy made; folders that were there stay. A
// folder entry is never verified: one that cannot be made is noted and not
// counted, and the rest is installed.
TEST_F(PackageCopy, FailedEntryLeavesNoFoldersMadeForIt) {
  const std::string longName(300, 'n');
  std::string deep;
  while (deep.size() < PATH_MAX) deep += "d/";
  struct Case {
    TTestEntry entry;
    const char* note;
  } cases[] = {
      {{"new/deeper/" + longName, "x", 0100644}, " (write error: File name too long)"},
      {{"keep/new/" + longName, "x", 0100644}, " (write error: File name too long)"},
      {{deep + "x.txt", "x", 0100644}, " (write error: File name too long)"},
      {{"made/sub/" + longName + "/", "", 040755}, " (creation error)"},
      {{"fresh/nested/x.txt", "HELLO-x", 0100644, 0, true}, " (CRC verification error)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry.name.substr(0, 40));
    fs::remove_all(inst_);
    fs::create_directories(inst_ / "keep");
    ASSERT_TRUE(Open({{"other/", "", 040755}, {"other/o.txt", "o", 0100644}, c.entry}));
    ASSERT_EQ(Patch(bytes_, "HELLO-", "JELLO-"), c.entry.store ? 1 : 0);
    ASSERT_TRUE(OpenBytes());
    auto lines = CopyAll();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_TRUE(lines[2].line.ends_with(std::string(c.note) + "\r\n")) << lines[2].line.substr(0, 80);
    const bool counted = lines[2].failed;
    EXPECT_EQ(counted, std::string(c.note) != " (creation error)");
    const std::vector<std::string> kept =
        counted ? std::vector<std::string>{"keep/"} : std::vector<std::string>{"keep/", "other/", "other/o.txt"};
    EXPECT_EQ(Listing(inst_), kept);
  }
}

// Runs fn in a child process (what it changes of the process stays there);
// its answer comes back through a pipe.
std::string InChild(const std::function<std::string()>& fn) {
  int report[2];
  if (pipe(report) != 0) return "pipe failed";
  pid_t child = fork();
  if (child == 0) {
    close(report[0]);
    const std::string answer = fn();
    ssize_t ignored = write(report[1], answer.data(), answer.size());
    (void)ignored;
    _exit(0);
  }
  close(report[1]);
  std::string answer;
  char buffer[4096];
  for (ssize_t n; (n = read(report[0], buffer, sizeof buffer)) > 0;) answer.append(buffer, static_cast<size_t>(n));
  close(report[0]);
  int status = 0;
  waitpid(child, &status, 0);
  return answer;
}

// Runs fn where permission bits hold for the copier: in a child process
// with the rights of an ordinary user when the test runs as root, the
// folder handed to that user. fn's answer comes back through a pipe.
std::string AsOrdinaryUser(const fs::path& folder, const std::function<std::string()>& fn) {
  if (geteuid() != 0) return fn();
  constexpr uid_t kNobody = 65534;
  // The user must reach the folder: its parents are opened for passing.
  for (fs::path p = folder.parent_path(); p != p.root_path(); p = p.parent_path())
    fs::permissions(p, fs::perms::others_exec, fs::perm_options::add);
  if (chown(folder.c_str(), kNobody, kNobody) != 0) return "chown failed";
  return InChild([&] {
    if (setgroups(0, nullptr) == 0 && setgid(kNobody) == 0 && setuid(kNobody) == 0) return fn();
    return std::string("no rights dropped");
  });
}

std::string Lines(const std::vector<TCopyResult>& results) {
  std::string lines;
  for (const TCopyResult& r : results) lines += (r.failed ? "FAILED " : "") + r.line + r.warnings;
  return lines;
}

// A file that cannot be written (the disk is full, or here a file size
// limit) says why, not that it failed its check; nothing is replaced, and
// nothing is left of the copy.
TEST_F(PackageCopy, AFileThatCannotBeWrittenSaysWhyAndReplacesNothing) {
  WriteText(inst_ / "qv3", "old version");
  ASSERT_TRUE(Open({{"qv3", "new runner", 0100755},
                    {"plugins/", "", 040755},
                    {"plugins/big.LMP", std::string(100000, 'b'), 0100644},
                    {"z.txt", "z", 0100644}}));
  const std::string lines = InChild([&] {
    signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{50000, 50000};
    setrlimit(RLIMIT_FSIZE, &limit);
    return Lines(CopyAll());
  });
  EXPECT_NE(lines.find(" .\\plugins\\big.LMP (write error: File too large)\r\n"), std::string::npos) << lines;
  EXPECT_EQ(lines.find("CRC"), std::string::npos) << lines;
  EXPECT_NE(lines.find("Nothing was replaced"), std::string::npos) << lines;
  EXPECT_EQ(ReadText(inst_ / "qv3"), "old version");
  EXPECT_EQ(Listing(inst_), std::vector<std::string>{"qv3"});
}

// A folder first installed by another user (root) and then updated by its
// owner: the folder check finds the package folder that refuses before
// anything is written, and a copy made all the same replaces nothing, the
// programs beside the plug-ins included.
TEST_F(PackageCopy, AFolderThatRefusesIsFoundFirstAndTheOldInstallStaysWhole) {
  if (geteuid() != 0) GTEST_SKIP() << "needs another user's folder";
  fs::create_directory(inst_ / "plugins");
  WriteText(inst_ / "qv3", "old runner");
  WriteText(inst_ / "plugins" / "evaluate.LMP", "old plug-in");
  ASSERT_TRUE(Open({{"qv3", "new runner", 0100755},
                    {"plugins/", "", 040755},
                    {"plugins/evaluate.LMP", "new plug-in", 0100755}}));
  std::string answer = AsOrdinaryUser(inst_, [&] {
    std::string refused;
    const bool writable = PackageFoldersWritable(zippy_, inst_.string(), &refused);
    return std::string(writable ? "writable" : "refused " + refused) + "\n" + Lines(CopyAll());
  });
  EXPECT_EQ(answer.rfind("refused " + (inst_ / "plugins").string() + "\n", 0), 0u) << answer;
  EXPECT_NE(answer.find(".\\plugins\\evaluate.LMP (write error: Permission denied)"), std::string::npos) << answer;
  EXPECT_EQ(ReadText(inst_ / "qv3"), "old runner");
  EXPECT_EQ(ReadText(inst_ / "plugins" / "evaluate.LMP"), "old plug-in");
  EXPECT_EQ(Listing(inst_), (std::vector<std::string>{"plugins/", "plugins/evaluate.LMP", "qv3"}));
  EXPECT_TRUE(PackageFoldersWritable(zippy_, inst_.string()));
  // A record an elevated install left, which the owner cannot read: settled
  // with the same rights.
  WriteText(inst_ / ".packinstall-journal", "packinstall journal 1\n");
  fs::permissions(inst_ / ".packinstall-journal", fs::perms(0600));
  answer = AsOrdinaryUser(inst_, [&] {
    std::string refused;
    return PackageFoldersWritable(zippy_, inst_.string(), &refused) ? std::string("writable") : refused;
  });
  EXPECT_EQ(answer, (inst_ / ".packinstall-journal").string());
}

// A folder that programs go into and that every user may write is warned
// of; the install itself succeeds.
TEST_F(PackageCopy, AFolderOthersMayWriteIsWarnedOf) {
  fs::create_directory(inst_ / "plugins");
  fs::permissions(inst_ / "plugins", fs::perms(0777));
  ASSERT_TRUE(Open({{"qv3", "runner", 0100755}, {"plugins/x.LMP", "x", 0100644}}));
  auto lines = CopyAll();
  EXPECT_EQ(errors_, 0);
  EXPECT_EQ(lines.back().warnings,
            "WARNING - the folder .\\plugins\\ can be written by every user: anyone can replace the programs in it\r\n");
  fs::permissions(inst_, fs::perms(01777));
  EXPECT_NE(Lines(CopyAll()).find("WARNING - the folder " + inst_.string() + "/ can be written by every user"),
            std::string::npos);
  EXPECT_EQ(errors_, 0);
}

// A copy given up half-way (cancelled, stopped by a signal) leaves the
// folder as it was: its temporary files and the folders it made go.
TEST_F(PackageCopy, ADiscardedCopyLeavesTheFolderAsItWas) {
  WriteText(inst_ / "qv3", "old version");
  ASSERT_TRUE(Open({{"plugins/", "", 040755},
                    {"plugins/tesseract/a.LMP", "a", 0100644},
                    {"qv3", "new runner", 0100755},
                    {"last.txt", "last", 0100644}}));
  {
    TPackageCopier copier(zippy_, inst_.string());
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(copier.CopyNext().failed);
    EXPECT_EQ(Listing(inst_).size(), 6u) << "the staged files and the record lie beside the old ones";
    copier.Discard();
    EXPECT_TRUE(copier.Finished());
    EXPECT_EQ(Listing(inst_), std::vector<std::string>{"qv3"});
    // Gone with the copier as well.
    TPackageCopier another(zippy_, inst_.string());
    another.CopyNext();
    another.CopyNext();
  }
  EXPECT_EQ(Listing(inst_), std::vector<std::string>{"qv3"});
  EXPECT_EQ(ReadText(inst_ / "qv3"), "old version");
}

// Every file is verified before its mode is applied, and a folder's mode
// comes after its contents: an entry with mode 0 passes its own check, a
// read-only folder entry does not fail the files that follow it.
TEST_F(PackageCopy, ModesComeAfterVerificationAndAfterTheFoldersContents) {
  ASSERT_TRUE(Open({{"locked/", "", 040555},
                    {"locked/inner/", "", 040500},
                    {"locked/inner/c.txt", "c", 0100444},
                    {"locked/a.txt", "a", 0100644},
                    {"closed/", "", 040000},
                    {"closed/b.txt", "b", 0100600},
                    {"zero.txt", "nobody reads me", 0100000}}));
  std::string answer = AsOrdinaryUser(inst_, [&] {
    std::string lines;
    for (const TCopyResult& r : CopyAll()) lines += (r.failed ? "FAILED " : "") + r.line;
    return lines;
  });
  EXPECT_EQ(answer.find("FAILED"), std::string::npos) << answer;
  EXPECT_EQ(answer.find("error"), std::string::npos) << answer;
  auto mode = [&](const char* name) {
    struct stat st;
    return stat((inst_ / name).c_str(), &st) == 0 ? st.st_mode & 07777 : 01000000u;
  };
  EXPECT_EQ(mode("locked"), 0555u);
  EXPECT_EQ(mode("locked/inner"), 0500u);
  EXPECT_EQ(mode("locked/inner/c.txt"), 0444u);
  EXPECT_EQ(mode("closed"), 0u);
  EXPECT_EQ(mode("closed/b.txt"), 0600u);
  EXPECT_EQ(mode("zero.txt"), 0u);
  EXPECT_EQ(ReadText(inst_ / "locked/a.txt"), "a");
  EXPECT_EQ(ReadText(inst_ / "closed/b.txt"), "b");
  // The test's own folder can be removed again by any user.
  for (const char* name : {"locked", "locked/inner", "closed"}) fs::permissions(inst_ / name, fs::perms(0700));
}

// Two entries of one name: the package is not read, and the name is told.
TEST_F(PackageCopy, AnEntryNamedTwiceIsNamed) {
  ASSERT_TRUE(Open({{"plugins/a.LMP", "a", 0100644}, {"plugins/b.LMP", "b", 0100644}}));
  ASSERT_EQ(Patch(bytes_, "plugins/b.LMP", "plugins/a.LMP"), 2);
  EXPECT_FALSE(OpenBytes());
  EXPECT_EQ(zippy_.Error(), "the package cannot be read: it holds two entries named plugins/a.LMP");
}

// A failed install leaves the folder as it was: a file of the package that
// stands where a later entry needs a folder, or a name held twice, leaves
// neither the package's files nor hidden ones behind.
TEST_F(PackageCopy, AFileOfThePackageInTheWayLeavesTheFolderAsItWas) {
  struct Case {
    std::vector<TTestEntry> entries;
    bool oldInstall;
    std::string failedLine;
  } cases[] = {
      {{{"x", "file", 0100644}, {"x/y", "in it", 0100644}}, false,
       ".\\x\\y (write error: .\\x is a file of the package, not a folder)\r\n"},
      {{{"zz", "z", 0100644}, {"qv3", "new", 0100755}, {"x", "file", 0100644}, {"x/y", "in it", 0100644}}, true,
       ".\\x\\y (write error: .\\x is a file of the package, not a folder)\r\n"},
      {{{"zz", "z", 0100644}, {"qv3", "new", 0100755}, {"x", "file", 0100644}, {"x/", "", 040755}}, true,
       ".\\x\\ (write error: .\\x is a file of the package, not a folder)\r\n"},
      {{{"zz", "z", 0100644}, {"qv3", "new", 0100755}, {"./zz", "again", 0100644}}, true,
       ".\\.\\zz (write error: the package holds this file twice)\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failedLine);
    fs::remove_all(inst_);
    fs::create_directory(inst_);
    if (c.oldInstall) WriteText(inst_ / "qv3", "old");
    const std::vector<std::string> before = Listing(inst_);
    ASSERT_TRUE(Open(c.entries));
    auto lines = CopyAll();
    EXPECT_EQ(errors_, 1);
    EXPECT_TRUE(lines.back().failed);
    EXPECT_TRUE(lines.back().line.ends_with(c.failedLine)) << lines.back().line;
    EXPECT_EQ(lines.back().warnings, "Nothing was replaced: the files in the folder are as they were.\r\n");
    EXPECT_EQ(Listing(inst_), before);
  }
}

// A swap refused part-way (here a folder appears at a new file's name):
// the files already in place go back, the failure has its own red line and
// the last entry's line, which was fine, stays black.
TEST_F(PackageCopy, ASwapRefusedPartWayPutsTheOldFilesBack) {
  WriteText(inst_ / "qv3", "old");
  ASSERT_TRUE(Open({{"qv3", "new", 0100755}, {"plugins/a.LMP", "a", 0100644}, {"zz", "z", 0100644}}));
  TPackageCopier copier(zippy_, inst_.string());
  copier.SetPlacingHook([&](size_t placed) {
    if (placed == 2) fs::create_directory(inst_ / "zz");
  });
  std::vector<TCopyResult> lines;
  while (!copier.Finished()) lines.push_back(copier.CopyNext());
  EXPECT_EQ(copier.Errors(), 1);
  EXPECT_FALSE(lines.back().failed) << lines.back().line;
  EXPECT_TRUE(lines.back().line.ends_with(" .\\zz\r\n")) << lines.back().line;
  EXPECT_TRUE(lines.back().failures.ends_with(" .\\zz (write error: File exists)\r\n")) << lines.back().failures;
  EXPECT_EQ(lines.back().warnings, "Nothing was replaced: the files in the folder are as they were.\r\n");
  EXPECT_EQ(ReadText(inst_ / "qv3"), "old");
  EXPECT_EQ(Listing(inst_), (std::vector<std::string>{"qv3", "zz/"}));
}

// Two installs into one folder: the second is refused while the first
// runs, and the first one's copies are not touched; once the first is
// done, the next may install.
TEST_F(PackageCopy, OneInstallAtATimePerFolder) {
  ASSERT_TRUE(Open({{"a.txt", "a", 0100644}, {"plugins/b.LMP", "b", 0100644}}));
  TPackageCopier first(zippy_, inst_.string());
  EXPECT_FALSE(first.CopyNext().failed);
  const std::vector<std::string> staged = Listing(inst_);
  auto second = CopyAll();
  ASSERT_EQ(second.size(), 1u);
  EXPECT_TRUE(second[0].failed);
  EXPECT_EQ(second[0].line, "Another install into " + inst_.string() + "/ is running. Nothing was installed.\r\n");
  EXPECT_EQ(Listing(inst_), staged);
  while (!first.Finished()) EXPECT_FALSE(first.CopyNext().failed);
  EXPECT_EQ(first.Errors(), 0);
  EXPECT_EQ(Listing(inst_), (std::vector<std::string>{"a.txt", "plugins/", "plugins/b.LMP"}));
  CopyAll();
  EXPECT_EQ(errors_, 0);
}

// The install folder's files, each with its contents, hidden ones included.
std::map<std::string, std::string> Contents(const fs::path& folder) {
  std::map<std::string, std::string> contents;
  for (const std::string& name : Listing(folder))
    contents[name] = name.back() == '/' ? "" : ReadText(folder / name);
  return contents;
}

// A copier killed (SIGKILL, in a child process) at every point of its swaps,
// and once while it copies: the next run, of another package, first finishes
// or undoes what the killed one left and says so. The folder then holds the
// old install or the new one whole, and nothing hidden.
TEST_F(PackageCopy, AKilledInstallIsFinishedOrUndoneByTheNextRun) {
  const std::map<std::string, std::string> old = {
      {"plugins/", ""}, {"plugins/evaluate.LMP", "old evaluate"}, {"plugins/symscan.LMP", "old symscan"},
      {"qv3", "old runner"}, {"scriptdesk", "old desk"}};
  const std::vector<TTestEntry> update = {{"plugins/", "", 040755},
                                          {"plugins/evaluate.LMP", "new evaluate", 0100755},
                                          {"plugins/symscan.LMP", "new symscan", 0100755},
                                          {"plugins/tesseract/", "", 040755},
                                          {"plugins/tesseract/tess301.so", "new ocr", 0100755},
                                          {"qv3", "new runner", 0100755},
                                          {"scriptdesk", "new desk", 0100755},
                                          {"z.txt", "new file", 0100644}};
  std::map<std::string, std::string> whole = {{"plugins/tesseract/", ""}, {"plugins/tesseract/tess301.so", "new ocr"},
                                              {"z.txt", "new file"}};
  for (const TTestEntry& e : update)
    if (e.name.back() != '/') whole[e.name] = e.data;
  whole["plugins/"] = "";
  constexpr int kFiles = 6;
  // -1: killed while copying, before any swap; 0..6: after that many swaps.
  for (int killAt = -1; killAt <= kFiles; ++killAt) {
    SCOPED_TRACE(killAt);
    fs::remove_all(inst_);
    fs::create_directory(inst_);
    for (const auto& [name, data] : old)
      if (name.back() == '/') fs::create_directory(inst_ / name);
      else WriteText(inst_ / name, data);
    ASSERT_TRUE(Open(update));
    const pid_t child = fork();
    if (child == 0) {
      TPackageCopier copier(zippy_, inst_.string());
      copier.SetPlacingHook([&](size_t placed) {
        if (static_cast<int>(placed) == killAt) raise(SIGKILL);
      });
      for (size_t i = 0; !copier.Finished(); ++i) {
        if (killAt < 0 && i == 5) raise(SIGKILL);
        copier.CopyNext();
      }
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    ASSERT_TRUE(fs::exists(inst_ / ".packinstall-journal"));

    ASSERT_TRUE(Open({{"other.txt", "another package", 0100644}}));
    auto lines = CopyAll();
    EXPECT_EQ(errors_, 0) << Lines(lines);
    const std::string stopped = "An install into " + inst_.string() + "/ was stopped ";
    std::map<std::string, std::string> expected = killAt == kFiles ? whole : old;
    expected["other.txt"] = "another package";
    if (killAt < 0)
      EXPECT_EQ(lines[0].notice, stopped + "before it replaced any file: the files it had copied were removed.\r\n");
    else if (killAt < kFiles)
      EXPECT_EQ(lines[0].notice, stopped + "while it put its files in place, with " + std::to_string(killAt) +
                                     " of its 6 files in place: it was undone, the old files are back.\r\n");
    else
      EXPECT_EQ(lines[0].notice, stopped + "after it had put its files in place: it was finished.\r\n");
    EXPECT_EQ(Contents(inst_), expected);
  }
}

// A record that cannot be settled (the copies it would need are gone, or it
// is no record) is kept, and nothing is installed until it is dealt with.
TEST_F(PackageCopy, ARecordThatCannotBeSettledStopsTheInstall) {
  // Not a record, or one that names files outside the folder or not of the
  // installer's own: nothing it names is touched.
  WriteText(tmp_.Path() / ".packinstall-AbC123", "outside");
  WriteText(inst_ / "keep.txt", "keep");
  std::vector<TCopyResult> lines;
  for (const std::string record :
       {"something else\n", "packinstall journal 1\ntemp\t..\t.packinstall-AbC123\n",
        "packinstall journal 1\ntemp\t\tkeep.txt\n", "packinstall journal 1\nmade\t/tmp\n"}) {
    SCOPED_TRACE(record);
    WriteText(inst_ / ".packinstall-journal", record);
    ASSERT_TRUE(Open({{"other.txt", "another package", 0100644}}));
    lines = CopyAll();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].failed);
    EXPECT_EQ(lines[0].line, "The record of an interrupted install, " + inst_.string() +
                                 "/.packinstall-journal, cannot be read: it is no record. Nothing was installed.\r\n");
    EXPECT_EQ(Listing(inst_), (std::vector<std::string>{".packinstall-journal", "keep.txt"}));
    EXPECT_EQ(ReadText(tmp_.Path() / ".packinstall-AbC123"), "outside");
  }
  fs::remove(inst_ / "keep.txt");

  // Killed after one of two swaps; then the old copy of the one and the new
  // copy of the other are lost.
  fs::remove(inst_ / ".packinstall-journal");
  WriteText(inst_ / "a.txt", "old a");
  WriteText(inst_ / "b.txt", "old b");
  ASSERT_TRUE(Open({{"a.txt", "new a", 0100644}, {"b.txt", "new b", 0100644}}));
  const pid_t child = fork();
  if (child == 0) {
    TPackageCopier copier(zippy_, inst_.string());
    copier.SetPlacingHook([](size_t placed) {
      if (placed == 1) raise(SIGKILL);
    });
    while (!copier.Finished()) copier.CopyNext();
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  for (const std::string& name : Listing(inst_))
    if (IsInstallerTemporaryName(name) && (ReadText(inst_ / name) == "old a" || ReadText(inst_ / name) == "new b"))
      fs::remove(inst_ / name);
  const std::vector<std::string> left = Listing(inst_);
  ASSERT_TRUE(Open({{"other.txt", "another package", 0100644}}));
  lines = CopyAll();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].failed);
  EXPECT_NE(lines[0].line.find("cannot be settled"), std::string::npos) << lines[0].line;
  EXPECT_EQ(Listing(inst_), left);
}

TEST_F(PackageCopy, ARecordCutInItsPlanOrMadeThroughALinkIsSettledInsideTheFolder) {
  // The plan cut before its "begin" (a full disk, a crash): the copies it
  // names never took part in a swap and go. A folder it made, reached
  // through a link that now stands on the way, is not the one it made.
  WriteText(inst_ / ".packinstall-AbC123", "a copy");
  fs::create_directories(tmp_.Path() / "outside" / "sub");
  fs::create_directory_symlink(tmp_.Path() / "outside", inst_ / "lnk");
  WriteText(inst_ / ".packinstall-journal",
            "packinstall journal 1\ntemp\t\t.packinstall-AbC123\nmade\tlnk/sub\n"
            "file\t\ta.txt\t.packinstall-AbC123\t.packinstall-XyZ789\t12\t0\n");
  ASSERT_TRUE(Open({{"other.txt", "another package", 0100644}}));
  const std::vector<TCopyResult> lines = CopyAll();
  ASSERT_FALSE(lines.empty());
  EXPECT_FALSE(lines[0].failed) << lines[0].line;
  EXPECT_EQ(Listing(inst_), (std::vector<std::string>{"lnk", "other.txt"}));
  EXPECT_TRUE(fs::is_directory(tmp_.Path() / "outside" / "sub"));

  // Empty or its first line cut: made and killed before anything was in it.
  for (const std::string record : {"", "packinstall jour"}) {
    SCOPED_TRACE(record);
    WriteText(inst_ / ".packinstall-journal", record);
    ASSERT_TRUE(Open({{"other.txt", "another package", 0100644}}));
    const std::vector<TCopyResult> again = CopyAll();
    ASSERT_FALSE(again.empty());
    EXPECT_FALSE(again[0].failed) << again[0].line;
    EXPECT_EQ(Listing(inst_), (std::vector<std::string>{"lnk", "other.txt"}));
  }
}

}  // namespace
