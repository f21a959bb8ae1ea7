// Constant tables of QR Code model 2 (versions 1 to 40, levels L, M, Q, H)
// and the module matrix shared by the encoder, the QRCODE built-in and the
// QR reader. Every table is indexed by the level index 0 = L, 1 = M, 2 = Q,
// 3 = H unless it says otherwise; the level's two-bit code in the format
// information is a different number (QrLevelBits).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// One row of a module matrix. Characters: "-" free module, "#" dark and " "
// light function modules, "X" the dark module, "A".."O" and "a".."o" format
// bit placeholders (letter - 'A' is the bit number), "0"/"1" placed bits.
using TQRRow = std::string;
// Square module matrix of 4 x version + 17 rows, [row][column], row 0 on top.
using TStructure = std::vector<TQRRow>;

inline constexpr int kQrMinVersion = 1;
inline constexpr int kQrMaxVersion = 40;
inline constexpr int kQrLevels = 4;
inline constexpr int kQrMasks = 8;
inline constexpr int kQrFormatBits = 15;
inline constexpr int kQrVersionBits = 18;
// First version that carries version information blocks.
inline constexpr int kQrFirstVersionInfo = 7;

constexpr int QrSize(int version) {
  return 4 * version + 17;
}
constexpr bool QrValidVersion(int version) {
  return version >= kQrMinVersion && version <= kQrMaxVersion;
}
constexpr bool QrValidLevel(int level) {
  return level >= 0 && level < kQrLevels;
}

// Lengths of the character count indicator. ORDER: rows numeric,
// alphanumeric, byte, kanji (mode numbers 0..3 of the reader); columns
// versions 1-9, 10-26, 27-40 (QrCountBitsColumn).
extern const std::array<std::array<uint8_t, 3>, 4> QrCountBits;
constexpr int QrCountBitsColumn(int version) {
  return version <= 9 ? 0 : version <= 26 ? 1 : 2;
}

// Two-bit level code of the format information, by level index.
// Coupled with QrLevelFromCode of the reader (its inverse).
extern const std::array<uint16_t, kQrLevels> QrLevelBits;

// Byte-mode data capacity in bytes, [version - 1][level]. Must agree with
// QrBlockTable: the data codewords less mode and count indicator (2 bytes for
// versions 1-9, 3 for 10-40, the 4-bit terminator always fitting).
extern const std::array<std::array<uint16_t, kQrLevels>, kQrMaxVersion> QrByteCapacity;

// The 15-bit format information after masking, index level code x 8 + mask.
extern const std::array<uint16_t, 32> QrFormatWords;

// The 18-bit version information, index version - 7.
extern const std::array<uint32_t, kQrMaxVersion - kQrFirstVersionInfo + 1> QrVersionWords;

// Alignment pattern centres as (row, column) byte pairs, [version - 1],
// without the three positions that fall on the finder patterns.
extern const std::array<std::string_view, kQrMaxVersion> QrAlignmentCentres;

// A finder pattern with its one-module separator on all four sides (9 x 9)
// and an alignment pattern (5 x 5), "#" dark, " " light.
inline constexpr int kQrFinderSide = 9;
inline constexpr int kQrAlignmentSide = 5;
extern const std::string_view QrFinderPattern;
extern const std::string_view QrAlignmentPattern;

// Error-correction block structure, one record per version and level in the
// order 1L, 1M, 1Q, 1H, 2L, ... (QrBlockRecord picks one). groups holds the
// block count and data codewords per block of group 1 and, where the level
// has two block sizes, of group 2 (else 0, 0). Every block has the same number
// of error-correction codewords: ecCodewords / number of blocks.
struct TQrBlockRecord {
  char key[4];             // version and level letter; informative only
  int32_t totalCodewords;  // data and error correction of the whole symbol
  int32_t ecCodewords;     // error correction over all blocks
  std::array<uint8_t, 4> groups;
};
extern const std::array<TQrBlockRecord, kQrMaxVersion * kQrLevels> QrBlockTable;

// The record of (version, level); both must be in range.
const TQrBlockRecord& QrBlockRecord(int version, int level);
