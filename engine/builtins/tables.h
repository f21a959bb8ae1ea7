// The state of a table value and the geometry of its cells, which the table
// built-ins, the mark-up built-ins and the table forms of BOX, FRAME and
// BUTTON share.
#pragma once

#include <cstdint>

#include "engine/controlblock.h"

// Where a table stands and what it has drawn so far, in page units. Positions
// and sizes are 32-bit as the page's are: a table runs on down the page as far
// as the host can draw.
struct TTableState {
  int32_t rowHeight = 0;    // least height of a cell; the advance of an empty row
  int16_t widthList = 0;    // TCB::lists index of the column widths, read at every use
  int32_t cellRow = 0;      // row offset of the cells; always 0
  int32_t cellColumn = 0;   // current column, from 0
  int32_t columnsUsed = 0;  // widest row met by TAB_NEXTROW: the columns rulings cover
  int32_t tableX = 0;       // left edge of the table
  int32_t tableY = 0;       // top of the current row
  int32_t rowExtent = 0;    // height drawn in the current row so far
  int32_t cellPadding = 0;  // inside every cell, on all four sides
  uint8_t cellAlign = 0x11; // high four bits horizontal, low three vertical
};

// A table value's state; a value that holds none (a table made in a check
// run) reads as all zeros.
TTableState TableOf(const TValue& value);
// Stores `state` in the table value `value` (its kind becomes table).
void StoreTable(TValue& value, const TTableState& state);

// Width of column k: 600 without widths, else element k's, the last width
// repeating for every further column.
int32_t ColumnWidth(TCB& block, const TTableState& table, int32_t k);

struct TCellRect {
  int32_t left = 0, top = 0, right = 0, bottom = 0;
};
// The current cell: its columns' widths from the table's left edge, as high
// as the row height or what the row has drawn, whichever is more.
TCellRect CellRect(TCB& block, const TTableState& table);
