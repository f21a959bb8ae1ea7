// The state of a table value and the geometry of its cells, which the table
// built-ins, the mark-up built-ins and the table forms of BOX, FRAME and
// BUTTON share.
#pragma once

#include <cstdint>

#include "engine/controlblock.h"

// Where a table stands and what it has drawn so far. Positions and sizes are
// 16-bit: a value that does not fit is held at the nearest end of the range,
// so a table never jumps to the other side of the page.
struct TTableState {
  int16_t rowHeight = 0;    // least height of a cell; the advance of an empty row
  int16_t widthList = 0;    // TCB::lists index of the column widths, read at every use
  int16_t cellRow = 0;      // row offset of the cells; always 0
  int16_t cellColumn = 0;   // current column, from 0
  uint8_t columnsUsed = 0;  // widest row met by TAB_NEXTROW: the columns rulings cover
  int16_t tableX = 0;       // left edge of the table
  int16_t tableY = 0;       // top of the current row
  int16_t rowExtent = 0;    // height drawn in the current row so far
  int16_t cellPadding = 0;  // inside every cell, on all four sides
  uint8_t cellAlign = 0x11; // high four bits horizontal, low three vertical
};

// A table value's state; a value that holds none (a table made in a check
// run) reads as all zeros.
TTableState TableOf(const TValue& value);
// Stores `state` in the table value `value` (its kind becomes table).
void StoreTable(TValue& value, const TTableState& state);

// A number held in 16 bits: rounded to the nearest integer (halves to even),
// then kept inside the 16-bit range.
int16_t Clamp16(int64_t value);
int16_t Round16(double value);

// Width of column k: 600 without widths, else element k's, the last width
// repeating for every further column.
int32_t ColumnWidth(TCB& block, const TTableState& table, int32_t k);

struct TCellRect {
  int32_t left = 0, top = 0, right = 0, bottom = 0;
};
// The current cell: its columns' widths from the table's left edge, as high
// as the row height or what the row has drawn, whichever is more.
TCellRect CellRect(TCB& block, const TTableState& table);
