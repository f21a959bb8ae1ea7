// The QR Code module matrix: function patterns, the zig-zag walk of the data
// modules, the data masks and the placement of one data bit. The reader
// builds the same function-pattern map and walks the same path.
#pragma once

#include <cstdint>

#include "common/qr/qrtables.h"

struct TZigzagCursor {
  int32_t column = 0;
  int32_t row = 0;
  uint8_t upward = 1;
  int32_t size = 0;
};

// The function-pattern matrix of a version, every other module "-". A version
// outside 1..40 gives an empty matrix.
void QrBuildMatrix(TStructure& matrix, int version);
// Cursor at the bottom-right module, moving upward.
void InitZigzag(const TStructure& matrix, TZigzagCursor& cursor);
// True when column is the right one of its two-column strip.
bool IsRightColumn(int column);
// One step along the zig-zag; the walk has ended when column < 0.
void AdvanceZigzag(TZigzagCursor& cursor);
// True where data mask 0..7 inverts module (row, column).
bool MaskCondition(int row, int column, uint8_t mask);
// Places one bit at the next free module of map into matrix, masked; false
// when no free module is left.
bool PlaceDataBit(TZigzagCursor& cursor, const TStructure& map, TStructure& matrix, uint8_t bit,
                  uint8_t mask);
// Moves the cursor to the next free module of map; false when the walk has
// left the matrix.
bool SeekFreeModule(TZigzagCursor& cursor, const TStructure& map);
