#include "engine/generalformat.h"

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

int64_t RoundToInt64Any(double d) {
  if (std::isnan(d)) return 0;
  // 2^63 is exactly representable; everything at or beyond it saturates.
  constexpr double kLimit = 9223372036854775808.0;
  if (d >= kLimit) return std::numeric_limits<int64_t>::max();
  if (d < -kLimit) return std::numeric_limits<int64_t>::min();
  double r = std::nearbyint(d);  // the default rounding mode: half to even
  if (r >= kLimit) return std::numeric_limits<int64_t>::max();
  return static_cast<int64_t>(r);
}

bool RoundedInt64(double d, int64_t& value) {
  constexpr double kLimit = 9223372036854775808.0;
  const double r = std::nearbyint(d);
  if (!(r >= -kLimit && r < kLimit)) return false;  // NaN fails both tests
  value = static_cast<int64_t>(r);
  return true;
}

std::string DecimalSeparator() {
  const lconv* lc = std::localeconv();
  return lc && lc->decimal_point && *lc->decimal_point ? lc->decimal_point : ".";
}

std::string NumberText(double d) {
  if (std::isnan(d)) return "NAN";
  if (std::isinf(d)) return d > 0 ? "INF" : "-INF";
  if (d == 0) return "0";
  // Round to 15 significant digits first; the exponent of the rounded value
  // decides between fixed and scientific notation, so a value just below
  // 0.00001 that rounds up to it shows as 0.00001.
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.14e", d);
  char* e = std::strchr(buf, 'e');
  int exponent = std::atoi(e + 1);
  *e = 0;
  std::string mantissa = buf;  // [-]d.dddddddddddddd
  bool negative = mantissa[0] == '-';
  if (negative) mantissa.erase(0, 1);
  std::string digits = mantissa.substr(0, 1) + mantissa.substr(2);
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  std::string out = negative ? "-" : "";
  if (exponent >= 15 || exponent < -5) {
    out += digits[0];
    if (digits.size() > 1) out += DecimalSeparator() + digits.substr(1);
    out += "E";
    out += std::to_string(exponent);
  } else if (exponent < 0) {
    out += "0" + DecimalSeparator() + std::string(-exponent - 1, '0') + digits;
  } else if (static_cast<int>(digits.size()) <= exponent + 1) {
    out += digits + std::string(exponent + 1 - digits.size(), '0');
  } else {
    out += digits.substr(0, exponent + 1) + DecimalSeparator() + digits.substr(exponent + 1);
  }
  return out;
}
