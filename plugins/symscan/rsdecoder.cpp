#include "plugins/symscan/rsdecoder.h"

#include <algorithm>

namespace {

int Mod255(int k) {
  k %= kGfOrder;
  return k < 0 ? k + kGfOrder : k;
}

// Polynomials below are lowest-order coefficient first.
uint8_t RsPolyEval(const TGalois& p, uint8_t x) {
  uint8_t acc = 0;
  for (size_t i = p.size(); i-- > 0;) acc = GfMultiply(acc, x) ^ p[i];
  return acc;
}

// The formal derivative at x: in characteristic 2 only the odd-degree terms
// survive, each lowered by one.
uint8_t RsDerivativeEval(const TGalois& p, uint8_t x) {
  uint8_t acc = 0;
  const uint8_t x2 = GfMultiply(x, x);
  uint8_t power = 1;  // x^(i-1) for i = 1, 3, 5, ...
  for (size_t i = 1; i < p.size(); i += 2) {
    acc ^= GfMultiply(p[i], power);
    power = GfMultiply(power, x2);
  }
  return acc;
}

// S[i] = received(alpha^(first + i)), Horner over the codewords in order.
bool RsSyndromes(const TGalois& codewords, int ecCount, TGalois& s) {
  s.assign(ecCount, 0);
  bool clean = true;
  for (int i = 0; i < ecCount; ++i) {
    const uint8_t x = GfExp[Mod255(GfFirstRoot + i)];
    uint8_t acc = 0;
    for (uint8_t c : codewords) acc = GfMultiply(acc, x) ^ c;
    s[i] = acc;
    clean = clean && acc == 0;
  }
  return clean;
}

// Berlekamp-Massey: Lambda(x) = 1 + L1 x + ... + LL x^L, or empty when the
// coefficient of degree L vanishes.
void RsErrorLocator(const TGalois& s, TGalois& lambda) {
  TGalois c{1}, b{1}, t;
  int l = 0, m = 1;
  uint8_t lastDiscrepancy = 1;
  for (int n = 0; n < static_cast<int>(s.size()); ++n) {
    uint8_t d = s[n];
    for (int i = 1; i <= l && i < static_cast<int>(c.size()); ++i) d ^= GfMultiply(c[i], s[n - i]);
    if (d == 0) {
      ++m;
      continue;
    }
    const uint8_t coef = GfDiv(d, lastDiscrepancy);
    t = c;
    if (c.size() < b.size() + m) c.resize(b.size() + m, 0);
    for (size_t i = 0; i < b.size(); ++i) c[i + m] ^= GfMultiply(coef, b[i]);
    if (2 * l <= n) {
      l = n + 1 - l;
      b = t;
      lastDiscrepancy = d;
      m = 1;
    } else {
      ++m;
    }
  }
  c.resize(l + 1, 0);
  lambda = c;
  if (lambda[l] == 0) lambda.clear();
}

// Two roots X1, X2 with X1 + X2 = s and X1 X2 = p among alpha^e, e from start.
bool RsQuadraticRoots(uint8_t s, uint8_t p, int start, int count, std::vector<int>& positions) {
  for (int e = start; e < count && e < kGfOrder; ++e) {
    const uint8_t x = GfExp[e];
    if (GfMultiply(s ^ x, x) != p) continue;
    const uint8_t other = s ^ x;
    if (other == 0 || GfLog[other] <= e || GfLog[other] >= count) return false;
    positions.push_back(e);
    positions.push_back(GfLog[other]);
    return true;
  }
  return false;
}

// The error positions e (counted from the last codeword) of all L roots, or
// false.
bool RsLocatorRoots(const TGalois& lambda, int count, std::vector<int>& positions) {
  positions.clear();
  const int l = static_cast<int>(lambda.size()) - 1;
  if (l == 1) {
    if (GfLog[lambda[1]] >= count) return false;
    positions.push_back(GfLog[lambda[1]]);
    return true;
  }
  if (l == 2) return RsQuadraticRoots(lambda[1], lambda[2], 0, count, positions);
  uint8_t s = lambda[1], p = lambda[l];
  for (int e = 0; e < count && e < kGfOrder; ++e) {
    if (RsPolyEval(lambda, GfExp[kGfOrder - e]) != 0) continue;
    const uint8_t x = GfExp[e];
    positions.push_back(e);
    s ^= x;
    p = GfDiv(p, x);
    if (static_cast<int>(positions.size()) == l - 2)
      return RsQuadraticRoots(s, p, e + 1, count, positions);
  }
  return false;
}

// Omega = (S(x) Lambda(x)) mod x^L.
void RsErrorEvaluator(const TGalois& s, const TGalois& lambda, TGalois& omega) {
  const int l = static_cast<int>(lambda.size()) - 1;
  omega.assign(l, 0);
  for (int k = 0; k < l; ++k)
    for (int i = 0; i <= k && i < static_cast<int>(s.size()); ++i)
      omega[k] ^= GfMultiply(s[i], lambda[k - i]);
}

bool RsForneyCorrect(const TGalois& omega, const TGalois& lambda, const std::vector<int>& positions,
                     TGalois& codewords) {
  const int count = static_cast<int>(codewords.size());
  for (int e : positions) {
    const int b = kGfOrder - e;  // alpha^b = 1 / X
    const uint8_t xInverse = GfExp[b];
    uint8_t num = RsPolyEval(omega, xInverse);
    if (GfFirstRoot != 0) num = GfMulPower(num, b * GfFirstRoot);
    const uint8_t den = RsDerivativeEval(lambda, xInverse);
    if (den == 0) return false;
    codewords[count - 1 - e] ^= GfMultiply(GfDiv(num, den), GfExp[e]);
  }
  return true;
}

}  // namespace

uint8_t GfMulPower(uint8_t a, int k) {
  return a == 0 ? 0 : GfExp[Mod255(GfLog[a] + k)];
}
uint8_t GfDivPower(uint8_t a, int k) {
  return a == 0 ? 0 : GfExp[Mod255(GfLog[a] - k)];
}
uint8_t GfDiv(uint8_t a, uint8_t b) {
  return a == 0 || b == 0 ? 0 : GfExp[Mod255(GfLog[a] - GfLog[b])];
}

int RsDecode(uint8_t mode, TGalois& codewords, int ecCount) {
  InitGalois(mode);
  const int count = static_cast<int>(codewords.size());
  if (ecCount <= 0 || ecCount > count || count >= 256) return -1;
  TGalois s;
  if (RsSyndromes(codewords, ecCount, s)) return 0;

  TGalois lambda, omega;
  RsErrorLocator(s, lambda);
  const int l = static_cast<int>(lambda.size()) - 1;
  if (l < 1 || 2 * l > ecCount) return -1;
  std::vector<int> positions;
  if (!RsLocatorRoots(lambda, count, positions)) return -1;
  RsErrorEvaluator(s, lambda, omega);
  TGalois corrected = codewords;
  if (!RsForneyCorrect(omega, lambda, positions, corrected)) return -1;
  // The locator can fit more errors than the code corrects; only a result
  // that is itself a codeword counts as corrected.
  if (!RsSyndromes(corrected, ecCount, s)) return -1;
  codewords = std::move(corrected);
  return l;
}

int CorrectBlock(TQRBlock& block) {
  TGalois received;
  int ecCount = 0;
  for (const TQRCell& cell : block) {
    if (cell.kind == kQrCellEmpty) continue;
    received.push_back(cell.value);
    ecCount += cell.kind == kQrCellEc;
  }
  const int result = RsDecode(kGfModeQr, received, ecCount);
  if (result > 0) {
    size_t k = 0;
    for (TQRCell& cell : block)
      if (cell.kind != kQrCellEmpty) cell.value = received[k++];
  }
  return result;
}
