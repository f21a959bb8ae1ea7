// DOTMATRIX through the stand-in host: a page whose field holds dot-matrix
// print drawn from the sample database's own glyphs, read back to the text.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/fieldimages/fieldrun.h"

namespace {

using Lines = std::vector<std::string>;

const std::string kSampleDatabase = std::string(QV3_SOURCE_DIR) + "/examples/dotmatrix/sample.dmb";
const std::vector<std::string> kQuestionMark = {"-***-", "*---*", "----*", "---*-", "--*--", "-----", "--*--"};

class DotMatrixField : public FieldFolder {
 protected:
  void SetUp() override {
    FieldFolder::SetUp();
    std::filesystem::copy_file(kSampleDatabase, Path("sample.dmb"));
    db_ = LoadGlyphBase(Path("sample.dmb"));
    ASSERT_TRUE(db_);
  }

  // A page of 3000 x 1200 with the field PRINT (200, 100)-(2800, 1000)
  // holding `lines` from (400, 300), an empty field below it and one off the page.
  LumetaDocument Page(const std::vector<std::u16string>& lines) {
    QImage page(3000, 1200, QImage::Format_RGB32);
    page.fill(Qt::white);
    DrawDotMatrix(page, *db_, lines, 400, 300, {{u'?', kQuestionMark}});
    const std::string image = Path("page.png");
    EXPECT_TRUE(page.save(QString::fromStdString(image)));
    LumetaDocument doc;
    doc.path = Path("doc.json");
    doc.pages.push_back({3000, 1200, image});
    LumetaField print;
    print.name = "PRINT";
    print.rect = {200, 100, 2800, 1000};
    LumetaField empty;
    empty.name = "EMPTY";
    empty.rect = {200, 1050, 2800, 1150};
    LumetaField off;
    off.name = "OFF";
    off.rect = {4000, 100, 4500, 600};
    doc.fields = {print, empty, off};
    return doc;
  }

  int Count(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }

  PDotMatrixDatabase db_;
};

TEST_F(DotMatrixField, ReadsThePrintWithLeadingBlanksFromTheLeftMargin) {
  TFieldRun run(Page({u"HELLO WORLD", u"  1234-4321", u"", u"WORLD  HELLO"}));
  run.Run("L := ['x']; N := DOTMATRIX('PRINT', '" + Path("sample.dmb") + "', L);");
  ASSERT_EQ(run.error, "");
  // The print starts 200 pixels (20 dot columns) right of the field's edge:
  // three blanks before every line; the second line's own two cells more.
  EXPECT_EQ(run.List("L"), (Lines{"   HELLO WORLD", "     1234-4321", "   WORLD  HELLO"}));
  EXPECT_EQ(run.Value("N").number, 3);
  EXPECT_EQ(run.output, "");
}

TEST_F(DotMatrixField, AnUnknownGlyphIsAppendedOnceAndThenReadAsBackspace) {
  const std::string before = Get("sample.dmb");
  {
    TFieldRun run(Page({u"HELLO?", u"?WORLD?"}));
    run.Run("L := ['x']; N := DOTMATRIX('PRINT', '" + Path("sample.dmb") + "', L);");
    ASSERT_EQ(run.error, "");
    EXPECT_EQ(run.Value("N").number, -4);
    EXPECT_EQ(run.List("L"), (Lines{"   HELLO\b", "   \bWORLD\b"}));
  }
  const std::string after = Get("sample.dmb");
  EXPECT_EQ(after.substr(0, before.size()), before);
  EXPECT_EQ(after.substr(before.size()),
            "\nCHARACTER\nvalue=0008\nname=UNKNOWN\nmargin_top=0\nmargin_bottom=0\n\n"
            "-***-\n*---*\n----*\n---*-\n--*--\n-----\n--*--\n\n");
  TFieldRun again(Page({u"HELLO?", u"?WORLD?"}));
  again.Run("L := ['x']; N := DOTMATRIX('PRINT', '" + Path("sample.dmb") + "', L);");
  EXPECT_EQ(again.Value("N").number, 2);
  EXPECT_EQ(again.List("L"), (Lines{"   HELLO\b", "   \bWORLD\b"}));
  EXPECT_EQ(Count(Get("sample.dmb"), "name=UNKNOWN"), 1);
}

// -4 still says a glyph was met that the database did not know; when the
// file could not take it, the script's output (the host's log) says why.
TEST_F(DotMatrixField, ADatabaseThatIsNotRewrittenIsToldWhy) {
  const std::string before = Get("sample.dmb");
  ASSERT_EQ(chmod(Path("sample.dmb").c_str(), 0444), 0);
  TFieldRun run(Page({u"HELLO?", u"?WORLD?"}));
  run.Run("L := ['x']; N := DOTMATRIX('PRINT', '" + Path("sample.dmb") + "', L);");
  ASSERT_EQ(run.error, "");
  EXPECT_EQ(run.Value("N").number, -4);
  EXPECT_EQ(run.List("L"), (Lines{"   HELLO\b", "   \bWORLD\b"}));
  EXPECT_EQ(run.output, "?Database not rewritten " + Path("sample.dmb") +
                            " (it is read-only): the unknown glyphs are learned for this run alone\n");
  EXPECT_EQ(Get("sample.dmb"), before);
}

TEST_F(DotMatrixField, ResultsAndWhatIsLeftOfTheExpression) {
  std::filesystem::copy_file(kSampleDatabase, Path("noheader.dmb"));
  std::filesystem::resize_file(Path("noheader.dmb"), 3);
  TFieldRun run(Page({u"HELLO"}));
  const std::string db = Path("sample.dmb");
  run.Run("L := ['kept']; M := ['kept'];"
          "A := DOTMATRIX('PRINT', '" + Path("missing.dmb") + "', L) + 100;"  // -3: the + 100 is not done
          "B := 5 * DOTMATRIX('PRINT', '" + Path("noheader.dmb") + "', L) - 1;"
          "C := DOTMATRIX('NONE', '" + db + "', M) + 100;"   // -1: evaluated on
          "D := DOTMATRIX('OFF', '" + db + "', M) + 100;"    // no image: 0, list emptied
          "E := DOTMATRIX('EMPTY', '" + db + "', L) + 100;"  // all white: 0 lines
          "F := DOTMATRIX('PRINT', '" + db + "', L) > 0;");
  ASSERT_EQ(run.error, "");
  EXPECT_EQ(run.Value("A").number, -3);
  EXPECT_EQ(run.Value("B").number, -3);
  EXPECT_EQ(run.Value("C").number, 99);
  EXPECT_EQ(run.Value("D").number, 0);
  EXPECT_EQ(run.Value("E").number, 100);
  EXPECT_EQ(run.Value("F").kind, vkBoolean);
  EXPECT_TRUE(run.Value("F").Bool());
  EXPECT_EQ(run.List("M"), Lines{});
  EXPECT_EQ(run.List("L"), Lines{"   HELLO"});
  EXPECT_EQ(run.output, "?Database header missing " + Path("noheader.dmb") + "\n");
}

// A glyph whose value names no character would drop out of the text: the
// call fails as the database's fault and says so; the lines read before it
// stay.
TEST_F(DotMatrixField, AGlyphWithoutACharacterIsADatabaseFault) {
  std::string text = Get("sample.dmb");
  const size_t at = text.find("value=004C");
  ASSERT_NE(at, std::string::npos);
  text.replace(at, 10, "value=ZZZZ");
  std::ofstream(Path("faulty.dmb"), std::ios::binary) << text;
  TFieldRun run(Page({u"OH", u"HELLO", u"OH"}));
  run.Run("L := ['kept']; N := DOTMATRIX('PRINT', '" + Path("faulty.dmb") + "', L);");
  ASSERT_EQ(run.error, "");
  EXPECT_EQ(run.Value("N").number, -8);
  EXPECT_EQ(run.List("L"), Lines{"   OH"});
  EXPECT_EQ(run.output, "?Database glyph without a character " + Path("faulty.dmb") + " (name=L)\n");
}

// A database that is no plain file, too large for one or damaged is refused
// with the result of a database that cannot be read and a line that says
// why, as a missing header is; a damaged one is never written, however
// often it is read.
TEST_F(DotMatrixField, ADatabaseThatCannotBeReadIsToldWhy) {
  ASSERT_EQ(mkfifo(Path("fifo.dmb").c_str(), 0600), 0);
  std::filesystem::create_directory(Path("folder.dmb"));
  std::filesystem::copy_file(kSampleDatabase, Path("huge.dmb"));
  std::filesystem::resize_file(Path("huge.dmb"), size_t{70} << 20);
  const std::string sample = Get("sample.dmb");
  std::ofstream(Path("cut.dmb"), std::ios::binary) << sample.substr(0, 310);
  std::ofstream(Path("noise.dmb"), std::ios::binary) << sample.substr(0, 60) + "\x8f\x01 *-=\n\n" + sample.substr(60);
  const struct {
    std::string path, reason;
  } cases[] = {{Path("fifo.dmb"), "Not a regular file"},
               {Path("folder.dmb"), "Is a directory"},
               {Path("huge.dmb"), "File larger than 67108864 bytes"},
               {Path("cut.dmb"), "cut short in the glyph of line 36"},
               {Path("noise.dmb"), "line 8 is not \"CHARACTER\""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    for (int again = 0; again < 2; ++again) {
      TFieldRun run(Page({u"HELLO", u"?"}));
      run.Run("L := ['kept']; N := DOTMATRIX('PRINT', '" + c.path + "', L);");
      ASSERT_EQ(run.error, "");
      EXPECT_EQ(run.Value("N").number, -3);
      EXPECT_EQ(run.List("L"), Lines{"kept"});
      EXPECT_EQ(run.output, "?Database not read " + c.path + " (" + c.reason + ")\n");
    }
  }
  EXPECT_EQ(Get("cut.dmb"), sample.substr(0, 310));
}

// Dot distances that sample none of the print do not read it as no text.
TEST_F(DotMatrixField, PrintTheDatabaseCannotSeeIsAFault) {
  std::string text = Get("sample.dmb");
  text.replace(text.find("xpixel=10"), 9, "xpixel=1000000");
  std::ofstream(Path("wide.dmb"), std::ios::binary) << text;
  TFieldRun run(Page({u"HELLO"}));
  run.Run("L := ['kept']; N := DOTMATRIX('PRINT', '" + Path("wide.dmb") + "', L);");
  ASSERT_EQ(run.error, "");
  EXPECT_EQ(run.Value("N").number, -8);
  EXPECT_EQ(run.List("L"), Lines{});
  EXPECT_EQ(run.output,
            "?Database " + Path("wide.dmb") + " samples none of the print's dots (xpixel=1000000, ypixel=8.344)\n");
}

TEST_F(DotMatrixField, WithoutAHostTheResultIsMinusOne) {
  TFieldRun run(Page({u"HELLO"}));
  run.Run("L := ['kept']; N := DOTMATRIX('PRINT', 'x.dmb', L) + 1;", false);
  EXPECT_EQ(run.error, "");
  EXPECT_EQ(run.Value("N").number, 0);
  EXPECT_EQ(run.List("L"), Lines{"kept"});
}

}  // namespace
