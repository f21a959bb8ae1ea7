/*
 * Converts doubles and 64-bit sums to int32 with no undefined cast: NaN becomes 0, and values past
 * the range, infinities included, pin to the int32 limits.
 */
#include "common/numeric/rounding.h"

#include <cmath>
#include <limits>

int32_t RoundEven(double value) {
  if (std::isnan(value)) return 0;
  constexpr double kMin = std::numeric_limits<int32_t>::min();
  constexpr double kMax = std::numeric_limits<int32_t>::max();
  // nearbyint honours the default rounding mode, which is to nearest-even.
  const double r = std::nearbyint(value);
  // Rounding happens before the range test, so the cast only ever sees in-range values; 2.5
  // becomes 2 and 3.5 becomes 4 before this check.
  if (r <= kMin) return std::numeric_limits<int32_t>::min();
  if (r >= kMax) return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(r);
}

int32_t ClampInt32(int64_t value) {
  if (value < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  if (value > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(value);
}
