#include "platform/codepage.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct CodecCase {
  const char* name;
  std::string ansi;
  std::u16string wide;
};

// Valid UTF-8 of every length, then texts that are not UTF-8 and so are read
// whole as Windows-1252.
const CodecCase kCodecCases[] = {
    {"empty", "", u""},
    {"ascii", "Hello, world 123", u"Hello, world 123"},
    {"two-byte", "caf\xC3\xA9", u"caf\u00E9"},
    {"three-byte", "\xE2\x82\xAC 5", u"\u20AC 5"},
    {"four-byte", "a\xF0\x9F\x98\x80z", u"a\U0001F600z"},
    {"long ascii then utf8", std::string(37, 'x') + "\xC3\xBC",
     std::u16string(37, u'x') + u"\u00FC"},
    {"1252 e-acute", "caf\xE9", u"caf\u00E9"},
    {"1252 euro and quotes", "\x80 \x93q\x94", u"\u20AC \u201Cq\u201D"},
    {"1252 undefined bytes", "\x81\x8D\x8F\x90\x9D", u"\u0081\u008D\u008F\u0090\u009D"},
    {"whole text decided: 1252 byte beside utf8", "\xC3\xA9\xE9", u"\u00C3\u00A9\u00E9"},
    {"overlong slash is not utf8", "\xC0\xAF", u"\u00C0\u00AF"},
    {"encoded surrogate is not utf8", "\xED\xA0\x80", u"\u00ED\u00A0\u20AC"},
    {"truncated sequence at end", "ab\xE2\x82", u"ab\u00E2\u201A"},
};

TEST(CodePage, AnsiToWideDecodesUtf8OrFallsBackToWindows1252) {
  for (const auto& c : kCodecCases) EXPECT_EQ(AnsiToWide(c.ansi), c.wide) << c.name;
}

TEST(CodePage, ValidUtf8RoundTrips) {
  for (const auto& c : kCodecCases) {
    if (!IsValidUtf8(c.ansi)) continue;
    EXPECT_EQ(WideToAnsi(AnsiToWide(c.ansi)), c.ansi) << c.name;
  }
  // Every scalar value survives both ways.
  std::u16string all;
  for (char32_t cp = 1; cp <= 0x10FFFF; cp += (cp < 0x800 ? 1 : 97)) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    if (cp < 0x10000) {
      all += static_cast<char16_t>(cp);
    } else {
      all += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
      all += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    }
  }
  const std::string utf8 = WideToAnsi(all);
  EXPECT_TRUE(IsValidUtf8(utf8));
  EXPECT_EQ(AnsiToWide(utf8), all);
}

TEST(CodePage, Windows1252TextLeavesAsUtf8) {
  EXPECT_EQ(WideToAnsi(AnsiToWide("na\xEFve \x80")), "na\xC3\xAFve \xE2\x82\xAC");
}

TEST(CodePage, UnpairedSurrogatesBecomeReplacementCharacter) {
  const std::string fffd = "\xEF\xBF\xBD";
  EXPECT_EQ(WideToAnsi(std::u16string(1, char16_t(0xD800))), fffd);
  EXPECT_EQ(WideToAnsi(std::u16string{u'a', char16_t(0xDC00), u'b'}), "a" + fffd + "b");
  EXPECT_EQ(WideToAnsi(std::u16string{char16_t(0xD83D), u'x'}), fffd + "x");
}

struct CutCase {
  const char* name;
  std::string text;
  size_t max;
  std::string expected;
};

const std::string kE = "\xC3\xA9";              // 2 bytes
const std::string kEuro = "\xE2\x82\xAC";       // 3 bytes
const std::string kSmile = "\xF0\x9F\x98\x80";  // 4 bytes

const CutCase kCutCases[] = {
    {"short text unchanged", "abc", 255, "abc"},
    {"exact length unchanged", std::string(255, 'a'), 255, std::string(255, 'a')},
    {"ascii cut", std::string(300, 'a'), 255, std::string(255, 'a')},
    {"two-byte fits exactly", std::string(253, 'a') + kE + "z", 255, std::string(253, 'a') + kE},
    {"two-byte split drops it", std::string(254, 'a') + kE, 255, std::string(254, 'a')},
    {"three-byte split after one", std::string(254, 'a') + kEuro, 255, std::string(254, 'a')},
    {"three-byte split after two", std::string(253, 'a') + kEuro, 255, std::string(253, 'a')},
    {"four-byte split after three", std::string(252, 'a') + kSmile, 255, std::string(252, 'a')},
    {"four-byte fits", std::string(251, 'a') + kSmile + "b", 255, std::string(251, 'a') + kSmile},
    {"windows-1252 bytes cut exactly", std::string(300, '\xE9'), 255, std::string(255, '\xE9')},
    {"stray continuation bytes cut exactly", std::string(300, '\x80'), 255,
     std::string(255, '\x80')},
    {"small max", "ab" + kEuro, 4, "ab"},
    {"zero max", kE, 0, ""},
};

TEST(CodePage, CutShortNeverSplitsACharacter) {
  for (const auto& c : kCutCases) {
    const std::string r = CutShort(c.text, c.max);
    EXPECT_EQ(r, c.expected) << c.name;
    EXPECT_LE(r.size(), c.max) << c.name;
  }
}

}  // namespace
