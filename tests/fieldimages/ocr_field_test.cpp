// OCR and WRITETIFF through the stand-in host: typed text on a page read
// back by the built OCR library, and a field saved as a TIFF file.
#include <gtest/gtest.h>

#include <QImage>
#include <QImageReader>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/fieldimages/fieldrun.h"
#include "tests/support/childrun.h"

namespace {

using Lines = std::vector<std::string>;

// A page of 5100 x 1800 with the fields TYPED (300, 100)-(4800, 900),
// SMALL (300, 1000)-(1500, 1300), HUGE, larger than the page, and EMPTY
// (300, 1400)-(1500, 1700), where nothing is written.
LumetaDocument TypedPage() {
  LumetaDocument doc;
  doc.pages.push_back({5100, 1800, ""});
  LumetaField typed;
  typed.name = "TYPED";
  typed.rect = {300, 100, 4800, 900};
  LumetaField small;
  small.name = "SMALL";
  small.rect = {300, 1000, 1500, 1300};
  LumetaField huge;
  huge.name = "HUGE";
  huge.rect = {-20000, -20000, 90000, 90000};
  LumetaField empty;
  empty.name = "EMPTY";
  empty.rect = {300, 1400, 1500, 1700};
  doc.fields = {typed, small, huge, empty};
  return doc;
}

const std::string kTyped =
    "FONT(12, 'Arial', ''); T1 := ['Invoice number 4711 paid', 'Seven boxes of red apples']; TEXT(400, 300, T1);"
    "TEXT(400, 1200, 'Total 1250 EUR');";

TEST(OcrField, ReadsTypedTextIntoTheListLineByLine) {
  TFieldRun run(TypedPage());
  run.Run(kTyped + "L := ['lang=eng']; N := OCR('TYPED', L); M := ['whitelist=0123456789 ']; K := OCR('SMALL', M);"
                   "H := ['x']; J := OCR('HUGE', H);");
  ASSERT_EQ(run.error, "");
  EXPECT_EQ(run.output, "");
  EXPECT_EQ(run.List("L"), (Lines{"Invoice number 4711 paid", "Seven boxes of red apples"}));
  EXPECT_EQ(run.Value("N").number, 2);
  // Only digits (and the blank) are allowed: the words are not read as words.
  ASSERT_EQ(run.Value("K").number, 1);
  const std::string digits = run.List("M")[0];
  EXPECT_NE(digits.find("1250"), std::string::npos) << digits;
  EXPECT_EQ(digits.find_first_not_of("0123456789 "), std::string::npos) << digits;
  // A field larger than the page is read as the page.
  EXPECT_EQ(run.List("H"), (Lines{"Invoice number 4711 paid", "Seven boxes of red apples", "Total 1250 EUR"}));
}

// A library or language that cannot be loaded fails the call (-1, and a
// line that says so); no field or a blank one reads 0 lines. Either way the
// list holds no options afterwards.
TEST(OcrField, LibraryOrLanguageMissingNoFieldAndNoHost) {
  TFieldRun run(TypedPage());
  run.Run(kTyped + "L := ['dir=/nonexistent/ocr', 'x']; N := OCR('TYPED', L);"
                   "M := ['y']; K := OCR('NOFIELD', M); P := ['Dir=" + std::string(QV3_BIN_DIR) +
          "/tesseract']; Q := OCR('TYPED', P); G := ['lang=xyz']; Z := OCR('TYPED', G);"
          "B := ['whitelist=0123']; E := OCR('EMPTY', B);");
  ASSERT_EQ(run.error, "");
  EXPECT_EQ(run.output, "?Tesseract not installed /nonexistent/ocr/tess301.so\n"
                        "?Tesseract cannot load language xyz from " + std::string(QV3_BIN_DIR) +
                            "/tesseract/tessdata\n");
  EXPECT_EQ(run.Value("N").number, -1);
  EXPECT_EQ(run.List("L"), Lines{});
  EXPECT_EQ(run.Value("K").number, 0);
  EXPECT_EQ(run.List("M"), Lines{});
  EXPECT_EQ(run.Value("Q").number, 2);  // tried again, and found with dir
  EXPECT_EQ(run.Value("Z").number, -1);
  EXPECT_EQ(run.List("G"), Lines{});
  EXPECT_EQ(run.Value("E").number, 0);
  EXPECT_EQ(run.List("B"), Lines{});

  TFieldRun console(TypedPage());
  console.Run("L := ['dir=/nonexistent/ocr']; N := OCR('TYPED', L);", false);
  EXPECT_EQ(console.output, "");
  EXPECT_EQ(console.Value("N").number, -1);
}

// The OCR library loads the OCR engine's library by its SONAME, as the
// dynamic linker finds it (here first in LD_LIBRARY_PATH), not by the file
// of the release it was built against; and when what it finds cannot serve,
// the OCR call says so where a missing OCR library is told, instead of
// reading every field as empty.
TEST(OcrField, AnOcrEngineLibraryThatCannotBeLoadedIsTold) {
  char pattern[] = "/tmp/qv3-ocrsoname-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string dir = pattern;
  const std::string doc = dir + "/doc.json";
  std::ofstream(doc) << R"doc({"pages": [{"width": 600, "height": 600}],
    "fields": [{"name": "F", "rect": [0, 0, 300, 300], "plugin": "evaluate.LMP",
                "config": "FLAGS: 8EXPR: L := ['x']; RESULT := OCR('F', L)"}]})doc";
  const TChildRun run = RunChild({std::string(QV3_BIN_DIR) + "/lumeta", "run", doc},
                                 {.env = {"LD_LIBRARY_PATH=" QV3_NOTESSERACT_DIR}, .timeoutSeconds = 120});
  std::filesystem::remove_all(dir);
  EXPECT_FALSE(run.timedOut);
  EXPECT_EQ(run.out, "{\"F\":\"-1\"}\n") << run.err;
  EXPECT_NE(run.err.find("?Tesseract not installed " + std::string(QV3_BIN_DIR) +
                         "/plugins/tesseract/tess301.so: libtesseract.so.5 lacks TessBaseAPICreate\n"),
            std::string::npos)
      << run.err;
}

// The text buffer holds 4095 bytes of the text read; a longer text comes
// whole through the library's own entry, and a library without it that
// fills the buffer fails the call, saying where the text was cut.
TEST(OcrField, ATextLongerThanTheBufferIsWholeOrTheCallFailsAndSaysWhere) {
  TFieldRun run(TypedPage());
  run.Run(kTyped + "W := ['dir=" QV3_LONGOCR_DIR "/whole']; N := OCR('TYPED', W);");
  ASSERT_EQ(run.error, "");
  EXPECT_EQ(run.output, "");
  ASSERT_EQ(run.Value("N").number, 120);
  const Lines whole = run.List("W");
  ASSERT_EQ(whole.size(), 120u);
  EXPECT_EQ(whole[48].substr(0, 8), "Line 049");
  const std::string last = "Line 120 of the long page: seven boxes of red apples, shipped on Monday.";
  EXPECT_EQ(whole[119], last + std::string(82 - last.size(), '.'));

  TFieldRun cut(TypedPage());
  cut.Run(kTyped + "C := ['dir=" QV3_LONGOCR_DIR "/cut']; N := OCR('TYPED', C);");
  ASSERT_EQ(cut.error, "");
  EXPECT_EQ(cut.output, "?OCR text cut by the OCR library after 4095 bytes, in line 50\n");
  EXPECT_EQ(cut.Value("N").number, -1);
  EXPECT_EQ(cut.List("C"), Lines{});
}

// A list of languages fails as a language alone does when one of them has
// no data: the engine would read with the others and say nothing.
TEST(OcrField, ALanguageListWithAnUnknownLanguageFailsAsItAloneDoes) {
  TFieldRun run(TypedPage());
  run.Run(kTyped + "G := ['lang=eng+xyz']; Z := OCR('TYPED', G); H := ['lang=xyz+eng']; Y := OCR('TYPED', H);");
  ASSERT_EQ(run.error, "");
  const std::string data = std::string(QV3_BIN_DIR) + "/tesseract/tessdata\n";
  EXPECT_EQ(run.output, "?Tesseract cannot load language eng+xyz from " + data +
                            "?Tesseract cannot load language xyz+eng from " + data);
  EXPECT_EQ(run.Value("Z").number, -1);
  EXPECT_EQ(run.Value("Y").number, -1);
  EXPECT_EQ(run.List("G"), Lines{});
}

TEST(OcrField, AnImageDepthOtherThanOneOr24EndsTheScript) {
  TFieldRun run(TypedPage());
  run.host->Callbacks()->HostGetImageDepth = [](HostHandle) { return 8; };
  run.Run("L := ['x']; N := OCR('TYPED', L); WRITELN('not reached');");
  EXPECT_EQ(run.error, "?OCR color depth not supported 8");
  EXPECT_EQ(run.output, "?OCR color depth not supported 8\n");
}

class WriteTiff : public FieldFolder {};

TEST_F(WriteTiff, WritesTheFieldsRenderingAsTiff) {
  TFieldRun run(TypedPage());
  run.Run(kTyped + "F := WRITETIFF('SMALL', '  " + Path("small.tif") + " '); T := WRITETIFF('SMALL', '');"
                   "X := WRITETIFF('NOFIELD', '" + Path("none.tif") + "');");
  ASSERT_EQ(run.error, "");
  EXPECT_EQ(WideToAnsi(run.Value("F").text.view()), Path("small.tif"));
  EXPECT_EQ(WideToAnsi(run.Value("X").text.view()), "");
  EXPECT_FALSE(std::filesystem::exists(Path("none.tif")));
  const std::string temp = WideToAnsi(run.Value("T").text.view());
  EXPECT_TRUE(temp.ends_with(".tif")) << temp;
  EXPECT_GT(std::filesystem::file_size(temp), 0u);
  std::filesystem::remove(temp);

  const std::string bytes = Get("small.tif");
  ASSERT_GE(bytes.size(), 4u);
  EXPECT_TRUE(bytes.starts_with(std::string("II*\0", 4)) || bytes.starts_with(std::string("MM\0*", 4)));
  QImageReader reader(QString::fromStdString(Path("small.tif")));
  EXPECT_EQ(reader.format(), "tiff");
  const QImage tiff = reader.read();
  ASSERT_FALSE(tiff.isNull());

  // The field's rendering as the host hands it to a reader.
  HostCallbacks& t = *run.host->Callbacks();
  const HostRect field{300, 1000, 1500, 1300};
  t.HostSetViewRect(&field, 0);
  int32_t x = 0, y = 0;
  HostHandle image = t.HostRenderPageImage(0, 600, 0x4000, &x, &y);
  ASSERT_NE(image, 0);
  ASSERT_EQ(tiff.width(), t.HostGetImageWidth(image));
  ASSERT_EQ(tiff.height(), t.HostGetImageHeight(image));
  EXPECT_EQ(t.HostGetImageDepth(image), 1);
  int black = 0, differ = 0;
  for (int r = 0; r < tiff.height(); ++r) {
    const uint8_t* row = t.HostGetImageRow(image, r + 1);
    for (int c = 0; c < tiff.width(); ++c) {
      const bool white = (row[c >> 3] & (0x80 >> (c & 7))) != 0;
      black += !white;
      differ += white != (qGray(tiff.pixel(c, r)) >= 128);
    }
  }
  t.HostFreeImage(&image);
  EXPECT_GT(black, 1000);
  EXPECT_EQ(differ, 0);

  // Outside the document plug-in nothing is written.
  TFieldRun filter(TypedPage(), hkFilter);
  filter.Run("F := WRITETIFF('SMALL', '" + Path("filter.tif") + "');");
  EXPECT_EQ(WideToAnsi(filter.Value("F").text.view()), "");
  EXPECT_FALSE(std::filesystem::exists(Path("filter.tif")));
}

}  // namespace
