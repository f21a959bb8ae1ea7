/*
 * Reads weight and slant from a font name by squeezing it to upper case without blanks or hyphens.
 * It then deletes keywords list by list in a fixed order, and each deletion leaves the rest of the
 * name for the next list.
 */
#include "common/fonts/fontnameclass.h"

#include <array>

#include "common/text/lexical.h"

namespace {

template <typename T>
struct TKeyword {
  std::string_view word;
  T value;
};

// Each list is searched in its order and at most its first word found is
// removed, so the order is the precedence (ITALIC before OBLIQUE).
constexpr std::array<std::string_view, 1> kIgnoredFirst = {"OUTLINE"};
constexpr std::array<TKeyword<int32_t>, 2> kStyles = {
    {{"ITALIC", kFontItalic}, {"OBLIQUE", kFontOblique}}};
// The width modifier pushes the base weight away from regular.
constexpr std::array<TKeyword<int32_t>, 4> kModifiers = {
    {{"EXTRA", 1}, {"ULTRA", 2}, {"DEMI", -1}, {"SEMI", -2}}};
constexpr std::array<TKeyword<int32_t>, 5> kBaseWeights = {
    {{"BOLD", 3}, {"BLACK", 5}, {"HEAVY", 5}, {"LIGHT", -3}, {"THIN", -5}}};
constexpr std::array<std::string_view, 4> kIgnoredLast = {"REGULAR", "MEDIUM", "BOOK", "TEXT"};

template <size_t N>
int32_t TakeKeyword(const std::array<TKeyword<int32_t>, N>& list, std::string& text) {
  for (const auto& k : list)
    if (RemoveFontKeyword(k.word, text)) return k.value;
  return 0;
}

template <size_t N>
void DropKeyword(const std::array<std::string_view, N>& list, std::string& text) {
  for (auto word : list)
    if (RemoveFontKeyword(word, text)) return;
}

}  // namespace

std::string SqueezeFontName(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (char c : name) {
    if (c == ' ' || c == '-') continue;
    out += AsciiUpper(c);
  }
  return out;
}

bool RemoveFontKeyword(std::string_view keyword, std::string& text) {
  // find is case-sensitive, so the text must already be squeezed to upper case to match these
  // upper-case words.
  const size_t at = text.find(keyword);
  if (at == std::string::npos) return false;
  text.erase(at, keyword.size());
  return true;
}

void ClassifyFontName(TFontClass& result, std::string_view name) {
  std::string text = SqueezeFontName(name);
  // The cut comes before any search, so a keyword beyond that length is never seen.
  if (text.size() > kMaxClassifiedName) text.resize(kMaxClassifiedName);
  DropKeyword(kIgnoredFirst, text);
  result.style = TakeKeyword(kStyles, text);
  const int32_t modifier = TakeKeyword(kModifiers, text);
  const int32_t base = TakeKeyword(kBaseWeights, text);
  // The modifier pushes the base further in its own direction. For SEMIBOLDITALIC, ITALIC goes
  // first, then SEMI (-2), then BOLD (3), which gives 1. SEMI with LIGHT (-3) gives -1. A modifier
  // with no base weight gives the modifier alone.
  result.weight = base < 0 ? base - modifier : base + modifier;
  DropKeyword(kIgnoredLast, text);
}
