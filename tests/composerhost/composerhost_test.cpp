// A column composed and drawn through the stand-in host: Qt fonts at 600
// dots per inch for widths, ascent and descent, the installed font files for
// the line pitch, and the page rendered to see the text where it was placed.
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <algorithm>
#include <string>

#include "common/composer/textcolumn.h"
#include "standins/lumeta/host.h"

namespace {

int Count(const std::vector<std::string>& log, const std::string& prefix) {
  return static_cast<int>(std::count_if(
      log.begin(), log.end(), [&](const std::string& line) { return line.rfind(prefix, 0) == 0; }));
}

// The bounding box of the page's dark pixels, empty when there are none.
QRect InkBox(const QImage& page) {
  QRect box;
  for (int y = 0; y < page.height(); ++y)
    for (int x = 0; x < page.width(); ++x)
      if (qGray(page.pixel(x, y)) < 128) box |= QRect(x, y, 1, 1);
  return box;
}

TEST(ComposerThroughHost, DrawsTheComposedLinesWhereTheyWereLaidOut) {
  LumetaDocument doc;
  doc.pages.push_back({2200, 800, ""});
  LumetaHost host(std::move(doc));
  host.SetEcho(false);
  host.EnableCallLog(true);
  int lines = 0;
  int runs = 0;
  {
    TLMCompositor column(host.Record());
    column.SetFontName("Arial");
    column.SetSize(12);
    column.AddText(u"Lines of text to fill a narrow column of words");
    column.composeColumn(1500, kAlignJustify);
    lines = column.LineCount();
    ASSERT_GE(lines, 2);
    // One font: one run a line, cut at each blank that justification widened.
    for (const TComposedLine& line : column.Lines()) {
      ++runs;
      for (int32_t i = line.firstChar; i <= line.lastChar; ++i)
        if (column.Advances()[i] != column.Chars()[i].width) ++runs;
    }
    EXPECT_GT(runs, lines);

    // Arial 12 points (100 page units to the em): the line pitch of the
    // font files, at least the ascent and descent the host measures.
    const TFontDetails& font = column.Fonts().at(0);
    EXPECT_EQ(font.pitch, 112);
    EXPECT_GT(font.ascent, 80);
    EXPECT_LE(font.ascent + font.descent, font.pitch + 1);
    EXPECT_EQ(column.ColumnHeight(),
              font.descent + (column.LineCount() - 1) * font.pitch + column.FirstLineAscent());

    column.displayColumn(500, 300);
    const QRect ink = InkBox(host.RenderPage(0));
    ASSERT_FALSE(ink.isEmpty());
    // Justified: every line but the last reaches the right edge; glyphs
    // may stand a little inside their advances.
    EXPECT_GE(ink.left(), 500);
    EXPECT_LE(ink.left(), 520);
    EXPECT_GE(ink.right(), 500 + 1500 - 20);
    EXPECT_LE(ink.right(), 500 + 1500);
    EXPECT_GE(ink.top(), 300);
    EXPECT_LE(ink.bottom(), 300 + column.ColumnHeight());
  }
  const auto& log = host.CallLog();
  EXPECT_EQ(Count(log, "HostDrawText("), runs);
  EXPECT_EQ(Count(log, "HostCreateFont("), Count(log, "HostReleaseFont("))
      << "every host font is released";
}

}  // namespace
