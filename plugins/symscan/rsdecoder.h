// Reed-Solomon decoding over the field tables of common/qr/uRS: syndromes,
// Berlekamp-Massey, the locator's roots and Forney's magnitudes.
#pragma once

#include <cstdint>

#include "common/qr/reedsolomon.h"
#include "common/qr/qrblocks.h"

// a x alpha^k, a / alpha^k and a / b; 0 for a zero first operand. b must not
// be 0. Require InitGalois.
uint8_t GfMulPower(uint8_t a, int k);
uint8_t GfDivPower(uint8_t a, int k);
uint8_t GfDiv(uint8_t a, uint8_t b);

// Corrects one received block in place (codeword 0 is the coefficient of the
// highest power). Returns 0 when it is clean, the number of corrected
// codewords, or -1 when it cannot be corrected; then the codewords are left
// as received. A correction is accepted only when the locator's degree is
// within half the error-correction codewords and the corrected block has all
// syndromes zero, so a block with too many errors is never "corrected" into
// a different block.
int RsDecode(uint8_t mode, TGalois& codewords, int ecCount);

// RsDecode over the non-empty cells of a block (data, then error correction);
// corrected values are written back into the cells.
int CorrectBlock(TQRBlock& block);
