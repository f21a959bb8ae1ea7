// The encoder against the standard's tables and worked examples, and its
// matrices against libqrcodegencpp as an independent judge.
#include <gtest/gtest.h>

#include <qrcodegen.hpp>
#include <string>
#include <vector>

#include "common/qr/qr.h"

namespace {

// BCH remainders recomputed from the generator polynomials of the standard.
uint32_t Bch(uint32_t data, int dataBits, uint32_t generator, int ecBits) {
  // Appends the BCH remainder by long division over GF(2): the data is shifted up past the ecBits
  // check bits, then from the top down each set bit is cancelled by the generator shifted so its
  // leading term lands on that bit.
  uint32_t r = data << ecBits;
  for (int i = dataBits + ecBits - 1; i >= ecBits; --i)
    if (r >> i & 1) r ^= generator << (i - ecBits);
  // The result is the data followed by its remainder; data 0 gives 0, so the first format word is
  // the mask 0x5412 alone, as the test below expects.
  return data << ecBits | r;
}

TEST(QrTables, FormatAndVersionWordsFollowTheirCodes) {
  EXPECT_EQ(QrFormatWords[0], 0x5412);
  EXPECT_EQ(QrFormatWords[8], 0x77C4);
  // Five data bits (two level bits above three mask bits) get ten check bits from the degree-10
  // generator 0x537, then the fixed mask; the table is indexed by those five bits, so index % 8 is
  // the mask.
  for (uint32_t i = 0; i < 32; ++i) EXPECT_EQ(QrFormatWords[i], Bch(i, 5, 0x537, 10) ^ 0x5412) << i;
  EXPECT_EQ(QrVersionWords.front(), 0x07C94u);
  EXPECT_EQ(QrVersionWords.back(), 0x28C69u);
  // Version words have six data bits and twelve check bits, no mask, and exist only from version
  // 7, hence the offset v - 7.
  for (uint32_t v = 7; v <= 40; ++v) EXPECT_EQ(QrVersionWords[v - 7], Bch(v, 6, 0x1F25, 12)) << v;
  for (int level = 0; level < 4; ++level)
    EXPECT_EQ(QrLevelBits[level], (std::array{1, 0, 3, 2})[level]);
}

TEST(QrTables, BlockTableCapacitiesAndAlignmentAgree) {
  EXPECT_EQ(QrByteCapacity[0], (std::array<uint16_t, 4>{17, 14, 11, 7}));
  EXPECT_EQ(QrByteCapacity[39], (std::array<uint16_t, 4>{2953, 2331, 1663, 1273}));
  for (int v = 1; v <= 40; ++v) {
    // Raw data modules of the symbol, from the standard's module counts.
    int raw = (16 * v + 128) * v + 64;
    // From version 2 the alignment patterns are removed, and from version 7 also the two 18-module
    // version blocks; version 7 gives 1744 - 140 - 36 = 1568 modules, 196 codewords.
    if (v >= 2) {
      const int a = v / 7 + 2;
      raw -= (25 * a - 10) * a - 55;
      if (v >= 7) raw -= 36;
    }
    for (int level = 0; level < 4; ++level) {
      const TQrBlockRecord& rec = QrBlockRecord(v, level);
      EXPECT_EQ(rec.totalCodewords, raw / 8) << v;
      // groups holds block count and data codewords per block for two groups; every block has the
      // same number of check codewords, so the total divides by the block count.
      const int blocks = rec.groups[0] + rec.groups[2];
      EXPECT_EQ(rec.ecCodewords % blocks, 0);
      const int data = rec.groups[0] * rec.groups[1] + rec.groups[2] * rec.groups[3];
      EXPECT_EQ(data + rec.ecCodewords, rec.totalCodewords);
      if (rec.groups[2]) {
        EXPECT_EQ(rec.groups[3], rec.groups[1] + 1);
      }
      // Byte capacity is the data codewords less the mode and count header: 4 + 8 bits round up to
      // two codewords up to version 9, 4 + 16 bits to three after; version 1-L has 19 data
      // codewords, so 17 bytes.
      EXPECT_EQ(QrByteCapacity[v - 1][level], data - (v <= 9 ? 2 : 3)) << v << " " << level;
      // The key is the version number followed by the level letter, such as "1L" or "40H".
      EXPECT_EQ(std::string(rec.key), std::to_string(v) + "LMQH"[level]);
    }
    // Version 1 has no alignment patterns; others have v/7 + 2 coordinates per axis, whose grid
    // less the three finder corners gives the patterns, two bytes each; version 40 has 7 per axis,
    // 46 patterns, 92 bytes.
    const int perSide = v == 1 ? 0 : v / 7 + 2;
    EXPECT_EQ(QrAlignmentCentres[v - 1].size(), perSide ? 2u * (perSide * perSide - 3) : 0u) << v;
  }
  // Version 7 has three coordinates per axis, so six patterns and twelve bytes.
  EXPECT_EQ(QrAlignmentCentres[6],
            std::string_view("\x06\x16\x16\x06\x16\x16\x16\x26\x26\x16\x26\x26", 12));
  EXPECT_EQ(QrAlignmentCentres[39].size(), 92u);
}

// Version 5-Q has four blocks, two of 15 data codewords and two of 16, each with 18 check
// codewords; every block is 34 cells, the short ones leaving cell 15 empty so all check cells
// start at 16.
TEST(QrBlockLayout, ShortBlocksKeepOneEmptyCell) {
  TPayload p;
  QrBlockLayout(5, 2, p);
  ASSERT_EQ(p.size(), 4u);
  for (int b = 0; b < 4; ++b) {
    ASSERT_EQ(p[b].size(), 34u);
    const int data = b < 2 ? 15 : 16;
    for (int i = 0; i < 34; ++i) {
      const uint8_t want = i < data ? kQrCellData : i >= 16 ? kQrCellEc : kQrCellEmpty;
      EXPECT_EQ(p[b][i].kind, want) << b << " " << i;
    }
  }
  EXPECT_EQ(p[1][0].sequence, 16);
  // Version 1-L is one block of 19 data and 7 check codewords.
  QrBlockLayout(1, 0, p);
  ASSERT_EQ(p.size(), 1u);
  ASSERT_EQ(p[0].size(), 26u);
  EXPECT_EQ(p[0][18].kind, kQrCellData);
  EXPECT_EQ(p[0][19].kind, kQrCellEc);
}

// An out-of-range version or level empties a payload that held cells before, and QrBuildMatrix
// likewise empties the matrix.
TEST(QrBlockLayout, VersionOrLevelOutsideTheTablesGiveNothing) {
  TPayload p(3);
  for (auto [v, l] : {std::pair{0, 0}, {41, 0}, {1, -1}, {1, 4}, {255, 3}}) {
    QrBlockLayout(v, l, p);
    EXPECT_TRUE(p.empty());
  }
  TStructure m{"x"};
  QrBuildMatrix(m, 0);
  EXPECT_TRUE(m.empty());
  QrBuildMatrix(m, 41);
  EXPECT_TRUE(m.empty());
}

// InitGalois must run first: GfMultiply and GfLog read the tables it builds.
TEST(QrReedSolomon, FieldAndGeneratorFollowTheStandard) {
  InitGalois(kGfModeQr);
  // 2 times 128 is x^8, which reduces modulo the field polynomial 0x11D to 0x1D.
  EXPECT_EQ(GfMultiply(2, 128), 0x1D);
  EXPECT_EQ(GfMultiply(0, 77), 0);
  EXPECT_EQ(GfMultiply(77, 0), 0);
  TGalois g;
  // The generator's leading coefficient 1 is left out, so seven check codewords give seven
  // coefficients, compared as logarithms.
  RsGeneratorPoly(7, g);
  std::vector<int> logs;
  for (uint8_t c : g) logs.push_back(GfLog[c]);
  EXPECT_EQ(logs, (std::vector<int>{87, 229, 146, 149, 238, 102, 21}));
}

TEST(QrReedSolomon, WorkedExampleAndDegenerateInputs) {
  const TGalois data{16, 32, 12, 86, 97, 128, 236, 17, 236, 17, 236, 17, 236, 17, 236, 17};
  TGalois ec{1, 2, 3};
  // Whatever ec held before is replaced, not appended to.
  RsEncodeBlock(kGfModeQr, data, 10, ec);
  EXPECT_EQ(ec, (TGalois{165, 36, 212, 193, 237, 54, 199, 135, 44, 85}));
  RsEncodeBlock(kGfModeQr, {}, 10, ec);
  EXPECT_TRUE(ec.empty());
  RsEncodeBlock(kGfModeQr, data, 0, ec);
  EXPECT_TRUE(ec.empty());
  // 246 data plus 10 check codewords exceed the 255 a block over GF(256) can hold, so nothing is
  // produced.
  RsEncodeBlock(kGfModeQr, TGalois(246, 1), 10, ec);
  EXPECT_TRUE(ec.empty());
}

// Fixing minimum and maximum version and the mask, and turning off the level boost, makes the
// library draw exactly the symbol asked for, from one byte segment.
qrcodegen::QrCode Judge(const std::string& data, int version, int level, int mask) {
  static const qrcodegen::QrCode::Ecc ecc[] = {
      qrcodegen::QrCode::Ecc::LOW, qrcodegen::QrCode::Ecc::MEDIUM, qrcodegen::QrCode::Ecc::QUARTILE,
      qrcodegen::QrCode::Ecc::HIGH};
  const std::vector<uint8_t> bytes(data.begin(), data.end());
  return qrcodegen::QrCode::encodeSegments({qrcodegen::QrSegment::makeBytes(bytes)}, ecc[level],
                                           version, version, mask, false);
}

::testing::AssertionResult SameModules(const TStructure& m, const qrcodegen::QrCode& qr) {
  // The library's getModule takes (x, y), so column comes before row; the first differing module
  // is reported.
  if (static_cast<int>(m.size()) != qr.getSize())
    return ::testing::AssertionFailure() << "size " << m.size();
  for (int r = 0; r < qr.getSize(); ++r)
    for (int c = 0; c < qr.getSize(); ++c)
      if ((m[r][c] == '1') != qr.getModule(c, r))
        return ::testing::AssertionFailure() << "module " << r << "," << c;
  return ::testing::AssertionSuccess();
}

std::string Text(size_t n, unsigned seed) {
  std::string s(n, '\0');
  // A fixed formula instead of a random generator keeps the data the same on every run while
  // covering all byte values.
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + seed * 7 + (i >> 3)) & 0xFF);
  return s;
}

// Full symbols, every version and level, at the capacity of the version so
// that every block and the padding are exercised; masks vary over the table.
TEST(QrRenderMatrix, EqualsTheJudgeForEveryVersionAndLevel) {
  for (int v = 1; v <= 40; ++v)
    for (int level = 0; level < 4; ++level) {
      // Subtracting 0..4 bytes leaves some symbols exactly full and others with room for
      // terminator and pad codewords.
      const size_t n = QrByteCapacity[v - 1][level] - (v + level) % 5;
      const std::string data = Text(n, v);
      TPayload payload;
      uint8_t version = static_cast<uint8_t>(v);
      // version is in and out: the encoder starts from it and raises it as the data needs, and
      // near capacity it must stay at v.
      ASSERT_TRUE(QrBuildCodewords(data, level, version, payload));
      ASSERT_EQ(version, v);
      const uint8_t mask = static_cast<uint8_t>((v * 3 + level) % 8);
      TStructure m;
      QrRenderMatrix(payload, level, v, mask, m);
      EXPECT_TRUE(SameModules(m, Judge(data, v, level, mask)))
          << "version " << v << " level " << level;
    }
}

TEST(QrRenderMatrix, EveryMaskEqualsTheJudge) {
  const std::string data = "every mask of a version 7 symbol";
  TPayload payload;
  uint8_t version = 7;
  ASSERT_TRUE(QrBuildCodewords(data, 1, version, payload));
  for (uint8_t mask = 0; mask < 8; ++mask) {
    TStructure m;
    QrRenderMatrix(payload, 1, 7, mask, m);
    EXPECT_TRUE(SameModules(m, Judge(data, 7, 1, mask))) << int(mask);
  }
}

// Rebuilds the format word from the copy split between row 8 at the right and column 8 at the
// bottom, lowest bit first; -1 means no exact match.
int MaskOf(const TStructure& m) {
  const int size = static_cast<int>(m.size());
  uint32_t word = 0;
  for (int i = 0; i < 8; ++i) word |= (m[8][size - 1 - i] == '1') << i;
  for (int i = 0; i < 7; ++i) word |= (m[size - 7 + i][8] == '1') << (8 + i);
  for (int i = 0; i < 32; ++i)
    if (QrFormatWords[i] == word) return i % 8;
  return -1;
}

TEST(QrEncode, ChoosesTheVersionAndTheMaskOfLowestPenalty) {
  struct Case {
    size_t length;
    int level;
    int version;
  } cases[] = {{0, 0, 1},    {17, 0, 1},   {18, 0, 2},    {7, 3, 1},    {8, 3, 2},
               {300, 0, 11}, {300, 1, 13}, {2953, 0, 40}, {1273, 3, 40}};
  for (const Case& c : cases) {
    const std::string data = Text(c.length, 3);
    TStructure m;
    uint8_t version = 1;
    ASSERT_TRUE(QrEncode(data, c.level, version, m)) << c.length;
    EXPECT_EQ(version, c.version) << c.length;
    const int mask = MaskOf(m);
    ASSERT_GE(mask, 0);
    EXPECT_TRUE(SameModules(m, Judge(data, version, c.level, mask))) << c.length;
    // No mask scores lower, and an equal score belongs to a higher mask.
    TPayload payload;
    uint8_t v = version;
    QrBuildCodewords(data, c.level, v, payload);
    // A best this large keeps the penalty from returning early, so full scores are compared.
    const int chosen = QrPenalty(m, 999999999);
    for (uint8_t other = 0; other < 8; ++other) {
      TStructure o;
      QrRenderMatrix(payload, c.level, version, other, o);
      const int score = QrPenalty(o, 999999999);
      // The chosen mask must be the lowest among those sharing the lowest score.
      EXPECT_TRUE(score > chosen || (score == chosen && other >= mask)) << int(other);
    }
  }
}

TEST(QrEncode, TooLongOrOutOfRangeLeavesTheMatrix) {
  const TStructure before{"keep"};
  // The first four lengths are one byte over version 40's capacity at each level; then two levels
  // and two starting versions out of range.
  for (auto [n, level, v] : {std::tuple{2954, 0, 1},
                             {2332, 1, 1},
                             {1664, 2, 1},
                             {1274, 3, 1},
                             {5, 4, 1},
                             {5, -1, 1},
                             {5, 0, 0},
                             {5, 0, 41}}) {
    TStructure m = before;
    uint8_t version = static_cast<uint8_t>(v);
    EXPECT_FALSE(QrEncode(std::string(n, 'a'), level, version, m)) << n << " " << level << " " << v;
    EXPECT_EQ(m, before);
  }
}

TEST(QrEncode, FinishedSymbolCarriesFormatVersionAndDarkModule) {
  for (int v : {1, 6, 7, 21, 40}) {
    TStructure m;
    uint8_t version = static_cast<uint8_t>(v);
    ASSERT_TRUE(QrEncode("x", 2, version, m));
    const int size = QrSize(v);
    for (const TQRRow& row : m) EXPECT_EQ(row.find_first_not_of("01"), std::string::npos);
    // The side is 4v + 17, so this is the dark module eight rows up from the bottom, beside the
    // bottom-left finder.
    EXPECT_EQ(m[4 * v + 9][8], '1');
    uint32_t split = 0, corner = 0;
    for (int i = 0; i < 8; ++i) split |= (m[8][size - 1 - i] == '1') << i;
    for (int i = 0; i < 7; ++i) split |= (m[size - 7 + i][8] == '1') << (8 + i);
    // The corner copy runs down column 8 skipping timing row 6, then left along row 8 skipping
    // timing column 6.
    const int cornerCells[15][2] = {{0, 8}, {1, 8}, {2, 8}, {3, 8}, {4, 8}, {5, 8}, {7, 8}, {8, 8},
                                    {8, 7}, {8, 5}, {8, 4}, {8, 3}, {8, 2}, {8, 1}, {8, 0}};
    for (int i = 0; i < 15; ++i) corner |= (m[cornerCells[i][0]][cornerCells[i][1]] == '1') << i;
    EXPECT_EQ(split, corner);
    uint32_t top = 0, bottom = 0;
    for (int i = 0; i < 18; ++i) {
      // Each version block is 6 by 3 modules: the top-right one read row by row, the bottom-left
      // one transposed.
      top |= (m[i / 3][size - 11 + i % 3] == '1') << i;
      bottom |= (m[size - 11 + i % 3][i / 3] == '1') << i;
    }
    if (v >= 7) {
      EXPECT_EQ(top, QrVersionWords[v - 7]);
      EXPECT_EQ(bottom, top);
    }
  }
}

TEST(QrEncode, CountIndicatorTakesSixteenBitsFromVersionTen) {
  TPayload p;
  uint8_t version = 1;
  ASSERT_TRUE(QrBuildCodewords(std::string(300, 'z'), 0, version, p));
  EXPECT_GE(version, 10);
  // 0100, then 300 in 16 bits, then the first byte.
  EXPECT_EQ(p[0][0].value, 0x40);
  // Mode 0100 and count bits 15..12 (all 0) make 0x40; the next byte holds count bits 11..4, which
  // is 18; the third the low nibble 12 and the top nibble of 'z'.
  EXPECT_EQ(p[0][1].value, (300 >> 4) & 0xFF);
  EXPECT_EQ(p[0][2].value, ((300 & 0xF) << 4) | ('z' >> 4));
  version = 1;
  ASSERT_TRUE(QrBuildCodewords("", 1, version, p));
  EXPECT_EQ(version, 1);
  // Version 1-M has 16 data codewords: 0100, an 8-bit count of 0 and a 4-bit terminator fill two,
  // and alternating pads 236 and 17 the rest.
  const std::vector<int> want{0x40, 0x00, 236, 17, 236, 17, 236, 17,
                              236,  17,   236, 17, 236, 17, 236, 17};
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(p[0][i].value, want[i]) << i;
}

// Penalty stages in isolation: a checkerboard scores nothing but balance 0.
TStructure Checkerboard(int n) {
  // With n even exactly half is dark, and no two neighbours match, so no runs, blocks or
  // finder-like patterns score.
  TStructure m(n, TQRRow(n, '0'));
  for (int r = 0; r < n; ++r)
    for (int c = 0; c < n; ++c) m[r][c] = (r + c) % 2 ? '1' : '0';
  return m;
}

TEST(QrPenalty, RunsScoreFromSixModules) {
  EXPECT_EQ(QrPenalty(Checkerboard(12), 999), 0);
  struct Case {
    const char* row;
    int score;
  } cases[] = {{"111111110101", 6}, {"011111010101", 0}, {"010101111111", 5}, {"011111101010", 4}};
  // Only row 0 changes, so each score comes from that row and the columns and blocks it touches.
  for (const Case& c : cases) {
    TStructure m = Checkerboard(12);
    m[0] = c.row;
    EXPECT_EQ(QrPenalty(m, 999), c.score) << c.row;
  }
}

TEST(QrPenalty, FinderLikePatternsCountOncePerLine) {
  TStructure m = Checkerboard(16);
  // 0000 1011101 at the left edge (the padding gives the four light modules).
  m[1] =
      "1011101"
      "010101010";
  EXPECT_EQ(QrPenalty(m, -1), 40);
  m[1] =
      "1011101"
      "0000"
      "1011101"
      "0";
  // Two patterns in one row still score 40 only once.
  EXPECT_EQ(QrPenalty(m, -1), 40);
  // Scaled by two and ending four light modules before the edge.
  m[1] =
      "10"
      "11"
      "00"
      "111111"
      "00"
      "11"
      "0000";
  EXPECT_EQ(QrPenalty(m, -1), 40);
  m[1] = "0101011101010101";
  // The pattern at index 3 lies away from the edge with no four light modules on either side, so
  // it scores nothing.
  EXPECT_EQ(QrPenalty(m, -1), 0);
  // Cut short: the running score returns as soon as it exceeds best.
  m[1] =
      "1011101"
      "010101010";
  EXPECT_EQ(QrPenalty(m, 39), 40);
}

TEST(QrPenalty, TakesMatricesLargerThanAnySymbol) {
  TStructure m(300, TQRRow(300, '1'));
  m[150] =
      "0000"
      "1011101" +
      std::string(289, '0');
  // Runs longer than any symbol's line (the sanitizer build checks the buffers).
  EXPECT_GT(QrPenalty(m, 999999999), 0);
  m = TStructure(200, TQRRow(200, '0'));
  // All light: each of 400 lines is one run of 200 scoring 3 + 195, 0% dark is ten 5% steps from
  // half at 10 each, and each of 199 x 199 two-by-two blocks scores 3.
  EXPECT_EQ(QrPenalty(m, 999999999), 400 * (3 + 195) + 10 * 10 + 3 * 199 * 199);
}

TEST(QrPenalty, DarkShareScoresInStepsOfFivePercent) {
  // Every row the same Bresenham line of d dark modules in 100: runs of at
  // most two in rows; columns are single runs of 100 (98 each); equal
  // neighbours in the row make 2 x 2 blocks in every pair of rows.
  struct Case {
    int dark, balance;
  } cases[] = {{50, 0},  {46, 0},  {54, 0},  {45, 10}, {55, 10},
               {41, 10}, {59, 10}, {40, 20}, {60, 20}};
  for (const Case& c : cases) {
    TQRRow row(100, '0');
    // Module k is dark when floor((k+1)d/100) steps up, spreading d dark modules evenly.
    for (int k = 0; k < 100; ++k) row[k] = ((k + 1) * c.dark / 100 - k * c.dark / 100) ? '1' : '0';
    int equalPairs = 0;
    for (int k = 0; k + 1 < 100; ++k) equalPairs += row[k] == row[k + 1];
    const TStructure m(100, row);
    // Balance adds 10 per whole 5% step from half: 45 and 55 are one step, 40 and 60 two, 46 to 54
    // none.
    EXPECT_EQ(QrPenalty(m, 999999999), 100 * 98 + 3 * 99 * equalPairs + c.balance) << c.dark;
  }
}

}  // namespace

namespace {

// The finder rule as the system states it, on text: search the padded line
// run by run for 1:1:3:1:1 scaled by the first dark run, with 0000 beside it.
bool ReferenceFinder(const std::string& line) {
  std::string s = "0000" + line + "0000";
  for (;;) {
    const size_t p = s.find('1');
    if (p == std::string::npos) return false;
    size_t n = 0;
    while (p + n < s.size() && s[p + n] == '1') ++n;
    const std::string a(n, '1'), z(n, '0');
    const std::string pattern = a + z + a + a + a + z + a;
    if (s.find(pattern + "0000") != std::string::npos ||
        s.find("0000" + pattern) != std::string::npos)
      return true;
    // Drops everything through this run so the next run sets the next scale; the loop ends when no
    // dark module is left.
    s.erase(0, p + n);
  }
}

TEST(QrPenalty, FinderRuleAgreesWithTheTextualRuleOnRandomLines) {
  uint32_t seed = 12345;
  // A fixed-seed linear congruential generator keeps the lines the same on every run.
  auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7FFF; };
  int found = 0;
  for (int trial = 0; trial < 20000; ++trial) {
    const int size = 21 + static_cast<int>(next() % 40);
    std::string line;
    // Runs drawn from small multiples so that scaled patterns turn up often.
    const int scale = 1 + static_cast<int>(next() % 3);
    for (bool dark = next() % 2; static_cast<int>(line.size()) < size; dark = !dark)
      line.append(scale * (1 + next() % (next() % 4 ? 3 : 6)), dark ? '1' : '0');
    line.resize(size);
    TStructure m(size, TQRRow(size, '0'));
    m[size / 2] = line;
    const bool want = ReferenceFinder(line);
    found += want;
    // The expected 0 or 40 relies on the early return at best -1: the rest of this all-light
    // matrix would otherwise add run, block and balance scores.
    ASSERT_EQ(QrPenalty(m, -1), want ? 40 : 0) << line;
  }
  // More than 200 matches in 20000 lines make sure both outcomes are exercised.
  EXPECT_GT(found, 200);
}

}  // namespace
