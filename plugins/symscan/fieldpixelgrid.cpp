#include "plugins/symscan/fieldpixelgrid.h"

#include <algorithm>
#include <cstdlib>

TPixelGrid FieldPixelGrid(const TPageImage& image, int32_t fieldLeft, int32_t fieldTop,
                          int32_t fieldRight, int32_t fieldBottom, int32_t xOrigin,
                          int32_t yOrigin) {
  // In 64 bits and on every side: a rectangle from the host can lie anywhere,
  // its differences overflow 32 bits, and the grid never grows beyond the image.
  const int64_t width = std::max<int64_t>(image.width, 0),
                height = std::max<int64_t>(image.height, 0);
  const int64_t left = std::clamp(int64_t{fieldLeft} - xOrigin, int64_t{0}, width);
  const int64_t right = std::clamp(int64_t{fieldRight} - xOrigin, int64_t{0}, width);
  const int64_t top = std::clamp(int64_t{fieldTop} - yOrigin, int64_t{0}, height);
  const int64_t bottom = std::clamp(int64_t{fieldBottom} - yOrigin, int64_t{0}, height);
  const int64_t rows = std::max<int64_t>(std::llabs(bottom - top), 1);
  const int64_t columns = std::max<int64_t>(std::llabs(right - left), 1);

  // Dark where the image has no row or no pixel; the image's bits, a set
  // bit white, turned round eight at a time.
  TPixelGrid grid(static_cast<size_t>(rows), static_cast<size_t>(columns), true);
  const int64_t inside = std::clamp<int64_t>(width - left, 0, columns);  // columns the image has
  const size_t imageLine = static_cast<size_t>((width + 7) / 8);
  const size_t first = static_cast<size_t>(left / 8), shift = static_cast<size_t>(left % 8);
  const size_t line = static_cast<size_t>((columns + 7) / 8);
  for (int64_t r = 0; r < rows; ++r) {
    const int64_t imageRow = top + r + 1;
    const uint8_t* bits =
        imageRow >= 1 && imageRow <= height && image.row ? image.row(imageRow) : nullptr;
    if (!bits) continue;
    uint8_t* out = grid.RowBits(static_cast<size_t>(r));
    for (size_t k = 0; k < line; ++k) {
      const size_t at = first + k;
      const unsigned high = at < imageLine ? bits[at] : 0xFF;
      const unsigned low = at + 1 < imageLine ? bits[at + 1] : 0xFF;
      out[k] = static_cast<uint8_t>(~(shift ? (high << shift | low >> (8 - shift)) : high));
    }
    for (int64_t c = inside; c < columns; ++c) grid.Set(static_cast<size_t>(r), static_cast<size_t>(c), true);
  }
  return grid;
}
