// QRCODE: what it gives back, the host calls it makes, and the symbols it
// draws, judged by zbarimg and ZXingReader on the page the host renders.
#include <gtest/gtest.h>

#include <QImage>

#include "engine/builtins/qrcodedrawing.h"
#include "plugins/symscan/fieldpixelgrid.h"
#include "plugins/symscan/qrreader.h"
#include "qrhost.h"

namespace {

using qrhost::RunScript;

TEST(QrCodeBuiltin, InTheConsoleGivesTheSymbolSizeAndDrawsNothing) {
  struct Case {
    const char* call;
    const char* size;
  } cases[] = {
      {"QRCODE(100, 100, 'HELLO')", "252"},       // version 1, level H, 12-pixel modules
      {"QRCODE(100, 100, 'HELLO', 75)", "1575"},  // 75 stays
      {"QRCODE(100, 100, 'HELLO', 0)", "252"},    // out of range: 12
      {"QRCODE(100, 100, 'HELLO', -5)", "252"},
      {"QRCODE(100, 100, 'HELLO', 76)", "252"},
      {"QRCODE(100, 100, 'HELLO', 0.4)", "252"},         // rounds to 0
      {"QRCODE(100, 100, 'HELLO', 2.5)", "42"},          // halves to even: 2
      {"QRCODE(100, 100, 'HELLO', 4294967298)", "252"},  // 2^32 + 2 does not wrap to 2
      {"QRCODE(0, 0, COPY('0123456789', 1, 10) + '', 1, 'low')", "21"},
      {"QRCODE(0, 0, 'x', 1, 'H')", "21"},
  };
  for (const Case& c : cases) {
    const qrhost::TRun r = RunScript(std::string("WRITE(") + c.call + ");", nullptr);
    EXPECT_EQ(r.error, "") << c.call;
    EXPECT_EQ(r.output, c.size) << c.call;
  }
}

TEST(QrCodeBuiltin, QualityIsTheFirstLetterAfterTrimmingElseH) {
  const std::pair<std::u16string, int> cases[] = {
      {u" q ", 2}, {u"low", 0}, {u"m", 1},   {u"Medium", 1},
      {u"X", 3},   {u"", 3},    {u"   ", 3}, {u"\tL", 0},
  };
  for (const auto& [text, level] : cases)
    EXPECT_EQ(QrLevelOfQuality(text), level) << std::string(text.begin(), text.end());
}

TEST(QrCodeBuiltin, TooLongForVersion40GivesZero) {
  // 1273 bytes is the most level H holds; 2953 the most of level L.
  const struct {
    int bytes;
    const char* quality;
    const char* size;
  } cases[] = {{1273, "H", "177"}, {1274, "H", "0"}, {2953, "L", "177"}, {2954, "L", "0"}};
  for (const auto& c : cases) {
    const std::string source = "S := ''; FOR I := 1 TO " + std::to_string(c.bytes) +
                               " DO S := S + 'a'; WRITE(QRCODE(0, 0, S, 1, '" + c.quality + "'));";
    EXPECT_EQ(RunScript(source, nullptr).output, c.size) << c.bytes << c.quality;
  }
}

TEST(QrCodeBuiltin, ArgumentErrorsStopTheCall) {
  const std::pair<const char*, const char*> cases[] = {
      {"n := QRCODE(1, 2);", "QRCODE requires between 3 and 5 parameters"},
      {"n := QRCODE(1, 2, 'a', 4, 'L', 6);", "QRCODE requires between 3 and 5 parameters"},
      {"n := QRCODE('a', 2, 'x');", "QRCODE Coordinates error"},
      {"n := QRCODE(1, 2, 3);", "QRCODE Payload parameter error"},
      {"n := QRCODE(1, 2, 'x', 'y');", "QRCODE Module size parameter error"},
      {"n := QRCODE(1, 2, 'x', 4, 5);", "QRCODE QUALITY parameter error"},
      // The last mismatch's message stands.
      {"n := QRCODE('a', 2, 3, 4, 5);", "QRCODE QUALITY parameter error"},
  };
  for (const auto& [source, message] : cases)
    EXPECT_EQ(RunScript(source, nullptr).error, message) << source;
}

TEST(QrCodeBuiltin, DrawsThroughTheImageEntriesInOrder) {
  ScratchDir dir;
  auto host = HostFor(dir, qrhost::PageDocument(600, 600, "", ""));
  ASSERT_TRUE(host);
  host->EnableCallLog(true);
  const qrhost::TRun r = RunScript("WRITE(QRCODE(100.4, 99.5, 'HELLO'));", host.get());
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(r.output, "252");
  const std::vector<std::string>& log = host->CallLog();
  ASSERT_EQ(log.size(), 2u + 252u + 2u);
  EXPECT_EQ(log[0], "HostCreateImage(252, 252, 1)");
  EXPECT_EQ(log[1].rfind("HostSetImagePalette(", 0), 0u);
  for (int row = 1; row <= 252; ++row)
    EXPECT_EQ(log[1 + row].substr(log[1 + row].find(", ")), ", " + std::to_string(row) + ")");
  EXPECT_EQ(log[254].substr(log[254].find(", ")), ", 100, 100, 1)");  // both rounded, 99.5 to even
  EXPECT_EQ(log[255].rfind("HostFreeImage(", 0), 0u);

  // The symbol alone, black on white: the finder's corner at (100, 100), its
  // light ring one module in, no quiet zone of its own.
  const QImage page = host->RenderPage(0);
  EXPECT_EQ(page.pixelColor(100, 100), QColor(Qt::black));
  EXPECT_EQ(page.pixelColor(99, 100), QColor(Qt::white));
  EXPECT_EQ(page.pixelColor(100 + 12, 100 + 12), QColor(Qt::white));
  EXPECT_EQ(page.pixelColor(100 + 251, 100), QColor(Qt::black));
  EXPECT_EQ(page.pixelColor(100 + 252, 100), QColor(Qt::white));
}

TEST(QrCodeBuiltin, TextThatDoesNotFitDrawsNothing) {
  ScratchDir dir;
  auto host = HostFor(dir, qrhost::PageDocument(100, 100, "", ""));
  ASSERT_TRUE(host);
  host->EnableCallLog(true);
  const qrhost::TRun r =
      RunScript("S := ''; FOR I := 1 TO 1274 DO S := S + 'a'; WRITE(QRCODE(0, 0, S));", host.get());
  EXPECT_EQ(r.output, "0");
  EXPECT_TRUE(host->CallLog().empty());
}

struct DrawnCase {
  std::string script;  // the text argument as script source
  std::string bytes;   // what the symbol must hold
  const char* rest;    // module size and quality
};

// Symbols drawn on a page, the page written as the host renders it, read by
// two independent decoders to exactly the bytes the script's text becomes.
TEST(QrCodeBuiltin, DrawnSymbolsDecodeWithZbarAndZxing) {
  const DrawnCase cases[] = {
      {"'HELLO'", "HELLO", ""},
      {"'https://example.org/a?b=1&c=2'", "https://example.org/a?b=1&c=2", ", 6, 'M'"},
      {"'Gr' + CHAR(252) + CHAR(223) + 'e ' + CHAR(8364)",
       "Gr\xC3\xBC\xC3\x9F"
       "e \xE2\x82\xAC",
       ", 8, 'q'"},
      {"COPY('0123456789012345678901234567890123456789', 1, 40) + 'end of a longer line of text'",
       "0123456789012345678901234567890123456789end of a longer line of text", ", 4, 'H'"},
  };
  ScratchDir dir;
  for (const DrawnCase& c : cases) {
    auto host = HostFor(dir, qrhost::PageDocument(900, 900, "", ""));
    ASSERT_TRUE(host);
    const qrhost::TRun r = RunScript("n := QRCODE(60, 60, " + c.script + c.rest + ");", host.get());
    ASSERT_EQ(r.error, "") << c.script;
    const std::string png = dir.File("page.png");
    ASSERT_TRUE(host->RenderPage(0).save(QString::fromStdString(png), "PNG"));
    EXPECT_EQ(qrtest::Run("zbarimg -q --raw -Sbinary " + png + " 2>/dev/null"), c.bytes)
        << c.script;
    EXPECT_EQ(qrtest::Run("ZXingReader -bytes -format QRCode " + png + " 2>/dev/null"), c.bytes)
        << c.script;
  }
}

// Our own reader, through the host's page image, corrects nothing in a clean
// drawn symbol.
TEST(QrCodeBuiltin, ADrawnSymbolReadsBackWithoutCorrections) {
  ScratchDir dir;
  auto host = HostFor(dir, qrhost::PageDocument(700, 700, "", ""));
  ASSERT_TRUE(host);
  ASSERT_EQ(RunScript("WRITE(QRCODE(50, 50, 'READ ME BACK 42', 5, 'L'));", host.get()).output,
            "105");
  HostCallbacks& t = *host->Callbacks();
  int32_t x = 0, y = 0;
  HostHandle image = t.HostRenderPageImage(0, 600, 0x1800, &x, &y);
  ASSERT_NE(image, 0u);
  TPageImage page;
  page.width = t.HostGetImageWidth(image);
  page.height = t.HostGetImageHeight(image);
  page.row = [&](int64_t row) { return t.HostGetImageRow(image, static_cast<int32_t>(row)); };
  const TPixelGrid grid = FieldPixelGrid(page, 20, 20, 200, 200, x, y);
  t.HostFreeImage(&image);
  qrtest::TRead read;
  DecodeSymbol(grid, read.uncorrectable, read.corrected, read.mode, read.level, read.version,
               read.failed, read.text);
  EXPECT_FALSE(read.failed) << read.text;
  EXPECT_EQ(read.text, "READ ME BACK 42");
  EXPECT_EQ(read.corrected, 0);
  EXPECT_EQ(read.uncorrectable, 0);
}

}  // namespace

namespace {

// The image entries QRCODE and the field-image built-ins rely on: a 1-bit
// image made row by row, its palette, its size, saved whole or in part.
TEST(LumetaImages, MadeRowByRowSavedAndFreed) {
  ScratchDir dir;
  auto host = HostFor(dir, qrhost::PageDocument(100, 100, "", ""));
  ASSERT_TRUE(host);
  HostCallbacks& t = *host->Callbacks();
  HostHandle image = 0;
  t.HostCreateImage(&image, 0, 20, 3, 1, 0, 0);
  ASSERT_NE(image, 0u);
  EXPECT_EQ(t.HostGetImageWidth(image), 20);
  EXPECT_EQ(t.HostGetImageHeight(image), 3);
  EXPECT_EQ(t.HostGetImageDepth(image), 1);
  const HostPaletteEntry palette[2] = {{255, 255, 255, 0}, {0, 0, 0, 0}};
  t.HostSetImagePalette(image, palette);
  const uint8_t row2[4] = {0xF0, 0x00, 0x30, 0xFF};  // the fourth byte lies past the width
  t.HostSetImageRow(image, 2, row2);
  t.HostSetImageRow(image, 0, row2);  // rows count from 1: ignored
  t.HostSetImageRow(image, 4, row2);
  const uint8_t* back = t.HostGetImageRow(image, 2);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back[0], 0xF0);
  EXPECT_EQ(back[2] & 0xF0, 0x30);
  EXPECT_EQ(t.HostGetImageRow(image, 0), nullptr);
  EXPECT_EQ(t.HostGetImageRow(image, 4), nullptr);

  const ShortString whole = MakeShort(dir.File("whole.png"));
  EXPECT_EQ(t.HostSaveImage(image, nullptr, 0, &whole), 0);
  const QImage saved(QString::fromStdString(dir.File("whole.png")));
  ASSERT_EQ(saved.size(), QSize(20, 3));
  EXPECT_EQ(saved.pixelColor(0, 1), QColor(Qt::black));  // a set bit is palette entry 1
  EXPECT_EQ(saved.pixelColor(4, 1), QColor(Qt::white));
  EXPECT_EQ(saved.pixelColor(18, 1), QColor(Qt::black));
  EXPECT_EQ(saved.pixelColor(0, 0), QColor(Qt::white));

  // A part, and rectangles from the far ends of the range, cut to the image.
  const ShortString part = MakeShort(dir.File("part.png"));
  const HostRect corner{16, 1, 40, 2};
  EXPECT_EQ(t.HostSaveImage(image, &corner, 0, &part), 0);
  EXPECT_EQ(QImage(QString::fromStdString(dir.File("part.png"))).size(), QSize(4, 1));
  const HostRect huge{INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX};
  EXPECT_EQ(t.HostSaveImage(image, &huge, 0, &part), 0);
  EXPECT_EQ(QImage(QString::fromStdString(dir.File("part.png"))).size(), QSize(20, 3));
  const HostRect outside{100, 100, 200, 200};
  EXPECT_NE(t.HostSaveImage(image, &outside, 0, &part), 0);

  const HostHandle old = image;
  t.HostFreeImage(&image);
  EXPECT_EQ(image, 0u);
  EXPECT_EQ(t.HostGetImageWidth(old), 0);  // gone, and never a crash
}

}  // namespace
