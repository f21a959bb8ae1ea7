// The invoice-page example as a user runs it: the host program runs the
// field's script and writes the page; an independent reader (the tesseract
// program) must find every cell's text on it, and the table's rulings must
// stand on the column edges its widths give.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>

#include <QImage>
#include <QImageReader>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "tests/drawing/spawnprogram.h"

namespace {

namespace fs = std::filesystem;

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The example's table: its left edge, top and column widths, as the script
// sets them, and the least height of its five rows.
constexpr int kTableLeft = 500, kTableTop = 1300, kRowHeight = 160, kRows = 5;
const std::vector<int> kWidths = {1900, 700, 900, 900};

class InvoicePage : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = fs::temp_directory_path() / ("qv3-invoice-page-" + std::to_string(getpid()));
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    status_ = Spawn({std::string(QV3_BIN_DIR) + "/lumeta", "run", "examples/invoice-page.json", "--out", folder_.string()},
                    QV3_SOURCE_DIR, folder_ / "values.json");
  }
  static void TearDownTestSuite() { fs::remove_all(folder_); }

  static inline fs::path folder_;
  static inline int status_ = -1;
};

TEST_F(InvoicePage, TheHostRunsTheFieldAndItsTotalIsTheFieldsValue) {
  EXPECT_EQ(status_, 0);
  EXPECT_EQ(ReadFile(folder_ / "values.json"), "{\"PAGE\":\"478.00\"}\n");
}

TEST_F(InvoicePage, TesseractReadsEveryCellAndTheHeading) {
  ASSERT_EQ(status_, 0);
  const fs::path page = folder_ / "page-001.png";
  ASSERT_TRUE(fs::exists(page));
  // Sparse text: a table's cells are words apart from each other.
  ASSERT_EQ(Spawn({"tesseract", page.string(), "-", "--dpi", "600", "--psm", "11"}, folder_, folder_ / "ocr.txt"), 0)
      << "the tesseract program (package tesseract-ocr) is needed";
  std::istringstream words(ReadFile(folder_ / "ocr.txt"));
  std::set<std::string> read;
  for (std::string word; words >> word;) read.insert(word);
  const char* cells[] = {"Description", "Qty",  "Price", "Amount", "Letterheads", "250",   "0.18",
                         "45.00",       "Envelopes", "400", "0.25", "100.00",     "Brochures", "120",
                         "2.40",        "288.00", "Binding", "30",  "1.50",       "Invoice", "2026-1206",
                         "Total",       "478.00"};
  for (const char* cell : cells) EXPECT_TRUE(read.count(cell)) << cell << " not read; read: " << ReadFile(folder_ / "ocr.txt");
}

TEST_F(InvoicePage, RulingsLieOnTheColumnEdges) {
  ASSERT_EQ(status_, 0);
  QImageReader::setAllocationLimit(0);
  const QImage page = QImage(QString::fromStdString((folder_ / "page-001.png").string())).convertToFormat(QImage::Format_Grayscale8);
  ASSERT_FALSE(page.isNull());
  std::vector<int> edges = {kTableLeft};
  for (int w : kWidths) edges.push_back(edges.back() + w);
  // Every pixel column that is dark from the first row's top to the last
  // row's least bottom is a vertical ruling; it must stand on an edge, and
  // every edge must have one.
  const int top = kTableTop + 10, bottom = kTableTop + kRows * kRowHeight - 10;
  std::vector<int> ruled;
  for (int x = 0; x < page.width(); ++x) {
    int dark = 0;
    for (int y = top; y < bottom; ++y) dark += page.constScanLine(y)[x] < 128;
    if (dark > (bottom - top) * 95 / 100) ruled.push_back(x);
  }
  ASSERT_FALSE(ruled.empty());
  constexpr int kPen = 4;  // the script's pen, centred on the edge
  for (int x : ruled) {
    bool onEdge = false;
    for (int e : edges) onEdge = onEdge || (x >= e - kPen / 2 && x < e + kPen / 2);
    EXPECT_TRUE(onEdge) << "a vertical ruling at x " << x;
  }
  for (int e : edges) {
    const bool found = std::any_of(ruled.begin(), ruled.end(), [&](int x) { return x >= e - kPen / 2 && x < e + kPen / 2; });
    EXPECT_TRUE(found) << "no ruling on the column edge at x " << e;
  }
  // The table's top ruling spans the columns.
  int dark = 0;
  for (int x = edges.front(); x < edges.back(); ++x) dark += page.constScanLine(kTableTop)[x] < 128;
  EXPECT_GT(dark, (edges.back() - edges.front()) * 95 / 100);
}

}  // namespace
