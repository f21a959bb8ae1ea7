// Pages written as PNG files: each as narrow as its pixels allow, pixel for
// pixel the rendered page, several at a time under their own names.
#include <sys/stat.h>

#include <QImage>
#include <QImageReader>
#include <filesystem>
#include <sstream>

#include "hostfixture.h"
#include "standins/lumeta/commands.h"
#include "standins/lumeta/pagepng.h"

namespace {

struct PngHeader {
  int width = 0, height = 0, bitDepth = 0, colourType = -1;
};

PngHeader ReadPngHeader(const std::string& file) {
  const std::string bytes = ReadWhole(file);
  PngHeader h;
  if (bytes.size() < 26 || bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 || bytes.compare(12, 4, "IHDR") != 0) {
    ADD_FAILURE() << file << ": not a PNG file";
    return h;
  }
  const auto u = [&](size_t at) {
    return static_cast<int>(static_cast<uint8_t>(bytes[at]) << 24 | static_cast<uint8_t>(bytes[at + 1]) << 16 |
                            static_cast<uint8_t>(bytes[at + 2]) << 8 | static_cast<uint8_t>(bytes[at + 3]));
  };
  h.width = u(16);
  h.height = u(20);
  h.bitDepth = static_cast<uint8_t>(bytes[24]);
  h.colourType = static_cast<uint8_t>(bytes[25]);
  return h;
}

// Pixels that differ between the written file and the page as rendered whole.
int64_t PixelsUnlike(const std::string& file, const QImage& rendered) {
  QImageReader::setAllocationLimit(0);
  const QImage written = QImage(QString::fromStdString(file)).convertToFormat(QImage::Format_RGB32);
  if (written.size() != rendered.size()) return -1;
  int64_t unlike = 0;
  for (int y = 0; y < written.height(); ++y) {
    const auto* a = reinterpret_cast<const QRgb*>(written.constScanLine(y));
    const auto* b = reinterpret_cast<const QRgb*>(rendered.constScanLine(y));
    for (int x = 0; x < written.width(); ++x) unlike += (a[x] & 0xffffff) != (b[x] & 0xffffff);
  }
  return unlike;
}

void Text(LumetaHost& host, HostHandle font, const std::u16string& text, int x, int y) {
  host.Callbacks()->HostDrawText(host.Record(), text.data(), static_cast<int32_t>(text.size()), font, x, y, nullptr);
}

// Pages a full width high enough for several bands: what reaches across the
// bands' edges (large and turned text, curves, dashes, a resource page cut
// to a clip, one overlay on two pages) must come out as on the whole page.
TEST(PagePng, EachPageIsAsNarrowAsItsPixelsAndPixelForPixelTheRenderedPage) {
  ScratchDir dir;
  dir.Write("bw.pbm", "P1\n8 4\n1 0 1 0 1 0 1 0\n0 1 0 1 0 1 0 1\n1 1 1 1 0 0 0 0\n0 0 0 0 1 1 1 1\n");
  QImage resource(300, 900, QImage::Format_RGB32);
  resource.fill(QColor(200, 30, 30));
  ASSERT_TRUE(resource.save(QString::fromStdString(dir.File("resource.png"))));
  auto host = HostFor(dir, R"({"pages": [
      {"width": 5100, "height": 1300, "image": "bw.pbm"},
      {"width": 5100, "height": 1300},
      {"width": 5100, "height": 1300},
      {"width": 5100, "height": 1300},
      {"width": 300, "height": 200}]})");
  ASSERT_TRUE(host);
  HostCallbacks& t = *host->Callbacks();
  HostRecord* rec = host->Record();
  const ShortString face = MakeShort("Liberation Serif");
  const HostHandle font = t.HostCreateFont(rec, &face, 7200, "19U", 0, 2, 0);
  t.HostSetPenWidth(rec, 5);
  const HostHandle overlay = t.HostBeginOverlay(rec);
  const HostPoint curve[] = {{900, 100}, {1400, 1200}, {2000, 300}};
  t.HostDrawBezier(rec, 500, 800, 3, curve);
  t.HostEndOverlay(rec);

  // 1: black on white only, over a 1-bit page image, with a 1-bit image
  // drawn across a band's edge.
  host->SetCurrentPage(0);
  t.HostDrawLine(rec, 100, 400, 4000, 420);
  HostHandle image = 0;
  t.HostCreateImage(&image, 0, 64, 600, 1, 0, 0);
  ASSERT_NE(image, 0u);
  const uint8_t stripes[8] = {0xf0, 0x0f, 0xff, 0x00, 0xaa, 0x55, 0x81, 0x18};
  for (int row = 1; row <= 600; row += 2) t.HostSetImageRow(image, row, stripes);
  t.HostDrawImage(rec, image, 4500, 200, 0, 0, 0, 0);
  const HostPoint box[] = {{3000, 300}, {3000, 900}, {2000, 900}};
  t.HostBeginFill(rec);
  t.HostDrawPolyline(rec, 2000, 300, 3, box);
  t.HostEndFill(rec, 1);
  // 2: black text, which is smoothed into greys, across the bands' edges.
  host->SetCurrentPage(1);
  Text(*host, font, u"Grey gradings of a large text", 200, 480);
  t.HostSetRotation(rec, 33);
  Text(*host, font, u"turned", 3000, 1000);
  t.HostSetRotation(rec, 0);
  t.HostSetLineDash(rec, 3, true, 60);
  t.HostDrawLine(rec, 4700, 0, 4800, 1300);
  t.HostSetLineDash(rec, 0, false, 0);
  t.HostDrawOverlay(rec, 0, 0, overlay);
  // 3: black and white at the top, grey lower down, colour in the last band.
  host->SetCurrentPage(2);
  t.HostDrawLine(rec, 100, 100, 5000, 100);
  t.HostSetColour(rec, 128, 128, 128);
  t.HostDrawLine(rec, 100, 600, 5000, 600);
  t.HostSetColour(rec, 0, 120, 0);
  t.HostDrawLine(rec, 100, 1250, 5000, 1250);
  t.HostSetColour(rec, 0, 0, 0);
  // 4: a coloured resource page cut to a clip across two bands, and the
  // overlay again.
  host->SetCurrentPage(3);
  HostHandle res = 0;
  const ShortString file = MakeShort(dir.File("resource.png"));
  const ShortString none = MakeShort("");
  ASSERT_EQ(t.HostOpenResource(rec, &res, &file, &none), 0);
  const HostRect clip{1000, 200, 1200, 700};
  EXPECT_EQ(t.HostDrawResourcePage(rec, res, 1, 900, 100, 1.0f, 1.0f, &clip, 0, 0), 0);
  t.HostDrawOverlay(rec, 100, 0, overlay);
  // 5: left white.

  // Writing says nothing on the way (no warnings of Qt's on standard error).
  static std::vector<std::string> qtSaid;
  qtSaid.clear();
  const QtMessageHandler before = qInstallMessageHandler(
      [](QtMsgType, const QMessageLogContext&, const QString& text) { qtSaid.push_back(text.toStdString()); });
  struct Expected {
    int bitDepth, colourType;
  };
  const Expected expected[] = {{1, 0}, {8, 0}, {8, 2}, {8, 2}, {1, 0}};
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE("page " + std::to_string(i + 1));
    const std::string out = dir.File("page" + std::to_string(i + 1) + ".png");
    std::string error;
    ASSERT_TRUE(WritePagePng(*host, i, out, error)) << error;
    const PngHeader h = ReadPngHeader(out);
    EXPECT_EQ(h.bitDepth, expected[i].bitDepth);
    EXPECT_EQ(h.colourType, expected[i].colourType);
    const QImage rendered = host->RenderPage(i);
    EXPECT_EQ(h.width, rendered.width());
    EXPECT_EQ(h.height, rendered.height());
    EXPECT_EQ(PixelsUnlike(out, rendered), 0);
  }
  qInstallMessageHandler(before);
  EXPECT_TRUE(qtSaid.empty()) << qtSaid.front();
  // The clip stays where the resource was cut: nothing of it left of 1000.
  EXPECT_EQ(host->RenderPage(3).pixelColor(950, 300), QColor(Qt::white));
  EXPECT_EQ(host->RenderPage(3).pixelColor(1100, 300), QColor(200, 30, 30));
}

std::vector<std::string> FolderEntries(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Pages written several at a time keep their names and their order; the
// first that cannot be written is told, and no page after it is written
// (the pages on disk are an unbroken run from page 1).
TEST(PagePng, PagesWrittenTogetherKeepTheirNamesAndNoneFollowsAFailure) {
  ScratchDir dir;
  std::string pages;
  for (int i = 0; i < 9; ++i) {
    pages += std::string(i ? ", " : "") + "{\"width\": " + std::to_string(300 + 10 * i) +
             ", \"height\": " + std::to_string(200 + i) + "}";
  }
  auto host = HostFor(dir, "{\"pages\": [" + pages + "]}");
  ASSERT_TRUE(host);
  HostCallbacks& t = *host->Callbacks();
  for (int i = 0; i < 9; ++i) {
    host->SetCurrentPage(i);
    t.HostDrawLine(host->Record(), 10, 20 + 10 * i, 200, 20 + 10 * i);  // each page its own line
  }
  const std::string out = dir.File("out");
  std::filesystem::create_directories(out + "/page-003.png");
  std::filesystem::create_directories(out + "/page-007.png");
  // A page file there before keeps its mode.
  dir.Write("out/page-001.png", "old");
  ASSERT_EQ(chmod(dir.File("out/page-001.png").c_str(), 0640), 0);

  std::ostringstream err;
  std::vector<bool> written;
  EXPECT_FALSE(WritePages(*host, out, err, 1, 0, &written));
  EXPECT_EQ(written, (std::vector<bool>{true, true, false, false, false, false, false, false, false}));
  EXPECT_EQ(err.str(), "lumeta: " + out + "/page-003.png: cannot be written (Is a directory)\n"
                       "lumeta: " + out + ": stopped at page 3: no page after it is written\n");

  for (int i = 0; i < 2; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "/page-%03d.png", i + 1);
    SCOPED_TRACE(name);
    const PngHeader h = ReadPngHeader(out + name);
    EXPECT_EQ(h.width, 300 + 10 * i);
    EXPECT_EQ(h.height, 200 + i);
    EXPECT_EQ(PixelsUnlike(out + name, host->RenderPage(i)), 0);
  }
  struct stat st {};
  ASSERT_EQ(stat((out + "/page-001.png").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  const mode_t mask = umask(0);
  umask(mask);
  ASSERT_EQ(stat((out + "/page-002.png").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0666u & ~mask);
  // Nothing half-written is left beside the pages.
  const std::vector<std::string> names = FolderEntries(out);
  ASSERT_EQ(names.size(), 4u);
  for (const std::string& n : names) EXPECT_TRUE(n.size() == 12 && n.rfind("page-", 0) == 0) << n;
}

// A document of a thousand pages or more numbers every page with as many
// digits as its last: the folder lists the pages in their order.
TEST(PagePng, PageNamesOfALongDocumentSortInPageOrder) {
  ScratchDir dir;
  std::string pages;
  for (int i = 0; i < 1000; ++i) pages += std::string(i ? ", " : "") + R"({"width": 1, "height": 1})";
  auto host = HostFor(dir, "{\"pages\": [" + pages + "]}");
  ASSERT_TRUE(host);
  std::ostringstream err;
  ASSERT_TRUE(WritePages(*host, dir.File("out"), err)) << err.str();
  const std::vector<std::string> names = FolderEntries(dir.File("out"));
  ASSERT_EQ(names.size(), 1000u);
  for (size_t i = 0; i < names.size(); ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "page-%04zu.png", i + 1);
    EXPECT_EQ(names[i], name);
  }
}

TEST(PagePng, APageThatCannotBeWrittenMakesTheRunExitWith1) {
  ScratchDir dir;
  const std::string doc = dir.Write("doc.json", R"({"pages": [{"width": 60, "height": 30}, {"width": 60, "height": 30}],
    "fields": [{"name": "A", "rect": [0, 0, 10, 10], "value": "v"}]})");
  std::filesystem::create_directories(dir.File("out/page-002.png"));
  std::ostringstream out, err;
  EXPECT_EQ(RunDocument(doc, kPluginFolder, dir.File("out"), out, err), kExitPartly);
  EXPECT_NE(err.str().find("page-002.png: cannot be written"), std::string::npos) << err.str();
  EXPECT_EQ(out.str(), "{\"A\":\"v\"}\n");
  EXPECT_EQ(ReadPngHeader(dir.File("out/page-001.png")).width, 60);

  // A page far beyond any memory is refused, not attempted.
  const std::string huge = dir.Write("huge.json", R"({"pages": [{"width": 2000000000, "height": 2000000000}]})");
  std::ostringstream hugeOut, hugeErr;
  EXPECT_EQ(RunDocument(huge, kPluginFolder, dir.File("huge"), hugeOut, hugeErr), kExitPartly);
  EXPECT_NE(hugeErr.str().find("page-001.png: cannot be written (the page is too large to render)"), std::string::npos)
      << hugeErr.str();
  EXPECT_TRUE(FolderEntries(dir.File("huge")).empty());
}

}  // namespace
