/*
 * Tests the error-text formatter and the file-existence check. FormatErrorText and FileErrorText
 * first ask a message library placed beside the program; when it is not there, is not ready, or
 * answers with an empty text, built-in rules build the message from the number and subject. With a
 * subject, 1800..1899 give "calling", 1900..1911 give "from", 100..199 give "I/O error", and some
 * numbers have system texts. Without a subject, the non-system rows give "Runtime Error".
 * Formatting must leave the shared FileErrorCode alone, while FileExistsShort sets it.
 */
#include "common/files/errortext.h"

#include <gtest/gtest.h>

#include <string>

#include "common/files/filehandles.h"
#include "platform/codepage.h"
#include "platform/dynlib.h"
#include "tempfolder.h"

namespace {

// One row: a number and subject, and the text both entry points must return. For example, 1805
// minus 1800 gives "Error 5 calling OpenX", and 1911 minus 1900 gives "Error 11 from OpenX".
struct ErrorTextCase {
  int32_t number;
  std::string subject;
  std::string expected;
};

// Numbers of the test message library (7000..7099) are avoided here: these
// rows are the built-in texts.
const ErrorTextCase kErrorTextCases[] = {
    {1805, "OpenX", "Error 5 calling OpenX"},
    {1800, "OpenX", "Error 0 calling OpenX"},
    {1899, "OpenX", "Error 99 calling OpenX"},
    {1900, "OpenX", "Error 0 from OpenX"},
    {1911, "OpenX", "Error 11 from OpenX"},
    {1912, "OpenX", "Error 1912 concerning OpenX"},
    {1805, "", "Runtime Error 1805"},
    {2, "C:\\x.qv3", "The system cannot find the file specified. C:\\x.qv3"},
    {2, "", "The system cannot find the file specified."},
    {3, "/a/b", "The system cannot find the path specified. /a/b"},
    {5, "f", "Access is denied. f"},
    {80, "f", "The file exists. f"},
    {183, "f", "Cannot create a file when that file already exists. f"},
    {100, "NAME", "I/O error 100 on NAME"},
    {101, "NAME", "I/O error 101 on NAME"},
    {150, "", "I/O error 150 on "},
    {199, "X", "I/O error 199 on X"},
    {250, "X", "Error 250 concerning X"},
    {-7, "X", "Error -7 concerning X"},
    {250, "", "Runtime Error 250"},
    {-7, "", "Runtime Error -7"},
};

TEST(FormatErrorText, BuiltInTextsAndFileErrorCodeKept) {
  for (const auto& c : kErrorTextCases) {
    // An unusual value is planted before each call, so the check after it proves neither formatter
    // writes FileErrorCode.
    FileErrorCode = 4711;
    EXPECT_EQ(FormatErrorText(c.number, c.subject, 0), c.expected) << c.number;
    // FileErrorText hands the library flag 1, as the library test below shows. The built-in texts
    // ignore the flag, so the same expected text holds.
    EXPECT_EQ(FileErrorText(c.number, c.subject), c.expected) << c.number;
    EXPECT_EQ(FileErrorCode, 4711) << c.number;
  }
}

TEST(FormatErrorText, ResultIsAShortString) {
  const std::string subject(300, 's');
  // The 21-character prefix plus the 300-character subject makes 321 characters, which must be cut
  // to 255.
  EXPECT_EQ(FormatErrorText(250, subject, 0), CutShort("Error 250 concerning " + subject));
  EXPECT_EQ(FormatErrorText(250, subject, 0).size(), 255u);
}

TEST(FormatErrorText, MessageLibraryBesideTheProgramIsAskedFirst) {
  const std::string library = ExeFolder() + kMessageLibraryName;
  // Without the library beside the test program, the library-first assertions would have nothing
  // to ask.
  ASSERT_TRUE(FileExistsShort(library)) << library;
  FileErrorCode = 33;
  // The library's answer echoes the number, subject, flag and its own path, which proves it
  // answered rather than the built-in rules.
  EXPECT_EQ(FormatErrorText(7002, "sub", 9), "library 7002 [sub] flag 9 in " + library);
  EXPECT_EQ(FileErrorText(7003, "f"), "library 7003 [f] flag 1 in " + library);
  EXPECT_EQ(FileErrorCode, 33);
  // A number the library has no text for (empty answer) gets the built-in one.
  EXPECT_EQ(FormatErrorText(2, "x", 1), "The system cannot find the file specified. x");
}

TEST(FormatErrorText, UnreadyMessageLibraryIsPassedBy) {
  // Holding the library loaded keeps the switched state for the formatter's
  // own load of the same file.
  TModule library(ExeFolder() + kMessageLibraryName);
  ASSERT_TRUE(library);
  // This export switches the library's ready state. While it is 0 the formatter passes the library
  // by, and 7002 falls back to the built-in "concerning" text.
  auto setReady = reinterpret_cast<void (*)(int)>(library.Symbol("CvErrTestSetReady"));
  ASSERT_NE(setReady, nullptr);
  setReady(0);
  EXPECT_EQ(FormatErrorText(7002, "sub", 9), "Error 7002 concerning sub");
  setReady(1);
  // Only the first 12 characters are compared, because the rest carries the library path.
  EXPECT_EQ(FormatErrorText(7002, "sub", 9).substr(0, 12), "library 7002");
}

TEST(ExeFolder, IsThisProgramsFolderWithItsSeparator) {
  // The folder is compared with the build's QV3_BIN_DIR plus a trailing slash.
  EXPECT_EQ(ExeFolder(), std::string(QV3_BIN_DIR) + "/");
}

using FileExists = TempFolder;

// FileExistsShort sets FileErrorCode to 0 when the name is found, 2 when the file is missing in an
// existing folder, and 3 when the folder is missing. A folder counts as existing.
TEST_F(FileExists, FilesAndFoldersWithTheirCodes) {
  Put("a.txt", "x");
  FileErrorCode = 77;
  EXPECT_FALSE(FileExistsShort("   "));
  EXPECT_EQ(FileErrorCode, 77);  // a blank name is refused before any search
  EXPECT_TRUE(FileExistsShort(Path("a.txt")));
  EXPECT_EQ(FileErrorCode, 0);
  EXPECT_TRUE(FileExistsShort(dir_));
  EXPECT_FALSE(FileExistsShort(Path("b.txt")));
  EXPECT_EQ(FileErrorCode, 2);
  EXPECT_FALSE(FileExistsShort(Path("none/b.txt")));
  EXPECT_EQ(FileErrorCode, 3);
}

}  // namespace
