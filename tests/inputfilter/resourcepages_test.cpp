// Resource pages and overlays in a document: what the control block keeps
// from page to page and hands back at close, and a page written by lumeta
// open with a PDF letterhead, an image form and stamped overlays on it.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QFont>
#include <QImage>
#include <QImageReader>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "filterfixture.h"
#include "standins/lumeta/commands.h"

namespace {

namespace fs = std::filesystem;

// A scratch folder of the test's own.
class Scratch {
 public:
  explicit Scratch(const std::string& name)
      : path_(fs::temp_directory_path() / ("qv3-" + name + "-" + std::to_string(getpid()))) {
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~Scratch() { fs::remove_all(path_); }
  std::string File(const std::string& name) const { return (path_ / name).string(); }

 private:
  fs::path path_;
};

// The number in "Entry(N, ..." or "Entry(N)".
std::string HandleOf(const std::string& call) {
  const size_t open = call.find('(');
  return call.substr(open + 1, call.find_first_of(",)", open) - open - 1);
}

class DocumentResources : public FilterTest {};

TEST_F(DocumentResources, NineFilesReleaseTheFirstAndCloseReleasesEveryHandleOnce) {
  Scratch dir("nine");
  EnsureGuiApplication();
  for (int i = 1; i <= 9; ++i) {
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(Qt::black);
    ASSERT_TRUE(image.save(QString::fromStdString(dir.File(std::to_string(i) + ".png"))));
  }
  const std::string folder = dir.File("");
  ASSERT_EQ(Open(kHeaderLine + "FOR I := 1 TO 9 DO B := RESOURCE('" + folder + "' + INTTOSTR(I) + '.png');\n" +
                 "B := RESOURCE('" + folder + "1.png');\nHALT(0);"),
            kFilterOpened);
  EXPECT_EQ(Pages(3), (std::vector<int32_t>{kFilterPageMade, kFilterStop}));
  // Each draw follows its open: the handle of file i is that draw's.
  std::vector<std::string> handles, sequence;
  for (const std::string& c : host->CallLog()) {
    if (c.starts_with("HostDrawResourcePage(")) handles.push_back(HandleOf(c));
    if (c.starts_with("HostOpenResource(")) sequence.push_back("open");
    if (c.starts_with("HostReleaseResource(")) sequence.push_back("release " + HandleOf(c));
  }
  ASSERT_EQ(handles.size(), 10u);
  std::vector<std::string> expected(8, "open");
  expected.push_back("release " + handles[0]);
  expected.push_back("open");
  // File 1 again: no longer cached, it is opened anew and pushes out file 2.
  expected.push_back("release " + handles[1]);
  expected.push_back("open");
  EXPECT_EQ(sequence, expected);
  EXPECT_NE(handles[9], handles[0]);

  const size_t before = host->CallLog().size();
  filter->Close(host->Record());
  std::map<std::string, int> released;
  for (size_t i = before; i < host->CallLog().size(); ++i)
    if (host->CallLog()[i].starts_with("HostReleaseResource(")) ++released[HandleOf(host->CallLog()[i])];
  // Files 3 to 9 and file 1's second handle, each once.
  std::map<std::string, int> want;
  for (size_t i = 2; i < handles.size(); ++i) want[handles[i]] = 1;
  EXPECT_EQ(released, want);
  EXPECT_EQ(host->HeldResources(), 0u);
}

TEST_F(DocumentResources, AnOverlayMadeOnceIsStampedOnEveryPageAndFreedAtClose) {
  ASSERT_EQ(Open(kHeaderLine +
                 "FIRST OV := OVERLAY_CREATE; BRUSH(0, 0, 0); BOX(0, 0, 100, 100); OVERLAY_END; END;\n"
                 "OVERLAY_DRAW(200, 300, OV, FALSE);\n"
                 "IF PARAMSTR(1) = '3' THEN HALT(0);"),
            kFilterOpened);
  EXPECT_EQ(Pages(5), (std::vector<int32_t>{kFilterPageMade, kFilterPageMade, kFilterPageMade, kFilterStop}));
  EXPECT_EQ(Calls("HostBeginOverlay").size(), 1u);
  EXPECT_EQ(Calls("HostDrawOverlay").size(), 3u);
  EXPECT_EQ(Calls("HostFreeOverlay"), std::vector<std::string>{});
  for (int page = 0; page < 3; ++page) {
    const QImage image = host->RenderPage(page);
    EXPECT_EQ(qGray(image.pixel(250, 350)), 0) << page;
    EXPECT_EQ(qGray(image.pixel(150, 350)), 255) << page;
  }
  EXPECT_EQ(host->HeldOverlays(), 1u);
  filter->Close(host->Record());
  EXPECT_EQ(host->HeldOverlays(), 0u);
  ASSERT_EQ(Calls("HostFreeOverlay").size(), 1u);
  const std::string draw = Calls("HostDrawOverlay")[0];
  EXPECT_EQ(HandleOf(Calls("HostFreeOverlay")[0]), draw.substr(draw.rfind(' ') + 1, draw.size() - draw.rfind(' ') - 2));
}

TEST_F(DocumentResources, NamesAreExactAndAPictureReplacedBetweenPagesIsDrawnAsItIsNow) {
  Scratch dir("marks");
  EnsureGuiApplication();
  const auto save = [&](const std::string& name, Qt::GlobalColor colour, int side) {
    QImage image(side, side, QImage::Format_RGB32);
    image.fill(colour);
    // Replaced as an editor saves: a new file renamed over the old name.
    ASSERT_TRUE(image.save(QString::fromStdString(dir.File("new.png"))));
    fs::rename(dir.File("new.png"), dir.File(name));
  };
  save("mark.png", Qt::red, 50);
  save("MARK.png", Qt::blue, 50);
  const std::string folder = dir.File("");
  ASSERT_EQ(Open(kHeaderLine + "B := RESOURCE('" + folder + "mark.png', 0, 0);\n" + "C := RESOURCE('" + folder +
                 "MARK.png', 100, 0);\n"),
            kFilterOpened);
  ASSERT_EQ(Pages(1), std::vector<int32_t>{kFilterPageMade});
  save("mark.png", Qt::green, 60);
  ASSERT_EQ(Pages(1), std::vector<int32_t>{kFilterPageMade});
  // Rewritten in place, the same file with other bytes.
  QImage yellow(70, 70, QImage::Format_RGB32);
  yellow.fill(Qt::yellow);
  ASSERT_TRUE(yellow.save(QString::fromStdString(dir.File("mark.png"))));
  ASSERT_EQ(Pages(1), std::vector<int32_t>{kFilterPageMade});
  // Gone: the kept handle draws nothing.
  fs::remove(dir.File("mark.png"));
  ASSERT_EQ(Pages(1), std::vector<int32_t>{kFilterPageMade});
  EXPECT_EQ(Calls("HostOpenResource").size(), 2u);
  const struct {
    int page;
    QRgb left, right;
  } expected[] = {{0, qRgb(255, 0, 0), qRgb(0, 0, 255)},
                  {1, qRgb(0, 255, 0), qRgb(0, 0, 255)},
                  {2, qRgb(255, 255, 0), qRgb(0, 0, 255)},
                  {3, qRgb(255, 255, 255), qRgb(0, 0, 255)}};
  for (const auto& e : expected) {
    const QImage page = host->RenderPage(e.page);
    EXPECT_EQ(page.pixel(10, 10) & 0xffffff, e.left & 0xffffff) << e.page;
    EXPECT_EQ(page.pixel(110, 10) & 0xffffff, e.right & 0xffffff) << e.page;
  }
}

// ---- a page written by lumeta open ------------------------------------------------

// Share of dark pixels in `area` of `page`.
double Ink(const QImage& page, const QRect& area) {
  int dark = 0;
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x) dark += qGray(page.pixel(x, y)) < 128;
  return static_cast<double>(dark) / (area.width() * area.height());
}

// Runs `tesseract IMAGE OUTBASE --dpi 600 --psm 11 tsv`; the words found with
// their boxes (left, top, width, height), by text.
std::multimap<std::string, QRect> ReadWords(const std::string& image, const std::string& outBase) {
  std::vector<std::string> args = {"tesseract", image, outBase, "--dpi", "600", "--psm", "11", "tsv"};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // One thread: the reader's own threads only fight the other tests for the cores.
  setenv("OMP_THREAD_LIMIT", "1", 0);
  pid_t pid = 0;
  std::multimap<std::string, QRect> words;
  const int spawned = posix_spawnp(&pid, "tesseract", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  EXPECT_EQ(spawned, 0) << "tesseract (package tesseract-ocr) is needed";
  if (spawned != 0) return words;
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  std::ifstream tsv(outBase + ".tsv");
  std::string line;
  std::getline(tsv, line);  // the column names
  while (std::getline(tsv, line)) {
    std::vector<std::string> cells;
    std::stringstream row(line);
    for (std::string cell; std::getline(row, cell, '\t');) cells.push_back(cell);
    if (cells.size() < 12 || cells[11].empty()) continue;
    words.emplace(cells[11], QRect(std::stoi(cells[6]), std::stoi(cells[7]), std::stoi(cells[8]), std::stoi(cells[9])));
  }
  return words;
}

TEST(ResourcePagesWritten, LetterheadFormAndOverlaysLandWhereTheScriptPutThem) {
  Scratch dir("resource-page");
  EnsureGuiApplication();
  // The letterhead: a US Letter PDF page drawn in 1/600 inch, its name 1 inch
  // from the left with its baseline 1.5 inches down, and a line near its
  // foot that the clip must leave out.
  {
    QPdfWriter pdf(QString::fromStdString(dir.File("letterhead.pdf")));
    pdf.setPageSize(QPageSize(QPageSize::Letter));
    pdf.setPageMargins(QMarginsF(0, 0, 0, 0));
    pdf.setResolution(600);
    QPainter p(&pdf);
    QFont font("Liberation Sans");
    font.setPointSize(40);
    font.setBold(true);
    p.setFont(font);
    p.drawText(600, 900, "NORTHWIND TRADING");
    p.drawText(600, 6000, "FOOTER");
    p.end();
  }
  // The form: 400 x 200 pixels, a frame 4 pixels wide.
  {
    QImage form(400, 200, QImage::Format_RGB32);
    form.fill(Qt::white);
    QPainter p(&form);
    p.fillRect(0, 0, 400, 4, Qt::black);
    p.fillRect(0, 196, 400, 4, Qt::black);
    p.fillRect(0, 0, 4, 200, Qt::black);
    p.fillRect(396, 0, 4, 200, Qt::black);
    p.end();
    ASSERT_TRUE(form.save(QString::fromStdString(dir.File("form.png"))));
  }
  const std::string script = kHeaderLine +
      // Half size, moved 300 right and 150 down, cut at 1200 down: the name
      // lands at 600 from the left, its baseline at 600 down.
      "IF NOT RESOURCEPDF('" + dir.File("letterhead.pdf") + "', 300, 150, 0.5, 1, TRUE, 0, 0, 5100, 1200) THEN"
      " WRITELN('letterhead not drawn');\n"
      "IF NOT RESOURCE('" + dir.File("form.png") + "', 600, 2000, 2) THEN WRITELN('form not drawn');\n"
      "OV := OVERLAY_CREATE; BRUSH(0, 0, 0); BOX(0, 0, 200, 200); OVERLAY_END;\n"
      "OVERLAY_DRAW(600, 4000, OV, FALSE); OVERLAY_DRAW(1000, 4000, OV, FALSE); OVERLAY_DRAW(1400, 4000, OV, FALSE);\n"
      // A grey box, then a black overlay larger than it stamped underneath:
      // the box stays grey, the overlay shows around it.
      "BRUSH(200, 200, 200); COLOUR(200, 200, 200); BOX(3000, 4000, 600, 600);\n"
      "UL := OVERLAY_CREATE; COLOUR(0, 0, 0); BRUSH(0, 0, 0); BOX(0, 0, 800, 800); OVERLAY_END;\n"
      "OVERLAY_DRAW(2900, 3900, UL, TRUE);\n"
      "HALT(0);\n";
  std::ofstream(dir.File("page.qv3"), std::ios::binary) << script;
  std::ostringstream out, err;
  const std::string pages = dir.File("pages");
  ASSERT_EQ(OpenFile(dir.File("page.qv3"), "", kDefaultPageLimit, pages, kFilterPath, out, err), kExitDone)
      << err.str();
  EXPECT_EQ(out.str(), "1\n");
  EXPECT_EQ(err.str().find("not drawn"), std::string::npos) << err.str();

  const std::string written = pages + "/page-001.png";
  if (const char* keep = std::getenv("QV3_RESOURCE_PAGE_PNG")) fs::copy_file(written, keep, fs::copy_options::overwrite_existing);
  QImageReader::setAllocationLimit(0);
  const QImage page = QImage(QString::fromStdString(written)).convertToFormat(QImage::Format_RGB32);
  ASSERT_EQ(page.size(), QSize(kFilterPageWidth, kFilterPageHeight));

  // The letterhead read back from the page, where the script put it: from
  // the page's top band, which holds it (a whole page takes the reader
  // long), in the page's own coordinates.
  const std::string band = dir.File("band.png");
  ASSERT_TRUE(page.copy(0, 0, kFilterPageWidth, 1300).save(QString::fromStdString(band)));
  const auto words = ReadWords(band, dir.File("ocr"));
  const auto north = words.find("NORTHWIND");
  ASSERT_NE(north, words.end()) << "tesseract read no NORTHWIND";
  EXPECT_NEAR(north->second.left(), 600, 40);
  EXPECT_NEAR(north->second.bottom(), 600, 20);
  EXPECT_NE(words.find("TRADING"), words.end());
  // Cut by the clip: the footer (at 3150 down) is not on the page, nor
  // anything else of the letterhead below the clip.
  EXPECT_EQ(Ink(page, QRect(0, 3000, 5100, 300)), 0.0);
  EXPECT_EQ(Ink(page, QRect(0, 1200, 5100, 700)), 0.0);

  // The form at twice its size: its frame 8 wide, white within.
  EXPECT_EQ(Ink(page, QRect(600, 2000, 800, 8)), 1.0);
  EXPECT_EQ(Ink(page, QRect(1392, 2000, 8, 400)), 1.0);
  EXPECT_EQ(Ink(page, QRect(610, 2010, 780, 380)), 0.0);
  EXPECT_EQ(Ink(page, QRect(1410, 2000, 100, 400)), 0.0);

  // Three stamps of one overlay, white between them.
  for (int x : {600, 1000, 1400}) EXPECT_EQ(Ink(page, QRect(x + 10, 4010, 180, 180)), 1.0) << x;
  for (int x : {820, 1220}) EXPECT_EQ(Ink(page, QRect(x, 4010, 160, 180)), 0.0) << x;

  // Underneath: grey inside the box, black in the ring around it.
  EXPECT_EQ(qGray(page.pixel(3300, 4300)), 200);
  EXPECT_EQ(Ink(page, QRect(2910, 3910, 80, 780)), 1.0);
  EXPECT_EQ(Ink(page, QRect(3010, 4010, 580, 580)), 0.0);
}

}  // namespace
