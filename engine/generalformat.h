// Number conversions shared by the executor and the built-ins.
#pragma once

#include <cstdint>
#include <string>

// Rounds half to even to a 64-bit integer. NaN gives 0; values beyond the
// 64-bit range (infinities included) saturate at its ends, so no script
// number leads to undefined behaviour.
int64_t RoundToInt64Any(double d);
inline int64_t RoundToInt64(double d) {
  // A whole number inside the range, what scripts mostly hold, needs no
  // rounding and converts exactly; the loops of the executor round on every pass.
  if (d >= -9223372036854775808.0 && d < 9223372036854775808.0) {
    const auto whole = static_cast<int64_t>(d);
    if (static_cast<double>(whole) == d) return whole;
  }
  return RoundToInt64Any(d);
}
// The rounded number where it is a 64-bit integer; false for NaN, the
// infinities and every value beyond the range, which have no integer to give.
bool RoundedInt64(double d, int64_t& value);

// The low 32 bits of the rounded number, read as signed (indices, counts,
// character codes, exit codes).
inline int32_t LowInt32(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); }
inline int32_t RoundToInt32(double d) { return LowInt32(RoundToInt64(d)); }

// The decimal separator of the C library's current locale ("." in the C
// locale; the console runner takes the user's).
std::string DecimalSeparator();

// A number as the engine shows it (WRITE, list elements, debugger values,
// FORMATFLOAT without a pattern): general format with 15 significant digits,
// scientific when the exponent is 15 or more or the rounded magnitude is below
// 0.00001 (0.00001 but 9.9E-6); "NAN", "INF", "-INF" for the special values.
// Every number a script sees as text comes from here.
std::string NumberText(double d);
