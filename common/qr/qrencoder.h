// The QR Code encoder: byte-mode bit stream, codewords with error
// correction, rendering with a data mask, the mask penalty and QrEncode.
#pragma once

#include <cstdint>
#include <string_view>

#include "common/qr/qrmatrix.h"
#include "common/qr/qrblocks.h"

struct TBitWriter {
  uint8_t mask = 128;  // 128 down to 1
  int32_t cell = 0;
  int32_t block = 0;
  TPayload* payload = nullptr;
};

// Appends the low count bits of value, most significant first, into the data
// cells of the payload, block after block. Bits past the last block are lost.
void AppendBits(TBitWriter& writer, uint8_t count, uint32_t value);
// Chooses the version (at least the one passed in), lays out the blocks and
// fills data and error-correction codewords; false when the data does not
// fit version 40, or version or level are out of range.
bool QrBuildCodewords(std::string_view data, int level, uint8_t& version, TPayload& payload);
// Computes every block's error-correction cells from its data cells.
void QrFillErrorCorrection(TPayload& payload);
// One complete symbol of "0"/"1" with the given mask.
void QrRenderMatrix(const TPayload& payload, int level, int version, uint8_t mask,
                    TStructure& matrix);
// The mask penalty; returns early, with the running score, once that exceeds best.
int QrPenalty(const TStructure& matrix, int best);
// Encodes data in byte mode at the level index, from the smallest version
// passed in; version receives the version used. False, with the matrix
// untouched, when the data does not fit version 40 (or version or level are
// out of range).
bool QrEncode(std::string_view data, int level, uint8_t& version, TStructure& matrix);
