// What the wizard writes for what its memo shows, against the file as it
// was read: every line the user did not touch keeps its bytes and its line
// break, whatever is split, joined, inserted or deleted around it; what came
// from the file of an edited line keeps its bytes; a new line takes the
// break most of the file's lines end in; and what is written reads back as
// the lines the memo shows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/codepage.h"
#include "scriptdesk/filetext.h"
#include "scriptdesk/memotext.h"

namespace {

// One edit of the memo's text, at a line and column of the memo.
struct TEdit {
  size_t line;
  size_t column;
  size_t removed;
  std::u16string added;  // lines separated by "\n"
};

// The memo's lines as shown.
std::vector<std::u16string> Split(std::u16string_view text) {
  std::vector<std::u16string> lines(1);
  for (const char16_t unit : text) {
    if (unit == TMemoText::kSeparator) {
      lines.emplace_back();
    } else {
      lines.back() += unit;
    }
  }
  return lines;
}

void Apply(std::u16string& text, const TEdit& edit) {
  size_t position = 0;
  for (size_t i = 0; i < edit.line; ++i) position = text.find(TMemoText::kSeparator, position) + 1;
  std::u16string added = edit.added;
  for (char16_t& unit : added) {
    if (unit == u'\n') unit = TMemoText::kSeparator;
  }
  text.replace(position + edit.column, edit.removed, added);
}

// The lines the written bytes read back as, as the memo would show them.
std::vector<std::u16string> ReadBack(const std::string& bytes) {
  std::vector<std::u16string> lines;
  for (const TFileLine& line : FileLines(bytes)) lines.push_back(MemoShownText(line.text));
  if (lines.empty()) lines.emplace_back();
  return lines;
}


TEST(MemoTextTest, EditsKeepTheBytesOfWhatTheUserDidNotType) {
  const std::string issue = "// CORVELIN QV3 CONTROL\nx:='caf\xE9';\nWRITELN(LENGTH(x));\nWRITE(x);\n";
  const struct {
    const char* what;
    std::string file;
    std::vector<TEdit> edits;
    std::string written;
  } cases[] = {
      {"a line typed above an untouched line with a stray byte", issue,
       {{1, 0, 0, u"\n"}, {1, 0, 0, u"// note"}},
       "// CORVELIN QV3 CONTROL\n// note\nx:='caf\xE9';\nWRITELN(LENGTH(x));\nWRITE(x);\n"},
      {"a line typed above in an LF file", "a\nb\n", {{1, 0, 0, u"\n"}, {1, 0, 0, u"n"}}, "a\nn\nb\n"},
      {"a line typed below keeps the line above its own break", "a\r\nb\nc\n",
       {{0, 1, 0, u"\n"}, {1, 0, 0, u"n"}}, "a\r\nn\nb\nc\n"},
      {"a new line takes CR LF where two kinds tie", "a\nb\r\n", {{0, 1, 0, u"\nn"}}, "a\nn\r\nb\r\n"},
      {"a new line takes CR where most lines end so", "a\rb\rc\n", {{2, 0, 0, u"\n"}}, "a\rb\r\rc\n"},
      {"an empty line above an LF line after a CR line stays a line", "a\rb\nc\n", {{1, 0, 0, u"\n"}},
       "a\r\r\nb\nc\n"},
      {"Enter in the middle keeps both halves' bytes", "ab\x80" "cd\r\n", {{0, 2, 0, u"\n"}},
       "ab\r\n\x80" "cd\r\n"},
      {"Enter at the end of a line in a CR file", "a\xE9\rb\r", {{0, 2, 0, u"\n"}}, "a\xE9\r\rb\r"},
      {"Delete at a line's end keeps the joined text's bytes", "ab\x80\r\n\x81" "cd\n", {{0, 3, 1, u""}},
       "ab\x80\x81" "cd\n"},
      {"a join with an empty line keeps the untouched line's break", "a\xE9\r\n\nb\n", {{0, 2, 1, u""}},
       "a\xE9\r\nb\n"},
      {"Backspace at the start of a line after an empty one", "x\n\r\nb\xE9\r", {{1, 0, 1, u""}},
       "x\nb\xE9\r"},
      {"a line deleted from the end of the line before", "a\r\nb\nc\r\n", {{0, 1, 2, u""}}, "a\r\nc\r\n"},
      {"a line deleted from its start", "a\r\nb\nc\r\n", {{1, 0, 2, u""}}, "a\r\nc\r\n"},
      {"two lines deleted, the lines around untouched", "a\n\xE9\r\nb\rc\r\n", {{1, 0, 4, u""}}, "a\nc\r\n"},
      {"a line typed below the last one without a break", "a\r\nb", {{1, 1, 0, u"\nc"}}, "a\r\nb\r\nc"},
      {"a last line without a break deleted: the file still ends without one", "a\rb", {{0, 1, 2, u""}}, "a"},
      {"lines pasted over a selection across lines", "a\xE9\nb\r\nc\xE9\r", {{0, 1, 5, u"X\nY"}},
       "aX\nY\xE9\r"},
      {"a selection replaced by the same text changes nothing", "\xE9\n\xE8\r", {{0, 0, 3, u"\u00E9\n\u00E8"}},
       "\xE9\n\xE8\r"},
      {"a change reported wider than it was", "caf\xE9\nb\r\n", {{0, 0, 6, u"caf\u00E9\nc"}}, "caf\xE9\nc\r\n"},
      {"U+2029, U+FDD0, U+FDD1 and U+FEFF stay as they are",
       "x:='a\xE2\x80\xA9" "b';\r\n\xEF\xBB\xBFy\n\xEF\xB7\x90\xEF\xB7\x91\n", {{2, 0, 0, u"\n"}},
       "x:='a\xE2\x80\xA9" "b';\r\n\xEF\xBB\xBFy\n\n\xEF\xB7\x90\xEF\xB7\x91\n"},
      {"a line deleted and put back where it was", "a\r\nb\xE9\nc\r\n",
       {{1, 0, 3, u""}, {1, 0, 0, u"b\u00E9\n"}}, "a\r\nb\xE9\nc\r\n"},
      {"a line cut and pasted below the next", "a\xE9\rb\nc\r\n", {{0, 0, 3, u""}, {1, 0, 0, u"a\u00E9\n"}},
       "b\na\xE9\rc\r\n"},
      {"a character typed where the file had none is new", "\xE9\nb\n", {{0, 0, 1, u""}, {1, 1, 0, u"\u00E9"}},
       "\nb\xC3\xA9\n"},
      {"a line moved below keeps its bytes and its break, and the lines between theirs",
       "a\r\nx:='caf\xE9';\ny\xE9\rb\r\n", {{1, 0, 11, u""}, {2, 1, 0, u"\nx:='caf\u00E9';"}},
       "a\r\ny\xE9\rb\r\nx:='caf\xE9';\n"},
      {"lines that read alike keep their own bytes in their order", "caf\xE9\ncaf\xC3\xA9\r\n",
       {{0, 0, 0, u"\n"}}, "\r\ncaf\xE9\ncaf\xC3\xA9\r\n"},
      {"a copy of a line holding U+2029 is the line again", "a\xE2\x80\xA9" "b\xE9\n",
       {{0, 4, 0, u"\na\uF8E0b\u00E9"}}, "a\xE2\x80\xA9" "b\xE9\na\xE2\x80\xA9" "b\xE9\n"},
      {"a stand-in put into another line is the character it stands for", "\xEF\xBB\xBF" "a\xEF\xB7\x90\nb\n",
       {{1, 1, 0, u"\uF8E3\uF8E1"}}, "\xEF\xBB\xBF" "a\xEF\xB7\x90\nb\xEF\xBB\xBF\xEF\xB7\x90\n"},
      {"a break taken away and made elsewhere is new", "a\xE9\rb\xE9\n", {{0, 2, 1, u""}, {0, 0, 0, u"\n"}},
       "\r\na\xE9" "b\xE9\n"},
      {"a line's text dragged to the end of a line further on keeps its bytes", "x:='caf\xE9';\na\r\nb\r\n",
       {{0, 0, 11, u""}, {1, 1, 0, u"x:='caf\u00E9';"}}, "a\r\nbx:='caf\xE9';\r\n"},
      {"text copied from a line that stays is new", "x:='caf\xE9';\nb\n", {{1, 1, 0, u"'caf\u00E9'"}},
       "x:='caf\xE9';\nb'caf\xC3\xA9'\n"},
      {"an empty line typed into an empty file", "", {{0, 0, 0, u"\n"}}, "\r\n\r\n"},
      {"everything deleted from a file", "a\nb\n", {{0, 0, 3, u""}}, "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TMemoText memo;
    memo.Load(c.file);
    std::u16string text = memo.ShownText();
    EXPECT_EQ(memo.Bytes(Split(text)), c.file);
    for (const TEdit& edit : c.edits) Apply(text, edit);
    EXPECT_EQ(memo.Bytes(Split(text)), c.written);
    EXPECT_EQ(ReadBack(memo.Bytes(Split(text))), Split(text));
  }
}

// Lines that read alike but hold other bytes or other breaks: each memo
// line knows the line it grew from (as the memo's blocks carry it), so
// deleting one of them leaves the others their own bytes and breaks; where
// no line is known (an undo puts lines back without), the comparison
// decides as before.
TEST(MemoTextTest, LinesThatReadAlikeKeepTheirOwnBytesByTheLineTheyGrewFrom) {
  const std::string alike = "// CORVELIN QV3 CONTROL\ns:='caf\xE9';\ns:='caf\xC3\xA9';\nWRITE(s);\n";
  const std::string breaks = "x:=1;\r\nx:=1;\nx:=1;\r";
  const struct {
    const char* what;
    std::string file;
    std::vector<std::u16string> shown;
    std::vector<int> tags;
    std::string written;
  } cases[] = {
      {"the Windows-1252 line deleted", alike, {u"// CORVELIN QV3 CONTROL", u"s:='café';", u"WRITE(s);"}, {0, 2, 3},
       "// CORVELIN QV3 CONTROL\ns:='caf\xC3\xA9';\nWRITE(s);\n"},
      {"the UTF-8 line deleted", alike, {u"// CORVELIN QV3 CONTROL", u"s:='café';", u"WRITE(s);"}, {0, 1, 3},
       "// CORVELIN QV3 CONTROL\ns:='caf\xE9';\nWRITE(s);\n"},
      {"the first of three alike lines deleted", breaks, {u"x:=1;", u"x:=1;"}, {1, 2}, "x:=1;\nx:=1;\r"},
      {"the second deleted", breaks, {u"x:=1;", u"x:=1;"}, {0, 2}, "x:=1;\r\nx:=1;\r"},
      {"a line typed between, the others untouched", breaks, {u"x:=1;", u"x:=1;", u"y", u"x:=1;"}, {0, 1, -1, 2},
       "x:=1;\r\nx:=1;\ny\r\nx:=1;\r"},
      {"the first edited, a line put back without its tag", breaks, {u"x:=2;", u"x:=1;", u"x:=1;"}, {0, -1, 2},
       "x:=2;\r\nx:=1;\nx:=1;\r"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TMemoText memo;
    memo.Load(c.file);
    EXPECT_EQ(memo.Bytes(c.shown, c.tags), c.written);
  }
}

TEST(MemoTextTest, EveryLineOfALongFileEditedKeepsWhatMatchesInEachLine) {
  // Too many changes to compare the file as one text: each line is still
  // compared with the line it replaces.
  std::string file;
  std::string written;
  std::vector<std::u16string> shown;
  for (int i = 0; i < 3000; ++i) {
    const std::string number = std::to_string(i);
    const std::string ending = i % 3 == 0 ? "\n" : i % 3 == 1 ? "\r\n" : "\r";
    file += "x" + number + ":='caf\xE9';" + ending;
    written += "y" + number + ":='caf\xE9';" + ending;
    shown.push_back(u"y" + OsToWide(number) + u":='caf\u00E9';");
  }
  TMemoText memo;
  memo.Load(file);
  EXPECT_EQ(memo.Bytes(shown), written);
}

TEST(MemoTextTest, ShowsEachFileLineAsOneLineWhateverItHolds) {
  TMemoText memo;
  memo.Load("a\xE2\x80\xA9" "b\xEF\xB7\x90\xEF\xB7\x91\r\n\xEF\xBB\xBF\xE9\n");
  const std::vector<std::u16string> lines = Split(memo.ShownText());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].size(), 5u);
  EXPECT_EQ(lines[1].size(), 2u);
  EXPECT_EQ(lines[1][1], u'\u00E9');
  for (const char16_t own : {u'\u2029', u'\uFDD0', u'\uFDD1', u'\uFEFF'}) {
    EXPECT_EQ(lines[0].find(own), std::u16string::npos);
    EXPECT_EQ(lines[1].find(own), std::u16string::npos);
  }
}

TEST(MemoTextTest, TextPutInWithItsSourceKeepsItsBytes) {
  TMemoText memo;
  memo.Reset();
  EXPECT_EQ(memo.Bytes({u""}), "");
  memo.Add({OsToWide("fieldname:=\"CAF\xC9\";"), u""});
  EXPECT_EQ(memo.Bytes({u"fieldname:=\"CAF\u00C9\";", u""}), "fieldname:=\"CAF\xC9\";\r\n\r\n");
  // Edited, what still matches keeps its bytes.
  EXPECT_EQ(memo.Bytes({u"fieldname:=\"CAF\u00C9!\";", u""}), "fieldname:=\"CAF\xC9!\";\r\n\r\n");
}

TEST(FileTextTest, UpperBytesKeepsStrayBytes) {
  EXPECT_EQ(UpperBytes("caf\xE9"), "CAF\xE9");
  EXPECT_EQ(UpperBytes("caf\xC3\xA9 \xFF\x9A\xB5\xDF\x80" "x\xF0\x9D\x90\x80y"),
            "CAF\xC3\x89 \xFF\x9A\xB5\xDF\x80" "X\xF0\x9D\x90\x80Y");
  EXPECT_EQ(UpperBytes("total"), "TOTAL");
}

}  // namespace
