#include "plugins/symscan/qrreader.h"

#include <cmath>
#include <cstdlib>
#include <vector>

#include "common/qr/qrtables.h"
#include "common/qr/qrblocks.h"
#include "plugins/symscan/rsdecoder.h"

namespace {

constexpr char kDark = '#';
constexpr char kLight = ' ';
constexpr int kMaxFinders = 3;
// Finder-like patterns kept beyond the first three: data modules can form a
// 1:1:3:1:1 square that is met before a real finder, so the search goes on
// and the symbol is taken from the three that fit together and decode.
constexpr size_t kMaxFinderCandidates = 16;
constexpr int kMaxFinderTriples = 24;
constexpr int kFirstStartRow = 3;
// A finder is 1:1:3:1:1; each run divided by the unit must lie strictly
// within these bounds.
constexpr double kRunLow = 0.5, kRunHigh = 1.5, kCentreLow = 2.5, kCentreHigh = 3.5;
constexpr double kSkewLow = 0.97, kSkewHigh = 1.03;
// Module pitch above which a module is decided by a 3 x 3 majority.
constexpr double kMajorityPitch = 5;
constexpr int kMaxVersionDistance = 3;
constexpr int kMaxFormatDistance = 3;

// ORDER: level code 0..3 (M, L, H, Q) to level index; inverse of QrLevelBits.
constexpr uint8_t QrLevelFromCode[4] = {1, 0, 3, 2};
// ORDER: the character values 0..44 of alphanumeric mode.
constexpr std::string_view QrAlphanumericSet = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ $%*+-./:";
constexpr int kAlphanumericPairs = 45 * 45;
// Numeric groups of 1, 2 and 3 digits are below these values.
constexpr int kNumericGroupLimit[4] = {0, 10, 100, 1000};

// Mode indicators and the reader's mode numbers (rows of QrCountBits).
constexpr int kIndicatorTerminator = 0, kIndicatorNumeric = 1, kIndicatorAlphanumeric = 2,
              kIndicatorByte = 4;
constexpr uint8_t kModeNumeric = 0, kModeAlphanumeric = 1, kModeByte = 2;

struct TBox {
  int left, top, right, bottom;  // inclusive
  int CentreX() const { return (left + right) / 2; }
  int CentreY() const { return (top + bottom) / 2; }
  int Width() const { return right - left + 1; }
};

// Characters outside the grid (or past a short row) are neither dark nor light.
char PixelAt(const TStructure& grid, long long row, long long column) {
  if (row < 0 || row >= static_cast<long long>(grid.size())) return 0;
  const TQRRow& r = grid[row];
  if (column < 0 || column >= static_cast<long long>(r.size())) return 0;
  return r[column];
}

// Halves to the even neighbour; false when the value is not a sane grid
// coordinate.
bool RoundTo(double v, long long& out) {
  if (!(v > -1e9 && v < 1e9)) return false;
  out = static_cast<long long>(std::nearbyint(v));
  return true;
}

bool RunsMatch(const int* runs, double unit) {
  for (int k = 0; k < 5; ++k) {
    const double ratio = runs[k] / unit;
    const bool ok =
        k == 2 ? ratio > kCentreLow && ratio < kCentreHigh : ratio > kRunLow && ratio < kRunHigh;
    if (!ok) return false;
  }
  return true;
}

// Counts the rows from *row on in direction step while ThreeWideMatch holds.
int CountVertical(const TPixelGrid& grid, int& row, int step, int column, char ch) {
  int n = 0;
  while (row >= 0 && row < static_cast<int>(grid.Rows()) && ThreeWideMatch(grid, row, column, ch)) {
    ++n;
    row += step;
  }
  return n;
}

// The vertical runs through (row, x) of a finder candidate; false when an
// outer run is missing or the proportions are wrong.
bool VerticalFinder(const TPixelGrid& grid, int row, int x, int& top, int& height) {
  int v[5] = {};
  int r = row - 1;
  v[2] = 1 + CountVertical(grid, r, -1, x, kDark);
  v[1] = CountVertical(grid, r, -1, x, kLight);
  v[0] = CountVertical(grid, r, -1, x, kDark);
  top = r + 1;
  if (v[0] == 0) return false;
  r = row + 1;
  v[2] += CountVertical(grid, r, 1, x, kDark);
  v[3] = CountVertical(grid, r, 1, x, kLight);
  v[4] = CountVertical(grid, r, 1, x, kDark);
  if (v[4] == 0) return false;
  height = v[0] + v[1] + v[2] + v[3] + v[4];
  return RunsMatch(v, height / 7.0);
}

bool InsideBox(const std::vector<TBox>& boxes, int x, int row) {
  for (const TBox& b : boxes)
    if (b.left <= x && x < b.right && b.top <= row && row < b.bottom) return true;
  return false;
}

// Finder search: one pass over the rows with their run lists; the vertical
// scan only for windows that pass horizontally outside the boxes found.
void FindFinders(const TPixelGrid& grid, std::vector<TBox>& boxes) {
  std::vector<int> runs, before;  // before[k]: pixels of runs 0..k-1
  for (int row = kFirstStartRow;
       row < static_cast<int>(grid.Rows()) && boxes.size() < kMaxFinderCandidates; ++row) {
    const auto dark = [&grid, row](int x) { return grid.Dark(static_cast<size_t>(row), static_cast<size_t>(x)); };
    const int width = static_cast<int>(grid.Columns());
    int lead = 0;
    while (lead < width && !dark(lead)) ++lead;
    if (lead == width) continue;
    runs.clear();
    for (int x = lead; x < width;) {
      const bool isDark = dark(x);
      int end = x + 1;
      while (end < width && dark(end) == isDark) ++end;
      runs.push_back(end - x);
      x = end;
    }
    before.assign(runs.size() + 1, 0);
    for (size_t k = 0; k < runs.size(); ++k) before[k + 1] = before[k] + runs[k];

    for (size_t j = 0; j + 4 < runs.size() && boxes.size() < kMaxFinderCandidates; j += 2) {
      const int sum = before[j + 5] - before[j];
      if (!RunsMatch(&runs[j], sum / 7.0)) continue;
      const int x = lead + before[j + 2] + runs[j + 2] / 2;
      const int left = lead + before[j];
      if (InsideBox(boxes, x, row)) continue;
      int top = 0, height = 0;
      if (!VerticalFinder(grid, row, x, top, height)) continue;
      boxes.push_back({left, top, left + sum - 1, top + height - 1});
    }
  }
}

// The version block beside the top-right finder, or 0 when no version word
// is within reach; -1 when a sample falls outside the grid.
int ReadVersionBlock(const TPixelGrid& grid, const TBox& topRight, double module) {
  uint32_t bits = 0;
  for (int i = 0; i < kQrVersionBits; ++i) {
    long long row, column;
    if (!RoundTo(topRight.CentreY() - 3 * module + (i / 3) * module, row) ||
        !RoundTo(topRight.CentreX() - 7 * module + (i % 3) * module, column))
      return -1;
    const char p = grid.At(row, column);
    if (p == 0) return -1;
    if (p == kDark) bits |= 1u << i;
  }
  for (int v = kQrFirstVersionInfo; v <= kQrMaxVersion; ++v)
    if (__builtin_popcount(QrVersionWords[v - kQrFirstVersionInfo] ^ bits) <= kMaxVersionDistance)
      return v;
  return 0;
}

bool SampleModules(const TPixelGrid& grid, int version, const TBox& topLeft, double pitch,
                   double rowPitch, TStructure& modules) {
  const int size = QrSize(version);
  const double x0 = topLeft.CentreX() - 3 * pitch, y0 = topLeft.CentreY() - 3 * pitch;
  modules.assign(size, TQRRow(size, kLight));
  for (int i = 0; i < size; ++i)
    for (int j = 0; j < size; ++j) {
      const double y = y0 + i * rowPitch, x = x0 + j * pitch;
      bool dark;
      if (pitch > kMajorityPitch) {
        long long cy, cx;
        if (!RoundTo(y, cy) || !RoundTo(x, cx)) return false;
        int count = 0;
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx) {
            const char p = grid.At(cy + dy, cx + dx);
            if (p == 0) return false;
            count += p == kDark;
          }
        dark = count >= 5;
      } else {
        long long cx;
        if (!(y > -1e9 && y < 1e9) || !RoundTo(x, cx)) return false;
        const char p = grid.At(static_cast<long long>(std::trunc(y)), cx);
        if (p == 0) return false;
        dark = p == kDark;
      }
      modules[i][j] = dark ? kDark : kLight;
    }
  return true;
}

int FormatDistance(uint32_t read) {
  for (int i = 0; i < static_cast<int>(QrFormatWords.size()); ++i)
    if (__builtin_popcount(QrFormatWords[i] ^ read) <= kMaxFormatDistance) return i;
  return -1;
}

bool ModuleDark(const TStructure& m, int row, int column) {
  return PixelAt(m, row, column) == kDark;
}

uint32_t ReadSplitFormatCopy(const TStructure& m) {
  const int size = static_cast<int>(m.size());
  uint32_t bits = 0;
  for (int i = 0; i < 8; ++i) bits |= ModuleDark(m, 8, size - 1 - i) << i;
  for (int k = 0; k < 7; ++k) bits |= ModuleDark(m, size - 7 + k, 8) << (8 + k);
  return bits;
}

uint32_t ReadCornerFormatCopy(const TStructure& m) {
  uint32_t bits = 0;
  for (int i = 0; i < 6; ++i) bits |= ModuleDark(m, i, 8) << i;
  bits |= ModuleDark(m, 7, 8) << 6;
  bits |= ModuleDark(m, 8, 8) << 7;
  bits |= ModuleDark(m, 8, 7) << 8;
  for (int i = 0; i < 6; ++i) bits |= ModuleDark(m, 8, 5 - i) << (9 + i);
  return bits;
}

int NextDataBit(TZigzagCursor& cursor, const TStructure& map, const TStructure& modules,
                uint8_t mask) {
  if (!SeekFreeModule(cursor, map)) return 0;
  const bool dark = ModuleDark(modules, cursor.row, cursor.column);
  const int bit = dark != MaskCondition(cursor.row, cursor.column, mask);
  AdvanceZigzag(cursor);
  return bit;
}

struct TBitProducer {
  int32_t byteIndex = 0;
  std::vector<uint8_t> buffer;
  uint8_t mask = 128;
};

long long BitsLeft(const TBitProducer& p) {
  if (p.byteIndex >= static_cast<int>(p.buffer.size())) return 0;
  int inByte = 0;
  for (uint8_t m = p.mask; m; m >>= 1) ++inByte;
  return (static_cast<long long>(p.buffer.size()) - p.byteIndex - 1) * 8 + inByte;
}

// The next n bits, most significant first; -1, reading nothing, when fewer
// than n are left.
int ReadBits(TBitProducer& p, int n) {
  if (BitsLeft(p) < n) return -1;
  int v = 0;
  for (int i = 0; i < n; ++i) {
    v = v << 1 | ((p.buffer[p.byteIndex] & p.mask) ? 1 : 0);
    p.mask >>= 1;
    if (p.mask == 0) {
      p.mask = 128;
      ++p.byteIndex;
    }
  }
  return v;
}

// One segment's characters after its mode indicator; false when the data
// runs out or a value lies outside its character set.
bool DecodeSegment(TBitProducer& p, uint8_t mode, int version, std::string& text) {
  const int count = ReadBits(p, QrCountBits[mode][QrCountBitsColumn(version)]);
  if (count < 0) return false;
  if (mode == kModeNumeric) {
    for (int left = count; left > 0; left -= 3) {
      const int digits = left >= 3 ? 3 : left;
      const int v = ReadBits(p, digits == 3 ? 10 : digits == 2 ? 7 : 4);
      // 10, 7 and 4 bits hold more than 3, 2 and 1 digits: a larger value
      // is no group of digits, and writing it out would tell a text the
      // symbol does not hold.
      if (v < 0 || v >= kNumericGroupLimit[digits]) return false;
      std::string group = std::to_string(v);
      if (static_cast<int>(group.size()) < digits) group.insert(0, digits - group.size(), '0');
      text += group;
    }
  } else if (mode == kModeAlphanumeric) {
    for (int left = count; left > 0; left -= 2) {
      if (left >= 2) {
        const int v = ReadBits(p, 11);
        if (v < 0 || v >= kAlphanumericPairs) return false;
        text += QrAlphanumericSet[v / 45];
        text += QrAlphanumericSet[v % 45];
      } else {
        const int v = ReadBits(p, 6);
        if (v < 0 || v >= 45) return false;
        text += QrAlphanumericSet[v];
      }
    }
  } else {
    if (BitsLeft(p) < 8LL * count) return false;
    for (int i = 0; i < count; ++i) text += static_cast<char>(ReadBits(p, 8));
  }
  return true;
}

// The symbol's module grid sampled from three finders in their roles; its
// version, or 0 when they give no symbol.
int LocateFrom(const TPixelGrid& grid, const TBox& topLeft, const TBox& topRight,
               const TBox& bottomLeft, TStructure& modules) {
  const double module = (topLeft.Width() + topRight.Width()) / 14.0;
  const int dx = topRight.CentreX() - topLeft.CentreX();
  int dy = bottomLeft.CentreY() - topLeft.CentreY();
  if (dx <= 0) return 0;
  const double skew = static_cast<double>(dy) / dx;
  if (!(skew >= kSkewLow && skew <= kSkewHigh)) dy = dx;
  const double estimate = (dx / module - 10) / 4;

  int version = 0;
  if (estimate >= kQrFirstVersionInfo) {
    version = ReadVersionBlock(grid, topRight, module);
    if (version < 0) return 0;
  }
  if (version == 0) {
    if (!(estimate > -1 && estimate < kQrMaxVersion + 1)) return 0;
    version = static_cast<int>(std::nearbyint(estimate));
  }
  if (!QrValidVersion(version)) return 0;

  const double pitch = static_cast<double>(dx) / (4 * version + 10);
  const double rowPitch = static_cast<double>(dy) / (4 * version + 10);
  if (!SampleModules(grid, version, topLeft, pitch, rowPitch, modules)) return 0;
  return version;
}

struct TFinderRoles {
  size_t topLeft, topRight, bottomLeft;
};

// Three finders lie as those of one upright symbol: the top-right one beside
// the top-left one, the bottom-left one below it, all three of about one
// size.
bool FitTogether(const TBox& topLeft, const TBox& topRight, const TBox& bottomLeft) {
  const int dx = topRight.CentreX() - topLeft.CentreX();
  const int dy = bottomLeft.CentreY() - topLeft.CentreY();
  if (dx <= 0 || dy <= 0) return false;
  if (std::abs(topRight.CentreY() - topLeft.CentreY()) * 8 > dx) return false;
  if (std::abs(bottomLeft.CentreX() - topLeft.CentreX()) * 8 > dy) return false;
  const auto alike = [&](const TBox& b) {
    return b.Width() * 10 >= topLeft.Width() * 7 && b.Width() * 7 <= topLeft.Width() * 10;
  };
  return alike(topRight) && alike(bottomLeft);
}

// The first three finders found in their roles, then, where more were
// found, every other choice of three that fits together.
std::vector<TFinderRoles> FinderRoles(const std::vector<TBox>& boxes) {
  std::vector<TFinderRoles> roles;
  if (boxes.size() < kMaxFinders) return roles;
  roles.push_back({0, 1, 2});
  const size_t n = boxes.size();
  for (size_t a = 0; a < n; ++a)
    for (size_t b = 0; b < n; ++b)
      for (size_t c = 0; c < n; ++c) {
        if (a == b || b == c || a == c || (a == 0 && b == 1 && c == 2)) continue;
        if (static_cast<int>(roles.size()) >= kMaxFinderTriples) return roles;
        if (FitTogether(boxes[a], boxes[b], boxes[c])) roles.push_back({a, b, c});
      }
  return roles;
}

struct TDecoded {
  int uncorrectable = 0, corrected = 0, version = 0;
  uint8_t mode = 0, level = 0;
  bool failed = false;
  std::string text;
  bool Read() const { return !failed && uncorrectable == 0; }
  void Fail(std::string_view message) {
    failed = true;
    text = message;
  }
};

// Format information, codewords, correction and segments of a sampled symbol.
void DecodeModules(const TStructure& modules, TDecoded& d) {
  int index = 0;
  if (!ReadFormatInfo(index, modules)) return d.Fail(kQrNoFormat);
  d.level = QrLevelFromCode[index / 8];
  const uint8_t mask = static_cast<uint8_t>(index % 8);

  TStructure map;
  QrBuildMatrix(map, d.version);
  TZigzagCursor cursor;
  InitZigzag(map, cursor);
  TPayload payload;
  QrBlockLayout(d.version, d.level, payload);

  const size_t cells = payload.empty() ? 0 : payload[0].size();
  for (size_t i = 0; i < cells; ++i)
    for (TQRBlock& block : payload) {
      if (i >= block.size() || block[i].kind == kQrCellEmpty) continue;
      int v = 0;
      for (int bit = 0; bit < 8; ++bit) v = v << 1 | NextDataBit(cursor, map, modules, mask);
      block[i].value = static_cast<uint8_t>(v);
    }

  TBitProducer producer;
  for (TQRBlock& block : payload) {
    const int result = CorrectBlock(block);
    if (result < 0)
      ++d.uncorrectable;
    else
      d.corrected += result;
    for (const TQRCell& cell : block)
      if (cell.kind == kQrCellData) producer.buffer.push_back(cell.value);
  }

  // Every segment up to the terminator, which may be cut short (or left out)
  // where the data fills the symbol; a terminator first is an empty text.
  for (bool first = true;; first = false) {
    if (!first && BitsLeft(producer) < 4) break;
    const int indicator = ReadBits(producer, 4);
    if (indicator < 0) return d.Fail(kQrInvalidData);
    if (indicator == kIndicatorTerminator) break;
    uint8_t segmentMode;
    if (indicator == kIndicatorNumeric)
      segmentMode = kModeNumeric;
    else if (indicator == kIndicatorAlphanumeric)
      segmentMode = kModeAlphanumeric;
    else if (indicator == kIndicatorByte)
      segmentMode = kModeByte;
    else
      return d.Fail(std::string(kQrUnsupportedMode) + std::to_string(indicator));
    if (first) d.mode = segmentMode;
    if (!DecodeSegment(producer, segmentMode, d.version, d.text)) return d.Fail(kQrInvalidData);
  }
}

}  // namespace

bool ThreeWideMatch(const TPixelGrid& grid, int row, int column, char ch) {
  for (int c = column - 1; c <= column + 1; ++c)
    if (grid.At(row, c) != ch) return false;
  return true;
}

int LocateSymbol(const TPixelGrid& grid, TStructure& modules) {
  std::vector<TBox> boxes;
  FindFinders(grid, boxes);
  if (boxes.size() < kMaxFinders) return 0;
  return LocateFrom(grid, boxes[0], boxes[1], boxes[2], modules);
}

bool ReadFormatInfo(int& index, const TStructure& modules) {
  index = FormatDistance(ReadSplitFormatCopy(modules));
  if (index < 0) index = FormatDistance(ReadCornerFormatCopy(modules));
  return index >= 0;
}

void DecodeSymbol(const TPixelGrid& grid, int& uncorrectable, int& corrected, uint8_t& mode,
                  uint8_t& level, int& version, bool& failed, std::string& text) {
  std::vector<TBox> boxes;
  FindFinders(grid, boxes);
  // The first choice of finders that reads wins; when none does, the first
  // choice's failure is told.
  TDecoded first;
  first.Fail(kQrNoSymbol);
  bool tried = false;
  for (const TFinderRoles& r : FinderRoles(boxes)) {
    TDecoded d;
    TStructure modules;
    d.version = LocateFrom(grid, boxes[r.topLeft], boxes[r.topRight], boxes[r.bottomLeft], modules);
    if (d.version == 0)
      d.Fail(kQrNoSymbol);
    else
      DecodeModules(modules, d);
    if (d.Read() || !tried) {
      first = std::move(d);
      tried = true;
      if (first.Read()) break;
    }
  }
  uncorrectable = first.uncorrectable;
  corrected = first.corrected;
  mode = first.mode;
  level = first.level;
  version = first.version;
  failed = first.failed;
  text = std::move(first.text);
}
