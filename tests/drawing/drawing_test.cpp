// The drawing and column built-ins run against the stand-in host: the host
// calls they make, recorded by the host and compared line by line, and what
// they leave in the host when the script is done.
#include <gtest/gtest.h>

#include <QFontInfo>
#include <QFontMetricsF>
#include <QImage>
#include <array>
#include <sstream>
#include <string>
#include <vector>

#include "engine/builtins/drawing.h"
#include "engine/engine.h"
#include "standins/lumeta/host.h"
#include "tests/drawing/drawrun.h"

namespace {

using Log = std::vector<std::string>;

// BOX at (100, 200), 300 wide and 50 high, has its bottom-left at (100, 250); turned a quarter,
// its corners span x 100 to 150 and y 250 to 550. The outline is filled in the brush colour
// between HostBeginFill and HostEndFill, and then the pen colour is set again.
TEST(DrawingCalls, RotatedBoxTurnsAboutItsBottomLeftCornerAndRestoresThePenColour) {
  TDrawRun run;
  run.Run("COLOUR(0, 255, 0); BRUSH(10, 20, 30); ROTATE(-90); BOX(100, 200, 300, 50);");
  EXPECT_EQ(run.calls, (Log{
                           "HostSetColour(0, 255, 0)",
                           "HostSetRotation(-90)",
                           "HostSetLineAttributes(4, 4)",
                           "HostSetColour(10, 20, 30)",
                           "HostBeginFill()",
                           // about the bottom-left (100, 250), a quarter turn clockwise
                           "HostDrawPolyline(150, 250, 4)",
                           "HostEndFill(1)",
                           "HostSetColour(0, 255, 0)",
                       }));
  // The start point travels in the call itself; the four recorded points go round the box and end
  // on that start point, which closes the outline.
  EXPECT_EQ(run.points.back(), (std::vector<HostPoint>{{150, 550}, {100, 550}, {100, 250}, {150, 250}}));
  EXPECT_EQ(run.error, "");
}

// Without a fill there is no colour change and no HostBeginFill. The outline starts at (10, 20),
// and width 30 and height 40 put the other corners at (40, 20), (40, 60) and (10, 60).
TEST(DrawingCalls, FrameIsAClosedOutlineInTheCurrentColour) {
  TDrawRun run;
  run.Run("FRAME(10, 20, 30, 40);");
  EXPECT_EQ(run.calls, (Log{"HostSetLineAttributes(4, 4)", "HostDrawPolyline(10, 20, 4)"}));
  EXPECT_EQ(run.points.back(), (std::vector<HostPoint>{{40, 20}, {40, 60}, {10, 60}, {10, 20}}));
}

// Each quarter is one HostDrawBezier whose start point is in the call, followed by two control
// points and an end point. The control points lie 55 units from their ends at radius 100, and 6
// units at radius 10. A fourth argument of 3 draws only the quarter from (-10, 0) to (0, 10), the
// counterpart of the full circle's third call, and 5 draws nothing.
TEST(DrawingCalls, CircleIsFourBeziersOneQuarterEach) {
  TDrawRun run;
  run.Run("CIRCLE(1000, 1000, 100); CIRCLE(0, 0, 10, 3); CIRCLE(0, 0, 10, 5);");
  EXPECT_EQ(run.calls, (Log{"HostDrawBezier(1100, 1000, 3)", "HostDrawBezier(1000, 1100, 3)",
                            "HostDrawBezier(900, 1000, 3)", "HostDrawBezier(1000, 900, 3)",
                            "HostDrawBezier(-10, 0, 3)"}));
  ASSERT_EQ(run.points.size(), 5u);
  EXPECT_EQ(run.points[0], (std::vector<HostPoint>{{1100, 945}, {1055, 900}, {1000, 900}}));
  EXPECT_EQ(run.points[1], (std::vector<HostPoint>{{1055, 1100}, {1100, 1055}, {1100, 1000}}));
  EXPECT_EQ(run.points[2], (std::vector<HostPoint>{{900, 1055}, {945, 1100}, {1000, 1100}}));
  EXPECT_EQ(run.points[3], (std::vector<HostPoint>{{945, 900}, {900, 945}, {900, 1000}}));
  EXPECT_EQ(run.points[4], (std::vector<HostPoint>{{-10, 6}, {-6, 10}, {0, 10}}));
}

TEST(DrawingCalls, TextOfAListStepsByTheFontsLinePitch) {
  TDrawRun run;
  run.Run("FONT(12, 'Arial', 'Bold Italic'); L := ['one', 'two', 'three']; TEXT(100, 200, L);");
  // There are five calls: one font creation, one metric query for the whole list, and one draw per
  // item.
  ASSERT_EQ(run.calls.size(), 5u);
  EXPECT_EQ(run.calls[0], "HostCreateFont(\"Arial\", 1200, \"19U\", 3, 1, 0)");
  ASSERT_EQ(run.calls[1].rfind("HostGetFontMetric(", 0), 0u);
  // Liberation Sans, the face that stands in for Arial: 1.149 em from
  // baseline to baseline, 100 page units to the em at 12 points.
  const std::string font = run.calls[1].substr(18, run.calls[1].find(',') - 18);
  // The handle is cut from the metric call's first argument, so the test accepts whatever handle
  // the host gives.
  EXPECT_EQ(run.calls[1], "HostGetFontMetric(" + font + ", 8)");
  EXPECT_EQ(run.calls[2], "HostDrawText(\"one\", " + font + ", 100, 200, 0)");
  // 1.149 em at 100 units gives 114.9, drawn as a step of 115: the baselines are 200, 315 and 430.
  EXPECT_EQ(run.calls[3], "HostDrawText(\"two\", " + font + ", 100, 315, 0)");
  EXPECT_EQ(run.calls[4], "HostDrawText(\"three\", " + font + ", 100, 430, 0)");
}

// A count of 3 or 7 draws nothing. Four numbers make one polyline from (0, 0) to a single point,
// and eight numbers make one bezier with three points.
TEST(DrawingCalls, CurveAndPolylineNeedAnEvenCountOfAtLeastFour) {
  TDrawRun run;
  run.Run("CURVE([0, 0, 1]); CURVE([0, 0, 1, 1, 2, 2, 3]); POLYLINE([0, 0, 600, 0]);"
          "CURVE([0, 0, 10, 0, 20, 10, 30.5, 40]);");
  EXPECT_EQ(run.calls, (Log{"HostDrawPolyline(0, 0, 1)", "HostDrawBezier(0, 0, 3)"}));
  EXPECT_EQ(run.points[0], (std::vector<HostPoint>{{600, 0}}));
  // Halves go to the even neighbour, as 2.5 to 2 and 3.5 to 4 do in the next test: 30.5 becomes
  // 30.
  EXPECT_EQ(run.points[1], (std::vector<HostPoint>{{10, 0}, {20, 10}, {30, 40}}));
}

TEST(DrawingCalls, LinePenRotateAndExtent) {
  TDrawRun run;
  run.Run("PEN(2.5); LINE(1, 2.5, 3.5, 4); ROTATE(-400); FONT(10, 'Courier New', '');"
          "A := 0; D := 0; W := 0; EXTENT('abcd', A, D, W); WRITE(A, ' ', D, ' ', W);");
  ASSERT_GE(run.calls.size(), 7u);
  EXPECT_EQ(run.calls[0], "HostSetPenWidth(2)");
  EXPECT_EQ(run.calls[1], "HostDrawLine(1, 2, 4, 4)");
  EXPECT_EQ(run.calls[2], "HostSetRotation(-400)");
  // The font is made while the rotation is still -400.
  EXPECT_EQ(run.calls[3].rfind("HostCreateFont(\"Courier New\", 1000, \"19U\", 0, 0, 0)", 0), 0u);
  // EXTENT measures unrotated and then sets the outlines' angle again.
  EXPECT_EQ(run.calls[4], "HostSetRotation(0)");
  EXPECT_EQ(run.calls[5].rfind("HostMeasureText(\"abcd\", ", 0), 0u);
  // -400 is one turn short of a whole one: the outlines' angle is -40.
  EXPECT_EQ(run.calls[6], "HostSetRotation(-40)");
  // Courier New at 10 points: 0.6 em a character, 83.3 page units to the em
  // (the host sets whole pixels to the em: 83).
  EXPECT_NEAR(std::stod(run.output.substr(run.output.rfind(' ') + 1)), 200, 1);
}

// BUTTON(100, 100, 400, 100) has a height of 100, so its ends are round with radius 50. The path
// starts at (150, 100), x plus half the height, and its 18 points make six cubic segments of three
// points each. The fill and the outline receive identical points.
TEST(DrawingCalls, ButtonFillsThenOutlinesTheSameRoundedBar) {
  TDrawRun run;
  run.Run("COLOUR(1, 2, 3); BRUSH(200, 200, 200); BUTTON(100, 100, 400, 100);");
  EXPECT_EQ(run.calls, (Log{"HostSetColour(1, 2, 3)", "HostSetColour(200, 200, 200)", "HostBeginFill()",
                            "HostDrawBezier(150, 100, 18)", "HostEndFill(1)", "HostSetColour(1, 2, 3)",
                            "HostDrawBezier(150, 100, 18)"}));
  ASSERT_EQ(run.points.size(), 2u);
  EXPECT_EQ(run.points[0], run.points[1]);
  EXPECT_EQ(run.points[0][2], (HostPoint{100, 150}));   // left end
  EXPECT_EQ(run.points[0][8], (HostPoint{450, 200}));   // bottom right
  EXPECT_EQ(run.points[0][11], (HostPoint{500, 150}));  // right end
  EXPECT_EQ(run.points[0][17], (HostPoint{150, 100}));  // back at the start
}

// Each BACKGROUND frees its own overlay right after placing it, so two calls give two begins and
// two frees.
TEST(DrawingCalls, BackgroundFreesItsOverlayOncePlaced) {
  TDrawRun run;
  run.Run("FONT(10, 'Arial', ''); BACKGROUND(10, 20, 'draft'); BACKGROUND(10, 20, 'draft');");
  int begun = 0, freed = 0;
  for (const std::string& c : run.calls) {
    begun += c == "HostBeginOverlay()";
    freed += c.rfind("HostFreeOverlay(", 0) == 0;
  }
  EXPECT_EQ(begun, 2);
  EXPECT_EQ(freed, 2);
}

// Only kCapOverlays19 is offered here, and with that alone BACKGROUND makes no host call at all.
TEST(DrawingCalls, BackgroundNeedsBothOverlayBits) {
  TDrawRun run;
  run.host->SetCapabilities(0, 0, kCapOverlays19, 0);
  run.Run("BACKGROUND(10, 20, 'draft');");
  EXPECT_TRUE(run.calls.empty());
}

// Every case fails at compile time. BOX reports FRAME's message, so the two share one parameter
// check. EXTENT's outputs and TEXT's list must be variables, not literals.
TEST(DrawingErrors, MessagesAsTheScriptSeesThem) {
  struct Case {
    const char* source;
    const char* error;
  } cases[] = {
      {"BOX('a', 1, 2, 3);", "FRAME parameters are (x,y,dx,dy:Number) or (th:Thandle)"},
      {"FRAME(1, 2);", "FRAME parameters are (x,y,dx,dy:Number) or (th:Thandle)"},
      {"CIRCLE(1, 2, 3, 4, 5);", "CIRCLE requires between 1 and 6 parameters"},
      {"CIRCLE(1, 'x', 3);", "CIRCLE Parameter error"},
      {"D := 0; W := 0; EXTENT('a', 1, D, W);", "EXTENT parameter 2 must be a NUMBER identifier"},
      {"A := 0; W := 0; EXTENT('a', A, 2, W);", "EXTENT parameter 3 must be a NUMBER identifier"},
      {"TEXT(1, 2, ['a']);", "TEXT parameter 3 must be a LIST identifier"},
  };
  for (const Case& c : cases) {
    TDrawRun run;
    run.Run(c.source);
    EXPECT_EQ(run.error, c.error) << c.source;
    EXPECT_TRUE(run.compileError) << c.source;
  }
}

// With no host every call still passes its checks, and EXTENT leaves its three variables as they
// were: 7, 8 and 9.
TEST(DrawingWithoutHost, EveryBuiltInChecksAndDrawsNothing) {
  TDrawRun run(false);
  run.Run("FONT(10, 'Arial', ''); TEXT(1, 2, 'x'); LINE(1, 2, 3, 4); ROTATE(5); COLOUR(1, 2, 3);"
          "PEN(2); BRUSH(1, 2, 3); BOX(1, 2, 3, 4); FRAME(1, 2, 3, 4); CURVE([0, 0, 1, 1]);"
          "CIRCLE(1, 2, 3); A := 7; D := 8; W := 9; EXTENT('x', A, D, W); BUTTON(1, 2, 3, 4);"
          "BACKGROUND(1, 2, 'x'); H := COL_CREATE; COL_TEXT(H, 'x'); COL_COMPOSE(H, 100, 'L');"
          "COL_DISPLAY(H, 0, 0); N := COL_COUNT(H); COL_FREE(H); WRITE(A, D, W);");
  EXPECT_EQ(run.error, "");
  EXPECT_EQ(run.output, "789");
}

// ---- colour texts and dash words ----------------------------------------------------

TEST(ParseColour, DigitsHexAndNames) {
  // A single number is red alone. A hex value's low byte is red, so #FF and #0000FF both give
  // (255, 0, 0). 300 becomes 44, which is 300 − 256. A fourth component is ignored and an
  // unreadable one is 0. An empty text and "none" are white, and unknown names or hex digits are
  // black.
  struct Case {
    const char16_t* text;
    TRGB colour;
  } cases[] = {
      {u"255", {255, 0, 0}},          {u"  red  ", {255, 0, 0}},    {u"#0000FF", {255, 0, 0}},
      {u"#FF", {255, 0, 0}},          {u"300,1,2", {44, 1, 2}},      {u"1,2,3,4", {1, 2, 3}},
      {u"1,x,3", {1, 0, 3}},          {u"", {255, 255, 255}},       {u"none", {255, 255, 255}},
      {u"clNavy", {0, 0, 128}},       {u"MONEYGREEN", {192, 220, 192}}, {u"nosuch", {0, 0, 0}},
      {u"#xyz", {0, 0, 0}},           {u"clBtnFace", {15, 0, 0}},   {u"skyblue", {166, 202, 240}},
  };
  for (const Case& c : cases) {
    const TRGB got = ParseColour(c.text);
    EXPECT_EQ(got.r, c.colour.r) << WideToAnsi(c.text);
    EXPECT_EQ(got.g, c.colour.g) << WideToAnsi(c.text);
    EXPECT_EQ(got.b, c.colour.b) << WideToAnsi(c.text);
  }
}

TEST(PenStyleOf, DashBeforeDot) {
  // A word naming both dash and dot gets 3, not the 2 of Dotted.
  EXPECT_EQ(PenStyleOf(u"dash-dot"), 3);
  EXPECT_EQ(PenStyleOf(u"Dotted"), 2);
  EXPECT_EQ(PenStyleOf(u"solid"), 0);
  // An empty word falls to 0, like solid.
  EXPECT_EQ(PenStyleOf(u""), 0);
}

}  // namespace

namespace {

// The host measures the three faces scripts name with their metric-compatible
// stand-ins: Arial as Liberation Sans, Times New Roman as Liberation Serif,
// Courier New as Liberation Mono.
TEST(HostFonts, FacesMeasureAsTheirMetricCompatibleStandIns) {
  const std::pair<const char*, const char*> faces[] = {
      {"Arial", "Liberation Sans"}, {"Times New Roman", "Liberation Serif"}, {"Courier New", "Liberation Mono"}};
  for (const auto& [face, standIn] : faces) {
    TDrawRun run;
    run.Run(std::string("FONT(12, '") + face + "', ''); A := 0; D := 0; W := 0;"
            "EXTENT('Quick brown fox jumps', A, D, W); WRITE(W);");
    QFont font(standIn);
    font.setPixelSize(100);  // 12 points at 600 dots per inch
    EXPECT_EQ(QFontInfo(font).family(), standIn);
    const double width = QFontMetricsF(font).horizontalAdvance("Quick brown fox jumps");
    // The script's width must be within one unit of Qt's own measure of the same text.
    EXPECT_NEAR(std::stod(run.output), width, 1) << face;
  }
}

// Measures at sizes far beyond what a font engine sets directly are the
// small size's measures scaled, never negative or wrapped.
TEST(HostFonts, LargeSizesAndLongTextsMeasureInProportion) {
  // The lambda returns the three EXTENT results in the order written.
  auto measure = [](const std::string& size, const std::string& text) {
    TDrawRun run;
    run.Run("FONT(" + size + ", 'Arial', ''); A := 0; D := 0; W := 0; EXTENT(" + text +
            ", A, D, W); WRITE(A, ' ', D, ' ', W);");
    EXPECT_EQ(run.error, "");
    std::istringstream in(run.output);
    std::array<double, 3> m{};
    in >> m[0] >> m[1] >> m[2];
    return m;
  };
  const auto small = measure("10", "'W'");
  ASSERT_GT(small[0], 0);
  for (const char* size : {"1000", "3000", "5000", "10000", "100000"}) {
    // At 1000 points, for example, the factor is 100, and each measure must be within 3% of the
    // 10-point measure times 100.
    const double factor = std::stod(size) / 10;
    const auto big = measure(size, "'W'");
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(big[i], small[i] * factor, small[i] * factor * 0.03) << size;
  }
  // 5,000 characters at 1000 points, and 500,000 at 10 points (each beyond
  // what a font engine's fixed point holds in one line).
  const auto one = measure("1000", "'W'");
  // Ten W's copied 10, 10 and then 5 times make 10 × 10 × 10 × 5 = 5,000.
  std::string many = "S := 'WWWWWWWWWW'; S := S + S + S + S + S + S + S + S + S + S;"
                     "S := S + S + S + S + S + S + S + S + S + S; S := S + S + S + S + S;";  // 5,000
  TDrawRun run;
  // T is S copied ten times and then ten times again: 500,000 W's, measured at 10 points.
  run.Run(many + "FONT(1000, 'Arial', ''); A := 0; D := 0; W := 0; EXTENT(S, A, D, W); WRITE(W, ' ');"
                 "T := S + S + S + S + S + S + S + S + S + S; T := T + T + T + T + T + T + T + T + T + T;"
                 "FONT(10, 'Arial', ''); EXTENT(T, A, D, W); WRITE(W);");
  ASSERT_EQ(run.error, "");
  std::istringstream in(run.output);
  double w1000 = 0, w10 = 0;
  in >> w1000 >> w10;
  // The long texts must match one W's width times their length, within 1% at 1000 points and 2% at
  // 10 points.
  EXPECT_NEAR(w1000, one[2] * 5000, one[2] * 5000 * 0.01);
  EXPECT_NEAR(w10, small[2] * 500000, small[2] * 500000 * 0.02);
}

TEST(HostFonts, AHugeGlyphIsDrawnWhole) {
  // An H of 10,000 points (83,333 units to the em) set left of the page: its
  // left stem covers the whole page above the baseline.
  TDrawRun run;
  // At 83,333 units to the em, a text started at x -7000 reaches the page only with its left stem.
  run.Run("FONT(10000, 'Arial', ''); TEXT(-7000, 6000, 'H');");
  ASSERT_EQ(run.error, "");
  const QImage page = run.host->RenderPage(0).convertToFormat(QImage::Format_Grayscale8);
  for (const QPoint at : {QPoint(100, 100), QPoint(2500, 3000), QPoint(5000, 5900)})
    EXPECT_LT(qGray(page.pixel(at)), 128) << at.x() << "," << at.y();
  // Below the baseline at 6000 the page stays light.
  EXPECT_GT(qGray(page.pixel(2500, 6300)), 128);  // below the baseline
}

TEST(DrawingCalls, PositionsBeyondThePagesUnitsAreHeldAtTheEndNeverWrapped) {
  TDrawRun run;
  // 4294967396 is 2^32 + 100; it is held at 2147483647 instead of wrapping to 100, and its
  // negative is held at -2147483648.
  run.Run("LINE(4294967396, -4294967396, 100, 2147483000); FRAME(2147483000, 0, 1000, 10);"
          "L := ['a', 'b']; FONT(10000000, 'Arial', ''); TEXT(0, 2147483000, L);");
  ASSERT_EQ(run.error, "");
  Log drawn;
  // Text calls are kept whole; line and polyline calls are cut at their second comma, keeping the
  // name and start point.
  for (const std::string& c : run.calls)
    for (const char* name : {"HostDrawLine(", "HostDrawPolyline(", "HostDrawText("})
      if (c.rfind(name, 0) == 0) drawn.push_back(name[8] == 'T' ? c : c.substr(0, c.find(',', c.find(',') + 1)));
  // The text list's second line lies beyond the page's units: it is not drawn.
  EXPECT_EQ(drawn, (Log{"HostDrawLine(2147483647, -2147483648", "HostDrawPolyline(2147483000, 0",
                        "HostDrawText(\"a\", 1000, 0, 2147483000, 0)"}));
  ASSERT_EQ(run.points.size(), 1u);
  // 2147483000 + 1000 is beyond the page's units, so the frame's right edge is held at 2147483647.
  EXPECT_EQ(run.points[0][0], (HostPoint{2147483647, 0}));  // the frame's right edge
}

TEST(DrawingErrors, SizesAndMeasuresBeyondTheHostsRangeStopTheRun) {
  // 21474836 points times 100 units is the largest size within 2147483647. 4294967306 (2^32 + 10)
  // is reported, not wrapped to 10. A hundred W's at 20,000,000 points measure beyond the limit.
  const std::pair<const char*, const char*> cases[] = {
      {"FONT(30000000, 'Arial', '');", "FONT size must be between -21474836 and 21474836 points"},
      {"H := COL_CREATE; COL_FONT(H, 4294967306, 'Arial');",
       "COL_FONT size must be between -21474836 and 21474836 points"},
      {"FONT(20000000, 'Arial', ''); S := 'WWWWWWWWWW'; S := S + S + S + S + S + S + S + S + S + S;"
       "A := 0; D := 0; W := 0; EXTENT(S, A, D, W);",
       "EXTENT of a text beyond 2147483647 units"},
      {"B := [600, 600, 3000, 800]; M := ['SIZE:1e12', 'TEXT:never']; h := FORMAT(B, M);",
       "Mark-up size must be between -21474836 and 21474836 points"},
  };
  // Each script must stop with exactly its own message.
  for (const auto& [script, message] : cases) {
    TDrawRun run;
    run.Run(script);
    EXPECT_EQ(run.error, message) << script;
  }
}

}  // namespace
