// Layout of text columns with fixed metrics (fixedhost.h): at 12 points a
// character is 100 wide, ascent 80, descent 20, pitch 120, so the first
// baseline lies 80 + (120 - 80 - 20) = 100 below the top.
#include "common/composer/textcolumn.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tests/composer/fixedhost.h"

namespace {

struct ComposerTest : ::testing::Test {
  TFixedHost host;
  TLMCompositor column{&host, std::make_unique<TFixedPitch>()};

  // Each line's first and last drawn character.
  std::vector<std::pair<int32_t, int32_t>> Spans() const {
    std::vector<std::pair<int32_t, int32_t>> out;
    for (const auto& l : column.Lines()) out.emplace_back(l.firstChar, l.lastChar);
    return out;
  }
  std::vector<int32_t> Offsets() const {
    std::vector<int32_t> out;
    for (const auto& l : column.Lines()) out.push_back(l.offset);
    return out;
  }
  // The drawn runs as "text@x,y".
  std::vector<std::string> Drawn() const {
    std::vector<std::string> out;
    for (const auto& r : host.runs)
      out.push_back(std::string(r.text.begin(), r.text.end()) + "@" + std::to_string(r.x) + "," +
                    std::to_string(r.y));
    return out;
  }
  std::vector<int32_t> Advances(size_t from, size_t to) const {
    return {column.Advances().begin() + from, column.Advances().begin() + to};
  }
};

using Runs = std::vector<std::string>;
using LineSpans = std::vector<std::pair<int32_t, int32_t>>;

TEST_F(ComposerTest, BreaksGreedilyWithoutCountingTheLastBlank) {
  column.AddText(u"aaa bbb ccc ddd");
  column.composeColumn(1000, kAlignLeft);
  // "aaa bbb " is 800; "ccc" would end at 1100. The blank before "ccc" is
  // not drawn.
  EXPECT_EQ(Spans(), (LineSpans{{0, 6}, {8, 14}}));
  column.displayColumn(1000, 2000);
  EXPECT_EQ(Drawn(), (Runs{"aaa bbb@1000,2100", "ccc ddd@1000,2220"}));
}

TEST_F(ComposerTest, AWordEndingExactlyAtTheEdgeStaysOnTheLine) {
  column.AddText(u"aaaa bbbbb c");
  column.composeColumn(1000, kAlignLeft);
  EXPECT_EQ(Spans(), (LineSpans{{0, 9}, {11, 11}}));
}

TEST_F(ComposerTest, AWordWiderThanTheColumnIsCutWhereItReachesTheWidth) {
  column.AddText(u"abcdef");
  column.composeColumn(250, kAlignRight);
  // "abc" reaches 300 >= 250 at "c", which stays; the line is placed as if
  // "c" did not count (used 200, offset 50).
  EXPECT_EQ(Spans(), (LineSpans{{0, 2}, {3, 5}}));
  EXPECT_EQ(Offsets(), (std::vector<int32_t>{50, 50}));
}

TEST_F(ComposerTest, ACutOnTheLastButOneCharacterLeavesTheLastOnItsOwnLine) {
  column.AddText(u"abcd");
  column.composeColumn(250, kAlignLeft);
  EXPECT_EQ(Spans(), (LineSpans{{0, 2}, {3, 3}}));
  column.displayColumn(0, 0);
  EXPECT_EQ(Drawn(), (Runs{"abc@0,100", "d@0,220"}));
}

TEST_F(ComposerTest, BlanksCollapseButALeadingBlankIsKept) {
  column.AddText(u"  a\t\tb\r\nc ");
  column.AddText(u" d");
  std::u16string codes;
  for (const auto& c : column.Chars()) codes += c.code;
  EXPECT_EQ(codes, u" a b c d");
}

TEST_F(ComposerTest, LineBreakEndsTheLineAndIsLostAtTheStart) {
  column.LineBreak();
  EXPECT_TRUE(column.Chars().empty());
  column.AddText(u"aa");
  column.LineBreak();
  column.AddText(u"bb ");
  column.LineBreak();  // marks the blank, adds nothing
  column.LineBreak();  // a second break on the same blank is one break
  column.AddText(u"cc");
  EXPECT_EQ(column.Chars().size(), 8u);
  column.composeColumn(10000, kAlignLeft);
  ASSERT_EQ(column.LineCount(), 3);
  column.displayColumn(0, 0);
  EXPECT_EQ(Drawn(), (Runs{"aa@0,100", "bb@0,220", "cc@0,340"}));
}

TEST_F(ComposerTest, BlankMakesAnEmptyLineOfFullHeight) {
  column.AddText(u"aa");
  column.Blank();
  column.AddText(u"bb");
  column.composeColumn(10000, kAlignLeft);
  ASSERT_EQ(column.LineCount(), 3);
  EXPECT_EQ(column.Lines()[1].height, 120);
  EXPECT_EQ(column.ColumnHeight(), 100 + 240 + 20);
}

struct AlignCase {
  uint8_t alignment;
  int32_t width;
  std::vector<int32_t> offsets;
};

TEST_F(ComposerTest, AlignmentsPlaceEachLine) {
  // Lines "aaa bbb" (700 used) and "ccc" (300).
  const AlignCase cases[] = {
      {kAlignLeft, 1000, {0, 0}},
      {kAlignRight, 1000, {300, 700}},
      {kAlignCentre, 1000, {150, 350}},
      {kAlignCentre, 701, {0, 200}},  // half of 1 truncates to 0
      {kAlignJustify, 1000, {0, 0}},  // spread, then the last line flush left
      {7, 1000, {300, 700}},          // an unknown code sets flush right
  };
  for (const auto& c : cases) {
    TFixedHost h;
    TLMCompositor col(&h, std::make_unique<TFixedPitch>());
    col.AddText(u"aaa bbb ccc");
    col.composeColumn(c.width, c.alignment);
    std::vector<int32_t> offsets;
    for (const auto& l : col.Lines()) offsets.push_back(l.offset);
    EXPECT_EQ(offsets, c.offsets) << "alignment " << int(c.alignment) << " width " << c.width;
  }
}

TEST_F(ComposerTest, JustificationHandsOutTheRoomBlankByBlankInOrder) {
  column.AddText(u"aa bb cc dddd");
  column.composeColumn(1001, kAlignJustify);
  // Line 0 "aa bb cc" uses 800: 201 units for the two blanks, the first
  // gets the odd one; its own final blank is not drawn and gets nothing.
  ASSERT_EQ(column.LineCount(), 2);
  EXPECT_EQ(Offsets(), (std::vector<int32_t>{0, 0}));
  EXPECT_EQ(Advances(0, 9), (std::vector<int32_t>{100, 100, 201, 100, 100, 200, 100, 100, 100}));
  // The host spaces each run itself, so every widened blank ends a run; the
  // run after it stands where the widened blanks put it.
  column.displayColumn(0, 0);
  EXPECT_EQ(Drawn(), (Runs{"aa@0,100", "bb@401,100", "cc@801,100", "dddd@0,220"}));
  for (const auto& r : host.runs) EXPECT_TRUE(r.advances.empty());
}

TEST_F(ComposerTest, AJustifiedRightToLeftLineShowsItsWordsFromTheRight) {
  const std::u16string ab = u"\u05D0\u05D1", cd = u"\u05D2\u05D3", ef = u"\u05D4\u05D5";
  // Right to left with a left-to-right pair inside it, which keeps its order.
  column.AddText(ab + u" " + cd + u" " + ef + u" xy zw " + ab + u" " + std::u16string(20, u'q'));
  column.composeColumn(2001, kAlignJustify);
  ASSERT_GE(column.LineCount(), 2);
  column.displayColumn(0, 0);
  std::vector<std::pair<std::u16string, int32_t>> line0;
  for (const auto& r : host.runs)
    if (r.y == 100) line0.emplace_back(r.text, r.x);
  // Six words of 200 and five blanks share 2001 (the first blank takes the
  // odd unit). Read from the right: ab, cd, ef, then "xy zw" left to right,
  // then the last ab at the left edge.
  using Placed = std::vector<std::pair<std::u16string, int32_t>>;
  EXPECT_EQ(line0, (Placed{{ab, 0}, {u"xy", 360}, {u"zw", 720}, {ef, 1080}, {cd, 1440}, {ab, 1801}}));
}

// A run of one font that holds both directions is cut where they change, so
// the host, which orders a run by its first strong character, never puts a
// left-to-right word before the right-to-left text it follows.
TEST_F(ComposerTest, ARunOfBothDirectionsIsCutWhereTheDirectionChanges) {
  const std::u16string ab = u"\u05D0\u05D1", cd = u"\u05D2\u05D3";
  column.AddText(u"xy");
  column.SetFontName("Other");
  column.AddText(u" " + ab);
  column.SetFontName("Times New Roman");
  column.AddText(cd + u" zw");
  column.composeColumn(5000, kAlignLeft);
  column.displayColumn(0, 0);
  std::vector<std::pair<std::u16string, int32_t>> placed;
  for (const auto& r : host.runs) placed.emplace_back(r.text, r.x);
  // Read from the left: xy, the blank (between the two directions it takes
  // the line's), cd, ab (right to left across the change of font), " zw".
  using Placed = std::vector<std::pair<std::u16string, int32_t>>;
  EXPECT_EQ(placed, (Placed{{u"xy", 0}, {u" ", 200}, {cd, 300}, {ab, 500}, {u" zw", 700}}));
}

TEST_F(ComposerTest, JustifiedLinesEndingInABreakOrAloneAreNotSpread) {
  column.AddText(u"aa bb");
  column.LineBreak();
  column.AddText(u"ccccccc ddddddd eee");
  column.composeColumn(1000, kAlignJustify);
  // A hard break sets flush left, a single word flush right, the last line
  // flush left.
  ASSERT_EQ(column.LineCount(), 4);
  EXPECT_EQ(Offsets(), (std::vector<int32_t>{0, 300, 300, 0}));
  for (int32_t a : column.Advances()) EXPECT_EQ(a, 100);
}

TEST_F(ComposerTest, JustificationGivesABlankAllTheRoomItNeeds) {
  // The second word reaches the column width, so line 0 is "a b" with
  // 99700 units of room and a single blank to take them.
  column.AddText(u"a b " + std::u16string(1000, u'c'));
  column.composeColumn(100000, kAlignJustify);
  ASSERT_EQ(column.LineCount(), 2);
  EXPECT_EQ(column.Advances()[1], 100 + 99700);
  EXPECT_EQ(column.Lines()[0].offset, 0);
  column.displayColumn(0, 0);
  ASSERT_GE(host.runs.size(), 2u);
  EXPECT_EQ(host.runs[1].x, 100000 - 100);  // "b" flush with the right edge
}

TEST_F(ComposerTest, AnEnormousColumnIsJustifiedAtOnce) {
  // Line 0 "X a b" leaves 147483247 units for two blanks; one unit at a
  // time that would be a long wait.
  host.widths[u'X'] = 2'000'000'000;
  column.AddText(u"X a b X");
  column.composeColumn(std::numeric_limits<int32_t>::max(), kAlignJustify);
  ASSERT_EQ(column.LineCount(), 2);
  EXPECT_EQ(Advances(0, 4), (std::vector<int32_t>{2'000'000'000, 100 + 73741624, 100, 100 + 73741623}));
  EXPECT_EQ(column.Lines()[0].offset, 0);
}

TEST_F(ComposerTest, ACharacterWiderThanSixteenBitsKeepsItsAdvance) {
  host.widths[u'W'] = 40000;
  column.AddText(u"WWa");
  column.composeColumn(1000000, kAlignLeft);
  EXPECT_EQ(column.Advances()[0], 40000);
  column.displayColumn(0, 0);
  EXPECT_EQ(Drawn(), (Runs{"WWa@0,100"}));
}

TEST_F(ComposerTest, ACharacterOfSeveralUnitsIsMeasuredAndKeptWhole) {
  // An emoji (a surrogate pair), a letter with its combining accent and a
  // joined emoji sequence are each one character: measured at once, and a
  // forced break never falls inside one.
  const std::u16string emoji = u"\U0001F600";
  const std::u16string accented = u"e\u0301";
  const std::u16string family = u"\U0001F468\u200D\U0001F469";
  column.AddText(emoji + accented + family);
  EXPECT_EQ(host.measured, (std::vector<std::u16string>{emoji, accented, family}));
  EXPECT_EQ(column.Chars().size(), 2u + 2u + 5u);
  column.composeColumn(100, kAlignLeft);
  // 100 each: the emoji reaches the width, the accented letter joins its
  // line as the character after a forced break does, and the family starts
  // the next line.
  EXPECT_EQ(Spans(), (LineSpans{{0, 3}, {4, 8}}));
  column.displayColumn(0, 0);
  ASSERT_EQ(host.runs.size(), 2u);
  EXPECT_EQ(host.runs[0].text, emoji + accented);
  EXPECT_EQ(host.runs[1].text, family);
}

struct LeadingCase {
  double leading;
  int32_t height;
  std::vector<int32_t> baselines;  // drawn y of each line from origin 0
};

TEST_F(ComposerTest, ColumnHeightAddsRoundedLeadingBetweenLines) {
  const LeadingCase cases[] = {
      {0, 360, {100, 220, 340}},
      {10.5, 381, {100, 230, 361}},  // 10.5 rounds to 10, 21 stays
      {0.25, 360, {100, 220, 340}},  // 0.5 rounds to 0
      {0.75, 362, {100, 221, 342}},  // 1.5 rounds to 2
      {-30, 300, {100, 190, 280}},
      {std::numeric_limits<double>::quiet_NaN(), 360, {100, 220, 340}},
      {1e300, std::numeric_limits<int32_t>::max(), {}},
  };
  for (const auto& c : cases) {
    TFixedHost h;
    TLMCompositor col(&h, std::make_unique<TFixedPitch>());
    col.SetLeading(c.leading);
    col.AddText(u"aaa bbb ccc");
    col.composeColumn(400, kAlignLeft);
    ASSERT_EQ(col.LineCount(), 3);
    EXPECT_EQ(col.FirstLineAscent(), 100);
    EXPECT_EQ(col.ColumnHeight(), c.height) << "leading " << c.leading;
    if (c.leading == 1e300) continue;  // lines beyond the page are not placed by hand
    col.displayColumn(0, 0);
    std::vector<int32_t> ys;
    for (const auto& r : h.runs) ys.push_back(r.y);
    EXPECT_EQ(ys, c.baselines) << "leading " << c.leading;
  }
}

TEST_F(ComposerTest, MixedSizesTakeTheLargestAscentPitchAndDescent) {
  column.AddText(u"aa ");
  column.SetSize(24);
  column.AddText(u"B");
  column.SetSize(12);
  column.AddText(u" cc");
  column.LineBreak();
  column.AddText(u"dd");
  column.composeColumn(10000, kAlignLeft);
  ASSERT_EQ(column.LineCount(), 2);
  // 24 points: ascent 160, descent 40, pitch 240.
  EXPECT_EQ(column.FirstLineAscent(), 160 + (240 - 160 - 40));
  EXPECT_EQ(column.Lines()[0].height, 240);
  EXPECT_EQ(column.Lines()[1].baseline, 120);
  EXPECT_EQ(column.ColumnHeight(), 20 + 120 + 200);
  column.displayColumn(0, 0);
  // A new font in mid-line starts a run, even of one character.
  EXPECT_EQ(Drawn(), (Runs{"aa @0,200", "B@300,200", " cc@500,200", "dd@0,320"}));
  EXPECT_EQ(column.Fonts().size(), 2u);
}

TEST_F(ComposerTest, EmptyAndZeroWidthColumns) {
  column.composeColumn(1000, kAlignLeft);
  EXPECT_EQ(column.LineCount(), 1);
  EXPECT_EQ(column.ColumnHeight(), 0);
  EXPECT_EQ(column.FirstLineAscent(), 0);
  column.displayColumn(0, 0);
  EXPECT_TRUE(host.runs.empty());

  column.AddText(u"ab");
  for (int32_t width : {0, -5, std::numeric_limits<int32_t>::min()}) {
    column.composeColumn(width, kAlignJustify);
    EXPECT_EQ(column.LineCount(), 0) << width;
    EXPECT_EQ(column.ColumnHeight(), 0) << width;
  }
  column.displayColumn(0, 0);
  EXPECT_TRUE(host.runs.empty());
}

TEST_F(ComposerTest, AppendingDiscardsTheComposition) {
  column.AddText(u"ab");
  column.composeColumn(1000, kAlignLeft);
  EXPECT_EQ(column.LineCount(), 1);
  column.AddText(u"c");
  EXPECT_EQ(column.LineCount(), 0);
  EXPECT_EQ(column.ColumnHeight(), 0);
  column.displayColumn(0, 0);
  EXPECT_TRUE(host.runs.empty());
  column.composeColumn(1000, kAlignLeft);
  column.displayColumn(0, 0);
  EXPECT_EQ(Drawn(), (Runs{"abc@0,100"}));
}

TEST_F(ComposerTest, RotatedColumnsTurnEachRunAboutTheOrigin) {
  column.SetAngle(90);
  column.AddText(u"ab ");
  column.SetColour(255, 0, 0);
  column.AddText(u"cd");
  column.composeColumn(10000, kAlignLeft);
  column.displayColumn(1000, 1000);
  // Unturned the runs start at (1000, 1100) and (1300, 1100).
  EXPECT_EQ(Drawn(), (Runs{"ab @1100,1000", "cd@1100,700"}));
  EXPECT_EQ(host.runs[0].rotation, 90.0f);
  // Measuring is unrotated: every append turns the host to 0 and back.
  EXPECT_EQ(host.rotations.front(), 0.0f);
}

TEST_F(ComposerTest, FontsAreCreatedAsTheHostNamesThemAndAllReleased) {
  {
    TLMCompositor col(&host, std::make_unique<TFixedPitch>());
    col.SetFontName("Times New Roman");
    col.SetSize(10.5f);
    col.SetStyle(u"bold italic");
    col.SetColour(1, 2, 3);
    col.AddText(u"a");
    col.SetStyle(u"light");
    col.AddText(u"b");
    col.SetStyle(u"bold italic");
    col.AddText(u"c");  // found again, not a new entry
    EXPECT_EQ(col.Fonts().size(), 2u);
    col.composeColumn(1000, kAlignLeft);
    col.displayColumn(0, 0);
    EXPECT_EQ(host.live.size(), 1u);
  }
  ASSERT_GE(host.created.size(), 2u);
  EXPECT_EQ(host.created[0].face, "Times New Roman");
  EXPECT_EQ(host.created[0].centiPoints, 1050);
  EXPECT_EQ(host.created[0].weight, 3);
  EXPECT_EQ(host.created[0].style, 1);
  EXPECT_EQ(host.created[1].weight, -3);
  EXPECT_EQ(host.created[1].style, 0);
  EXPECT_EQ(host.colours.front(), "1,2,3");
  EXPECT_TRUE(host.live.empty()) << "every host font is released with the composer";
}

TEST_F(ComposerTest, FontLookupComparesNamesCaseSensitivelyAndSizesExactly) {
  column.AddText(u"a");
  column.SetStyle(u"bold italic underline");
  column.SetColour(4, 5, 6);
  column.SetFontName("arial");  // clears the style, keeps size and colour
  EXPECT_EQ(column.Current().weight, 0);
  EXPECT_EQ(column.Current().italic, 0);
  EXPECT_EQ(column.Current().underline, 0);
  EXPECT_EQ(column.Current().size, 12.0f);
  EXPECT_EQ(column.Current().colour, (TColour{4, 5, 6}));
  column.SetColour(0, 0, 0);
  column.AddText(u"b");
  column.SetFontName("Arial");
  column.SetStyle(u"regular");
  column.SetSize(12.0001f);
  column.AddText(u"c");
  column.SetSize(12);
  column.AddText(u"d");
  ASSERT_EQ(column.Fonts().size(), 3u);
  std::vector<int32_t> fontOf;
  for (const auto& c : column.Chars()) fontOf.push_back(c.font);
  EXPECT_EQ(fontOf, (std::vector<int32_t>{0, 1, 2, 0}));
}

TEST(ComposerPitch, AnUnknownOrFailingPitchFallsBackToAscentPlusDescent) {
  for (auto mode : {TFixedPitch::Mode::Unknown, TFixedPitch::Mode::Failing}) {
    TFixedHost host;
    TLMCompositor col(&host, std::make_unique<TFixedPitch>(mode));
    col.AddText(u"aa");
    col.LineBreak();
    col.AddText(u"bb");
    col.composeColumn(1000, kAlignLeft);
    EXPECT_EQ(col.Fonts()[0].pitch, 100);
    EXPECT_EQ(col.FirstLineAscent(), 80);
    EXPECT_EQ(col.ColumnHeight(), 80 + 100 + 20);
  }
}

TEST(ComposerHostless, AHostThatKnowsNoFontsDrawsNothing) {
  TFixedHost host;
  host.metricScale = 0;
  TLMCompositor col(&host, std::make_unique<TFixedPitch>(TFixedPitch::Mode::Unknown));
  col.AddText(u"ab");
  col.composeColumn(1000, kAlignLeft);
  EXPECT_EQ(col.ColumnHeight(), 0);
  col.displayColumn(0, 0);
  EXPECT_TRUE(host.runs.empty());

  TLMCompositor alone(static_cast<TComposerHost*>(nullptr), std::make_unique<TFixedPitch>());
  alone.AddText(u"ab cd");
  alone.composeColumn(1000, kAlignJustify);
  alone.displayColumn(0, 0);
  EXPECT_EQ(alone.LineCount(), 1);
}

// ---------------------------------------------------------------------------
// Tables of the free routines and of SetStyle

TEST(AlignmentCode, ReadsTheFirstLetter) {
  const struct {
    std::u16string text;
    uint8_t code;
  } cases[] = {
      {u"C", kAlignCentre},     {u"centre", kAlignCentre}, {u"F", kAlignJustify},
      {u"full", kAlignJustify}, {u"L", kAlignLeft},        {u"left", kAlignLeft},
      {u"R", kAlignRight},      {u"right", kAlignRight},   {u"", kAlignLeft},
      {u" R", kAlignLeft},      {u"justify", kAlignLeft},  {u"\u00C7", kAlignLeft},
  };
  for (const auto& c : cases)
    EXPECT_EQ(AlignmentCode(c.text), c.code) << std::string(c.text.begin(), c.text.end());
}

TEST(SetStyle, ReadsWholeWordsSeparatedByBlanks) {
  const struct {
    std::u16string words;
    int32_t weight, italic, underline;
  } cases[] = {
      {u"", 0, 0, 0},
      {u"bold", 700, 0, 0},
      {u"  Bold   Italic ", 700, 1, 0},
      {u"italic underline", 0, 1, 1},
      {u"bold regular", 400, 0, 0},  // regular takes precedence
      {u"light normal", 400, 0, 0},
      {u"bold medium", 500, 0, 0},
      {u"light bold", 700, 0, 0},
      {u"light", 300, 0, 0},
      {u"bold,italic", 0, 0, 0},  // only blanks separate words
      {u"bolditalic", 0, 0, 0},
      {u"bold\titalic", 0, 0, 0},
      {u"semibold", 0, 0, 0},
  };
  for (const auto& c : cases) {
    TFixedHost host;
    TLMCompositor col(&host, std::make_unique<TFixedPitch>());
    col.SetStyle(u"bold italic underline");
    col.SetStyle(c.words);  // clears what the last one set
    const TFontDetails& f = col.Current();
    EXPECT_EQ(f.weight, c.weight) << std::string(c.words.begin(), c.words.end());
    EXPECT_EQ(f.italic, c.italic) << std::string(c.words.begin(), c.words.end());
    EXPECT_EQ(f.underline, c.underline) << std::string(c.words.begin(), c.words.end());
  }
}

TEST(HostWeightClass, MapsComposerWeights) {
  const struct {
    int32_t weight, host;
  } cases[] = {{0, 0},   {99, 0},  {100, -3}, {300, -3}, {301, 0}, {400, 0},
               {500, 0}, {501, 3}, {700, 3},  {701, 7},  {900, 7}, {-400, 0}};
  for (const auto& c : cases) EXPECT_EQ(HostWeightClass(c.weight), c.host) << c.weight;
}

TEST(RotatePoint, TurnsCounterClockwiseOnThePage) {
  const TPoint centre{1000, 2000};
  const struct {
    int32_t angle;
    TPoint result;
  } cases[] = {
      {0, {1100, 2000}},   {90, {1000, 1900}},  {180, {900, 2000}},  {270, {1000, 2100}},
      {-90, {1000, 2100}}, {360, {1100, 2000}}, {450, {1000, 1900}}, {45, {1071, 1929}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(RotatePoint({1100, 2000}, centre, c.angle), c.result) << c.angle;

  std::vector<TPoint> box = {{1100, 2000}, {1100, 2050}};
  RotatePoints(box, centre, 90);
  EXPECT_EQ(box, (std::vector<TPoint>{{1000, 1900}, {1050, 1900}}));
  // Far points saturate rather than overflow.
  const TPoint far = RotatePoint({std::numeric_limits<int32_t>::max(), 0},
                                 {std::numeric_limits<int32_t>::min(), 0}, 180);
  EXPECT_EQ(far.x, std::numeric_limits<int32_t>::min());
}

}  // namespace
