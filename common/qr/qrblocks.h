// Codeword block layout of a QR Code symbol: the empty blocks that the
// encoder fills and the reader de-interleaves into.
#pragma once

#include <cstdint>
#include <vector>

// Cell kinds. The interleaving walks cell index by cell index over all blocks
// and skips empty cells, which is why a short block keeps one empty cell where
// the long blocks hold their last data codeword.
enum : uint8_t { kQrCellEmpty = 0, kQrCellEc = 1, kQrCellData = 2 };

struct TQRCell {
  uint8_t kind = kQrCellEmpty;
  uint8_t sequence = 0;  // running count from 1, separately for data and EC; wraps after 255
  uint8_t value = 0;     // the codeword
};
using TQRBlock = std::vector<TQRCell>;
// All blocks of one symbol in block order.
using TPayload = std::vector<TQRBlock>;

// The empty block structure of (version, level index). A version outside
// 1..40 or a level outside 0..3 gives an empty payload.
void QrBlockLayout(int version, int level, TPayload& payload);
