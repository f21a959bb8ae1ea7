// Tables and mark-up blocks through the stand-in host: the host calls they
// make, recorded and compared line by line. The composer's own chatter
// (measuring, fonts, the rotation it sets around measuring) is left out of
// the logs where a test is about what is drawn where.
#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "common/dialogs/dialogs.h"
#include "tests/support/quietdialogs.h"
#include "tests/drawing/drawrun.h"

namespace {

using Log = std::vector<std::string>;

// The calls whose names begin with one of `names`.
Log Only(const Log& log, std::initializer_list<std::string_view> names) {
  // any_of pushes a call once, however many of `names` it starts with, and the log's order is
  // kept.
  Log out;
  for (const std::string& c : log)
    if (std::any_of(names.begin(), names.end(), [&](std::string_view n) { return c.rfind(n, 0) == 0; }))
      out.push_back(c);
  return out;
}

// Text drawn: the text and its point, without the font handle.
struct TDrawn {
  std::string text;
  int x = 0, y = 0;
};
std::vector<TDrawn> Texts(const Log& log) {
  std::vector<TDrawn> out;
  for (const std::string& c : log) {
    if (c.rfind("HostDrawText(\"", 0) != 0) continue;
    const size_t close = c.find("\", ");
    TDrawn d;
    // Skips the 14 characters of the entry name, its parenthesis and the opening quote. The text
    // ends at the first quote that is followed by a comma and a blank.
    d.text = c.substr(14, close - 14);
    size_t at = c.find(", ", close + 3);  // after the font
    // For HostDrawText("Hello", 1002, 100, 175, 0), the font 1002 is skipped, x reads 100 and y
    // reads 175, with stoi stopping at each comma.
    d.x = std::stoi(c.substr(at + 2));
    at = c.find(", ", at + 2);
    d.y = std::stoi(c.substr(at + 2));
    out.push_back(d);
  }
  return out;
}

// How many calls start with `prefix`.
int Count(const Log& log, std::string_view prefix) {
  return static_cast<int>(std::count_if(log.begin(), log.end(), [&](const std::string& c) { return c.rfind(prefix, 0) == 0; }));
}

// ---- geometry -----------------------------------------------------------------------------

TEST(TableGeometry, WidthsRepeatTheLastAndNoWidthsAre600) {
  struct Case {
    const char* widths;
    Log lines;
  } cases[] = {
      {"[100, 200]",
       {"HostDrawLine(100, 500, 200, 500)", "HostDrawLine(200, 500, 400, 500)", "HostDrawLine(400, 500, 600, 500)",
        "HostDrawLine(600, 500, 800, 500)"}},
      {"[]",
       {"HostDrawLine(100, 500, 700, 500)", "HostDrawLine(700, 500, 1300, 500)", "HostDrawLine(1300, 500, 1900, 500)",
        "HostDrawLine(1900, 500, 2500, 500)"}},
  };
  // With widths [100, 200] the columns are 100, 200, 200 and 200; with [] each column is 600.
  // TAB's left of 100.4 is drawn at 100, and each TAB_BORDER(T, 'T') rules the top of the cell
  // that the next TAB_CELL fills.
  for (const Case& c : cases) {
    TDrawRun run;
    run.Run(std::string("W := ") + c.widths + "; T := TAB(100.4, 500, W, 50);"
            "TAB_BORDER(T, 'T'); TAB_CELL(T, ''); TAB_BORDER(T, 'T'); TAB_CELL(T, '');"
            "TAB_BORDER(T, 'T'); TAB_CELL(T, ''); TAB_BORDER(T, 'T');");
    EXPECT_EQ(run.error, "");
    EXPECT_EQ(Only(run.calls, {"HostDrawLine"}), c.lines) << c.widths;
  }
}

TEST(TableGeometry, TheWidthListIsReadAtEveryUse) {
  TDrawRun run;
  run.Run("W := [100]; T := TAB(0, 0, W, 50); LIST_ADD(W, 300); TAB_CELL(T, ''); TAB_BORDER(T, 'T');");
  // The table reads the list itself, not its widths at the time of TAB: the 300 added afterwards
  // becomes the second column's width, so the top ruling runs from 100 to 400.
  EXPECT_EQ(Only(run.calls, {"HostDrawLine"}), (Log{"HostDrawLine(100, 0, 400, 0)"}));
}

TEST(TableGeometry, NextRowAdvancesByTheDrawnHeightNotTheRowHeight) {
  TDrawRun run;
  // A 4-point line is lower than the row's 50 units; the reference column
  // measures it as the cell sets it.
  run.Run("FONT(4, 'Arial', ''); W := [1000]; T := TAB(100, 200, W, 50); TAB_CELL(T, 'a');"
          "WRITE(TAB_NEXTROW(T, FALSE), ' ');"
          "P := TAB(100, 200, W, 50); TAB_PAD(P, 7); TAB_CELL(P, 'a'); WRITE(TAB_NEXTROW(P, FALSE), ' ');"
          "E := TAB(100, 200, W, 50); WRITE(TAB_NEXTROW(E), ' ', TAB_HOME(E), ' ');"
          "H := COL_CREATE; COL_FONT(H, 4, 'Arial'); COL_TEXT(H, 'a'); COL_COMPOSE(H, 1000, 'L');"
          "WRITE(COL_HEIGHT(H)); COL_FREE(H);");
  ASSERT_EQ(run.error, "");
  // Five numbers in order: the row end after a 4-point cell, the same with padding 7, an empty
  // row, TAB_HOME after it, and the reference column's height h.
  int first = 0, padded = 0, empty = 0, home = 0, h = 0;
  ASSERT_EQ(std::sscanf(run.output.c_str(), "%d %d %d %d %d", &first, &padded, &empty, &home, &h), 5) << run.output;
  ASSERT_GT(h, 0);
  ASSERT_LT(h, 50);
  // The row ends at its top plus the drawn height, even though h is below the row height of 50.
  // Padding adds 7 above and 7 below, which gives the 14.
  EXPECT_EQ(first, 200 + h);
  EXPECT_EQ(padded, 200 + h + 14);
  // A row with no cell advances by the row height instead.
  EXPECT_EQ(empty, 250);
  EXPECT_EQ(home, 250);  // TAB_HOME does not advance
}

TEST(TableGeometry, PositionsReachAsFarAsThePageUnitsDo) {
  TDrawRun run;
  run.Run("W := [100]; T := TAB(40000, -40000, W, 50); WRITE(TAB_NEXTROW(T, FALSE), ' ');"
          "U := TAB(0, 32700, W, 50); WRITE(TAB_NEXTROW(U, FALSE), ' ', TAB_NEXTROW(U, FALSE), ' ');"
          "TAB_BORDER(T, 'L');"
          "R := TAB(0, 0, W, 1000000000); WRITE(TAB_NEXTROW(R, FALSE), ' ');"
          "{ rows of 75 run on past 32767 and the loop ends }"
          "L := TAB(0, 0, W, 75); y := 0; n := 0;"
          "WHILE y < 33000 DO BEGIN TAB_CELL(L, ''); y := TAB_NEXTROW(L, FALSE); n := n + 1; END;"
          "WRITE(n, ' ', y);");
  // Worked: from -40000 the row ends at -39950. Rows from 32700 pass 32767, giving 32750 and
  // 32800. A row height of 1000000000 is kept whole. 33000 / 75 gives 440 rows, ending exactly at
  // 33000.
  EXPECT_EQ(run.error, "");
  EXPECT_EQ(run.output, "-39950 32750 32800 1000000000 440 33000");
  // TAB_BORDER after the row has advanced rules the left side of the next row's first cell, from
  // -39950 to -39900.
  EXPECT_EQ(Only(run.calls, {"HostDrawLine"}), (Log{"HostDrawLine(40000, -39950, 40000, -39900)"}));
  // Beyond the page's 32-bit units the run stops; it is never held at the end.
  const std::pair<const char*, const char*> beyond[] = {
      {"W := [1]; T := TAB(0, 3000000000, W, 5);", "TAB reaches beyond the page's range of -2147483648 to 2147483647"},
      {"W := [1]; T := TAB(0, 2147483000, W, 1000); TAB_NEXTROW(T, FALSE);",
       "TAB_NEXTROW reaches beyond the page's range of -2147483648 to 2147483647"},
  };
  // Each script runs alone, so its message is the first error that script meets.
  for (const auto& [script, message] : beyond) {
    TDrawRun far;
    far.Run(script);
    EXPECT_EQ(far.error, message) << script;
  }
}

TEST(TableGeometry, ACopiedTableMovesOnByItself) {
  TDrawRun run;
  run.Run("W := [100]; T := TAB(0, 0, W, 50); TAB_CELL(T, ''); C := T; TAB_CELL(C, ''); TAB_CELL(C, '');"
          "TAB_BORDER(T, 'L'); TAB_BORDER(C, 'L'); WRITE(TAB_NEXTROW(C, FALSE), ' ', TAB_HOME(T));");
  // C := T copies the table's state. C moves on to its third cell while T stays at its second, so
  // their left rulings stand at 300 and 100. C's row ends at 50, while T's row still starts at 0.
  EXPECT_EQ(run.error, "");
  EXPECT_EQ(Only(run.calls, {"HostDrawLine(100", "HostDrawLine(300"}),
            (Log{"HostDrawLine(100, 0, 100, 50)", "HostDrawLine(300, 0, 300, 50)"}));
  EXPECT_EQ(run.output, "50 0");
}

// ---- cells --------------------------------------------------------------------------------

TEST(TableCells, ListCellsFillConsecutiveColumnsAndEveryCallStartsAtTheFirst) {
  TDrawRun run;
  run.Run("W := [400]; T := TAB(100, 200, W, 300); L := ['x', 2.5, TRUE]; TAB_CELL(T, L); TAB_CELL(T, L);"
          "TAB_BORDER(T, 'L');");
  ASSERT_EQ(run.error, "");
  // Each list call fills three columns, starting again at the list's first item, so the second
  // call begins at x 100 + 3 x 400 = 1300. 2.5 and TRUE are drawn as text. After six cells, the
  // left ruling stands at 2500 and is as tall as the row height of 300.
  const auto drawn = Texts(run.calls);
  ASSERT_EQ(drawn.size(), 6u);
  const char* texts[] = {"x", "2.5", "TRUE"};
  for (size_t i = 0; i < drawn.size(); ++i) {
    EXPECT_EQ(drawn[i].text, texts[i % 3]);
    EXPECT_EQ(drawn[i].x, 100 + 400 * static_cast<int>(i));
  }
  EXPECT_EQ(Only(run.calls, {"HostDrawLine"}), (Log{"HostDrawLine(2500, 200, 2500, 500)"}));
}

TEST(TableCells, EmptyTextAndEmptyListEachFillOneCellWithNothing) {
  TDrawRun run;
  run.Run("W := [100]; T := TAB(0, 0, W, 50); E := []; TAB_CELL(T, ''); TAB_CELL(T, E); TAB_BORDER(T, 'L');"
          "TAB_CELL(T, '#'); TAB_CELL(T, 'x');");
  ASSERT_EQ(run.error, "");
  // '' and [] each take a column without drawing. '#' is drawn as plain text, which makes two
  // texts in all, and 'x' lands in the fourth column at 300.
  EXPECT_EQ(Count(run.calls, "HostDrawText("), 2);
  EXPECT_EQ(Only(run.calls, {"HostDrawLine"}), (Log{"HostDrawLine(200, 0, 200, 50)"}));
  EXPECT_EQ(Texts(run.calls).back().x, 300);
}

TEST(TableCells, LineBreaksOfEveryKindStartNewLines) {
  TDrawRun run;
  run.Run("W := [2000]; T := TAB(0, 0, W, 50);"
          "TAB_CELL(T, 'one' + CHAR(13) + CHAR(10) + 'two' + CHAR(13) + 'three' + CHAR(10) + 'four');");
  ASSERT_EQ(run.error, "");
  // CR LF, a lone CR and a lone LF each end a line. That gives four texts, each back at the cell's
  // left edge and each below the one before.
  const auto drawn = Texts(run.calls);
  ASSERT_EQ(drawn.size(), 4u);
  for (size_t i = 1; i < drawn.size(); ++i) {
    EXPECT_EQ(drawn[i].x, 0);
    EXPECT_GT(drawn[i].y, drawn[i - 1].y);
  }
}

TEST(TableCells, AlignmentWordsPlaceTheText) {
  TDrawRun run;
  // One cell each, all in columns of 1000 with padding 20.
  run.Run("W := [1000]; T := TAB(0, 0, W, 100); TAB_PAD(T, 20);"
          "TAB_CELL(T, 'word'); TAB_ALIGN(T, 'right'); TAB_CELL(T, 'word'); TAB_ALIGN(T, 'centre'); TAB_CELL(T, 'word');"
          "TAB_ALIGN(T, 'c'); TAB_CELL(T, 'word'); TAB_ALIGN(T, ''); TAB_CELL(T, 'word'); TAB_ALIGN(T, 'left');"
          "TAB_CELL(T, 'word'); TAB_ALIGN(T, 'R'); TAB_ALIGN(T, 'Nowrap'); TAB_CELL(T, 'word');");
  ASSERT_EQ(run.error, "");
  const auto d = Texts(run.calls);
  ASSERT_EQ(d.size(), 7u);
  // Column edges are 1000 apart with padding 20. right is the room left beside the right-aligned
  // word, and centre is half of it.
  const int left = d[0].x - 20, right = d[1].x - 1020, centre = d[2].x - 2020;
  EXPECT_EQ(left, 0);
  ASSERT_GT(right, 0);
  EXPECT_EQ(centre, right / 2);  // half the room, cut toward zero
  // 'c' aligns as 'centre' does, and both '' and 'left' align left.
  EXPECT_EQ(d[3].x - 3020, centre);
  EXPECT_EQ(d[4].x, 4020);
  EXPECT_EQ(d[5].x, 5020);
  // TAB_ALIGN(T, 'Nowrap') after 'R' leaves the word left-aligned at the column's padding.
  EXPECT_EQ(d[6].x, 6020);
}

TEST(TableCells, UnwrappedTextStaysOnOneLine) {
  TDrawRun run;
  run.Run("W := [100]; T := TAB(0, 0, W, 100); TAB_CELL(T, 'many words in a narrow cell');"
          "TAB_ALIGN(T, 'n'); TAB_CELL(T, 'many words in a narrow cell');");
  ASSERT_EQ(run.error, "");
  // The wrapped cell gives several texts in its narrow column. With 'n' the whole sentence is one
  // text, starting at the second column's edge, 100.
  const auto d = Texts(run.calls);
  ASSERT_GT(d.size(), 2u);
  EXPECT_EQ(d.back().text, "many words in a narrow cell");
  EXPECT_EQ(d.back().x, 100);
}

TEST(TableCells, VerticalAlignmentAndMiddleNeverAboveTheCell) {
  TDrawRun run;
  run.Run("FONT(4, 'Arial', ''); W := [1000]; N := CHAR(10); T := TAB(0, 1000, W, 200); TAB_PAD(T, 5);"
          "TAB_CELL(T, 'a'); TAB_VALIGN(T, 'middle'); TAB_CELL(T, 'a'); TAB_VALIGN(T, 'Bottom'); TAB_CELL(T, 'a');"
          "TAB_VALIGN(T, 'x'); TAB_CELL(T, 'a' + N + 'b' + N + 'c' + N + 'd' + N + 'e' + N + 'f');"
          "TAB_VALIGN(T, 'M'); TAB_CELL(T, 'a' + N + 'b' + N + 'c' + N + 'd' + N + 'e' + N + 'f');"
          "H := COL_CREATE; COL_FONT(H, 4, 'Arial'); COL_TEXT(H, 'a'); COL_COMPOSE(H, 1000, 'L');"
          "WRITE(COL_HEIGHT(H)); COL_FREE(H);");
  ASSERT_EQ(run.error, "");
  // The output is h, the height of the 4-point line in the reference column.
  const int h = std::stoi(run.output);
  const auto d = Texts(run.calls);
  ASSERT_EQ(d.size(), 15u);
  // ascent is the baseline's depth below the top of a top-aligned line, taken from the first cell,
  // which starts at 1000 plus padding 5. Fifteen texts: three one-line cells, then two six-line
  // cells starting at d[3] and d[9].
  const int ascent = d[0].y - 1005;
  // Middle centres the line in the 200-unit row, at 1000 + 100 - h / 2. Bottom puts the line's top
  // h and the padding above 1200. 'Bottom' and 'M' both take effect.
  EXPECT_EQ(d[1].y, 1000 + 100 - h / 2 + ascent);
  EXPECT_EQ(d[2].y, 1200 - h - 5 + ascent);
  // Six lines are taller than the 200 units of the row: both start at the
  // top, the middle one too.
  EXPECT_EQ(d[3].y, 1005 + ascent);
  EXPECT_EQ(d[9].y, 1005 + ascent);
}

TEST(TableCells, RotatedCellTurnsAboutItsTopLeftCorner) {
  TDrawRun run;
  run.Run("W := [1000]; T := TAB(1000, 1000, W, 100); TAB_PAD(T, 10); ROTATE(90); TAB_CELL(T, 'x');");
  // Padding 10 puts the text's corner at (1010, 1010) before the turn.
  ASSERT_EQ(run.error, "");
  const auto d = Texts(run.calls);
  ASSERT_EQ(d.size(), 1u);
  // (1010, 1010) a quarter turn counter-clockwise about (1000, 1000) is
  // (1010, 990); the baseline, 75 below the column's top at 10 points, turns
  // with the column.
  EXPECT_EQ(d[0].x, 1010 + 75);
  EXPECT_EQ(d[0].y, 990);
}

// ---- rulings and borders ------------------------------------------------------------------

TEST(TableRulings, ColumnsUsedNeverShrinks) {
  TDrawRun run;
  run.Run("W := [100]; T := TAB(0, 1000, W, 50); TAB_PAD(T, 10);"
          "TAB_CELL(T, ''); TAB_CELL(T, ''); TAB_CELL(T, ''); WRITE(TAB_NEXTROW(T), ' ');"
          "TAB_CELL(T, ''); TAB_CELL(T, ''); WRITE(TAB_NEXTROW(T, TRUE));");
  ASSERT_EQ(run.error, "");
  // Row one has three empty cells with padding 10, which makes it 20 high, so its rulings run from
  // 1000 to 1020. Row two fills only two cells, yet its rulings still span three columns to x 300.
  // Vertical rulings go from right to left, 300 down to 0.
  EXPECT_EQ(run.output, "1020 1040");
  EXPECT_EQ(Only(run.calls, {"HostDrawLine"}),
            (Log{"HostDrawLine(0, 1000, 300, 1000)", "HostDrawLine(0, 1020, 300, 1020)",
                 "HostDrawLine(300, 1000, 300, 1020)", "HostDrawLine(200, 1000, 200, 1020)",
                 "HostDrawLine(100, 1000, 100, 1020)", "HostDrawLine(0, 1000, 0, 1020)",
                 "HostDrawLine(0, 1020, 300, 1020)", "HostDrawLine(0, 1040, 300, 1040)",
                 "HostDrawLine(300, 1020, 300, 1040)", "HostDrawLine(200, 1020, 200, 1040)",
                 "HostDrawLine(100, 1020, 100, 1040)", "HostDrawLine(0, 1020, 0, 1040)"}));
}

TEST(TableRulings, AnEmptyRowRulesItsTopTwiceAndAdvancesByTheRowHeight) {
  TDrawRun run;
  run.Run("W := [100]; T := TAB(10, 1000, W, 50); WRITE(TAB_NEXTROW(T)); TAB_NEXTROW(T, FALSE);");
  ASSERT_EQ(run.error, "");
  // With no cell and no column, the row still ends at 1050. Every ruling is a zero-length line at
  // (10, 1000): two horizontals and the single edge, all at the row's top. The second TAB_NEXTROW,
  // without rulings, sends nothing.
  EXPECT_EQ(run.output, "1050");
  EXPECT_EQ(run.calls, (Log{"HostSetLineAttributes(4, 4)", "HostDrawLine(10, 1000, 10, 1000)",
                            "HostDrawLine(10, 1000, 10, 1000)", "HostDrawLine(10, 1000, 10, 1000)"}));
}

TEST(TableRulings, RulingsCoverEveryColumnUsed) {
  TDrawRun run;
  run.Run("W := [1]; T := TAB(0, 0, W, 50); FOR I := 1 TO 300 DO TAB_CELL(T, ''); TAB_NEXTROW(T);");
  ASSERT_EQ(run.error, "");
  const Log lines = Only(run.calls, {"HostDrawLine"});
  // 300 one-unit empty cells give a top and a bottom ruling plus 301 verticals, one for each
  // column edge from 300 down to 0. With no padding and only empty cells, the row is 0 high.
  ASSERT_EQ(lines.size(), 2u + 301u);
  EXPECT_EQ(lines[0], "HostDrawLine(0, 0, 300, 0)");
  EXPECT_EQ(lines[2], "HostDrawLine(300, 0, 300, 0)");
}

TEST(TableRulings, RulingsAreNotTurnedByTheRotation) {
  TDrawRun run;
  run.Run("W := [100]; T := TAB(0, 0, W, 50); ROTATE(90); TAB_NEXTROW(T);");
  // All three rulings of the empty row stay at the origin, as if ROTATE(90) had not been called.
  EXPECT_EQ(Only(run.calls, {"HostDrawLine"}),
            (Log{"HostDrawLine(0, 0, 0, 0)", "HostDrawLine(0, 0, 0, 0)", "HostDrawLine(0, 0, 0, 0)"}));
}

TEST(TableBorders, LettersAnywhereInTheWordDrawTheirSides) {
  struct Case {
    const char* sides;
    Log lines;
  } cases[] = {
      {"TB", {"HostDrawLine(100, 200, 400, 200)", "HostDrawLine(100, 250, 400, 250)"}},
      {"LEFT", {"HostDrawLine(100, 200, 400, 200)", "HostDrawLine(100, 200, 100, 250)"}},
      {"rl", {"HostDrawLine(100, 200, 100, 250)", "HostDrawLine(400, 200, 400, 250)"}},
      {"xyz", {}},
  };
  // Sides come in a fixed order whatever the order of the letters: top before left, and left
  // before right. 'rl' shows that lower case counts, and letters other than T, B, L and R draw
  // nothing.
  for (const Case& c : cases) {
    TDrawRun run;
    run.Run(std::string("W := [300]; T := TAB(100, 200, W, 50); TAB_BORDER(T, '") + c.sides + "');");
    EXPECT_EQ(Only(run.calls, {"HostDrawLine"}), c.lines) << c.sides;
  }
}

TEST(TableBorders, ABorderIsTheCellTheNextCellFillsTurnedAboutItsTopLeft) {
  TDrawRun run;
  run.Run("W := [100, 300]; T := TAB(100, 200, W, 50); TAB_CELL(T, ''); ROTATE(-90); TAB_BORDER(T, 'TB');");
  // The next cell is the second column, at x 200 and 300 wide. Turned by -90 about (200, 200), its
  // top edge runs down x 200 from 200 to 500, and its bottom edge, 50 lower, lands at x 150.
  EXPECT_EQ(Only(run.calls, {"HostDrawLine"}),
            (Log{"HostDrawLine(200, 200, 200, 500)", "HostDrawLine(150, 200, 150, 500)"}));
}

TEST(TableShapes, BoxFrameAndButtonOfTheCurrentCell) {
  TDrawRun run;
  run.Run("W := [100, 300]; T := TAB(100, 200, W, 50); TAB_CELL(T, ''); BRUSH(1, 2, 3); FRAME(T); BOX(T); BUTTON(T);");
  ASSERT_EQ(run.error, "");
  // All three shapes take the next cell, x 200 to 500 and y 200 to 250. FRAME is an outline of
  // four points after the start, BOX is the same path filled, and BUTTON is a filled 18-point
  // curve followed by its outline.
  EXPECT_EQ(Only(run.calls, {"HostDrawPolyline", "HostDrawBezier", "HostBeginFill", "HostEndFill"}),
            (Log{"HostDrawPolyline(200, 200, 4)", "HostBeginFill()", "HostDrawPolyline(200, 200, 4)", "HostEndFill(1)",
                 "HostBeginFill()", "HostDrawBezier(200, 200, 18)", "HostEndFill(1)", "HostDrawBezier(200, 200, 18)"}));
  ASSERT_EQ(run.points.size(), 4u);
  // From the start (200, 200) the path goes to the top-right, the bottom-right and the bottom-left
  // corners, and ends back at the start.
  EXPECT_EQ(run.points[0], (std::vector<HostPoint>{{500, 200}, {500, 250}, {200, 250}, {200, 200}}));
  EXPECT_EQ(run.points[1], run.points[0]);
  // The rounded ends stand out by half the row beyond the cell on both sides.
  EXPECT_EQ(run.points[2][2], (HostPoint{175, 225}));
  EXPECT_EQ(run.points[2][11], (HostPoint{525, 225}));
}

TEST(TableShapes, ARotatedButtonOfACellTurnsAboutTheCellsBottomLeft) {
  TDrawRun run;
  run.Run("W := [300]; T := TAB(100, 200, W, 50); ROTATE(90); BUTTON(T);");
  // Only the button's fill and its outline are recorded: two point lists.
  ASSERT_EQ(run.points.size(), 2u);
  // Its start, the cell's top-left, a quarter turn about (100, 250).
  EXPECT_EQ(Only(run.calls, {"HostDrawBezier"}).front(), "HostDrawBezier(50, 250, 18)");
}

// ---- what a call leaves -------------------------------------------------------------------

TEST(TableLifetime, EveryComposerIsGoneWhenItsCallReturns) {
  TDrawRun run;
  run.keepBlock = true;
  run.Run("W := [1000]; T := TAB(0, 0, W, 50); L := ['a', 'b']; TAB_CELL(T, 'x'); TAB_CELL(T, L);"
          "TAB_FORMAT(T, ['TEXT:y', 'ALIGN:C', 'ALIGN:R', 'LIST:1', 'TEXT:z', 'BREAK:']);"
          "B := [0, 0, 100]; FORMAT(B, ['BOLD:1', 'TEXT:w', 'BREAK:', 'ALIGN:L', 'ALIGN:R', 'TEXT:v']);");
  // TAB_CELL with a text, TAB_CELL with a list, TAB_FORMAT and FORMAT each build a composer inside
  // the call. keepBlock holds the drawing state's font until EndBlock, so that font is the only
  // one still held after Run.
  ASSERT_EQ(run.error, "");
  // All but the drawing state's own font, which the script keeps.
  EXPECT_EQ(Count(run.calls, "HostReleaseFont("), Count(run.calls, "HostCreateFont(") - 1);
  run.EndBlock();
  EXPECT_EQ(Count(run.calls, "HostReleaseFont("), Count(run.calls, "HostCreateFont("));
}

TEST(TableErrors, MessagesAsTheScriptSeesThem) {
  struct Case {
    const char* source;
    const char* error;
  } cases[] = {
      {"W := [1]; T := TAB(0, 0, W, 1); TAB_CELL(T, 5);", "TAB_CELL parameters are TABLE HANDLE, String\xC2\xA6List"},
      {"W := [1]; T := TAB(0, 0, W, 1); TAB_NEXTROW(T, 1);",
       "Function TAB_NEXTROW(TH:TableHandle;[Rulings:boolean=true]):integer"},
      {"TAB_ALIGN(5, 'c');", "TAB_ALIGN parameter 1 not a Table handle type"},
  };
  for (const Case& c : cases) {
    TDrawRun run;
    run.Run(c.source);
    EXPECT_EQ(run.error, c.error) << c.source;
    // All three are caught while compiling, so the script never runs and the message comes from
    // the compiler.
    EXPECT_TRUE(run.compileError) << c.source;
  }
}

TEST(TableWithoutHost, TablesAndMarkupDrawNothing) {
  TDrawRun run(false);
  run.Run("W := [100]; T := TAB(0, 0, W, 50); TAB_CELL(T, 'x'); TAB_ALIGN(T, 'c'); TAB_VALIGN(T, 'm');"
          "TAB_PAD(T, 3); TAB_BORDER(T, 'TB'); N := 7; N := TAB_NEXTROW(T); TAB_HOME(T); BOX(T); FRAME(T); BUTTON(T);"
          "F := FORMAT(W, ['TEXT:x']); TAB_FORMAT(T, ['TEXT:x']); WRITE('done');");
  // Without a host, every table and mark-up call still runs and returns, TAB_NEXTROW included, yet
  // the log stays empty.
  EXPECT_EQ(run.error, "");
  EXPECT_EQ(run.output, "done");
  EXPECT_TRUE(run.calls.empty());
}

// ---- mark-up ----------------------------------------------------------------------------------

// The calls that place, rule and fill: what a block draws and in which order.
Log Drawing(const Log& log) {
  // Colours, fonts and rotation are left out, so the result is unaffected by the composer's own
  // font and colour calls.
  return Only(log, {"HostDrawText", "HostDrawLine", "HostDrawPolyline", "HostSetLineDash", "HostSetLineAttributes",
                    "HostSetPenWidth", "HostBeginFill", "HostEndFill"});
}

TEST(Markup, BoxDefaultsAndOneLeftAlignedColumn) {
  TDrawRun run;
  run.Run("B := [100, 100, 2000]; M := ['TEXT:Hello']; WRITE(FORMAT(B, M), ' ');"
          "H := COL_CREATE; COL_FONT(H, 10, 'Arial'); COL_TEXT(H, 'Hello'); COL_COMPOSE(H, 2000, 'L');"
          "WRITE(COL_HEIGHT(H)); COL_DISPLAY(H, 100, 100);");
  ASSERT_EQ(run.error, "");
  // The output is FORMAT's height, a blank, then the reference column's height; the two must be
  // equal.
  const size_t blank = run.output.find(' ');
  EXPECT_EQ(run.output.substr(0, blank), run.output.substr(blank + 1));
  const auto d = Texts(run.calls);
  ASSERT_EQ(d.size(), 2u);
  // Both columns draw Hello at the same point, and only their font handles differ, 1002 and 1004.
  // y 175 is the top 100 plus the 75 of a 10-point baseline.
  EXPECT_EQ(d[0].text, "Hello");
  EXPECT_EQ(d[0].x, d[1].x);
  EXPECT_EQ(d[0].y, d[1].y);
  // No border and no fill, the dash pattern still set and reset.
  EXPECT_EQ(Drawing(run.calls), (Log{"HostSetLineDash(0, true, 300)", "HostSetLineDash(0, true, 300)",
                                     "HostDrawText(\"Hello\", 1002, 100, 175, 0)",
                                     "HostDrawText(\"Hello\", 1004, 100, 175, 0)"}));
}

TEST(Markup, AnItemWithoutAColonEndsTheMarkup) {
  TDrawRun run;
  run.Run("B := [0, 0, 2000]; M := ['TEXT:a', 'Hello', 'TEXT:b']; FORMAT(B, M);");
  ASSERT_EQ(run.error, "");
  // 'Hello' has no colon, so the mark-up stops there and 'TEXT:b' is never read.
  const auto d = Texts(run.calls);
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].text, "a");
}

TEST(Markup, StyleAndColourWaitForTheNextText) {
  TDrawRun run;
  run.Run("B := [0, 0, 2000]; FORMAT(B, ['BOLD:1', 'TEXT:a', 'BOLD:0', 'COLOUR:blue', 'ITALIC: 1 ', 'TEXT:b',"
          "'UNDERLINE:1', 'ITALIC:0', 'BOLD:1', 'TEXT:c']);");
  ASSERT_EQ(run.error, "");
  // Fonts of the runs as drawn: a bold, b italic in blue, c bold (underline
  // is not passed to the host).
  const Log shown = Only(run.calls, {"HostCreateFont", "HostSetColour", "HostDrawText"});
  // The nine calls that end the log are three for each of the runs a, b and c. 'ITALIC: 1 ', with
  // blanks around its value, still turns italic on. c's font equals a's because underline does not
  // reach the host.
  const Log tail(shown.end() - 9, shown.end());
  EXPECT_EQ(tail[0], "HostSetColour(0, 0, 0)");
  EXPECT_EQ(tail[1], "HostCreateFont(\"Arial\", 1000, \"19U\", 3, 0, 0)");
  EXPECT_EQ(tail[3], "HostSetColour(0, 0, 255)");
  EXPECT_EQ(tail[4], "HostCreateFont(\"Arial\", 1000, \"19U\", 0, 1, 0)");
  EXPECT_EQ(tail[7], "HostCreateFont(\"Arial\", 1000, \"19U\", 3, 0, 0)");
  const auto d = Texts(run.calls);
  ASSERT_EQ(d.size(), 3u);
  EXPECT_EQ(d[0].text + d[1].text + d[2].text, "abc");
}

TEST(Markup, ListItemsWithBulletsLeftOfTheBoxOnTheFirstBaseline) {
  TDrawRun run;
  run.Run("B := [100, 100, 2000, 600, 30]; M := ['LIST:1', 'TEXT:one', 'BREAK:', 'TEXT:two', 'BREAK:', 'TEXT:three'];"
          "WRITE(FORMAT(B, M));");
  ASSERT_EQ(run.error, "");
  const auto d = Texts(run.calls);
  // Five texts: a bullet and its item for one and for two, then three alone.
  ASSERT_EQ(d.size(), 5u);
  EXPECT_EQ(d[0].text, "\xE2\x80\xA2");
  // Bullets stand at 40, which is 60 left of the box's x 100, on their item's baseline. The items
  // start at the box's edge, without padding.
  EXPECT_EQ(d[0].x, 40);
  EXPECT_EQ(d[1].text, "one");
  EXPECT_EQ(d[1].x, 100);
  EXPECT_EQ(d[1].y, d[0].y);
  EXPECT_EQ(d[2].x, 40);
  EXPECT_EQ(d[3].text, "two");
  EXPECT_EQ(d[3].x, 100);
  EXPECT_EQ(d[3].y, d[2].y);
  const int pitch = d[3].y - d[1].y;
  EXPECT_GT(pitch, 0);
  // The last column is no list item: no bullet, inside the padding.
  EXPECT_EQ(d[4].text, "three");
  // three is in the last column, so it starts at 100 plus padding 30 and sits a pitch plus the
  // padding below two. FORMAT returns three pitches plus 60, twice the padding.
  EXPECT_EQ(d[4].x, 130);
  EXPECT_EQ(d[4].y, d[3].y + pitch + 30);
  EXPECT_EQ(std::stoi(run.output), 3 * pitch + 60);
  // The bullet goes in the drawing state's font, after the host's rotation.
  const Log log = Only(run.calls, {"HostSetRotation", "HostDrawText(\"\xE2\x80\xA2"});
  // The bullet is drawn in font 1000, directly after a rotation of 0 is set.
  const auto bullet = std::find(log.begin(), log.end(), "HostDrawText(\"\xE2\x80\xA2\", 1000, 40, " + std::to_string(d[0].y) + ", 0)");
  ASSERT_NE(bullet, log.end());
  EXPECT_EQ(*(bullet - 1), "HostSetRotation(0)");
}

TEST(Markup, ListItemsAre60Narrower) {
  TDrawRun run;
  // 'aaaa bbbb' is wider than 60 units less than its measured width: as an
  // item it breaks, as the last column (no padding) it does not.
  run.Run("FONT(10, 'Courier New', ''); A := 0; D := 0; X := 0; EXTENT('aaaa bbbb', A, D, X);"
          "B := [0, 0]; LIST_ADD(B, X + 30); FORMAT(B, ['LIST:1', 'TEXT:aaaa bbbb', 'BREAK:', 'TEXT:aaaa bbbb']);");
  ASSERT_EQ(run.error, "");
  // EXTENT puts the text's width in X, and the box is X + 30 wide with no padding. As an item, the
  // text gets X + 30 - 60, which is less than X, so it breaks into aaaa and bbbb. As the last
  // column, it gets X + 30 and stays whole.
  const auto d = Texts(run.calls);
  ASSERT_EQ(d.size(), 4u);
  EXPECT_EQ(d[1].text, "aaaa");
  EXPECT_EQ(d[2].text, "bbbb");
  EXPECT_EQ(d[3].text, "aaaa bbbb");
}

TEST(Markup, AlignSplitsColumns) {
  TDrawRun run;
  run.Run("B := [100, 100, 2000, 600, 50]; FORMAT(B, ['ALIGN:CENTRE', 'TEXT:a', 'ALIGN:RIGHT', 'TEXT:b']);"
          "FORMAT(B, ['ALIGN:c', 'TEXT:a', 'ALIGN:c', 'TEXT:b']);"
          "FORMAT(B, ['ALIGN:C', 'TEXT:a', 'ALIGN:C', 'TEXT:b']);"
          "FORMAT(B, ['LEFT:x', 'TEXT:a', 'ALIGN:@', 'TEXT:c', 'ALIGN:R', 'TEXT:b']);");
  ASSERT_EQ(run.error, "");
  // Seven texts: two for each FORMAT except the third, whose single column draws 'ab'.
  const auto d = Texts(run.calls);
  ASSERT_EQ(d.size(), 7u);
  // a centred in the full width, b right-aligned inside the padding below it.
  EXPECT_GT(d[0].x, 100 + 900);
  EXPECT_LT(d[0].x, 100 + 1000);
  EXPECT_GT(d[1].y, d[0].y + 50);
  // Right-aligned, b ends inside the 50 padding at the box's right edge, 2100.
  EXPECT_GT(d[1].x, 2100 - 50 - 100);
  EXPECT_LT(d[1].x, 2100 - 50);
  // 'c' differs from 'C': two columns; 'C' twice: one column.
  EXPECT_GT(d[3].y, d[2].y);
  EXPECT_EQ(d[4].text, "ab");
  // LEFT sets '@', which 'ALIGN:@' does not differ from; 'R' does, and the
  // column it ends takes the full width from the box's edge.
  EXPECT_EQ(d[5].text, "ac");
  EXPECT_EQ(d[5].x, 100);
  EXPECT_EQ(d[6].text, "b");
}

TEST(Markup, BorderThenFillThenText) {
  struct Case {
    const char* box;
    Log calls;
  } cases[] = {
      {"[10, 20, 300, 400, 0, 4, 0, '', '', 'dotted', 'LRTB', 'red', 'none']",
       {"HostSetLineAttributes(4, 4)", "HostSetPenWidth(4)", "HostSetColour(255, 0, 0)", "HostSetLineDash(2, true, 48)",
        "HostDrawLine(10, 20, 10, 420)", "HostDrawLine(310, 20, 310, 420)", "HostDrawLine(10, 20, 310, 20)",
        "HostDrawLine(10, 420, 310, 420)", "HostSetLineDash(0, true, 300)", "HostSetColour(0, 0, 0)",
        "HostDrawText(\"x\", 1002, 10, 95, 0)"}},
      // Capital letters only; a pen of 0 counts as 3 for the dashes.
      {"[10, 20, 300, 400, 0, 0, 0, '', '', 'Dash', 'lrtb', 'red', 'None']",
       {"HostSetLineAttributes(4, 4)", "HostSetPenWidth(0)", "HostSetColour(255, 0, 0)",
        "HostSetLineDash(3, true, 19.5)", "HostSetLineDash(0, true, 300)", "HostSetColour(0, 0, 0)",
        "HostSetColour(255, 255, 255)", "HostBeginFill()", "HostDrawPolyline(10, 20, 5)", "HostEndFill(1)",
        "HostSetColour(0, 0, 0)", "HostDrawText(\"x\", 1002, 10, 95, 0)"}},
      {"[10, 20, 300, 400, 0, 2, 0, 1, 2, 'solid', ' L R ', '0,0,128', '#FF0000']",
       {"HostSetLineAttributes(4, 4)", "HostSetPenWidth(2)", "HostSetColour(0, 0, 128)",
        "HostSetLineDash(0, true, 200)", "HostDrawLine(10, 20, 10, 420)", "HostDrawLine(310, 20, 310, 420)",
        "HostSetLineDash(0, true, 300)", "HostSetColour(0, 0, 0)", "HostSetColour(0, 0, 255)", "HostBeginFill()",
        "HostDrawPolyline(10, 20, 5)", "HostEndFill(1)", "HostSetColour(0, 0, 0)",
        "HostDrawText(\"x\", 1002, 10, 95, 0)"}},
      {"[10, 20, 300, 400, 0, 2, 0, 1, 2, 'solid', '   ', 'red', 'none']",
       {"HostSetLineDash(0, true, 200)", "HostSetLineDash(0, true, 300)", "HostSetColour(0, 0, 0)",
        "HostDrawText(\"x\", 1002, 10, 95, 0)"}},
  };
  // Box fields as these cases use them: x, y, width and height, the pen at index 5, the angle at
  // 6, the dash style at 9, the sides at 10, the border colour at 11 and the fill at 12.
  for (Case& c : cases) {
    TDrawRun run;
    // 'LRTB' rules left, right, top and bottom, with the height 400 reaching y 420, and 'none'
    // fills nothing. 'lrtb' rules nothing, and 'None' is filled in white. Sides made only of
    // blanks set just the dash, with no pen, attributes or lines.
    run.Run(std::string("B := ") + c.box + "; M := ['TEXT:x']; FORMAT(B, M);");
    ASSERT_EQ(run.error, "") << c.box;
    Log log = Only(run.calls, {"HostDrawText", "HostDrawLine", "HostDrawPolyline", "HostSetLineDash", "HostSetLineAttributes",
                               "HostSetPenWidth", "HostBeginFill", "HostEndFill", "HostSetColour"});
    // From the box's rulings on; the composer's colours before are its own.
    log.erase(log.begin(), std::find_if(log.begin(), log.end(), [](const std::string& s) {
                return s.rfind("HostSetLineDash", 0) == 0 || s.rfind("HostSetLineAttributes", 0) == 0;
              }));
    // The last column selects its font's colour as it draws.
    c.calls.insert(c.calls.end() - 1, "HostSetColour(0, 0, 0)");
    EXPECT_EQ(log, c.calls) << c.box;
  }
}

TEST(Markup, AnEmptyMarkupStillRulesAndFills) {
  TDrawRun run;
  run.Run("B := [10, 20, 300, 400, 0, 1, 0, '', '', '', 'T', 'black', 'silver']; M := []; WRITE(FORMAT(B, M));");
  // With no text, FORMAT returns 0. The top side 'T' is still ruled with pen 1, and the silver
  // fill is drawn as a closed five-point path over the 300 x 400 box.
  ASSERT_EQ(run.error, "");
  EXPECT_EQ(run.output, "0");
  EXPECT_EQ(Drawing(run.calls), (Log{"HostSetLineAttributes(4, 4)", "HostSetPenWidth(1)", "HostSetLineDash(0, true, 100)",
                                     "HostDrawLine(10, 20, 310, 20)", "HostSetLineDash(0, true, 300)", "HostBeginFill()",
                                     "HostDrawPolyline(10, 20, 5)", "HostEndFill(1)"}));
  ASSERT_EQ(run.points.size(), 1u);
  EXPECT_EQ(run.points[0], (std::vector<HostPoint>{{10, 20}, {310, 20}, {310, 420}, {10, 420}, {10, 20}}));
}

TEST(Markup, TheLastColumnTurnsByPosition7AboutTheTurnedAnchor) {
  TDrawRun run;
  run.Run("B := [1000, 1000, 2000, 600, 0, 0, 90]; FORMAT(B, ['TEXT:x']);");
  ASSERT_EQ(run.error, "");
  // The column's own angle: the host turns the text, the composer its baseline.
  EXPECT_EQ(Only(run.calls, {"HostSetRotation(90)"}).size(), 1u);
  const auto d = Texts(run.calls);
  ASSERT_EQ(d.size(), 1u);
  // A quarter turn moves the baseline's drop below the top onto the x axis, so the text starts
  // right of 1000 at y 1000.
  EXPECT_GT(d[0].x, 1000);
  EXPECT_EQ(d[0].y, 1000);
}

// Records each input box as caption|prompt|default and answers with a fixed non-ASCII text, which
// must reach the page unchanged.
class TFakeDialogs : public TQuietDialogs {
 public:
  std::string InputBoxW(std::string_view caption, std::string_view prompt, std::string_view defaultText) override {
    asked.push_back(std::string(caption) + "|" + std::string(prompt) + "|" + std::string(defaultText));
    return answer;
  }

  std::vector<std::string> asked;
  std::string answer = "typed \xC3\xA9";
};

// Installs the dialog service for one scope and clears it on exit, so no later test reaches a
// destroyed fake. Declared before the run, it outlives the run.
struct DialogsInPlace {
  explicit DialogsInPlace(TDialogService& s) { SetDialogService(&s); }
  ~DialogsInPlace() { SetDialogService(nullptr); }
};

TEST(MarkupParameters, WithoutATypeTheUserIsAsked) {
  TFakeDialogs fake;
  DialogsInPlace inPlace(fake);
  TDrawRun run;
  // The block gives no TYPE value, so the user is asked, with the example= value offered as the
  // default. The answer and '!' form one text, bold as set before the block.
  run.Run("B := [0, 0, 3000]; FORMAT(B, ['BOLD:1', 'MARKUP:', 'example=for instance', 'TYPE=', 'markup:]', 'TEXT:!']);");
  ASSERT_EQ(run.error, "");
  EXPECT_EQ(fake.asked, (std::vector<std::string>{
                            "Mark-up parameter|? Mark-up \"TYPE\" not specified\nEnter actual parameter|for instance"}));
  const auto d = Texts(run.calls);
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].text, "typed \xC3\xA9!");
  // Every font after the drawing state's own is bold.
  EXPECT_EQ(Count(run.calls, "HostCreateFont(\"Arial\", 1000, \"19U\", 3,"), Count(run.calls, "HostCreateFont(") - 1);
}

TEST(MarkupParameters, DataNamesAVariableAndLineModeSplitsItsLines) {
  TFakeDialogs fake;
  DialogsInPlace inPlace(fake);
  TDrawRun run;
  run.Run("NAME := 'first' + CHAR(13) + CHAR(10) + 'second'; B := [0, 0, 3000];"
          "FORMAT(B, ['MARKUP:', 'TYPE=x', 'Data=name', 'MARKUP:]']);"
          "FORMAT(B, ['MARKUP:', 'TYPE=x', 'DATA=NAME', 'LINEMODE=yes', 'MARKUP:]']);"
          "FORMAT(B, ['MARKUP:', 'TYPE=x', 'DATA=NOSUCH', 'MARKUP:]', 'TEXT:after']);"
          "FORMAT(B, ['MARKUP:', 'TYPE=x', 'DATA=NAME', 'LINEMODE=true', 'TEXT:inside']);");
  // TYPE is given, so nobody is asked. 'Data=name' and 'DATA=NAME' both find NAME, and both 'yes'
  // and 'true' as LINEMODE split the variable's lines.
  ASSERT_EQ(run.error, "");
  EXPECT_TRUE(fake.asked.empty());
  const auto d = Texts(run.calls);
  ASSERT_EQ(d.size(), 6u);
  EXPECT_EQ(d[0].text, "first second");  // one text: its line break a blank
  EXPECT_EQ(d[1].text, "first");
  EXPECT_EQ(d[2].text, "second");
  EXPECT_GT(d[2].y, d[1].y);
  // DATA=NOSUCH names no variable, so the block draws nothing, and the text after its end is still
  // drawn.
  EXPECT_EQ(d[3].text, "after");
  // A block without its end runs to the end of the list.
  EXPECT_EQ(d[4].text, "first");
  EXPECT_EQ(d[5].text, "second");
}

TEST(MarkupInTable, TheCellsHeightCountsAndTheColumnAdvances) {
  TDrawRun run;
  run.Run("W := [1000, 500]; T := TAB(100, 200, W, 200); TAB_PAD(T, 10); WRITE(TAB_FORMAT(T, ['TEXT:short']), ' ');"
          "TAB_BORDER(T, 'L'); WRITE(TAB_NEXTROW(T, FALSE));");
  ASSERT_EQ(run.error, "");
  // The text sits at 110, inside padding 10. TAB_BORDER afterwards rules x 1100, the second
  // column's edge, so TAB_FORMAT took one cell. Its result stays below the row height of 200,
  // while TAB_NEXTROW gives 400.
  const auto d = Texts(run.calls);
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].x, 110);
  EXPECT_EQ(Only(run.calls, {"HostDrawLine"}), (Log{"HostDrawLine(1100, 200, 1100, 400)"}));
  EXPECT_LT(std::stoi(run.output), 200);
  EXPECT_EQ(run.output.substr(run.output.find(' ') + 1), "400");
}

}  // namespace
