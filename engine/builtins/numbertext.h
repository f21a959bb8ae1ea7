// Numbers as text and text as numbers: the engine's 15-digit number text,
// the number and date patterns of FORMATFLOAT and NOW, and the lenient
// conversions of STRTOINTDEF and STRTOFLOATDEF. All texts here are 8-bit.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

// Thousands separator of the locale, "," where the locale has none.
std::string ThousandSeparator();

// The value by a number pattern: "0" digit, "#" optional digit, "." decimal
// point, "," thousands grouping, "E+"/"E-"/"e+"/"e-" exponent, "'..'" and
// "\"..\"" literal text, ";" between the positive, negative and zero
// sections. An empty pattern gives the engine's 15-digit number text.
std::string FormatFloat(std::string_view pattern, double value);

// The 32-bit integer the text denotes (blanks before it, a sign, decimal
// digits or "$" and hexadecimal digits), or nothing.
std::optional<int32_t> TextToInt(std::string_view text);

// The number the text denotes with the locale's decimal separator (blanks
// around it, a sign, digits, a fraction, an exponent), or nothing.
std::optional<double> TextToFloat(std::string_view text);

// Broken-down local time with milliseconds, as the date patterns see it.
struct TDateTimeParts {
  int year = 0, month = 1, day = 1, hour = 0, minute = 0, second = 0, millisecond = 0;
  int weekDay = 0;  // 0 Sunday
};
TDateTimeParts LocalNow();

// The date and time by a date pattern: d dd ddd dddd ddddd dddddd, m mm mmm
// mmmm (minutes right after h or hh), yy yyyy, h hh, n nn, s ss, z zzz, c,
// t tt, am/pm a/p ampm, "/" and ":" separators, quoted literal text. An empty
// pattern is "c".
std::string FormatDateTime(std::string_view pattern, const TDateTimeParts& when);
// The same, false (`out` cut short) when the text would hold more than
// maxUnits UTF-16 units; a pattern of any length takes time in proportion
// to its length.
bool FormatDateTime(std::string_view pattern, const TDateTimeParts& when, size_t maxUnits,
                    std::string& out);
