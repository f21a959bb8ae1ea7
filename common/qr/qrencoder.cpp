#include "common/qr/qrencoder.h"

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "common/qr/reedsolomon.h"

namespace {

constexpr uint32_t kModeByte = 0x4;
constexpr int kModeBits = 4;
constexpr uint8_t kPadCodewords[2] = {236, 17};
constexpr int kNoBest = 999999999;
// Row of QrCountBits for byte mode.
constexpr int kCountRowByte = 2;

// Penalty weights (N1 to N4 of the standard) and the run length that starts
// to score.
constexpr int kRunBase = 3;
constexpr int kRunMin = 6;
constexpr int kBlockWeight = 3;
constexpr int kFinderWeight = 40;
constexpr int kBalanceWeight = 10;

bool WriterDone(const TBitWriter& w) {
  return w.block >= static_cast<int>(w.payload->size());
}

bool IsDark(char module) {
  return module == '1';
}

// The run-length form of one line of modules with "0000" added at both ends:
// alternating runs starting with a light one (dark flags kept separately).
// Buffers sized by the line, kept across the lines of one penalty.
struct TRuns {
  std::vector<int> len;
  std::vector<uint8_t> seen;  // dark run lengths met so far (LineHasFinder)
  int count = 0;
};

template <typename At>
void LineRuns(int size, At at, TRuns& runs) {
  runs.len.resize(size + 2);
  runs.count = 0;
  bool dark = false;
  int length = 4;
  for (int k = 0; k < size; ++k) {
    const bool d = at(k);
    if (d == dark) {
      ++length;
    } else {
      runs.len[runs.count++] = length;
      dark = d;
      length = 1;
    }
  }
  if (dark) {
    runs.len[runs.count++] = length;
    length = 0;
  }
  runs.len[runs.count++] = length + 4;
}

// One finder-like pattern per line at most: the line, padded with "0000",
// is searched run by run from the left for 1:1:3:1:1 (scaled by the length n
// of the first dark run of what is left) with "0000" on one side. Expressed
// over runs (even index light, odd dark): a dark run c of 3n between light runs
// of n, with either dark n, light >= 4 after it (the dark run two before c
// being at least n), or dark n, light >= 4 before it (the dark run after c at
// least n); and a dark run of exactly n at or before c - 2 to start the search.
bool LineHasFinder(TRuns& runs) {
  std::vector<uint8_t>& seen = runs.seen;
  seen.assign(runs.len.size() + 4, 0);  // a dark run is at most the line's length
  for (int c = 1; c < runs.count; c += 2) {
    if (c >= 3) seen[runs.len[c - 2]] = true;
    const int n = runs.len[c] / 3;
    if (n == 0 || runs.len[c] != 3 * n || c < 3 || c + 3 >= runs.count) continue;
    if (runs.len[c - 1] != n || runs.len[c + 1] != n) continue;
    const bool after = runs.len[c - 2] >= n && runs.len[c + 2] == n && runs.len[c + 3] >= 4;
    const bool before = runs.len[c - 3] >= 4 && runs.len[c - 2] == n && runs.len[c + 2] >= n;
    if ((after || before) && seen[n]) return true;
  }
  return false;
}

int RunScore(const TRuns& runs) {
  int score = 0;
  for (int k = 0; k < runs.count; ++k) {
    int length = runs.len[k];
    // The padding is not part of the line.
    if (k == 0) length -= 4;
    if (k == runs.count - 1) length -= 4;
    if (length >= kRunMin) score += kRunBase + (length - 5);
  }
  return score;
}

}  // namespace

void AppendBits(TBitWriter& w, uint8_t count, uint32_t value) {
  for (int i = count - 1; i >= 0; --i) {
    if (WriterDone(w)) return;
    TQRBlock& block = (*w.payload)[w.block];
    if ((value >> i) & 1) block[w.cell].value |= w.mask;
    w.mask >>= 1;
    if (w.mask == 0) {
      w.mask = 128;
      ++w.cell;
      if (w.cell >= static_cast<int>(block.size()) || block[w.cell].kind != kQrCellData) {
        w.cell = 0;
        ++w.block;
      }
    }
  }
}

bool QrBuildCodewords(std::string_view data, int level, uint8_t& version, TPayload& payload) {
  if (!QrValidVersion(version) || !QrValidLevel(level)) return false;
  while (data.size() > QrByteCapacity[version - 1][level]) {
    if (version == kQrMaxVersion) return false;
    ++version;
  }
  QrBlockLayout(version, level, payload);

  TBitWriter w;
  w.payload = &payload;
  AppendBits(w, kModeBits, kModeByte);
  AppendBits(w, QrCountBits[kCountRowByte][QrCountBitsColumn(version)],
             static_cast<uint32_t>(data.size()));
  for (unsigned char c : data) AppendBits(w, 8, c);
  // Mode, count and data end 4 bits into a byte: these zero bits are the terminator too.
  while (w.mask != 128) AppendBits(w, 1, 0);
  for (int k = 0; !WriterDone(w); k ^= 1) AppendBits(w, 8, kPadCodewords[k]);

  QrFillErrorCorrection(payload);
  return true;
}

void QrFillErrorCorrection(TPayload& payload) {
  TGalois block, ec;
  for (TQRBlock& b : payload) {
    block.clear();
    int ecCells = 0;
    for (const TQRCell& cell : b) {
      if (cell.kind == kQrCellData) block.push_back(cell.value);
      if (cell.kind == kQrCellEc) ++ecCells;
    }
    RsEncodeBlock(kGfModeQr, block, ecCells, ec);
    for (int i = 0; i < ecCells && i < static_cast<int>(ec.size()); ++i)
      b[b.size() - ecCells + i].value = ec[i];
  }
}

void QrRenderMatrix(const TPayload& payload, int level, int version, uint8_t mask,
                    TStructure& matrix) {
  TStructure map;
  QrBuildMatrix(matrix, version);
  QrBuildMatrix(map, version);
  if (map.empty() || !QrValidLevel(level)) return;
  TZigzagCursor cursor;
  InitZigzag(map, cursor);
  const uint16_t format = QrFormatWords[QrLevelBits[level] * 8 + (mask & 7)];

  const size_t cells = payload.empty() ? 0 : payload[0].size();
  for (size_t i = 0; i < cells; ++i)
    for (const TQRBlock& block : payload) {
      if (i >= block.size() || block[i].kind == kQrCellEmpty) continue;
      for (int bit = 7; bit >= 0; --bit)
        PlaceDataBit(cursor, map, matrix, (block[i].value >> bit) & 1, mask);
    }
  while (PlaceDataBit(cursor, map, matrix, 0, mask)) {
  }

  for (TQRRow& row : matrix)
    for (char& m : row) {
      if (m == '0' || m == '1') continue;
      if (m == ' ')
        m = '0';
      else if (m == '#' || m == 'X')
        m = '1';
      else {
        const int bit = (m >= 'a' ? m - 'a' : m - 'A');
        m = (format >> bit) & 1 ? '1' : '0';
      }
    }
}

int QrPenalty(const TStructure& matrix, int best) {
  const int size = static_cast<int>(matrix.size());
  int score = 0;
  TRuns runs;
  auto rowRuns = [&](int r) {
    LineRuns(
        size, [&](int k) { return IsDark(matrix[r][k]); }, runs);
  };
  auto columnRuns = [&](int c) {
    LineRuns(
        size, [&](int k) { return IsDark(matrix[k][c]); }, runs);
  };

  for (int r = 0; r < size; ++r) {
    rowRuns(r);
    if (LineHasFinder(runs)) score += kFinderWeight;
  }
  if (score > best) return score;
  for (int c = 0; c < size; ++c) {
    columnRuns(c);
    if (LineHasFinder(runs)) score += kFinderWeight;
  }
  if (score > best) return score;
  for (int r = 0; r < size; ++r) {
    rowRuns(r);
    score += RunScore(runs);
    if (score > best) return score;
  }
  for (int c = 0; c < size; ++c) {
    columnRuns(c);
    score += RunScore(runs);
    if (score > best) return score;
  }

  long dark = 0;
  for (const TQRRow& row : matrix)
    for (char m : row) dark += IsDark(m);
  const long total = static_cast<long>(size) * size;
  const long percent = total > 0 ? dark * 100 / total : 0;
  score += kBalanceWeight * static_cast<int>(std::labs(percent - 50) / 5);

  for (int r = 0; r + 1 < size; ++r)
    for (int c = 0; c + 1 < size; ++c) {
      const char m = matrix[r][c];
      if (matrix[r][c + 1] == m && matrix[r + 1][c] == m && matrix[r + 1][c + 1] == m)
        score += kBlockWeight;
    }
  return score;
}

bool QrEncode(std::string_view data, int level, uint8_t& version, TStructure& matrix) {
  TPayload payload;
  uint8_t used = version;
  if (!QrBuildCodewords(data, level, used, payload)) return false;
  int best = kNoBest;
  uint8_t winner = 0;
  TStructure trial;
  for (uint8_t mask = 0; mask < kQrMasks; ++mask) {
    QrRenderMatrix(payload, level, used, mask, trial);
    const int score = QrPenalty(trial, best);
    if (score < best) {
      best = score;
      winner = mask;
    }
  }
  if (winner == kQrMasks - 1)
    matrix = std::move(trial);
  else
    QrRenderMatrix(payload, level, used, winner, matrix);
  version = used;
  return true;
}
