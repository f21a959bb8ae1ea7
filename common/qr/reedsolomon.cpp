/*
 * Builds GF(256) exponent and logarithm tables on demand for one field mode, multiplies through
 * them, and computes Reed-Solomon error-correction codewords by polynomial long division.
 * RsEncodeBlock calls InitGalois itself before building its generator, so a direct caller of
 * GfMultiply or RsGeneratorPoly must initialise the tables first.
 */
#include "common/qr/reedsolomon.h"

TGalois GfExp;
TGalois GfLog;
uint8_t GfMode = 0;
int GfFirstRoot = 0;

namespace {
constexpr int kExpTableSize = 2 * kGfOrder;
constexpr int kLogTableSize = 256;
}  // namespace

void InitGalois(uint8_t mode) {
  // The tables are rebuilt only when they are missing or the mode changes, so repeated encodes in
  // one mode reuse them.
  if (GfExp.size() == kExpTableSize && GfMode == mode) return;
  GfExp.assign(kExpTableSize, 0);
  GfLog.assign(kLogTableSize, 0);
  // The low byte of the field polynomial: 0x11D for QR Code, 0x12D otherwise.
  const unsigned reduce = mode == kGfModeQr ? 0x1D : 0x2D;
  GfFirstRoot = mode == kGfModeQr ? 0 : 1;
  GfMode = mode;
  unsigned x = 1;
  for (int i = 0; i < kGfOrder; ++i) {
    GfExp[i] = GfExp[i + kGfOrder] = static_cast<uint8_t>(x);
    GfLog[x] = static_cast<uint8_t>(i);
    x <<= 1;
    // x doubles each step, and a carry into bit 8 is reduced by the polynomial's low byte: 0x80
    // doubled is 0x100, which becomes 0x1D in QR mode.
    if (x & 0x100) x = (x ^ reduce) & 0xFF;
  }
}

uint8_t GfMultiply(uint8_t a, uint8_t b) {
  if (a == 0 || b == 0) return 0;
  return GfExp[GfLog[a] + GfLog[b]];
}

void RsGeneratorPoly(int n, TGalois& g) {
  g.assign(n > 0 ? n : 0, 0);
  if (n <= 0) return;
  g[n - 1] = 1;
  for (int i = 0; i < n; ++i) {
    const uint8_t r = GfExp[(GfFirstRoot + i) % kGfOrder];
    // Multiplies the running product by the factor for root alpha^(first root + i), each
    // coefficient taking the next lower one's contribution.
    for (int j = 0; j + 1 < n; ++j) g[j] = GfMultiply(g[j], r) ^ g[j + 1];
    g[n - 1] = GfMultiply(g[n - 1], r);
  }
}

void RsEncodeBlock(uint8_t mode, const TGalois& data, int n, TGalois& ec) {
  ec.clear();
  if (data.empty() || n <= 0 || data.size() + n >= 256) return;
  ec.assign(n, 0);
  InitGalois(mode);
  TGalois g;
  RsGeneratorPoly(n, g);
  for (uint8_t d : data) {
    // f is the remainder's leading term once the next data byte is added; the remainder shifts one
    // place while f times the generator is subtracted.
    const uint8_t f = d ^ ec[0];
    for (int i = 0; i + 1 < n; ++i) ec[i] = GfMultiply(f, g[i]) ^ ec[i + 1];
    ec[n - 1] = GfMultiply(f, g[n - 1]);
  }
}
