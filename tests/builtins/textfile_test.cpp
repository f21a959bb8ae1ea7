// Script text files beneath the built-ins: line ends across the read buffer,
// CSV records, the file table, temporary names and moves that never replace.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "engine/builtins/filesupport.h"
#include "engine/builtins/textfile.h"
#include "platform/filefind.h"
#include "tests/builtins/qv3process.h"

namespace fs = std::filesystem;

namespace {

std::vector<std::string> Lines(const std::string& path) {
  TTextFile f;
  EXPECT_TRUE(f.OpenRead(path));
  std::vector<std::string> lines;
  std::string line;
  while (!f.AtEof()) {
    EXPECT_TRUE(f.ReadLine(line));
    lines.push_back(line);
  }
  return lines;
}

TEST(TextFile, LineEndsAreFoundAcrossTheReadBuffer) {
  TScratchFolder dir;
  // A CR as the last byte of one buffer and its LF the first of the next;
  // a line longer than the buffer.
  const size_t buffer = 1 << 16;
  std::string first(buffer - 1, 'a');
  std::string longLine(buffer * 2 + 5, 'b');
  std::string bytes = first + "\r\n" + longLine + "\rc\nd";
  auto lines = Lines(dir.Write("t.txt", bytes));
  ASSERT_EQ(4u, lines.size());
  EXPECT_EQ(first, lines[0]);
  EXPECT_EQ(longLine, lines[1]);
  EXPECT_EQ("c", lines[2]);
  EXPECT_EQ("d", lines[3]);
}

TEST(TextFile, ByteOneAEndsTheFile) {
  TScratchFolder dir;
  auto lines = Lines(dir.Write("t.txt", "a\r\nb\x1A" "c\r\nd\r\n"));
  EXPECT_EQ((std::vector<std::string>{"a", "b"}), lines);
  lines = Lines(dir.Write("u.txt", "\x1A"));
  EXPECT_TRUE(lines.empty());
}

TEST(TextFile, WritesCrLfAndFlushesOnClose) {
  TScratchFolder dir;
  TTextFile f;
  ASSERT_TRUE(f.Create(dir.path() + "/w.txt"));
  EXPECT_TRUE(f.WriteLine("one"));
  EXPECT_TRUE(f.WriteLine(""));
  EXPECT_EQ("", dir.Read("w.txt"));  // still buffered
  EXPECT_TRUE(f.Close());
  EXPECT_EQ("one\r\n\r\n", dir.Read("w.txt"));
  EXPECT_TRUE(f.AtEof());  // closed
}

TEST(TextFile, ReadErrorIsReportedNotTakenForTheEnd) {
  TTextFile f;
  ASSERT_TRUE(f.OpenRead("/proc/self/mem"));  // opens, but offset 0 cannot be read
  std::string line;
  EXPECT_FALSE(f.ReadLine(line));
  EXPECT_NE(0u, f.errorCode());
  TCsvRecord record;
  TTextFile g;
  ASSERT_TRUE(g.OpenRead("/proc/self/mem"));
  EXPECT_FALSE(ReadCsvRecord(g, ",", record));
}

TEST(TextFile, WriteErrorIsReported) {
  TTextFile f;
  ASSERT_TRUE(f.Create("/dev/full"));
  f.WriteLine("x");
  EXPECT_FALSE(f.Close());
  EXPECT_NE(0u, f.errorCode());
}

// The fields of the first record of `bytes`; `overLimit` gets the limit the
// reader met, empty when none.
std::vector<std::string> Csv(const std::string& bytes, std::string_view sep = ",",
                             std::string* overLimit = nullptr) {
  TScratchFolder dir;
  TTextFile f;
  EXPECT_TRUE(f.OpenRead(dir.Write("c.csv", bytes)));
  TCsvRecord record;
  record.Add("left from an earlier record");
  EXPECT_TRUE(ReadCsvRecord(f, sep, record));
  if (overLimit) *overLimit = std::string(record.overLimit);
  return std::vector<std::string>(record.fields.begin(), record.fields.begin() + record.count);
}

using V = std::vector<std::string>;

TEST(CsvRecord, QuotedFieldLimits) {
  std::string over;
  // A quote left open for more than 100 lines is refused with that limit,
  // not cut: the next record would start inside the field.
  std::string open = "a,\"x";
  for (int i = 0; i < 100; ++i) open += "\nmore";
  open += "\"\n";
  Csv(open, ",", &over);
  EXPECT_EQ("a quoted field runs over more than 100 lines", over);
  std::string closed = "a,\"x";
  for (int i = 0; i < 98; ++i) closed += "\ny";
  closed += "\"\n";
  EXPECT_EQ(2u, Csv(closed, ",", &over).size());
  EXPECT_EQ("", over);
  // So is a field that grows beyond 30000 characters.
  std::string big = "a,\"" + std::string(30001, 'x') + "\nrest\"\n";
  Csv(big, ",", &over);
  EXPECT_EQ("a quoted field is longer than 30000 characters", over);
}

TEST(CsvRecord, QuoteOpenAtTheEndOfTheFileKeepsWhatTheFieldHolds) {
  EXPECT_EQ((V{"unterminated,v\nlast"}), Csv("\"unterminated,v\nlast\n"));
  EXPECT_EQ((V{"a", "x\ny"}), Csv("a,\"x\ny"));  // no line break at the end
  EXPECT_EQ((V{"a", ""}), Csv("a,\""));
}

TEST(CsvRecord, SeparatorsAndQuotes) {
  EXPECT_EQ((V{"a", "b"}), Csv("a;b\n", ";"));
  EXPECT_EQ((V{"a", "b,c"}), Csv("a;b,c\n", ";"));
  EXPECT_EQ((V{"a", "b"}), Csv("a,b\n", ""));  // the empty separator is ","
  EXPECT_EQ((V{"a", "b"}), Csv("a\xC2\xA7" "b\n", "\xC2\xA7"));  // a separator beyond ASCII, whole
  EXPECT_EQ((V{"x\ny"}), Csv("\"x\r\ny\"\n"));
  EXPECT_EQ((V{"it's"}), Csv("'it''s'\n"));
}

TEST(FileTable, TakesTheLowestFreeSlotAndClosesAll) {
  TScratchFolder dir;
  TCB block;
  EXPECT_EQ(0, TakeFileSlot(block));
  ASSERT_TRUE(block.files[0]->Create(dir.path() + "/a.txt"));
  EXPECT_EQ(1, TakeFileSlot(block));  // slot 0 is in use, slot 1 is new and free
  EXPECT_EQ(1, TakeFileSlot(block));
  ASSERT_TRUE(block.files[1]->Create(dir.path() + "/b.txt"));
  block.files[0]->WriteLine("a");
  block.files[1]->WriteLine("b");
  EXPECT_EQ(nullptr, FileOfHandle(block, -1));
  EXPECT_EQ(nullptr, FileOfHandle(block, 2));
  EXPECT_EQ(block.files[1].get(), FileOfHandle(block, 0.6));
  EXPECT_TRUE(CloseTextFiles(block));
  EXPECT_EQ("a\r\n", dir.Read("a.txt"));
  EXPECT_EQ("b\r\n", dir.Read("b.txt"));
  EXPECT_EQ(0, TakeFileSlot(block));
}

TEST(FileOps, CopyAndMoveNeverReplaceAnExistingFile) {
  TScratchFolder dir;
  const std::string a = dir.Write("a", "alpha"), b = dir.Write("b", "beta");
  uint32_t error = 0;
  EXPECT_FALSE(CopyFileNoReplace(a, b, error));
  EXPECT_NE(0u, error);
  EXPECT_FALSE(MoveFileNoReplace(a, b));
  EXPECT_EQ("beta", dir.Read("b"));
  EXPECT_EQ("alpha", dir.Read("a"));
  EXPECT_TRUE(CopyFileNoReplace(a, dir.path() + "/c", error));
  EXPECT_EQ("alpha", dir.Read("c"));
  EXPECT_TRUE(MoveFileNoReplace(dir.path() + "/c", dir.path() + "/d"));
  EXPECT_FALSE(fs::exists(dir.path() + "/c"));
  EXPECT_EQ("alpha", dir.Read("d"));
  // A copy that fails half way leaves no partial target behind.
  EXPECT_FALSE(CopyFileNoReplace("/proc/self/mem", dir.path() + "/e", error));
  EXPECT_FALSE(fs::exists(dir.path() + "/e"));
}

TEST(FileOps, TempFileNamesAreNewFilesInAFolderOfTheUsersOwn) {
  const std::string a = TempFileName(".tif"), b = TempFileName(".tif");
  ASSERT_FALSE(a.empty());
  EXPECT_NE(a, b);
  EXPECT_EQ(".tif", fs::path(a).extension().string());
  EXPECT_EQ(0u, fs::path(a).filename().string().find("TMP"));
  EXPECT_TRUE(fs::exists(a));
  EXPECT_EQ(0u, fs::file_size(a));
  struct stat st {};
  ASSERT_EQ(0, stat(fs::path(a).parent_path().c_str(), &st));
  EXPECT_EQ(0700u, st.st_mode & 0777);
  EXPECT_EQ(getuid(), st.st_uid);
  // Nothing but the named files: no ".tmp" companion is left.
  for (const auto& e : fs::directory_iterator(fs::path(a).parent_path()))
    EXPECT_NE(".tmp", e.path().extension().string()) << e.path();
  fs::remove(a);
  fs::remove(b);
}

TEST(FileOps, FirstMatchTellsFilesFromFolders) {
  TScratchFolder dir;
  dir.Write("b1.txt", "");
  fs::create_directory(dir.path() + "/a1.txt");
  EXPECT_EQ(SysMatch::kFile, SysFirstMatch(dir.path() + "/b1.txt"));
  EXPECT_EQ(SysMatch::kFolder, SysFirstMatch(dir.path()));
  EXPECT_EQ(SysMatch::kFolder, SysFirstMatch(dir.path() + "/?1.txt"));  // a1.txt comes first
  EXPECT_EQ(SysMatch::kFile, SysFirstMatch(dir.path() + "/b*"));
  EXPECT_EQ(SysMatch::kNone, SysFirstMatch(dir.path() + "/c*"));
  // Only "*" and "?" are wildcards: brackets are characters of the name.
  EXPECT_EQ(SysMatch::kNone, SysFirstMatch(dir.path() + "/[ab]*"));
  EXPECT_EQ(SysMatch::kNone, SysFirstMatch(dir.path() + "/[!x]1.txt"));
  dir.Write("[ab]1.txt", "");
  EXPECT_EQ(SysMatch::kFile, SysFirstMatch(dir.path() + "/[ab]*"));
  EXPECT_EQ(SysMatch::kFile, SysFirstMatch(dir.path() + "/[ab]?.txt"));
}

TEST(LineBreaks, EveryBreakBecomesCrLf) {
  const std::u16string in = u"a\nb\rc\r\nd\u2028e";
  const std::u16string out = u"a\r\nb\r\nc\r\nd\r\ne";
  EXPECT_EQ(out, ConvertLineBreaks(in));
  EXPECT_EQ(out.size(), CountLineBreaks(in));
}

}  // namespace
