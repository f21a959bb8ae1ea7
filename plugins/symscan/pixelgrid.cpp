/*
 * Builds packed one-bit pixel grids, either filled uniformly or from text rows, where the longest
 * row sets the width.
 */
#include "plugins/symscan/pixelgrid.h"

// Each row takes whole bytes, so 10 columns give a stride of 2 and the last 6 bits of each row go
// unused.
TPixelGrid::TPixelGrid(size_t rows, size_t columns, bool dark)
    : rows_(rows), columns_(columns), stride_((columns + 7) / 8), bits_(rows * stride_, dark ? 0xFF : 0) {}

TPixelGrid::TPixelGrid(const TStructure& text) {
  size_t columns = 0;
  for (const TQRRow& r : text) columns = r.size() > columns ? r.size() : columns;
  *this = TPixelGrid(text.size(), columns, false);
  for (size_t r = 0; r < text.size(); ++r)
    for (size_t c = 0; c < text[r].size(); ++c)
      if (text[r][c] == kDark) Set(r, c, true);
}
