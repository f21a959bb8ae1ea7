/*
 * Checks the byte and UTF-16 text routines of the lexical header against tables of inputs and
 * expected results. The routines cover trimming spaces or control units at chosen ends, ASCII-only
 * case folding and case-blind comparison, and hexadecimal digit values. They also cover unsigned
 * digit runs under an inclusive limit, signed decimal integers within an inclusive range, and
 * decimal text read as the nearest double. Each test loops over its table and labels failures with
 * the input. Several rows go to both the 8-bit overload and, through Units, the 16-bit one, so the
 * two must agree.
 */
#include "common/text/lexical.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

namespace {

using namespace std::string_literals;

// Each byte as the UTF-16 unit of the same value (Latin-1), so that one table
// serves the 8-bit and the 16-bit routines.
std::u16string Units(std::string_view bytes) {
  std::u16string units;
  // Going through unsigned char first maps bytes 0x80 to 0xFF onto the same unit values; a signed
  // char would otherwise turn negative and become a unit near 0xFFFF.
  for (char c : bytes) units += static_cast<char16_t>(static_cast<unsigned char>(c));
  return units;
}

// One input and the result expected from each trim: spaces off both ends, off the leading end
// only, off the trailing end only, and every unit up to 32 off both ends.
struct TrimCase {
  std::string text;
  std::string blanks, leadingBlanks, trailingBlanks, controls;
};

// "\x7F" and the bytes of "é" and of a no-break space (0xA0) are above 32:
// never trimmed.
const TrimCase kTrimCases[] = {
    {"", "", "", "", ""},
    {"    ", "", "", "", ""},
    {"  a b  ", "a b", "a b  ", "  a b", "a b"},
    {"\t a \r\n", "\t a \r\n", "\t a \r\n", "\t a \r\n", "a"},
    {" \t\x01x\x1F ", "\t\x01x\x1F", "\t\x01x\x1F ", " \t\x01x\x1F", "x"},
    {"\0 a\0"s, "\0 a\0"s, "\0 a\0"s, "\0 a\0"s, "a"},
    {" \x7F ", "\x7F", "\x7F ", " \x7F", "\x7F"},
    {" \xC3\xA9\xA0 ", "\xC3\xA9\xA0", "\xC3\xA9\xA0 ", " \xC3\xA9\xA0", "\xC3\xA9\xA0"},
};

TEST(Lexical, TrimsBlanksOrControlsAtTheEndsAsked) {
  for (const TrimCase& c : kTrimCases) {
    // PrintToString escapes the text, so rows with embedded NULs and control bytes stay readable
    // in a failure message.
    SCOPED_TRACE(testing::PrintToString(c.text));
    // Only the space counts as a blank: in "\t a \r\n" the tab and the line end sit at the ends,
    // so nothing is taken off.
    EXPECT_EQ(TrimBlanks(c.text), c.blanks);
    EXPECT_EQ(TrimBlanks(c.text, TTrimEnds::kLeading), c.leadingBlanks);
    EXPECT_EQ(TrimBlanks(c.text, TTrimEnds::kTrailing), c.trailingBlanks);
    // Every unit from 0 to 32 is a control here, so NUL, tab, CR, LF, 0x01 and 0x1F all go,
    // leaving "a" or "x".
    EXPECT_EQ(TrimControls(c.text), c.controls);
  }
  // With the trailing end only, the "\n " in front stays and the " \n" behind goes.
  EXPECT_EQ(TrimControls("\n a \n", TTrimEnds::kTrailing), "\n a");
  // UTF-16: the same code points, and units above 32 (U+00A0, a lone
  // surrogate) stay.
  EXPECT_EQ(TrimControls(u"\t\u00A0x\u00A0\r\n"), u"\u00A0x\u00A0");
  // An array with an explicit length of 5 keeps the NULs at both ends; a u"" literal would end at
  // the first one.
  const char16_t lone[] = {0, u' ', 0xDC80, u' ', 0};
  EXPECT_EQ(TrimControls(std::u16string_view(lone, 5)), std::u16string(1, 0xDC80));
  // A text made only of controls trims to empty.
  EXPECT_EQ(TrimControls(u" \u0001 "), u"");
  EXPECT_EQ(TrimControls(u" a ", TTrimEnds::kLeading), u"a ");
}

TEST(Lexical, FoldsAsciiLettersOnly) {
  // Only a to z change; '@', '[', '`', '{' and '_' sit next to the letter ranges and stay, as do
  // the bytes of é and 0xFF.
  EXPECT_EQ(AsciiUpperCase("mixed Case 09_@[`{ \xC3\xA9\xFF"), "MIXED CASE 09_@[`{ \xC3\xA9\xFF");
  EXPECT_EQ(AsciiLower('Q'), 'q');
  EXPECT_EQ(AsciiLower('@'), '@');
  // Bytes and units above 0x7F are never folded, so é and É come back unchanged in both widths.
  EXPECT_EQ(AsciiUpper('\xE9'), '\xE9');
  EXPECT_EQ(AsciiUpper(u'\u00E9'), u'\u00E9');
  EXPECT_EQ(AsciiLower(u'\u00C9'), u'\u00C9');
  EXPECT_EQ(AsciiUpper(u'z'), u'Z');
  EXPECT_EQ(AsciiLower(u'A'), u'a');
  // Neighbours of the letters differ from them by 32 as well: "@" and "`",
  // "[" and "{" are not a letter pair.
  struct {
    // The two texts, and whether a case-blind comparison must find them equal.
    std::string a, b;
    bool equal;
  } const kPairs[] = {
      {"", "", true},           {"clRed", "CLRED", true},  {"a", "ab", false},
      {"@", "`", false},        {"[", "{", false},         {"\xC3\xA9", "\xC3\x89", false},
      {"x\0y"s, "X\0Y"s, true}, {"x\0y"s, "x\0z"s, false},
  };
  for (const auto& p : kPairs) {
    SCOPED_TRACE(testing::PrintToString(p.a) + " / " + testing::PrintToString(p.b));
    // Lengths come from the strings, so the NULs inside "x\0y" are compared like any other unit
    // and do not end the comparison.
    EXPECT_EQ(EqualsNoCase(p.a, p.b), p.equal);
    // The same pair as UTF-16 units of equal value must give the same answer.
    EXPECT_EQ(EqualsNoCase(Units(p.a), Units(p.b)), p.equal);
  }
  // U+00E4 and U+00C4 also differ by 32, but they are not ASCII letters, so they stay unequal.
  EXPECT_FALSE(EqualsNoCase(u"\u00E4", u"\u00C4"));
  EXPECT_TRUE(StartsWithNoCase("AM/PM h", "am/pm"));
  // A prefix longer than the text never matches, while an empty one always does.
  EXPECT_FALSE(StartsWithNoCase("a/", "a/p"));
  EXPECT_TRUE(StartsWithNoCase("x", ""));
  EXPECT_TRUE(EndsWithNoCase("Font.ttf", ".TTF"));
  EXPECT_FALSE(EndsWithNoCase("TTF", ".TTF"));
  // 0xC6 is 'F' plus 0x80, not a case partner of 'F', so the suffix does not match.
  EXPECT_FALSE(EndsWithNoCase("f.tt\xC6", ".TTF"));
}

TEST(Lexical, ReadsHexadecimalDigitsInEitherCase) {
  // Each row is a code point and its hex value, or -1 for none; '/', ':', '@', 'G', '`' and 'g'
  // lie one step outside the three digit ranges.
  const std::pair<char32_t, int> kDigits[] = {
      {U'0', 0},  {U'9', 9},    {U'a', 10},   {U'f', 15},    {U'A', 10}, {U'F', 15},
      {U'g', -1}, {U'G', -1},   {U'/', -1},   {U':', -1},    {U'@', -1}, {U'`', -1},
      {U' ', -1}, {0xFF10, -1}, {0x0661, -1}, {0x10030, -1},
  };
  for (const auto& [c, value] : kDigits) {
    // 0x10030 agrees with '0' in its low 16 bits, so the whole code point has to be compared.
    EXPECT_EQ(HexDigitValue(c), value) << static_cast<uint32_t>(c);
    // IsHexDigit and IsAsciiDigit must agree with the table: any value from 0 to 15 is a hex
    // digit, and only 0 to 9 is an ASCII digit.
    EXPECT_EQ(IsHexDigit(c), value >= 0) << static_cast<uint32_t>(c);
    EXPECT_EQ(IsAsciiDigit(c), value >= 0 && value <= 9) << static_cast<uint32_t>(c);
  }
  // A byte above 0x7F as a (signed) char is no digit.
  EXPECT_FALSE(IsAsciiDigit('\xB9'));
  // As a signed char this byte is negative, and it still has no digit value.
  EXPECT_EQ(HexDigitValue('\xE6'), -1);
}

// A digit run, its base, the largest value allowed (inclusive), and the result expected, which is
// nullopt where the text is rejected.
struct DigitsCase {
  std::string text;
  unsigned base;
  uint64_t max;
  std::optional<uint64_t> value;
};

// Empty text, signs, prefixes, blanks, NULs and non-ASCII digits are all rejected.
// "18446744073709551615" is UINT64_MAX and passes, while one more is rejected rather than wrapping
// to 0. Leading zeros do not count toward the limit.
const DigitsCase kDigitsCases[] = {
    {"", 10, UINT64_MAX, std::nullopt},
    {"0", 10, UINT64_MAX, 0},
    {"007", 10, 7, 7},
    {"12a", 10, UINT64_MAX, std::nullopt},
    {"ff", 16, UINT64_MAX, 255},
    {"FF", 16, UINT64_MAX, 255},
    {"fF0", 16, UINT64_MAX, 0xFF0},
    {"g", 16, UINT64_MAX, std::nullopt},
    {"0x1", 16, UINT64_MAX, std::nullopt},
    {"+1", 10, UINT64_MAX, std::nullopt},
    {"-1", 10, UINT64_MAX, std::nullopt},
    {" 1", 10, UINT64_MAX, std::nullopt},
    {"1 ", 10, UINT64_MAX, std::nullopt},
    {"1\0"s, 10, UINT64_MAX, std::nullopt},
    {"\xD9\xA1", 10, UINT64_MAX, std::nullopt},      // ARABIC-INDIC DIGIT ONE
    {"\xEF\xBC\x91", 10, UINT64_MAX, std::nullopt},  // FULLWIDTH DIGIT ONE
    {"18446744073709551615", 10, UINT64_MAX, UINT64_MAX},
    {"18446744073709551616", 10, UINT64_MAX, std::nullopt},
    {"99999999999999999999999999999", 10, UINT64_MAX, std::nullopt},
    {"FFFFFFFFFFFFFFFF", 16, UINT64_MAX, UINT64_MAX},
    {"10000000000000000", 16, UINT64_MAX, std::nullopt},
    {"0000000000000000000000000000001", 16, UINT32_MAX, 1},
    {"2147483647", 10, INT32_MAX, INT32_MAX},
    {"2147483648", 10, INT32_MAX, std::nullopt},
    {"ffffffff", 16, UINT32_MAX, UINT32_MAX},
    {"100000000", 16, UINT32_MAX, std::nullopt},
    {"5", 10, 4, std::nullopt},
    {"0", 10, 0, 0},
    {"1", 10, 0, std::nullopt},
    {"a", 10, UINT64_MAX, std::nullopt},
};

TEST(Lexical, ParsesDigitsUpToTheLimitWithoutWrapping) {
  // ParseDigits answers an optional, so a rejected text compares equal only to nullopt.
  for (const DigitsCase& c : kDigitsCases)
    EXPECT_EQ(ParseDigits(c.text, c.base, c.max), c.value)
        << testing::PrintToString(c.text) << " base " << c.base << " max " << c.max;
}

// A decimal text, which signs it may carry, the inclusive range, and the value expected or
// nullopt.
struct IntegerCase {
  std::string text;
  TSigns signs;
  int64_t min, max;
  std::optional<int64_t> value;
};

// kMinusOnly accepts only a leading '-', and kPlusOrMinus accepts a '+' as well, so "+5" is
// rejected under the first.
constexpr TSigns kMinus = TSigns::kMinusOnly;
constexpr TSigns kBoth = TSigns::kPlusOrMinus;

// INT64_MIN is accepted although its magnitude, 9223372036854775808, is one past anything a
// positive int64 can hold. With the range [-2147483647, 2147483647], "-2147483648" falls one below
// it and is rejected.
const IntegerCase kIntegerCases[] = {
    {"", kBoth, INT64_MIN, INT64_MAX, std::nullopt},
    {"-", kBoth, INT64_MIN, INT64_MAX, std::nullopt},
    {"+", kBoth, INT64_MIN, INT64_MAX, std::nullopt},
    {"+5", kMinus, INT64_MIN, INT64_MAX, std::nullopt},
    {"+5", kBoth, INT64_MIN, INT64_MAX, 5},
    {"-5", kMinus, INT64_MIN, INT64_MAX, -5},
    {"-0", kMinus, 0, 65535, 0},
    {"007", kMinus, 0, 65535, 7},
    {"--5", kBoth, INT64_MIN, INT64_MAX, std::nullopt},
    {"+-5", kBoth, INT64_MIN, INT64_MAX, std::nullopt},
    {"- 5", kBoth, INT64_MIN, INT64_MAX, std::nullopt},
    {" 5", kBoth, INT64_MIN, INT64_MAX, std::nullopt},
    {"5 ", kBoth, INT64_MIN, INT64_MAX, std::nullopt},
    {"5$", kBoth, INT64_MIN, INT64_MAX, std::nullopt},
    {"$5", kBoth, INT64_MIN, INT64_MAX, std::nullopt},
    {"1e3", kBoth, INT64_MIN, INT64_MAX, std::nullopt},
    {"9223372036854775807", kMinus, INT64_MIN, INT64_MAX, INT64_MAX},
    {"9223372036854775808", kMinus, INT64_MIN, INT64_MAX, std::nullopt},
    {"-9223372036854775808", kMinus, INT64_MIN, INT64_MAX, INT64_MIN},
    {"-9223372036854775809", kMinus, INT64_MIN, INT64_MAX, std::nullopt},
    {"-2147483648", kMinus, INT32_MIN, INT32_MAX, INT32_MIN},
    {"-2147483648", kBoth, -INT32_MAX, INT32_MAX, std::nullopt},
    {"2147483648", kMinus, INT32_MIN, INT32_MAX, std::nullopt},
    {"65535", kMinus, 0, 65535, 65535},
    {"65536", kMinus, 0, 65535, std::nullopt},
    {"-1", kMinus, 0, 65535, std::nullopt},
    {"\xEF\xBC\x95", kBoth, INT64_MIN, INT64_MAX, std::nullopt},  // FULLWIDTH DIGIT FIVE
};

TEST(Lexical, ParsesWholeDecimalIntegersInRange) {
  for (const IntegerCase& c : kIntegerCases)
    EXPECT_EQ(ParseInteger(c.text, c.signs, c.min, c.max), c.value)
        << testing::PrintToString(c.text) << " in [" << c.min << ", " << c.max << "]"
        << (c.signs == kBoth ? " with +" : "");
}

// Below the range of a double a number is read as the nearest double, 0 or a
// subnormal, with its sign; only beyond it is it infinite.
TEST(Lexical, ReadsDecimalNumbersAsTheNearestDoubleAtBothEndsOfTheRange) {
  // "0." followed by 330 zeros and a 1 is 1e-331, far below half of denorm_min (about 4.94e-324),
  // so it reads as 0. With 322 zeros it is 1e-323, about 2.02 times denorm_min, so it reads as 2 *
  // tiny.
  const std::string zeros330(330, '0'), zeros322(322, '0');
  const double tiny = std::numeric_limits<double>::denorm_min();
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    std::string text;
    double value;
  } cases[] = {
      {"0." + zeros330 + "1", 0.0},
      {"1e-330", 0.0},
      {"123456e-400", 0.0},
      {"0." + zeros322 + "1", 2 * tiny},  // 1e-323
      {"2.4703282292062328e-324", tiny},  // just above half the smallest subnormal
      {"1e-320", 1e-320},
      {"+2.5", 2.5},
      {"1.7976931348623157e308", std::numeric_limits<double>::max()},
      {"1e309", inf},
      {"1" + zeros330 + ".5", inf},
      {"-1e400", -inf},
  };
  // Only the first 40 characters go into a failure message, since some texts run past 330
  // characters.
  for (const auto& c : cases) EXPECT_EQ(DecimalToDouble(c.text), c.value) << c.text.substr(0, 40);
  // A negative underflow gives -0.0, which EXPECT_EQ cannot tell from 0.0, so signbit checks the
  // sign.
  const double negativeTiny = DecimalToDouble("-0." + zeros330 + "1");
  EXPECT_EQ(negativeTiny, 0.0);
  EXPECT_TRUE(std::signbit(negativeTiny));
  // A negative subnormal keeps both its value and its sign.
  EXPECT_EQ(DecimalToDouble("-1e-320"), -1e-320);
}

}  // namespace
