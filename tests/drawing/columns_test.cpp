// Text columns through the stand-in host, and what a script leaves in the
// host: composers, the current font and overlays.
#include <gtest/gtest.h>

#include <QImage>
#include <algorithm>
#include <string>

#include "tests/drawing/drawrun.h"
#include "engine/builtins/drawing.h"

namespace {

int Count(const std::vector<std::string>& log, const std::string& prefix) {
  return static_cast<int>(std::count_if(log.begin(), log.end(),
                                        [&](const std::string& line) { return line.rfind(prefix, 0) == 0; }));
}

// The page's ink cut to its bounding box: where a text was drawn does not
// matter, only how.
QImage Ink(TDrawRun& run) {
  const QImage page = run.host->RenderPage(0).convertToFormat(QImage::Format_Grayscale8);
  QRect box;
  for (int y = 0; y < page.height(); ++y) {
    const uchar* row = page.constScanLine(y);
    for (int x = 0; x < page.width(); ++x)
      if (row[x] < 200) box |= QRect(x, y, 1, 1);
  }
  return page.copy(box);
}

// A column draws a character of two units (an emoji), Hebrew and Arabic as
// TEXT draws them: whole, right to left, joined.
TEST(Columns, ALineIsDrawnAsTextDrawsIt) {
  const char* texts[] = {"\xF0\x9F\x98\x80 ok \xE2\x98\x83", "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D \xD7\xA2\xD7\x95\xD7\x9C\xD7\x9D",
                         "\xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7 \xD8\xA8\xD8\xA7\xD9\x84\xD8\xB9\xD8\xA7\xD9\x84\xD9\x85"};
  for (const char* text : texts) {
    TDrawRun byText(true, 3000, 1500);
    byText.Run(std::string("FONT(24, 'DejaVu Sans', ''); TEXT(600, 1000, '") + text + "');");
    ASSERT_EQ(byText.error, "");
    TDrawRun byColumn(true, 3000, 1500);
    byColumn.Run(std::string("H := COL_CREATE; COL_FONT(H, 24, 'DejaVu Sans'); COL_TEXT(H, '") + text +
                 "'); COL_COMPOSE(H, 2000, 'L'); COL_DISPLAY(H, 600, 1000);");
    ASSERT_EQ(byColumn.error, "");
    const QImage expected = Ink(byText);
    ASSERT_FALSE(expected.isNull());
    EXPECT_TRUE(Ink(byColumn) == expected) << text;
  }
}

TEST(Columns, ComposeMeasureAndDraw) {
  TDrawRun run;
  run.Run("H := COL_CREATE; WRITE(COL_COUNT(H), ' ', COL_HEIGHT(H), ';');"
          "COL_FONT(H, 12.5, 'Times New Roman'); COL_TEXT(H, 'Words enough to fill more than one line of a narrow column');"
          "COL_COMPOSE(H, 1200, 'f'); WRITE(COL_COUNT(H), ' ', COL_HEIGHT(H)); COL_DISPLAY(H, 300, 400); COL_FREE(H);");
  EXPECT_EQ(run.error, "");
  // Nothing composed yet: 0 lines of height 0.
  ASSERT_EQ(run.output.substr(0, 4), "0 0;");
  const int lines = std::stoi(run.output.substr(4));
  EXPECT_GE(lines, 3);
  // 12.5 points is set as 12: Times New Roman's stand-in at 100 units to the em.
  EXPECT_EQ(Count(run.calls, "HostCreateFont(\"Times New Roman\", 1200, "), Count(run.calls, "HostCreateFont("));
  // Justified: each line is one run, cut at the blanks that were widened.
  EXPECT_GT(Count(run.calls, "HostDrawText("), lines);
}

TEST(Columns, TextTakesThePenColourOfItsCall) {
  TDrawRun run;
  run.Run("H := COL_CREATE; COLOUR(255, 0, 0); COL_TEXT(H, 'red '); COLOUR(0, 0, 255);"
          "COL_COMPOSE(H, 3000, 'L'); COL_DISPLAY(H, 0, 200);");
  const auto& log = run.calls;
  const auto draw = std::find_if(log.begin(), log.end(), [](const std::string& c) { return c.rfind("HostDrawText(", 0) == 0; });
  ASSERT_NE(draw, log.end());
  const auto colour = std::find_if(std::make_reverse_iterator(draw), log.rend(),
                                   [](const std::string& c) { return c.rfind("HostSetColour(", 0) == 0; });
  ASSERT_NE(colour, log.rend());
  EXPECT_EQ(*colour, "HostSetColour(255, 0, 0)");
}

TEST(Columns, ListAddsItsStringsAsLinesAndBlankSkipsNonPositiveCounts) {
  TDrawRun run;
  run.Run("H := COL_CREATE; L := [1, 'only']; COL_LIST(H, L); COL_BLANK(H, 0); COL_BLANK(H, -2);"
          "COL_COMPOSE(H, 3000, ''); WRITE(COL_COUNT(H)); COL_BLANK(H, 2); COL_COMPOSE(H, 3000, 'x'); WRITE(COL_COUNT(H));");
  EXPECT_EQ(run.error, "");
  EXPECT_EQ(run.output, "13");
}

TEST(Columns, AFreedHandleDoesNothingWhereverItWasCopied) {
  TDrawRun run;
  run.Run("H := COL_CREATE; G := H; COL_FONT(G, 10, 'Arial'); COL_TEXT(H, 'x'); COL_FREE(H); WRITE(H, ' ');"
          "COL_TEXT(G, 'more'); COL_COMPOSE(G, 100, 'L'); COL_DISPLAY(G, 0, 0); WRITE(COL_COUNT(G), ' ', G);"
          "COL_FREE(G); K := COL_CREATE; WRITE(' ', K = G);");
  EXPECT_EQ(run.error, "");
  // H is 0; G keeps the stale number, which reaches nothing; a new composer
  // never takes an old handle.
  EXPECT_EQ(run.output, "0 0 1 FALSE");
  EXPECT_EQ(Count(run.calls, "HostDrawText("), 0);
}

TEST(Leftovers, TheBlocksEndFreesComposersAndTheCurrentFont) {
  TDrawRun run;
  run.keepBlock = true;
  run.Run("FONT(10, 'Arial', ''); TEXT(0, 100, 'x'); H := COL_CREATE; G := COL_CREATE;"
          "COL_FONT(H, 10, 'Arial'); COL_TEXT(H, 'held'); COL_COMPOSE(H, 1000, 'L'); COL_DISPLAY(H, 0, 300);"
          "COL_FONT(G, 14, 'Courier New'); COL_TEXT(G, 'also'); COL_COMPOSE(G, 1000, 'L'); COL_DISPLAY(G, 0, 600);");
  ASSERT_EQ(run.error, "");
  const int created = Count(run.calls, "HostCreateFont(");
  ASSERT_GE(created, 3);
  const int releasedBefore = Count(run.calls, "HostReleaseFont(");
  run.EndBlock();
  // Every font the run made is released by the end of the block, and no more.
  EXPECT_EQ(Count(run.calls, "HostReleaseFont("), created);
  EXPECT_LT(releasedBefore, created);
}

TEST(Leftovers, FreeDrawingReleasesOnceAndTheBlocksEndFindsNothingMore) {
  TDrawRun run;
  run.keepBlock = true;
  run.Run("FONT(10, 'Arial', ''); TEXT(0, 100, 'x'); H := COL_CREATE; COL_TEXT(H, 'x'); COL_COMPOSE(H, 500, 'L');");
  FreeDrawing(run.Block());
  const int released = Count(run.host->CallLog(), "HostReleaseFont(");
  EXPECT_EQ(released, Count(run.host->CallLog(), "HostCreateFont("));
  run.EndBlock();
  EXPECT_EQ(Count(run.calls, "HostReleaseFont("), released);
}

}  // namespace
