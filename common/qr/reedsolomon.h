// GF(256) arithmetic and Reed-Solomon error-correction encoding. The field
// tables are process-wide and shared with the reader's decoder.
#pragma once

#include <cstdint>
#include <vector>

// A GF(256) polynomial, highest-order coefficient first, or a field table.
using TGalois = std::vector<uint8_t>;

// Field mode 1 is QR Code (x^8+x^4+x^3+x^2+1, first generator root alpha^0);
// mode 0 selects 0x12D with first root alpha^1.
inline constexpr uint8_t kGfModeQr = 1;
inline constexpr int kGfOrder = 255;

// alpha^i for i = 0..254, repeated at 255..509 so that a sum of two
// logarithms needs no reduction.
extern TGalois GfExp;
// GfLog[alpha^i] = i; GfLog[0] is 0 and must never be used.
extern TGalois GfLog;
extern uint8_t GfMode;
extern int GfFirstRoot;

// Builds GfExp and GfLog for the mode unless they already are.
void InitGalois(uint8_t mode);
// Requires InitGalois.
uint8_t GfMultiply(uint8_t a, uint8_t b);
// The generator polynomial of degree n without its leading 1 (n bytes).
void RsGeneratorPoly(int n, TGalois& g);
// The n error-correction codewords of one data block; empty for an empty
// block, n <= 0, or data length + n of 256 or more.
void RsEncodeBlock(uint8_t mode, const TGalois& data, int n, TGalois& ec);
