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

// ---- text from the operating system ----

constexpr char16_t Esc(unsigned char b) { return static_cast<char16_t>(0xDC00 + b); }

TEST(OsText, EveryHighByteAloneIsItsOwnEscapeAndComesBack) {
  for (int b = 0x80; b <= 0xFF; ++b) {
    const std::string bytes = "a" + std::string(1, static_cast<char>(b)) + "z";
    const std::u16string wide = OsToWide(bytes);
    EXPECT_EQ(wide, (std::u16string{u'a', Esc(static_cast<unsigned char>(b)), u'z'})) << b;
    EXPECT_EQ(WideToOs(wide), bytes) << b;
  }
}

// Bytes that are not part of valid UTF-8 are escaped one by one; whatever
// valid UTF-8 stands beside them is decoded as usual.
const CodecCase kOsCases[] = {
    {"valid utf8 as AnsiToWide", "caf\xC3\xA9 \xE2\x82\xAC\xF0\x9F\x98\x80", u"caf\u00E9 \u20AC\U0001F600"},
    {"1252 byte beside utf8", "\xC3\xA9\xE9", u"\u00E9\xDCE9"},
    {"lone continuation bytes", "\x80x\xBF\xBF", u"\xDC80x\xDCBF\xDCBF"},
    {"overlong two-byte", "\xC0\xAF\xC1\xBF", u"\xDCC0\xDCAF\xDCC1\xDCBF"},
    {"overlong three-byte", "\xE0\x80\xAF", u"\xDCE0\xDC80\xDCAF"},
    {"overlong four-byte", "\xF0\x80\x80\xAF", u"\xDCF0\xDC80\xDC80\xDCAF"},
    {"truncated at the end", "ab\xE2\x82", u"ab\xDCE2\xDC82"},
    {"truncated before ascii", "\xF0\x9F\x98!", u"\xDCF0\xDC9F\xDC98!"},
    {"truncated before a valid sequence", "\xE2\xC3\xA9", u"\xDCE2\u00E9"},
    {"encoded high surrogate", "\xED\xA0\x80", u"\xDCED\xDCA0\xDC80"},
    {"encoded low surrogate", "\xED\xBF\xBF", u"\xDCED\xDCBF\xDCBF"},
    {"beyond U+10FFFF", "\xF4\x90\x80\x80", u"\xDCF4\xDC90\xDC80\xDC80"},
    {"bytes no UTF-8 uses", "\xF5\xFE\xFF", u"\xDCF5\xDCFE\xDCFF"},
};

TEST(OsText, InvalidSequencesDecodeByteForByteAndRoundTrip) {
  for (const auto& c : kOsCases) {
    EXPECT_EQ(OsToWide(c.ansi), c.wide) << c.name;
    EXPECT_EQ(WideToOs(c.wide), c.ansi) << c.name;
  }
}

TEST(OsText, EveryTwoByteTextAndManyLongerOnesRoundTrip) {
  std::string bytes(2, '\0');
  for (int a = 0; a < 256; ++a)
    for (int b = 0; b < 256; ++b) {
      bytes[0] = static_cast<char>(a), bytes[1] = static_cast<char>(b);
      ASSERT_EQ(WideToOs(OsToWide(bytes)), bytes) << a << " " << b;
    }
  // Longer texts drawn mostly from the bytes that make and break sequences.
  const unsigned char kParts[] = {'a', 0x80, 0x9F, 0xA0, 0xBF, 0xC2, 0xDF, 0xE0, 0xED, 0xEF, 0xF0, 0xF4, 0xF5, 0xFF};
  uint32_t seed = 12345;
  for (int n = 0; n < 20000; ++n) {
    std::string text;
    for (int k = 0; k < 8; ++k) {
      seed = seed * 1103515245u + 12345u;
      text += static_cast<char>(kParts[(seed >> 16) % sizeof kParts]);
    }
    ASSERT_EQ(WideToOs(OsToWide(text)), text);
  }
}

TEST(OsText, OnlyEscapesBecomeBytesAndOnlyOnTheWayToTheSystem) {
  const std::string fffd = "\xEF\xBF\xBD";
  // Other unpaired surrogates, and a pair, go out as the code page does.
  EXPECT_EQ(WideToOs(std::u16string{char16_t(0xDC7F), char16_t(0xD800), u'x'}), fffd + fffd + "x");
  EXPECT_EQ(WideToOs(u"\U0001F600"), "\xF0\x9F\x98\x80");
  // The code page's own conversion keeps leaving valid UTF-8: an escape is
  // shown as its Windows-1252 character.
  EXPECT_EQ(WideToAnsi(std::u16string{Esc(0xE9), Esc(0x80), char16_t(0xDC7F)}), "\xC3\xA9\xE2\x82\xAC" + fffd);
  EXPECT_EQ(WideToAnsi(OsToWide("caf\xE9 caf\xC3\xA9")), "caf\xC3\xA9 caf\xC3\xA9");
  // AnsiToWide keeps its Windows-1252 reading of the same bytes.
  EXPECT_EQ(AnsiToWide("caf\xE9"), u"caf\u00E9");
  EXPECT_EQ(OsToWide("caf\xE9"), (std::u16string{u'c', u'a', u'f', Esc(0xE9)}));
}

}  // namespace

namespace {

// A stray byte shows as the character Windows-1252 gives it; decoded text
// and lone surrogates that are no escape stay as they are.
TEST(OsText, ShownTextShowsStrayBytesAsWindows1252) {
  EXPECT_EQ(ShownText(OsToWide("caf\xE9 caf\xC3\xA9")), u"caf\u00E9 caf\u00E9");
  EXPECT_EQ(ShownText(OsToWide("\x80\x81\x9F\xA0\xFF")), u"\u20AC\u0081\u0178\u00A0\u00FF");
  const std::u16string other = {u'a', char16_t{0xDC7F}, char16_t{0xD800}};
  EXPECT_EQ(ShownText(other), other);
  // The low half of a pair may look like an escape; it is not one.
  const std::u16string pair = u"\U00010080";
  EXPECT_EQ(ShownText(pair), pair);
  EXPECT_EQ(WideToAnsi(pair), "\xF0\x90\x82\x80");
}

}  // namespace
