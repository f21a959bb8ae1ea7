// The lexical routines every layer shares: trimming, digits read as integers,
// and case-blind comparison. All of them are ASCII only and never consult the
// C locale: a byte or UTF-16 unit of 0x80 or above is never a blank, a digit
// or a letter, and is never case-folded, so UTF-8 sequences, Windows-1252
// bytes and every other script pass through unchanged.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// ---- trimming --------------------------------------------------------------
// The results are views into the argument; an empty view when nothing is left.

// Which ends of a text a trim takes characters from.
enum class TTrimEnds { kBoth, kLeading, kTrailing };

// Without blanks: the space character (32) only; tabs, line ends and every
// other control stay.
std::string_view TrimBlanks(std::string_view s, TTrimEnds ends = TTrimEnds::kBoth);

// Without controls and spaces: every byte or unit from 0 to 32 (NUL, tab, CR,
// LF, ... and the space).
std::string_view TrimControls(std::string_view s, TTrimEnds ends = TTrimEnds::kBoth);
std::u16string_view TrimControls(std::u16string_view s, TTrimEnds ends = TTrimEnds::kBoth);

// ---- characters ------------------------------------------------------------
// Take char, uint8_t or char16_t alike; a negative char is a byte above 0x7F.

constexpr bool IsAsciiDigit(char32_t c) {
  return c >= U'0' && c <= U'9';
}

// The value of a hexadecimal digit, "0"-"9", "a"-"f" or "A"-"F"; -1 for any
// other character.
constexpr int HexDigitValue(char32_t c) {
  if (c >= U'0' && c <= U'9') return static_cast<int>(c - U'0');
  if (c >= U'a' && c <= U'f') return static_cast<int>(c - U'a') + 10;
  if (c >= U'A' && c <= U'F') return static_cast<int>(c - U'A') + 10;
  return -1;
}

constexpr bool IsHexDigit(char32_t c) {
  return HexDigitValue(c) >= 0;
}

// "a"-"z" to "A"-"Z" and back (char or char16_t); everything else unchanged.
constexpr char AsciiUpper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}
constexpr char AsciiLower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
constexpr char16_t AsciiUpper(char16_t c) {
  return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c;
}
constexpr char16_t AsciiLower(char16_t c) {
  return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c;
}

// s with AsciiUpper applied to every byte.
std::string AsciiUpperCase(std::string_view s);

// ---- case-blind comparison -------------------------------------------------
// Equal when, letter by letter, only "a"-"z" against "A"-"Z" differ; texts of
// different lengths are never equal.

bool EqualsNoCase(std::string_view a, std::string_view b);
bool EqualsNoCase(std::u16string_view a, std::u16string_view b);
bool StartsWithNoCase(std::string_view s, std::string_view prefix);
bool EndsWithNoCase(std::string_view s, std::string_view suffix);

// ---- integers --------------------------------------------------------------

// The value of a text made of digits of `base` (2 to 16; letters in either
// case) and nothing else: no sign, blank or prefix. Leading zeros are fine.
// Empty when the text is empty, holds any other character, or its value is
// above max (nothing wraps, however long the text).
std::optional<uint64_t> ParseDigits(std::string_view digits, unsigned base,
                                    uint64_t max = UINT64_MAX);

// Which signs a decimal integer may start with.
enum class TSigns { kMinusOnly, kPlusOrMinus };

// A decimal integer: an optional sign, then ParseDigits' decimal digits and
// nothing else ("-0" is 0). Empty for anything else ("", "-", "+5" under
// kMinusOnly, " 5") and for a value outside [min, max].
std::optional<int64_t> ParseInteger(std::string_view text, TSigns signs, int64_t min, int64_t max);

// ---- real numbers ----------------------------------------------------------

// The nearest double to a text already checked to be a decimal number: an
// optional sign, digits with at most one "." as the point (whatever the
// locale's separator is), an optional exponent. Beyond the range of a double
// it is an infinity of its sign; below it 0 or a subnormal, never infinite.
double DecimalToDouble(std::string_view text);
