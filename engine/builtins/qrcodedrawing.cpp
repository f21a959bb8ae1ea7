#include "engine/builtins/qrcodedrawing.h"

#include <vector>

#include "common/host/hostcallbacks.h"
#include "common/numeric/rounding.h"
#include "common/qr/qr.h"
#include "common/text/lexical.h"
#include "engine/builtins/support.h"

namespace {

// ORDER: QrLevelBits (level indices L, M, Q; H is every other text).
constexpr char16_t kQualityLetters[] = {u'L', u'M', u'Q'};
constexpr int kLevelH = 3;
constexpr int kBitsPerByte = 8;

bool HostCanDraw(const HostRecord* host) {
  const HostCallbacks* t = host ? host->Callbacks : nullptr;
  return t && t->HostCreateImage && t->HostSetImagePalette && t->HostSetImageRow &&
         t->HostDrawImage && t->HostFreeImage;
}

// One module row as image pixels, most significant bit first, a set bit for
// a dark module (palette entry 1, black).
void PackModuleRow(const TQRRow& modules, int moduleSize, std::vector<uint8_t>& buffer) {
  std::fill(buffer.begin(), buffer.end(), 0);
  size_t x = 0;
  for (char m : modules) {
    for (int i = 0; i < moduleSize; ++i, ++x)
      if (m == '1') buffer[x / kBitsPerByte] |= static_cast<uint8_t>(0x80 >> (x % kBitsPerByte));
  }
}

// The symbol as a one-bit image of px by px, drawn with its top-left corner
// at (x, y). False when the host made no image.
bool DrawSymbol(TCB& cb, const TStructure& matrix, int moduleSize, int32_t x, int32_t y) {
  HostRecord* host = cb.host;
  HostCallbacks& t = *host->Callbacks;
  const int px = static_cast<int>(matrix.size()) * moduleSize;
  HostHandle image = 0;
  t.HostCreateImage(&image, 0, px, px, 1, 0, 0);
  if (image == 0) return false;

  uint8_t(&palette)[2][4] = cb.drawState.qrPalette;
  palette[0][0] = palette[0][1] = palette[0][2] = 255;
  palette[1][0] = palette[1][1] = palette[1][2] = 0;
  palette[0][3] = palette[1][3] = 0;
  const HostPaletteEntry entries[2] = {{palette[0][0], palette[0][1], palette[0][2], 0},
                                       {palette[1][0], palette[1][1], palette[1][2], 0}};
  t.HostSetImagePalette(image, entries);

  // One byte more than the row needs, as the host has always been given.
  std::vector<uint8_t> buffer(static_cast<size_t>(RoundEven(px / double(kBitsPerByte))) + 1);
  for (size_t r = 0; r < matrix.size(); ++r) {
    PackModuleRow(matrix[r], moduleSize, buffer);
    const int first = static_cast<int>(r) * moduleSize + 1;
    for (int row = first; row < first + moduleSize; ++row)
      t.HostSetImageRow(image, row, buffer.data());
  }
  t.HostDrawImage(host, image, x, y, 0, 0, 0, 1);
  t.HostFreeImage(&image);
  return true;
}

}  // namespace

int QrLevelOfQuality(std::u16string_view quality) {
  const std::u16string_view trimmed = TrimControls(quality);
  if (trimmed.empty()) return kLevelH;
  const char16_t first = AsciiUpper(trimmed.front());
  for (int level = 0; level < static_cast<int>(std::size(kQualityLetters)); ++level)
    if (first == kQualityLetters[level]) return level;
  return kLevelH;
}

void DrawQrCode(TWorkState& w) {
  const int count = ArgumentCount(w);
  const int32_t x = ArgInt(w, 1), y = ArgInt(w, 2);
  int moduleSize = kQrDefaultModule;
  if (count >= 4) {
    // Rounded in 64 bits: a huge size must not wrap into the valid range.
    const int64_t size = RoundToInt64(EvaluateArgument(w, 4)->number);
    if (size >= 1 && size <= kQrMaxModule) moduleSize = static_cast<int>(size);
  }
  const int level = count >= 5 ? QrLevelOfQuality(EvaluateArgument(w, 5)->text.view()) : kLevelH;

  TStructure matrix;
  uint8_t version = kQrMinVersion;
  if (!QrEncode(WideToAnsi(ArgText(w, 3)), level, version, matrix)) {
    SetNumber(w, 0);
    return;
  }
  const int px = static_cast<int>(matrix.size()) * moduleSize;
  if (!HostCanDraw(w.cb.host)) {
    SetNumber(w, px);
    return;
  }
  // A host that makes no image has drawn nothing: say so with 0 rather than
  // the size of a symbol that is not on the page.
  SetNumber(w, DrawSymbol(w.cb, matrix, moduleSize, x, y) ? px : 0);
}

void BuiltinQrCode(TWorkState& w) {
  const int n = ArgumentCount(w);
  if (n < 3 || n > 5) {
    RaiseError(w.cb, std::string(BuiltinName(w)) + " requires between 3 and 5 parameters");
    return;
  }
  static constexpr TValueKind kKinds[5] = {vkNumber, vkNumber, vkString, vkNumber, vkString};
  static constexpr std::string_view kMessages[5] = {
      " Coordinates error", " Coordinates error", " Payload parameter error",
      " Module size parameter error", " QUALITY parameter error"};
  if (!CheckKindsByPosition(w, kKinds, kMessages)) return;
  SetNumber(w, -1);
  if (Running(w)) DrawQrCode(w);
}
