// The control block's set-up, the scanner's token readers and the number
// and text helpers the whole engine leans on.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <new>
#include <vector>

#include "tests/support/enginetest.h"
#include "tests/support/stringsource.h"

namespace {

TEST(ControlBlock, StartsWithTheKeywordsThenPass) {
  TCB cb;
  InitControlBlock(cb, nullptr);
  const char* keywords[] = {"_DEBUG", "IF",  "THEN",  "ELSE",  "CASE", "OF",
                            "FIRST",  "BEGIN", "END", "REPEAT", "UNTIL", "WHILE",
                            "DO",     "FOR", "TO",    "FUNCTION", "BREAK", "EXIT"};
  const int codes[] = {1, 9, 10, 11, 12, 13, 24, 25, 26, 15, 16, 17, 20, 18, 19, 30, 31, 32};
  ASSERT_EQ(cb.symbols.Count(), 19);
  for (int i = 0; i < 18; ++i) {
    EXPECT_EQ(cb.symbols.Name(i), keywords[i]);
    EXPECT_EQ(cb.symbols.Code(i), codes[i]);
  }
  EXPECT_EQ(cb.symbols.Name(18), "_PASS");
  ASSERT_EQ(cb.values.size(), 19u);
  EXPECT_EQ(cb.values[18].kind, vkNumber);
  EXPECT_EQ(cb.values[18].number, 1.0);
  EXPECT_TRUE(cb.onceFlag);
  EXPECT_EQ(cb.ch, ' ');
  EXPECT_EQ(cb.line, 1);
  EXPECT_EQ(cb.column, 1);
  EXPECT_EQ(cb.drawState.fontFace, "Arial");
  EXPECT_EQ(cb.drawState.fontSize, 10.0f);
  EXPECT_EQ(cb.drawState.brushColour.r, 200);
  EXPECT_EQ(cb.drawState.scaleX, 1.0f);
}

TEST(ControlBlock, ParametersAreNumberedFromZeroAndTheFirstIsTheScriptPath) {
  TCB cb;
  InitControlBlock(cb, nullptr);
  AddParamStr(cb, "/tmp/x.qv3");
  AddParamStr(cb, "");
  EXPECT_EQ(cb.symbols.IndexOf("..PARAMSTR0"), 19);
  EXPECT_EQ(cb.symbols.IndexOf("..PARAMSTR1"), 20);
  EXPECT_EQ(cb.scriptPath, "/tmp/x.qv3");
  EXPECT_EQ(cb.values[20].kind, vkString);
  EXPECT_TRUE(cb.values[20].text.empty());
}

// A console start with a very long argument list: each parameter costs the
// same, whatever number it gets (a rescan of the earlier ones would make this
// take hours).
TEST(ControlBlock, ManyParametersAreNumberedInOrder) {
  TCB cb;
  InitControlBlock(cb, nullptr);
  constexpr int kCount = 300000;
  for (int i = 0; i < kCount; ++i) AddParamStr(cb, std::to_string(i));
  const int32_t first = cb.symbols.IndexOf("..PARAMSTR0");
  const int32_t last = cb.symbols.IndexOf("..PARAMSTR" + std::to_string(kCount - 1));
  ASSERT_GE(first, 0);
  EXPECT_EQ(last, first + kCount - 1);
  EXPECT_EQ(cb.values[last].text.view(), u"299999");
  EXPECT_EQ(cb.symbols.IndexOf("..PARAMSTR" + std::to_string(kCount)), -1);
}

// Parameters from the system keep bytes that are not UTF-8 as escapes, so
// that they name the same files again; the host's text takes the code page's
// Windows-1252 reading. The script path is always a name of the system.
TEST(ControlBlock, ParametersFromTheSystemKeepTheirBytes) {
  TCB cb;
  InitControlBlock(cb, nullptr);
  AddParamStr(cb, "/d\xE9/x.qv3", TParamOrigin::kText);
  AddParamStr(cb, "caf\xE9", TParamOrigin::kSystem);
  AddParamStr(cb, "caf\xE9", TParamOrigin::kText);
  AddParamStr(cb, "caf\xC3\xA9", TParamOrigin::kSystem);
  const int32_t first = cb.symbols.IndexOf("..PARAMSTR0");
  EXPECT_EQ(cb.values[first].text.view(), u"/d\xDCE9/x.qv3");
  EXPECT_EQ(cb.scriptPath, "/d\xE9/x.qv3");
  EXPECT_EQ(cb.values[first + 1].text.view(), u"caf\xDCE9");
  EXPECT_EQ(cb.values[first + 2].text.view(), u"caf\u00E9");
  EXPECT_EQ(cb.values[first + 3].text.view(), u"caf\u00E9");
}

TEST(ControlBlock, SetVariableIgnoresCaseAndKeepsTheIndex) {
  TCB cb;
  InitControlBlock(cb, nullptr);
  const int32_t a = SetVariable(cb, "Count", TValue::Number(1));
  const int32_t b = SetVariable(cb, "COUNT", TValue::Number(2));
  EXPECT_EQ(a, b);
  EXPECT_EQ(cb.values[a].number, 2);
  EXPECT_EQ(cb.symbols.Name(a), "COUNT");
}

// Positions the scanner on the first character of `text`.
struct TScan {
  explicit TScan(std::string text) : reader(std::move(text)) {
    InitControlBlock(cb, &reader);
    NextChar(cb);
  }
  TStringSource reader;
  TCB cb;
};

TEST(Scanner, StringLiterals) {
  struct {
    const char* source;
    bool good;
    std::u16string text;
    char after;
  } cases[] = {
      {"'It''s';", true, u"It's", ';'},
      {"\"a\"\"b\";", true, u"a\"b", ';'},
      {"'a'#13#10'b' ", true, u"a\r\nb", ' '},
      {"\"x\"'y'+", true, u"xy", '+'},
      {"'a' 'b'", true, u"a", ' '},
      {"#65#$41,", true, u"AA", ','},
      {"#$20AC;", true, u"\u20AC", ';'},
      {"#65601;", true, u"A", ';'},
      {"'\xc3\xa9';", true, u"\u00e9", ';'},
      // A stray byte is kept as its escape: written back as the same byte,
      // shown as its Windows-1252 character.
      {"'\xe9';", true, u"\xDCE9", ';'},
      {"'caf\xe9 caf\xc3\xa9';", true, u"caf\xDCE9 caf\u00e9", ';'},
      {"#FF", false, u"", 0},
      {"#;", false, u"", 0},
      {"#4294967296;", false, u"", 0},
      {"'a\tb'", false, u"", 0},
      {"'abc\n'", false, u"", 0},
      {"'abc", false, u"", 0},
  };
  for (const auto& c : cases) {
    TScan s(c.source);
    std::u16string text;
    EXPECT_EQ(ReadStringLiteral(s.cb, text), c.good) << c.source;
    if (c.good) {
      EXPECT_EQ(text, c.text) << c.source;
      EXPECT_EQ(s.cb.ch, static_cast<uint8_t>(c.after)) << c.source;
    }
  }
}

TEST(Scanner, WordsStopAtTheFirstOtherCharacter) {
  TScan s("abc_1+");
  std::string word;
  ReadWord(s.cb, word);
  EXPECT_EQ(word, "ABC_1");
  EXPECT_EQ(s.cb.ch, '+');
  TScan e("\xc3\xa9x");
  ReadWord(e.cb, word);
  EXPECT_EQ(word, "");
}

TEST(Scanner, CountsEachLineOnceWithCrLf) {
  TScan s("a\r\nb\r\nc");
  while (s.cb.ch != 'c') NextChar(s.cb);
  EXPECT_EQ(s.cb.line, 3);
  EXPECT_EQ(s.cb.column, 2);
}

TEST(Numbers, RoundingIsHalfToEvenAndAlwaysDefined) {
  struct {
    double in;
    int64_t out;
  } cases[] = {
      {2.5, 2},
      {3.5, 4},
      {-2.5, -2},
      {-2.7, -3},
      {0.49999, 0},
      {std::nan(""), 0},
      {INFINITY, std::numeric_limits<int64_t>::max()},
      {-INFINITY, std::numeric_limits<int64_t>::min()},
      {1e19, std::numeric_limits<int64_t>::max()},
      {-1e19, std::numeric_limits<int64_t>::min()},
      {9223372036854775807.0, std::numeric_limits<int64_t>::max()},
  };
  for (const auto& c : cases) EXPECT_EQ(RoundToInt64(c.in), c.out) << c.in;
  EXPECT_EQ(RoundToInt32(4294967296.0 + 65), 65);
}

TEST(Numbers, FifteenDigitText) {
  struct {
    double in;
    const char* out;
  } cases[] = {
      {0, "0"},          {1, "1"},        {-3, "-3"},
      {1.0 / 3, "0.333333333333333"},     {2.5, "2.5"},
      {1e15, "1E15"},    {123456789012345.0, "123456789012345"},
      {0.0001, "0.0001"}, {0.00005, "0.00005"}, {-0.00005, "-0.00005"},
      {0.00001, "0.00001"}, {-0.00001, "-0.00001"}, {0.0000123, "0.0000123"},
      {0.000005, "5E-6"},  {0.000009, "9E-6"},  {1.5e-7, "1.5E-7"},
      {0.0000099999999999, "9.9999999999E-6"}, {-0.0000099999999999, "-9.9999999999E-6"},
      {0.0000099999999999999, "9.9999999999999E-6"},
      // The rounded value decides: these round up to 0.00001 at 15 digits.
      {0.000009999999999999999, "0.00001"}, {-0.000009999999999999999, "-0.00001"},
      {0.1 + 0.2, "0.3"},  {-1e20, "-1E20"},
      {999999999999999.0, "999999999999999"}, {999999999999999.9, "1E15"},
  };
  for (const auto& c : cases) EXPECT_EQ(NumberText(c.in), c.out) << c.in;
}

TEST(Text, CopiesShareTheirCharacters) {
  TText a(std::u16string(u"hello"));
  TText b = a;
  EXPECT_EQ(a.data(), b.data());
  b.Append(u'!');
  EXPECT_EQ(a.view(), u"hello");
  EXPECT_EQ(b.view(), u"hello!");
  EXPECT_NE(a.data(), b.data());
}

TEST(Text, AppendToAUniquelyHeldTextGrowsInPlace) {
  TText a;
  a.Append(u"x");
  a.Mutable().reserve(64);
  const char16_t* before = a.data();
  for (int i = 0; i < 20; ++i) a.Append(u"y");
  EXPECT_EQ(a.data(), before);
  EXPECT_EQ(a.size(), 21u);
  a.Append(a.view());  // appending itself
  EXPECT_EQ(a.size(), 42u);
}

// A list grows from a heap block into a mapping of its own and on, moving
// its values as bytes: each keeps its number or its shared text, a value
// taken from the array itself survives the move it causes, and memory that
// cannot be had leaves the array as it was.
TEST(ValueArray, GrowsKeepingEveryValueAndTheCountsOfItsTexts) {
  TText shared(std::u16string(u"shared"));
  const char16_t* characters = shared.data();
  auto expected = [&shared](size_t i) {
    return i % 7 == 0 ? TValue::String(shared) : TValue::Number(static_cast<double>(i));
  };
  auto same = [](const TValue& a, const TValue& b) {
    return a.kind == b.kind && a.number == b.number && a.text == b.text;
  };
  {
    TValueArray a;
    std::vector<TValue> model;
    while (a.size() < 300000) {
      // When full, a value from the very block that moves.
      const TValue next = a.size() == a.capacity() && !a.empty() ? a[0] : expected(a.size());
      model.push_back(next);
      if (a.size() == a.capacity() && !a.empty())
        a.push_back(a[0]);
      else
        a.push_back(next);
    }
    for (size_t i = 0; i < a.size(); ++i) ASSERT_TRUE(same(a[i], model[i])) << i;
    a.resize(a.capacity() + 1, a[7]);
    EXPECT_TRUE(same(a.back(), a[7]));
    const size_t held = a.size();
    EXPECT_THROW(a.reserve(size_t{1} << 58), std::bad_alloc);
    EXPECT_THROW(a.reserve(SIZE_MAX / 4), std::bad_alloc);
    ASSERT_EQ(a.size(), held);
    EXPECT_TRUE(a[14].text.SharesWith(shared));
    EXPECT_EQ(a[15].number, 15);

    TValueArray copy = a;
    a.clear();
    ASSERT_EQ(copy.size(), held);
    EXPECT_TRUE(copy[21].text.SharesWith(shared));
    TValueArray moved = std::move(copy);
    EXPECT_EQ(moved.size(), held);
    EXPECT_TRUE(same(moved[299999], model[299999]));
  }
  // Every copy was released: the text is held alone again and changes in place.
  shared.Mutable();
  EXPECT_EQ(shared.data(), characters);
}

TEST(Quote, LiteralsForValues) {
  EXPECT_EQ(QuoteLiteral("A\nit's"), "'A'#10'it''s'");
  EXPECT_EQ(QuoteLiteral(""), "");
  EXPECT_EQ(QuoteLiteral("\x01"), "#1");
}

}  // namespace
