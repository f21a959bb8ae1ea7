// The pixel grid the QR reader looks at: rows of dark and light pixels, one
// bit each, so that a field as large as a page takes about what the host's
// 1-bit page image of it takes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/qr/qrtables.h"

class TPixelGrid {
 public:
  static constexpr char kDark = '#';
  static constexpr char kLight = ' ';

  TPixelGrid() = default;
  // All light, or all dark.
  TPixelGrid(size_t rows, size_t columns, bool dark);
  // A grid of characters: kDark dark, anything else light.
  TPixelGrid(const TStructure& text);  // NOLINT(google-explicit-constructor): tests and tools read text grids

  size_t Rows() const { return rows_; }
  size_t Columns() const { return columns_; }
  bool Dark(size_t row, size_t column) const {
    return (bits_[row * stride_ + column / 8] >> (7 - column % 8)) & 1;
  }
  void Set(size_t row, size_t column, bool dark) {
    uint8_t& byte = bits_[row * stride_ + column / 8];
    const uint8_t bit = static_cast<uint8_t>(0x80 >> (column % 8));
    byte = dark ? byte | bit : byte & static_cast<uint8_t>(~bit);
  }
  // Row `row` as the packed bits of a 1-bit image: most significant first,
  // a set bit dark.
  uint8_t* RowBits(size_t row) { return bits_.data() + row * stride_; }
  // kDark, kLight, or 0 outside the grid.
  char At(long long row, long long column) const {
    if (row < 0 || column < 0 || static_cast<size_t>(row) >= rows_ || static_cast<size_t>(column) >= columns_)
      return 0;
    return Dark(static_cast<size_t>(row), static_cast<size_t>(column)) ? kDark : kLight;
  }

 private:
  size_t rows_ = 0, columns_ = 0, stride_ = 0;
  std::vector<uint8_t> bits_;
};
