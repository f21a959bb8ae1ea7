// The part of a rendered 1-bit page image under a field, as the pixel grid
// the QR reader takes: light for white, dark for black or outside the image.
#pragma once

#include <cstdint>
#include <functional>

#include "plugins/symscan/pixelgrid.h"

struct TPageImage {
  int64_t width = 0;
  int64_t height = 0;
  // Row 1..height (counted from 1 at the top): packed pixels, most
  // significant bit first, a set bit white; null when the row is missing.
  std::function<const uint8_t*(int64_t row)> row;
};

// The field rectangle (left, top, right, bottom in page pixels at 600 dpi,
// as the host passes them) moved by the image's origin and clamped into the
// image on all four sides; a side of 0 counts as 1.
TPixelGrid FieldPixelGrid(const TPageImage& image, int32_t left, int32_t top, int32_t right,
                          int32_t bottom, int32_t xOrigin, int32_t yOrigin);
