// Weight and slant of a font read from the words of its font or style name
// ("Semi Bold Italic"), for the host's font creation.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Names are short strings; only this many squeezed characters are classified.
inline constexpr size_t kMaxClassifiedName = 50;

inline constexpr int32_t kFontUpright = 0;
inline constexpr int32_t kFontItalic = 1;
inline constexpr int32_t kFontOblique = 2;

struct TFontClass {
  int32_t weight = 0;  // -7 lightest to 7 heaviest, 0 regular
  int32_t style = kFontUpright;
};

// Letters a to z upper-cased, every blank and "-" removed, other bytes kept.
std::string SqueezeFontName(std::string_view name);

// Deletes the first occurrence of `keyword` from `text`; true when there was one.
bool RemoveFontKeyword(std::string_view keyword, std::string& text);

void ClassifyFontName(TFontClass& result, std::string_view name);
