/*
 * Builds the module map of a QR symbol and places data bits on it. QrBuildMatrix sets the version
 * bits, the dark module, the finder, timing and alignment patterns and the lettered format
 * placeholders, and leaves '-' on every module that can take data. InitZigzag, SeekFreeModule and
 * AdvanceZigzag then walk those free modules in two-column strips from the bottom-right.
 * PlaceDataBit reads free modules from the map and writes each masked bit into a second matrix.
 */
#include "common/qr/qrmatrix.h"

namespace {

// Writes a pattern of side x side characters with its top-left corner at
// (top, left); only the modules inside the matrix are written, which clips
// the finder separators at the edges.
void PutPattern(TStructure& matrix, std::string_view pattern, int side, int top, int left) {
  // Offsets of -1 and size - 8 put part of a pattern outside the matrix; the bounds test drops
  // those characters instead of writing out of range.
  const int size = static_cast<int>(matrix.size());
  for (int r = 0; r < side; ++r)
    for (int c = 0; c < side; ++c) {
      const int row = top + r, col = left + c;
      if (row >= 0 && row < size && col >= 0 && col < size)
        matrix[row][col] = pattern[r * side + c];
    }
}

// Timing modules alternate along a row (or column) from the first free
// position until a function pattern is met.
void PutTimingRow(TStructure& m, int size) {
  // Steps in pairs, dark on even columns, and stops at the first module another pattern has
  // already set, so that pattern is not overwritten.
  for (int c = 8; c + 1 < size && m[6][c] == '-'; c += 2) {
    m[6][c] = '#';
    m[6][c + 1] = ' ';
  }
}

void PutTimingColumn(TStructure& m, int size) {
  for (int r = 8; r + 1 < size && m[r][6] == '-'; r += 2) {
    m[r][6] = '#';
    m[r + 1][6] = ' ';
  }
}

}  // namespace

void QrBuildMatrix(TStructure& matrix, int version) {
  matrix.clear();
  if (!QrValidVersion(version)) return;
  const int size = QrSize(version);
  matrix.assign(size, TQRRow(size, '-'));

  // Bit i of the version word goes to row i / 3 and column size - 11 + i % 3, and is mirrored
  // across the diagonal; for i = 17 that is row 5, column size - 9.
  if (version >= kQrFirstVersionInfo) {
    const uint32_t word = QrVersionWords[version - kQrFirstVersionInfo];
    for (int i = 0; i < kQrVersionBits; ++i) {
      const char bit = (word >> i) & 1 ? '1' : '0';
      matrix[i / 3][size - 11 + i % 3] = bit;
      matrix[size - 11 + i % 3][i / 3] = bit;
    }
  }
  // The dark module sits in column 8; for version 1 it is row 13.
  matrix[4 * version + 9][8] = 'X';

  PutPattern(matrix, QrFinderPattern, kQrFinderSide, -1, -1);
  PutPattern(matrix, QrFinderPattern, kQrFinderSide, size - 8, -1);
  PutPattern(matrix, QrFinderPattern, kQrFinderSide, -1, size - 8);
  PutTimingRow(matrix, size);
  PutTimingColumn(matrix, size);

  // Each pair of characters in the centre string is a row and a column; subtracting 2 turns a
  // centre into the pattern's top-left corner.
  const std::string_view centres = QrAlignmentCentres[version - 1];
  for (size_t i = 0; i + 1 < centres.size(); i += 2)
    PutPattern(matrix, QrAlignmentPattern, kQrAlignmentSide, static_cast<uint8_t>(centres[i]) - 2,
               static_cast<uint8_t>(centres[i + 1]) - 2);

  // Format placeholders: upper case for the copy split between the top-right
  // and bottom-left finders, lower case for the copy around the top-left one.
  for (int i = 0; i < 8; ++i) matrix[8][size - 1 - i] = static_cast<char>('A' + i);
  for (int i = 0; i < 7; ++i) matrix[size - 7 + i][8] = static_cast<char>('I' + i);
  for (int i = 0; i < 6; ++i) matrix[i][8] = static_cast<char>('a' + i);
  // Format bit k is the letter 'a' + k or 'A' + k, which QrRenderMatrix turns back into a bit. Row
  // 6 and column 6 are skipped for the timing modules, so the top-left copy runs down column 8 to
  // 'h' at (8, 8) and then left along row 8.
  matrix[7][8] = 'g';
  matrix[8][8] = 'h';
  matrix[8][7] = 'i';
  for (int i = 0; i < 6; ++i) matrix[8][5 - i] = static_cast<char>('j' + i);
}

void InitZigzag(const TStructure& matrix, TZigzagCursor& cursor) {
  cursor.size = static_cast<int32_t>(matrix.size());
  cursor.row = cursor.size - 1;
  cursor.column = cursor.size - 1;
  cursor.upward = 1;
}

// Left of the timing column the strips shift by one: columns 8 and 7 pair up, then 5 and 4, so
// column 5 counts as a right column.
bool IsRightColumn(int column) {
  return column > 5 ? column % 2 == 0 : column % 2 == 1;
}

void AdvanceZigzag(TZigzagCursor& c) {
  if (IsRightColumn(c.column)) {
    --c.column;
  } else if (c.upward) {
    --c.row;
    ++c.column;
    // Turning at the top moves to the next strip left; finishing strip 8/7 upward gives row 0 and
    // column 6, which is bumped to 5.
    if (c.row < 0) {
      c.row = 0;
      c.column -= 2;
      if (c.column == 6) c.column = 5;  // the vertical timing column carries no data
      c.upward = 0;
    }
  } else {
    ++c.row;
    ++c.column;
    if (c.row >= c.size) {
      c.row = c.size - 1;
      c.column -= 2;
      c.upward = 1;
    }
  }
}

bool MaskCondition(int i, int j, uint8_t mask) {
  switch (mask) {
    case 0:
      return (i + j) % 2 == 0;
    case 1:
      return i % 2 == 0;
    case 2:
      return j % 3 == 0;
    case 3:
      return (i + j) % 3 == 0;
    case 4:
      return (i / 2 + j / 3) % 2 == 0;
    case 5:
      return (i * j) % 2 + (i * j) % 3 == 0;
    case 6:
      return ((i * j) % 2 + (i * j) % 3) % 2 == 0;
    case 7:
      return ((i + j) % 2 + (i * j) % 3) % 2 == 0;
    default:
      return false;
  }
}

bool SeekFreeModule(TZigzagCursor& cursor, const TStructure& map) {
  // Modules the map marks as anything but '-' hold function patterns or format placeholders and
  // are stepped over; the loop ends once the walk passes column 0.
  while (cursor.column >= 0) {
    if (cursor.row >= 0 && cursor.row < static_cast<int>(map.size()) &&
        cursor.column < static_cast<int>(map[cursor.row].size()) &&
        map[cursor.row][cursor.column] == '-')
      return true;
    AdvanceZigzag(cursor);
  }
  return false;
}

bool PlaceDataBit(TZigzagCursor& cursor, const TStructure& map, TStructure& matrix, uint8_t bit,
                  uint8_t mask) {
  if (!SeekFreeModule(cursor, map)) return false;
  // A masked module flips the bit: a bit of 1 at (0, 0) under mask 0 comes out light.
  const bool dark = (bit != 0) != MaskCondition(cursor.row, cursor.column, mask);
  matrix[cursor.row][cursor.column] = dark ? '1' : '0';
  // Advancing after the write lets the next call start from the following module.
  AdvanceZigzag(cursor);
  return true;
}
