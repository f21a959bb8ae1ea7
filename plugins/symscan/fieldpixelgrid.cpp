#include "plugins/symscan/fieldpixelgrid.h"

#include <algorithm>
#include <cstdlib>

namespace {
constexpr char kBlack = '#';
constexpr char kWhite = ' ';
}  // namespace

TStructure FieldPixelGrid(const TPageImage& image, int32_t fieldLeft, int32_t fieldTop,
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

  TStructure grid(rows, TQRRow(columns, kBlack));
  for (int64_t r = 0; r < rows; ++r) {
    const int64_t imageRow = top + r + 1;
    const uint8_t* bits =
        imageRow >= 1 && imageRow <= height && image.row ? image.row(imageRow) : nullptr;
    if (!bits) continue;
    TQRRow& line = grid[r];
    for (int64_t c = 0; c < columns; ++c) {
      const int64_t x = left + c;
      if (x < width && (bits[x / 8] >> (7 - x % 8) & 1)) line[c] = kWhite;
    }
  }
  return grid;
}
