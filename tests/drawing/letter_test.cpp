// The letter example drawn through the stand-in host: the page is rendered
// and must carry ink where the column stands.
#include <gtest/gtest.h>


#include <QImage>
#include <QImageReader>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "standins/lumeta/pagepng.h"
#include "tests/drawing/drawrun.h"
#include "tests/drawing/spawnprogram.h"

namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Share of dark pixels in `area` of `page`.
double Ink(const QImage& page, const QRect& area) {
  int dark = 0;
  for (int y = area.top(); y <= area.bottom(); ++y) {
    const auto* row = reinterpret_cast<const QRgb*>(page.constScanLine(y));
    for (int x = area.left(); x <= area.right(); ++x) dark += qGray(row[x]) < 128;
  }
  return static_cast<double>(dark) / (area.width() * area.height());
}

TEST(LetterExample, DrawsTheColumnAndLeavesNothingHeld) {
  const std::string source = ReadFile(std::string(QV3_SOURCE_DIR) + "/examples/letter.qv3");
  ASSERT_FALSE(source.empty());
  TDrawRun run;
  run.keepBlock = true;
  run.Run(source);
  ASSERT_EQ(run.error, "");
  const QImage page = run.host->RenderPage(0);
  ASSERT_EQ(page.format(), QImage::Format_RGB32);
  // A quarter-size copy to look at.
  if (const char* out = std::getenv("QV3_LETTER_PNG"))
    page.scaled(page.size() / 4, Qt::IgnoreAspectRatio, Qt::SmoothTransformation).save(out);
  // The column: 3900 wide from (600, 1500), some ten lines of 12 points.
  EXPECT_GT(Ink(page, QRect(600, 1500, 3900, 800)), 0.03);
  // Margins stay white.
  EXPECT_EQ(Ink(page, QRect(0, 0, 500, 6600)), 0.0);
  EXPECT_EQ(Ink(page, QRect(4600, 0, 500, 6600)), 0.0);
  // Written band by band, the page is pixel for pixel the page rendered
  // whole: smoothed text in several fonts crosses the bands' edges.
  {
    const std::string file = (std::filesystem::temp_directory_path() /
                              ("qv3-letter-page-" + std::to_string(getpid()) + ".png")).string();
    std::string error;
    ASSERT_TRUE(WritePagePng(*run.host, 0, file, error)) << error;
    QImageReader::setAllocationLimit(0);
    const QImage written = QImage(QString::fromStdString(file)).convertToFormat(QImage::Format_RGB32);
    std::filesystem::remove(file);
    EXPECT_TRUE(written == page) << "the written page differs from the rendered one";
  }
  run.EndBlock();
  int created = 0, released = 0;
  for (const std::string& c : run.calls) {
    created += c.rfind("HostCreateFont(", 0) == 0;
    released += c.rfind("HostReleaseFont(", 0) == 0;
  }
  EXPECT_EQ(created, released);
}

// The letter run by the host program, as a user runs it from the source
// folder: as a field's script, and opened as a one-page document; its page
// is written as a PNG file.
class LetterThroughHost : public testing::TestWithParam<std::vector<std::string>> {};

TEST_P(LetterThroughHost, WritesThePage) {
  const std::filesystem::path out = std::filesystem::temp_directory_path() / ("qv3-letter-" + std::to_string(getpid()));
  std::filesystem::remove_all(out);
  const std::string program = std::string(QV3_BIN_DIR) + "/lumeta";
  std::vector<std::string> args = {program};
  for (const std::string& a : GetParam()) args.push_back(a);
  args.push_back("--out");
  args.push_back(out.string());
  EXPECT_EQ(Spawn(args, QV3_SOURCE_DIR, "/dev/null"), 0);
  // A page at 600 pixels per inch is larger than Qt reads by default.
  QImageReader::setAllocationLimit(0);
  QImage page((out / "page-001.png").string().c_str());
  std::filesystem::remove_all(out);
  ASSERT_FALSE(page.isNull());
  page = page.convertToFormat(QImage::Format_RGB32);
  EXPECT_GT(Ink(page, QRect(600, 1500, 3900, 800)), 0.03);
}

INSTANTIATE_TEST_SUITE_P(Commands, LetterThroughHost,
                         testing::Values(std::vector<std::string>{"run", "examples/letter.json"},
                                         std::vector<std::string>{"open", "examples/letter.qv3"}));

}  // namespace
