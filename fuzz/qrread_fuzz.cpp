// libFuzzer target: the QR reader over random pixel grids, random module
// matrices, random bit streams behind valid error correction, damaged
// codeword blocks, and random field rectangles.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/qr/qr.h"
#include "plugins/symscan/fieldpixelgrid.h"
#include "plugins/symscan/rsdecoder.h"
#include "plugins/symscan/qrreader.h"

namespace {

constexpr int kMaxGridSide = 256;
constexpr int kPixelsPerModule = 2;
constexpr int kQuietModules = 2;

struct TInput {
  const uint8_t* data;
  size_t size, pos = 0;
  uint8_t Byte() { return pos < size ? data[pos++] : 0; }
  bool Bit(size_t k) const { return size > 0 && (data[(k / 8) % size] >> (k % 8) & 1); }
};

void Read(const TStructure& grid) {
  int uncorrectable, corrected, version;
  uint8_t mode, level;
  bool failed;
  std::string text;
  DecodeSymbol(grid, uncorrectable, corrected, mode, level, version, failed, text);
}

TStructure Pixels(const TStructure& modules) {
  const int n = static_cast<int>(modules.size());
  const int side = (n + 2 * kQuietModules) * kPixelsPerModule;
  TStructure grid(side, TQRRow(side, ' '));
  for (int y = 0; y < side; ++y)
    for (int x = 0; x < side; ++x) {
      const int r = y / kPixelsPerModule - kQuietModules, c = x / kPixelsPerModule - kQuietModules;
      if (r >= 0 && r < n && c >= 0 && c < n && modules[r][c] == '1') grid[y][x] = '#';
    }
  return grid;
}

// Function patterns of a real symbol with the input as the rest.
TStructure ModulesFromInput(TInput& in, int version, bool protect) {
  const int level = in.Byte() % kQrLevels;
  const uint8_t mask = in.Byte() % kQrMasks;
  TPayload payload;
  QrBlockLayout(version, level, payload);
  size_t k = in.pos;
  for (TQRBlock& block : payload)
    for (TQRCell& cell : block)
      if (cell.kind == kQrCellData || (!protect && cell.kind == kQrCellEc))
        cell.value = k < in.size ? in.data[k++] : 0;
  if (protect) QrFillErrorCorrection(payload);
  TStructure m;
  QrRenderMatrix(payload, level, version, mask, m);
  return m;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TInput in{data, size};
  switch (in.Byte() % 5) {
    case 0: {  // a raw pixel grid, rows possibly of different lengths
      const int w = in.Byte() % kMaxGridSide + 1, h = in.Byte() % kMaxGridSide + 1;
      TStructure grid(h);
      size_t k = in.pos * 8;
      for (int r = 0; r < h; ++r) {
        grid[r].assign(r % 7 == 6 ? w / 2 : w, ' ');
        for (char& ch : grid[r]) ch = in.Bit(k++) ? '#' : ' ';
      }
      Read(grid);
      break;
    }
    case 1: {  // random codewords, error correction valid: the data decoder
      const int version = in.Byte() % kQrMaxVersion + 1;
      Read(Pixels(ModulesFromInput(in, version, true)));
      break;
    }
    case 2: {  // random codewords and error correction: the block decoder
      const int version = in.Byte() % 12 + 1;
      Read(Pixels(ModulesFromInput(in, version, false)));
      break;
    }
    case 3: {  // one block straight into the Reed-Solomon decoder
      const int ec = in.Byte();
      TGalois block(data + in.pos, data + size);
      if (block.size() > 300) block.resize(300);
      RsDecode(kGfModeQr, block, ec);
      break;
    }
    case 4: {  // a field rectangle anywhere over a small page image
      int32_t v[6];
      for (int32_t& x : v) {
        uint32_t u = 0;
        for (int b = 0; b < 4; ++b) u = u << 8 | in.Byte();
        x = static_cast<int32_t>(u) >> (in.Byte() % 32);
      }
      std::vector<uint8_t> row(8, 0x55);
      const TPageImage page{50, 40, [&row](int64_t) { return row.data(); }};
      const TPixelGrid grid = FieldPixelGrid(page, v[0], v[1], v[2], v[3], v[4], v[5]);
      if (grid.Rows() > 40 || grid.Columns() > 50) __builtin_trap();
      break;
    }
  }
  return 0;
}
