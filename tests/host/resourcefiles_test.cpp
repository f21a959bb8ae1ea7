// The stand-in host's resource files and overlays through its entries: which
// files open, which pages draw, where a PDF page lands and how sharp, and
// what stamping an overlay under or over the page does.
#include <gtest/gtest.h>

#include <QFont>
#include <QImage>
#include <QPen>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <filesystem>
#include <string>
#include <vector>

#include "hostfixture.h"
#include "standins/lumeta/pagepng.h"
#include "standins/lumeta/resourcefile.h"

namespace {

class ResourceFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    LumetaDocument doc;
    doc.pages.push_back({1200, 1200, ""});
    host = std::make_unique<LumetaHost>(std::move(doc));
    host->SetEcho(false);
    rec = host->Record();
    t = host->Callbacks();
  }
  // The handle of `path` opened, 0 when it does not open.
  HostHandle OpenFile(const std::string& path) {
    HostHandle h = 777;
    const ShortString name = MakeShort(path), empty = MakeShort("");
    const int32_t result = t->HostOpenResource(rec, &h, &name, &empty);
    EXPECT_EQ(result == 0, h != 0) << path;
    return result == 0 ? h : 0;
  }
  int32_t DrawPage(HostHandle h, int32_t page, int32_t x = 0, int32_t y = 0, float scale = 1,
                   HostRect clip = {0, 0, 0, 0}) {
    return t->HostDrawResourcePage(rec, h, page, x, y, scale, scale, &clip, 0, 1);
  }
  // A PDF file of 1 x 1 inch pages, in 1/600 inch: page N holds the black
  // square squares[N - 1].
  std::string SquaresPdf(const std::string& name, const std::vector<QRect>& squares) {
    const std::string path = dir.File(name);
    QPdfWriter pdf(QString::fromStdString(path));
    pdf.setPageSize(QPageSize(QSizeF(72, 72), QPageSize::Point));
    pdf.setPageMargins(QMarginsF(0, 0, 0, 0));
    pdf.setResolution(600);
    QPainter p(&pdf);
    for (size_t i = 0; i < squares.size(); ++i) {
      if (i > 0) pdf.newPage();
      p.fillRect(squares[i], Qt::black);
    }
    p.end();
    return path;
  }
  // On page 1 a square of 0.25 inch at (0.5, 0.5) inch; on page 2 one at the origin.
  std::string TwoPagePdf() { return SquaresPdf("two.pdf", {QRect(300, 300, 150, 150), QRect(0, 0, 150, 150)}); }

  ScratchDir dir;
  std::unique_ptr<LumetaHost> host;
  HostRecord* rec = nullptr;
  HostCallbacks* t = nullptr;
};

TEST_F(ResourceFiles, ImageFilesOfEveryKindOpenWithOnePageAndOtherFilesDoNot) {
  QImage image(30, 20, QImage::Format_RGB32);
  image.fill(Qt::black);
  for (const char* format : {"png", "jpg", "bmp", "tif", "pbm"}) {
    const std::string path = dir.File(std::string("form.") + format);
    ASSERT_TRUE(image.save(QString::fromStdString(path))) << format;
    const HostHandle h = OpenFile(path);
    ASSERT_NE(h, 0u) << format;
    EXPECT_EQ(DrawPage(h, 1, 100, 100), 0) << format;
    EXPECT_NE(DrawPage(h, 2), 0) << format;
    EXPECT_NE(DrawPage(h, 0), 0) << format;
    EXPECT_EQ(qGray(host->RenderPage(0).pixel(110, 110)), 0) << format;
  }
  EXPECT_EQ(OpenFile(dir.Write("notes.txt", "not an image")), 0u);
  EXPECT_EQ(OpenFile(dir.Write("cut.png", ReadWhole(dir.File("form.png")).substr(0, 40))), 0u);
  EXPECT_EQ(OpenFile(dir.File("missing.png")), 0u);
  EXPECT_EQ(OpenFile(dir.Path()), 0u);
}

TEST_F(ResourceFiles, APdfPageLandsAtItsScaleOnePixelPerPageUnit) {
  const HostHandle h = OpenFile(TwoPagePdf());
  ASSERT_NE(h, 0u);
  t->HostPrepareResourcePdf(rec, h);
  EXPECT_NE(DrawPage(h, 3), 0);
  // Page 1 at half size from (100, 200): the square covers 250..325 across
  // and 350..425 down, with sharp edges.
  ASSERT_EQ(DrawPage(h, 1, 100, 200, 0.5f), 0);
  // Page 2 at full size from (600, 600), clipped to (600, 600)-(700, 650).
  ASSERT_EQ(DrawPage(h, 2, 600, 600, 1.0f, {600, 600, 700, 650}), 0);
  const QImage page = host->RenderPage(0);
  for (const auto& [x, y, grey] : {std::tuple{251, 351, 0}, {323, 423, 0}, {248, 351, 255}, {327, 351, 255},
                                   {251, 348, 255}, {251, 427, 255},
                                   {601, 601, 0}, {699, 649, 0}, {701, 610, 255}, {610, 651, 255}}) {
    EXPECT_EQ(qGray(page.pixel(x, y)), grey) << x << ", " << y;
  }
  t->HostReleaseResource(rec, h);
  EXPECT_NE(DrawPage(h, 1), 0);
}

// Drawings keep what to render: pages of a PDF file drawn one after another
// each show their own page when painted, from the file however often it was
// opened anew.
TEST_F(ResourceFiles, PdfPagesDrawnOneAfterAnotherEachShowTheirOwnPage) {
  constexpr int kPages = 8;
  std::vector<QRect> squares;
  for (int page = 1; page <= kPages; ++page) squares.emplace_back(60 * page, 0, 40, 40);  // at 60 N across
  const std::string path = SquaresPdf("eight.pdf", squares);
  for (int page = 1; page <= kPages; ++page) {
    const HostHandle h = OpenFile(path);
    ASSERT_NE(h, 0u);
    // Each page at (0, 100 N): its square lands at (60 N, 100 N).
    ASSERT_EQ(DrawPage(h, page, 0, 100 * page), 0) << page;
    t->HostReleaseResource(rec, h);
  }
  const QImage image = host->RenderPage(0);
  for (int page = 1; page <= kPages; ++page)
    for (int other = 1; other <= kPages; ++other)
      EXPECT_EQ(qGray(image.pixel(60 * other + 20, 100 * page + 20)), page == other ? 0 : 255) << page << ", " << other;
}

// Writing a page costs about one rendering of each PDF page drawn on it,
// however many different ones it shows: more than the renderings a host
// keeps, and pages that reach across every band of the page.
TEST(PdfPageWriting, APageOfManyDifferentPdfPagesRendersEachAboutOnce) {
  constexpr int kPdfPages = 6;
  ScratchDir dir;
  EnsureGuiApplication();
  const std::string path = dir.File("forms.pdf");
  {
    QPdfWriter pdf(QString::fromStdString(path));
    pdf.setPageSize(QPageSize(QPageSize::Letter));
    pdf.setPageMargins(QMarginsF(0, 0, 0, 0));
    pdf.setResolution(600);
    QPainter p(&pdf);
    for (int n = 1; n <= kPdfPages; ++n) {
      if (n > 1) pdf.newPage();
      p.fillRect(QRect(600 * n, 900 * n, 300, 300), Qt::black);
      // Smoothed text and a slanted line across the strips' edges.
      p.setFont(QFont("DejaVu Sans", 14));
      for (int line = 0; line < 60; ++line)
        p.drawText(4300 + 40 * n, 150 + 107 * line, QString("Form %1 line %2").arg(n).arg(line));
      p.setPen(QPen(QColor(200, 30, 30), 7));
      p.drawLine(4000 + 100 * n, 0, 4200 + 100 * n, 6500);
    }
  }
  LumetaDocument doc;
  doc.pages.push_back({5100, 6600, ""});
  LumetaHost host(std::move(doc));
  host.SetEcho(false);
  HostCallbacks* t = host.Callbacks();
  HostHandle h = 0;
  const ShortString name = MakeShort(path), empty = MakeShort("");
  ASSERT_EQ(t->HostOpenResource(host.Record(), &h, &name, &empty), 0);
  HostRect noClip{0, 0, 0, 0};
  for (int n = 1; n <= kPdfPages; ++n) ASSERT_EQ(t->HostDrawResourcePage(host.Record(), h, n, 0, 0, 1, 1, &noClip, 0, 1), 0);
  const int64_t before = LumetaResource::PixelsRendered();
  std::string error;
  ASSERT_TRUE(WritePagePng(host, 0, dir.File("page.png"), error)) << error;
  const int64_t rendered = LumetaResource::PixelsRendered() - before;
  EXPECT_LE(rendered, int64_t{kPdfPages} * 5100 * 6600 * 5 / 4) << "whole pages rendered: " << rendered / (5100.0 * 6600);
  const QImage page(QString::fromStdString(dir.File("page.png")));
  ASSERT_FALSE(page.isNull());
  // Rendered in strips, the page is pixel for pixel the page rendered whole.
  EXPECT_TRUE(page.convertToFormat(QImage::Format_RGB32) == host.RenderPage(0).convertToFormat(QImage::Format_RGB32));
  for (int n = 1; n <= kPdfPages; ++n) {
    EXPECT_EQ(qGray(page.pixel(600 * n + 150, 900 * n + 150)), 0) << n;
    EXPECT_EQ(qGray(page.pixel(600 * n - 10, 900 * n + 150)), 255) << n;
  }
}

// A PDF file's document is held by the drawings of its pages: opened again
// unchanged, the file is not read again.
TEST_F(ResourceFiles, AnUnchangedPdfFileOpenedAgainIsNotReadAgain) {
  const std::string path = TwoPagePdf();
  const HostHandle first = OpenFile(path);
  ASSERT_EQ(DrawPage(first, 1), 0);
  t->HostReleaseResource(rec, first);
  const int64_t read = LumetaResource::BytesRead();
  const HostHandle again = OpenFile(path);
  EXPECT_EQ(DrawPage(again, 2), 0);
  t->HostReleaseResource(rec, again);
  EXPECT_EQ(LumetaResource::BytesRead(), read);
}

TEST_F(ResourceFiles, ADamagedPdfOpensButNoPageDraws) {
  const std::string whole = ReadWhole(TwoPagePdf());
  for (const std::string& bytes : {std::string("%PDF-1.4\nnothing else"), whole.substr(0, whole.size() / 3)}) {
    const HostHandle h = OpenFile(dir.Write("damaged.pdf", bytes));
    ASSERT_NE(h, 0u);
    t->HostPrepareResourcePdf(rec, h);
    EXPECT_NE(DrawPage(h, 1), 0);
  }
  const HostHandle h = OpenFile(dir.File("two.pdf"));
  EXPECT_NE(DrawPage(h, 1, 0, 0, 0.0f), 0);
  EXPECT_NE(DrawPage(h, 1, 0, 0, -1.0f), 0);
}

// A PDF file that does not load fails at once, opened again, until it
// changes; one that names an object far beyond what its bytes can hold is
// not loaded at all.
TEST_F(ResourceFiles, APdfFileThatDoesNotLoadIsRememberedUntilItChanges) {
  const std::string damaged = dir.Write("damaged.pdf", "%PDF-1.4\n17006287 0 obj\n<<>>\nendobj\n%%EOF\n");
  const HostHandle first = OpenFile(damaged);
  ASSERT_NE(first, 0u);
  EXPECT_NE(DrawPage(first, 1), 0);
  t->HostReleaseResource(rec, first);
  const int64_t read = LumetaResource::BytesRead();
  for (int i = 0; i < 3; ++i) {
    const HostHandle again = OpenFile(damaged);
    t->HostPrepareResourcePdf(rec, again);
    EXPECT_NE(DrawPage(again, 1), 0);
    t->HostReleaseResource(rec, again);
  }
  EXPECT_EQ(LumetaResource::BytesRead(), read);
  // Mended in place: drawn as it is now.
  const std::string good = ReadWhole(TwoPagePdf());
  std::filesystem::copy_file(dir.File("two.pdf"), damaged, std::filesystem::copy_options::overwrite_existing);
  const HostHandle mended = OpenFile(damaged);
  EXPECT_EQ(DrawPage(mended, 1), 0);
  EXPECT_GT(LumetaResource::BytesRead(), read);
}

TEST_F(ResourceFiles, AnUnchangedImageFileOpenedAgainIsNotReadAgainAndAChangedOneIs) {
  const auto save = [&](Qt::GlobalColor colour, int side) {
    QImage image(side, side, QImage::Format_RGB32);
    image.fill(colour);
    ASSERT_TRUE(image.save(QString::fromStdString(dir.File("new.png"))));
    std::filesystem::rename(dir.File("new.png"), dir.File("form.png"));
  };
  save(Qt::red, 40);
  // As a field's action draws: open, draw, release, again and again.
  const auto drawOnce = [&](int x) {
    const HostHandle h = OpenFile(dir.File("form.png"));
    EXPECT_EQ(DrawPage(h, 1, x, 0), 0);
    t->HostReleaseResource(rec, h);
  };
  drawOnce(0);
  const int64_t read = LumetaResource::BytesRead();
  drawOnce(100);
  drawOnce(200);
  EXPECT_EQ(LumetaResource::BytesRead(), read);
  // A page no one holds decoded needs the bytes: read then, and told apart.
  const HostHandle again = OpenFile(dir.File("form.png"));
  EXPECT_NE(DrawPage(again, 2), 0);
  EXPECT_GT(LumetaResource::BytesRead(), read);
  EXPECT_EQ(DrawPage(again, 1, 400, 0), 0);
  t->HostReleaseResource(rec, again);
  const int64_t readAgain = LumetaResource::BytesRead();
  save(Qt::blue, 40);
  drawOnce(300);
  EXPECT_GT(LumetaResource::BytesRead(), readAgain);
  const QImage page = host->RenderPage(0);
  for (const auto& [x, colour] : {std::pair{10, Qt::red}, {210, Qt::red}, {310, Qt::blue}, {410, Qt::red}})
    EXPECT_EQ(page.pixel(x, 10), QColor(colour).rgb()) << x;
}

TEST_F(ResourceFiles, OverlaysStampOverOrUnderAndAFreedOneDrawsNothing) {
  const auto box = [&](int x, int y, int size) {
    t->HostBeginFill(rec);
    const HostPoint points[] = {{x, y}, {x + size, y}, {x + size, y + size}, {x, y + size}};
    t->HostDrawPolyline(rec, x, y, 4, points);
    t->HostEndFill(rec, 1);
  };
  t->HostSetColour(rec, 0, 0, 0);
  const HostHandle overlay = t->HostBeginOverlay(rec);
  box(0, 0, 100);
  t->HostEndOverlay(rec);
  t->HostSetColour(rec, 200, 200, 200);
  box(500, 500, 60);
  t->HostDrawOverlayAlt(rec, 480, 480, overlay);  // under the grey box
  t->HostDrawOverlay(rec, 100, 100, overlay);     // over everything
  HostHandle copy = overlay;
  t->HostFreeOverlay(rec, &copy);
  EXPECT_EQ(copy, 0u);
  t->HostDrawOverlay(rec, 800, 800, overlay);
  // Freed while it records: the rest goes to the page.
  HostHandle recording = t->HostBeginOverlay(rec);
  t->HostFreeOverlay(rec, &recording);
  box(1000, 1000, 50);
  t->HostEndOverlay(rec);
  const QImage page = host->RenderPage(0);
  EXPECT_EQ(qGray(page.pixel(530, 530)), 200);
  EXPECT_EQ(qGray(page.pixel(490, 490)), 0);
  EXPECT_EQ(qGray(page.pixel(150, 150)), 0);
  EXPECT_EQ(qGray(page.pixel(850, 850)), 255);
  EXPECT_EQ(qGray(page.pixel(1020, 1020)), 200);
}

}  // namespace
