// Rounding and clamping for layout arithmetic. Sizes, leading and positions
// can come straight from a script, so every conversion to an integer here is
// defined for any double: NaN gives 0 and values beyond the range saturate.
#pragma once

#include <cstdint>

// Nearest integer, halves to the even neighbour, saturated to int32.
int32_t RoundEven(double value);

// A 64-bit intermediate (sums of widths, positions) brought back to int32.
int32_t ClampInt32(int64_t value);
