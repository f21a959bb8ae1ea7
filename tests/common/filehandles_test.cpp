/*
 * Tests the low-level handle layer. OpenHandle opens a name in a folder under one of the kMode*
 * modes; ReadHandle and WriteHandle move a 16-bit count and report how many bytes moved; seeking,
 * size, delete and rename also work on handles or names. Every call leaves a numeric code in the
 * shared FileErrorCode, including 0 on success. The tests preset that code to a stray value to
 * prove each call writes it. Calls that fail leave their output arguments untouched.
 */
#include "common/files/filehandles.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "tempfolder.h"

namespace {

using FileHandles = TempFolder;

// One row: the open mode, whether the file exists beforehand, the expected result and
// FileErrorCode, and the contents after "NEW" is written.
struct OpenCase {
  uint8_t mode;
  bool exists;  // the file is there before the open
  bool ok;
  int32_t code;
  std::string after;  // contents after writing "NEW" through the handle (if writable)
};

// Each open writes "NEW" where the handle stands, then the contents are checked.
const OpenCase kOpenCases[] = {
    {kModeRead, true, true, 0, "old data"},
    {kModeRead, false, false, 2, ""},
    {kModeWrite, true, true, 0, "NEW"},
    {kModeWrite, false, true, 0, "NEW"},
    {kModeUpdate, true, true, 0, "NEW data"},
    {kModeUpdate, false, false, 2, ""},
    {kModeCreate, true, true, 0, "NEW"},
    {kModeCreate, false, true, 0, "NEW"},
    {kModeWriteNew, true, false, 80, "old data"},
    {kModeWriteNew, false, true, 0, "NEW"},
    {kModeCreateNew, true, false, 80, "old data"},
    {kModeCreateNew, false, true, 0, "NEW"},
    {kModeAppend, true, true, 0, "old dataNEW"},
    {kModeAppend, false, true, 0, "NEW"},
};

TEST_F(FileHandles, OpenModesAndTheirCodes) {
  for (const auto& c : kOpenCases) {
    // The name is built from the mode number plus "e" or "n", so each row gets its own file and
    // earlier rows cannot disturb later ones.
    const std::string name = "m" + std::to_string(c.mode) + (c.exists ? "e" : "n");
    if (c.exists) Put(name, "old data");
    FileHandle h = kNoHandle;
    FileErrorCode = 99;
    EXPECT_EQ(OpenHandle(h, dir_, name, c.mode), c.ok) << name;
    EXPECT_EQ(FileErrorCode, c.code) << name;
    if (c.ok) {
      EXPECT_NE(h, kNoHandle);
      uint16_t put = 0;
      // A read-mode handle is not written to, so its row expects the old contents.
      if (c.mode != kModeRead) {
        EXPECT_TRUE(WriteHandle(h, "NEW", 3, put)) << name;
      }
      EXPECT_TRUE(CloseFileHandle(h));
    }
    // The contents show where a mode places the handle. Update overwrites from the start ("NEW
    // data"), Append writes at the end, and Write and Create truncate. The refused new-file modes
    // leave "old data" intact.
    EXPECT_EQ(Get(name), c.after) << name;
  }
}

TEST_F(FileHandles, ModesOutsideTheTableChangeNothing) {
  // kModeClosed and the values 8 and 255 lie outside the mode table. Such an open fails without
  // touching the handle, the code, or the folder.
  for (const uint8_t mode : {kModeClosed, uint8_t{8}, uint8_t{255}}) {
    FileHandle h = 1234;
    FileErrorCode = 42;
    EXPECT_FALSE(OpenHandle(h, dir_, "x", mode));
    EXPECT_EQ(h, 1234);
    EXPECT_EQ(FileErrorCode, 42);
  }
  EXPECT_FALSE(Exists("x"));
}

TEST_F(FileHandles, WriteOpenOfAMissingTargetReportsOne) {
  // A link into a folder that is not there: the system says "file not
  // found", which a write open reports as 1.
  std::filesystem::create_symlink(Path("nofolder/target"), Path("link"));
  FileHandle h = kNoHandle;
  EXPECT_FALSE(OpenHandle(h, dir_, "link", kModeWrite));
  EXPECT_EQ(FileErrorCode, 1);
  // The same dangling link opened for reading reports 2, not 1.
  EXPECT_FALSE(OpenHandle(h, dir_, "link", kModeRead));
  EXPECT_EQ(FileErrorCode, 2);
  // A missing folder gives 3, whatever the mode.
  EXPECT_FALSE(OpenHandle(h, Path("nofolder"), "x", kModeWrite));
  EXPECT_EQ(FileErrorCode, 3);
}

TEST_F(FileHandles, ReadAtTheEndSucceedsWithNothing) {
  Put("f", "abc");
  FileHandle h = kNoHandle;
  ASSERT_TRUE(OpenHandle(h, dir_, "f", kModeRead));
  char buf[10];
  uint16_t got = 0;
  // Ten bytes are asked for but only the 3 in the file arrive. The next read at the end still
  // succeeds, with 0 bytes and code 0.
  EXPECT_TRUE(ReadHandle(h, buf, 10, got));
  EXPECT_EQ(got, 3);
  FileErrorCode = 99;
  EXPECT_TRUE(ReadHandle(h, buf, 10, got));
  EXPECT_EQ(got, 0);
  EXPECT_EQ(FileErrorCode, 0);
  // Writing through a read handle is refused as on Windows.
  uint16_t put = 77;
  EXPECT_FALSE(WriteHandle(h, "x", 1, put));
  EXPECT_EQ(FileErrorCode, 5);
  // The failed write leaves the count untouched.
  EXPECT_EQ(put, 77);
  CloseFileHandle(h);
}

TEST_F(FileHandles, WriteOfNothingSucceeds) {
  FileHandle h = kNoHandle;
  ASSERT_TRUE(OpenHandle(h, dir_, "f", kModeWrite));
  uint16_t put = 9;
  FileErrorCode = 99;
  // A zero-byte write succeeds and sets the count to 0 rather than leaving the old 9.
  EXPECT_TRUE(WriteHandle(h, "", 0, put));
  EXPECT_EQ(put, 0);
  EXPECT_EQ(FileErrorCode, 0);
  CloseFileHandle(h);
}

// Runs in a child process: the file size limit lets only part of the block
// out; the write itself does not fail, so the layer's own code tells the
// shortfall.
[[noreturn]] void WriteBeyondSizeLimit(const std::string& dir) {
  // SIGXFSZ is ignored so that passing the limit yields a short write instead of killing the
  // child.
  signal(SIGXFSZ, SIG_IGN);
  const rlimit limit{1000, 1000};
  setrlimit(RLIMIT_FSIZE, &limit);
  FileHandle h = kNoHandle;
  if (!OpenHandle(h, dir, "big", kModeWrite)) _exit(10);
  static char block[4000];
  uint16_t put = 0;
  const bool ok = WriteHandle(h, block, sizeof block, put);
  // The child exits 0 only for a failed write with kErrorShortWrite and exactly the 1000 of 4000
  // bytes that fit. Exit 10 marks a failed open and 11 a wrong outcome.
  _exit(!ok && FileErrorCode == kErrorShortWrite && put == 1000 ? 0 : 11);
}

TEST_F(FileHandles, WriteThatStopsShortIs101) {
  // EXPECT_EXIT runs this in a child process, so the size limit and the ignored signal never reach
  // the test process.
  EXPECT_EXIT(WriteBeyondSizeLimit(dir_), ::testing::ExitedWithCode(0), "");
}

TEST(FileHandlesDevice, WriteThatSendsNothingIsTheSystemError) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
  FileHandle h = kNoHandle;
  // /dev/full accepts the open but refuses every write. Because nothing is sent, the system's own
  // error is reported, not the short-write code.
  ASSERT_TRUE(OpenHandle(h, "/dev", "full", kModeUpdate));
  uint16_t put = 77;
  EXPECT_FALSE(WriteHandle(h, "abc", 3, put));
  EXPECT_EQ(FileErrorCode, 112);  // no room on the device
  EXPECT_EQ(put, 77);
  CloseFileHandle(h);
}

TEST_F(FileHandles, SizeAndSeeking) {
  Put("f", "0123456789");
  FileHandle h = kNoHandle;
  ASSERT_TRUE(OpenHandle(h, dir_, "f", kModeUpdate));
  EXPECT_EQ(FileHandleSize(h), 10);
  EXPECT_TRUE(SeekHandle(h, 4));
  char c = 0;
  uint16_t got = 0;
  ASSERT_TRUE(ReadHandle(h, &c, 1, got));
  EXPECT_EQ(c, '4');
  // After seeking to the end, a read succeeds with 0 bytes.
  EXPECT_TRUE(SeekHandleEnd(h));
  EXPECT_TRUE(ReadHandle(h, &c, 1, got));
  EXPECT_EQ(got, 0);
  // A negative target fails and sets 131.
  EXPECT_FALSE(SeekHandle(h, -1));
  EXPECT_EQ(FileErrorCode, 131);
  CloseFileHandle(h);
  // A closed or absent handle gives size -1 and code 6.
  EXPECT_EQ(FileHandleSize(kNoHandle), -1);
  EXPECT_EQ(FileErrorCode, 6);
}

TEST_F(FileHandles, DeleteAndRename) {
  Put("a.txt", "A");
  Put("b.txt", "B");
  // Renaming onto an existing name is refused with 183 and leaves the target as it was.
  EXPECT_FALSE(RenameFileIn(dir_, "a.txt", dir_, "b.txt"));
  EXPECT_EQ(FileErrorCode, 183);
  EXPECT_EQ(Get("b.txt"), "B");
  // A target folder ending in a backslash is still joined correctly to the new name.
  EXPECT_TRUE(RenameFileIn(dir_, "a.txt", dir_ + "\\", "c.txt"));
  EXPECT_EQ(Get("c.txt"), "A");
  EXPECT_FALSE(Exists("a.txt"));
  // Once a.txt has been renamed away, renaming it again fails with 2.
  EXPECT_FALSE(RenameFileIn(dir_, "a.txt", dir_, "d.txt"));
  EXPECT_EQ(FileErrorCode, 2);
  EXPECT_TRUE(DeleteFileIn(dir_, "c.txt"));
  EXPECT_EQ(FileErrorCode, 0);
  EXPECT_FALSE(DeleteFileIn(dir_, "c.txt"));
  EXPECT_EQ(FileErrorCode, 2);
  // A missing folder gives 3 for deletion too.
  EXPECT_FALSE(DeleteFileIn(dir_ + "/none", "c.txt"));
  EXPECT_EQ(FileErrorCode, 3);
}

}  // namespace
