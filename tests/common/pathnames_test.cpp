/*
 * Checks the path helpers against tables. When joining a folder and a name, a name that starts
 * with a separator or a drive replaces the folder. The tables also cover the position of an
 * extension's dot and the extension upper-cased, replacing or adding an extension, and trimming
 * blanks with ASCII upper-casing. JoinPath is cut at 255 characters, while JoinPathZ is not.
 */
#include "common/files/pathnames.h"

#include <gtest/gtest.h>

#include <string>

#include "common/files/filehandles.h"
#include "common/text/lexical.h"

namespace {

struct JoinCase {
  std::string folder, name, joinPath, joinPathZ;
};

// The two joins differ only where a trailing separator is left over.
const JoinCase kJoinCases[] = {
    {"C:\\a", "b.txt", "C:\\a\\b.txt", "C:\\a\\b.txt"},
    {"C:\\data\\", "x.txt", "C:\\data\\x.txt", "C:\\data\\x.txt"},
    {"C:\\data", "\\x.txt", "\\x.txt", "\\x.txt"},
    {"C:\\data", "/x.txt", "/x.txt", "/x.txt"},
    {"C:\\a", "D:b.txt", "D:b.txt", "D:b.txt"},
    {"C:\\data", "", "C:\\data\\", "C:\\data"},
    {"", "x.txt", "x.txt", "x.txt"},
    {"", "", "", ""},
    {"/home/u", "memo.txt", "/home/u/memo.txt", "/home/u/memo.txt"},
    {"/home/u/", "memo.txt", "/home/u/memo.txt", "/home/u/memo.txt"},
    {"/", "", "/", "/"},
    {"/tmp", "sub/", "/tmp/sub/", "/tmp/sub"},
};

TEST(PathNames, JoinPathAndJoinPathZ) {
  for (const auto& c : kJoinCases) {
    EXPECT_EQ(JoinPath(c.folder, c.name), c.joinPath) << c.folder << " + " << c.name;
    // An empty name leaves the folder's separator in JoinPath ("C:\\data\\") but not in JoinPathZ,
    // while a lone root "/" keeps it in both.
    EXPECT_EQ(JoinPathZ(c.folder, c.name), c.joinPathZ) << c.folder << " + " << c.name;
  }
}

TEST(PathNames, JoinPathIsAShortStringButJoinPathZIsNot) {
  const std::string folder(200, 'f'), name(100, 'n');
  // 200 characters, 1 separator and 100 characters make 301, and JoinPath cuts the result to 255.
  EXPECT_EQ(JoinPath(folder, name).size(), 255u);
  EXPECT_EQ(JoinPathZ(folder, name).size(), 301u);
}

struct ExtensionCase {
  std::string name;
  // One-based position of the extension's dot, 0 when there is none; a dot before the last
  // separator does not count, and "a.b.c" uses the last dot, at 4.
  size_t dotPos;
  std::string ext;
};

const ExtensionCase kExtensionCases[] = {
    {"memo.txt", 5, "TXT"}, {"archive", 0, ""}, {"dir.d/file", 0, ""},
    {"dir.d\\file", 0, ""}, {"a.b.c", 4, "C"},  {".profile", 1, "PROFILE"},
    {"name.", 5, ""},       {"", 0, ""},        {"x/y.Qv3", 4, "QV3"},
};

TEST(PathNames, ExtensionDotPosAndFileExtension) {
  for (const auto& c : kExtensionCases) {
    EXPECT_EQ(ExtensionDotPos(c.name), c.dotPos) << c.name;
    EXPECT_EQ(FileExtension(c.name), c.ext) << c.name;
  }
}

struct ForceCase {
  std::string name, ext, expected;
};

// The result is upper-cased and trimmed of blanks, and only the last extension is replaced. A
// leading dot on the new extension is dropped, and the extension is cut to 30 characters. An empty
// extension leaves a bare dot.
const ForceCase kForceCases[] = {
    {"memo.txt", "bak", "MEMO.BAK"},
    {"archive", ".TMP", "ARCHIVE.TMP"},
    {"dir/file", "bak", "DIR/FILE.BAK"},
    {"dir.x\\file", "bak", "DIR.X\\FILE.BAK"},
    {"  spaced.old  ", "new", "SPACED.NEW"},
    {"a.b.c", "d", "A.B.D"},
    {"x", std::string(40, 'e'), "X." + std::string(30, 'E')},
    {"x", "." + std::string(40, 'e'), "X." + std::string(30, 'E')},
    {"x", "", "X."},
};

TEST(PathNames, ForceExtension) {
  for (const auto& c : kForceCases)
    EXPECT_EQ(ForceExtension(c.name, c.ext), c.expected) << c.name << " / " << c.ext;
}

TEST(PathNames, TrimOnlyBlanks) {
  // Only spaces are trimmed: the tab stays once the space after it is gone.
  EXPECT_EQ(TrimUpper("  mixed Case\t "), "MIXED CASE\t");
  EXPECT_EQ(TrimUpper("\xC3\xA9t\xC3\xA9"), "\xC3\xA9T\xC3\xA9");  // ASCII only
  EXPECT_EQ(TrimBlanks("   "), "");
  EXPECT_EQ(TrimBlanks("  a b  "), "a b");
}

}  // namespace
