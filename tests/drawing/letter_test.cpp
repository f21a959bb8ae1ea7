// The letter example drawn through the stand-in host: the page is rendered
// and must carry ink where the column stands.
#include <gtest/gtest.h>

#include <QImage>
#include <fstream>
#include <sstream>

#include "tests/drawing/drawrun.h"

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
  run.EndBlock();
  int created = 0, released = 0;
  for (const std::string& c : run.calls) {
    created += c.rfind("HostCreateFont(", 0) == 0;
    released += c.rfind("HostReleaseFont(", 0) == 0;
  }
  EXPECT_EQ(created, released);
}

}  // namespace
