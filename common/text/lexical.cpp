/*
 * Implements the ASCII-only trimming, case-blind comparison and number parsing declared in
 * lexical.h. Both trims share one template that takes a predicate and moves two indices inward;
 * the comparisons fold through AsciiUpper; ParseInteger hands the digits to ParseDigits with a
 * limit chosen by the sign; DecimalToDouble falls back to strtod_l only when from_chars reports
 * out of range.
 */
#include "common/text/lexical.h"

#include <locale.h>
#include <stdlib.h>

#include <charconv>

namespace {

template <class Char>
std::basic_string_view<Char> TrimBelow(std::basic_string_view<Char> s, TTrimEnds ends,
                                       bool (*trimmed)(Char)) {
  // a and b bound the kept part: kLeading moves only a, kTrailing only b, and the b > a test turns
  // a text made only of trimmed characters into an empty view.
  size_t a = 0, b = s.size();
  if (ends != TTrimEnds::kTrailing)
    while (a < b && trimmed(s[a])) ++a;
  if (ends != TTrimEnds::kLeading)
    while (b > a && trimmed(s[b - 1])) --b;
  return s.substr(a, b - a);
}

bool IsBlankByte(char c) {
  return c == ' ';
}
bool IsControlByte(char c) {
  // The unsigned cast keeps bytes above 0x7F, negative as char, from counting as controls.
  return static_cast<unsigned char>(c) <= 32;
}
bool IsControlUnit(char16_t c) {
  return c <= 32;
}

template <class Char>
bool EqualFolded(std::basic_string_view<Char> a, std::basic_string_view<Char> b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
  return true;
}

}  // namespace

std::string_view TrimBlanks(std::string_view s, TTrimEnds ends) {
  return TrimBelow(s, ends, IsBlankByte);
}

std::string_view TrimControls(std::string_view s, TTrimEnds ends) {
  return TrimBelow(s, ends, IsControlByte);
}

std::u16string_view TrimControls(std::u16string_view s, TTrimEnds ends) {
  return TrimBelow(s, ends, IsControlUnit);
}

std::string AsciiUpperCase(std::string_view s) {
  std::string upper(s);
  for (char& c : upper) c = AsciiUpper(c);
  return upper;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  return EqualFolded(a, b);
}

bool EqualsNoCase(std::u16string_view a, std::u16string_view b) {
  return EqualFolded(a, b);
}

bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
  // substr clamps to the length of s, so a prefix longer than s gives a shorter view and compares
  // unequal.
  return EqualsNoCase(s.substr(0, prefix.size()), prefix);
}

bool EndsWithNoCase(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && EqualsNoCase(s.substr(s.size() - suffix.size()), suffix);
}

std::optional<uint64_t> ParseDigits(std::string_view digits, unsigned base, uint64_t max) {
  if (digits.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : digits) {
    const int d = HexDigitValue(static_cast<unsigned char>(c));
    if (d < 0 || static_cast<unsigned>(d) >= base) return std::nullopt;
    const uint64_t digit = static_cast<uint64_t>(d);
    // v * base + digit <= max, asked without overflowing.
    if (digit > max || v > (max - digit) / base) return std::nullopt;
    v = v * base + digit;
  }
  return v;
}

std::optional<int64_t> ParseInteger(std::string_view text, TSigns signs, int64_t min, int64_t max) {
  bool negative = false;
  // A minus is always accepted, a plus only under kPlusOrMinus; a lone sign leaves an empty text,
  // which ParseDigits refuses.
  if (!text.empty() && (text[0] == '-' || (text[0] == '+' && signs == TSigns::kPlusOrMinus))) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  // The magnitude of INT64_MIN is one above INT64_MAX.
  const uint64_t limit = negative ? uint64_t{1} << 63 : static_cast<uint64_t>(INT64_MAX);
  const std::optional<uint64_t> magnitude = ParseDigits(text, 10, limit);
  if (!magnitude) return std::nullopt;
  const int64_t v =
      negative ? static_cast<int64_t>(0 - *magnitude) : static_cast<int64_t>(*magnitude);
  // The range is checked only after parsing, so values outside the caller's bounds parse fully and
  // are then refused.
  if (v < min || v > max) return std::nullopt;
  return v;
}

double DecimalToDouble(std::string_view text) {
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  double value = 0;
  const std::from_chars_result r = std::from_chars(text.data(), text.data() + text.size(), value);
  if (r.ec != std::errc::result_out_of_range) return value;
  // from_chars leaves the value alone beyond either end of the range; strtod
  // gives the infinity above it and the nearest of 0 and the subnormals
  // below it. Its locale is fixed to "C", so "." stays the point.
  static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  // strtod_l needs a NUL-terminated string, which a view does not guarantee.
  const std::string nulTerminated(text);
  return strtod_l(nulTerminated.c_str(), nullptr, c);
}
