// Number and date texts: the pattern languages of FORMATFLOAT and NOW, and
// the lenient conversions.
#include <gtest/gtest.h>

#include <string>

#include "engine/builtins/numbertext.h"

namespace {

TEST(FormatFloat, PatternTable) {
  struct {
    const char* pattern;
    double value;
    const char* text;
  } cases[] = {
      {"0.00", 1234.5678, "1234.57"},
      {"#,##0.00", 1234567.891, "1,234,567.89"},
      {"#,##0", 999, "999"},
      {"0.###", 1.5, "1.5"},
      {"0.00", 2.675, "2.68"},  // the decimal digits round, not the binary value
      {"0", 2.5, "3"},
      {"0", -2.5, "-3"},
      {"000-000", 1234, "001-234"},
      {"#", 0, ""},
      {"#.##", 0.5, ".5"},
      {"0.00E+00", 1234.5678, "1.23E+03"},
      {"0.00E+00", 0.00123, "1.23E-03"},
      {"0.0e-0", 0.5, "5.0e-1"},
      {"0.0e-0", 12, "1.2e1"},
      {"0.00;(0.00)", -1.5, "(1.50)"},
      {"0.00;(0.00);zero", 0, "zero"},
      {"'$'0.00", 3, "$3.00"},
      {"0.0\" kg\"", 12.34, "12.3 kg"},
      {"0.00", -0.001, "0.00"},
      {"", 0.25, "0.25"},
      {"0.00", 1e20, "1E20"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.text, FormatFloat(c.pattern, c.value)) << c.pattern << " " << c.value;
}

TEST(TextToInt, DecimalOrDollarHexWithinThirtyTwoBits) {
  EXPECT_EQ(31, TextToInt("$1F"));
  EXPECT_EQ(-1, TextToInt("$FFFFFFFF"));
  EXPECT_EQ(-42, TextToInt(" -42"));
  EXPECT_EQ(INT32_MIN, TextToInt("-2147483648"));
  for (const char* bad : {"", "12a", "2147483648", "$", "$1FFFFFFFF", "1 ", "x", "+"})
    EXPECT_FALSE(TextToInt(bad).has_value()) << bad;
}

TEST(TextToFloat, SignDigitsFractionExponentAndBlanksAround) {
  EXPECT_EQ(1.5, TextToFloat("1.5"));
  EXPECT_EQ(-0.5, TextToFloat(" -.5 "));
  EXPECT_EQ(1000, TextToFloat("1e3"));
  EXPECT_EQ(5, TextToFloat("5."));
  for (const char* bad : {"", "-", "1e", "abc", "inf", "nan", "1,5", "0x10", "1.5.2"})
    EXPECT_FALSE(TextToFloat(bad).has_value()) << bad;
}

// Below the range of a double the text is the nearest double (0 or a
// subnormal), as a literal is; beyond it there is no number.
TEST(TextToFloat, TinyNumbersAreZeroOrSubnormalHugeOnesNone) {
  const std::string tiny = "0." + std::string(330, '0') + "1";
  EXPECT_EQ(0.0, TextToFloat(tiny));
  EXPECT_EQ(0.0, TextToFloat("-" + tiny));
  EXPECT_EQ(1e-320, TextToFloat("1e-320"));
  EXPECT_EQ(0.0, TextToFloat("1e-400"));
  EXPECT_FALSE(TextToFloat("1e400").has_value());
  EXPECT_FALSE(TextToFloat("-1e309").has_value());
}

TEST(FormatDateTime, PatternTable) {
  TDateTimeParts t;
  t.year = 2024;
  t.month = 3;
  t.day = 5;
  t.hour = 14;
  t.minute = 7;
  t.second = 9;
  t.millisecond = 45;
  t.weekDay = 2;
  struct {
    const char* pattern;
    const char* text;
  } cases[] = {
      {"hh:nn:ss.zzz", "14:07:09.045"},
      {"yyyy-mm-dd", "2024-03-05"},
      {"d/m/yy", "5/3/24"},
      {"hh:mm", "14:07"},  // m right after h is the minute
      {"dddd d mmmm yyyy", "Tuesday 5 March 2024"},
      {"ddd mmm", "Tue Mar"},
      {"h:nn am/pm", "2:07 pm"},
      {"'at' hh\"h\"", "at 14h"},
      {"", "2024/03/05 14:07:09"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.text, FormatDateTime(c.pattern, t)) << c.pattern;
}

}  // namespace
