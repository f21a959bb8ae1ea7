// The reader against symbols of our encoder and of qrencode, at pixel sizes
// like a 600-dpi page image, with damage up to and beyond the limits.
#include <gtest/gtest.h>
#include <malloc.h>

#include <random>
#include <string>
#include <vector>

#include "common/qr/qr.h"
#include "plugins/symscan/rsdecoder.h"
#include "plugins/symscan/qrreader.h"
#include "qr_images.h"

namespace {

using qrtest::Render;
using qrtest::TRead;

TRead Read(const TPixelGrid& grid) {
  TRead r;
  DecodeSymbol(grid, r.uncorrectable, r.corrected, r.mode, r.level, r.version, r.failed, r.text);
  return r;
}

TStructure Encode(const std::string& data, int level, int version = 1) {
  TStructure m;
  uint8_t v = static_cast<uint8_t>(version);
  EXPECT_TRUE(QrEncode(data, level, v, m));
  return m;
}

std::string Bytes(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

TEST(QrReader, ReadsOurSymbolsCleanAtSeveralPitches) {
  struct Case {
    size_t length;
    int level, version;
    double scale;
  } cases[] = {{0, 3, 1, 10},     {17, 0, 1, 4},    {30, 1, 3, 7.3},  {100, 2, 7, 6},
               {300, 3, 15, 9.5}, {500, 1, 20, 12}, {1273, 3, 40, 8}, {2953, 0, 40, 6.2}};
  for (const Case& c : cases) {
    const std::string data = Bytes(c.length, static_cast<unsigned>(c.length));
    const TStructure m = Encode(data, c.level, c.version);
    const TRead r = Read(Render(m, c.scale));
    EXPECT_FALSE(r.failed) << c.length << ": " << r.text;
    EXPECT_EQ(r.text, data) << c.length;
    EXPECT_EQ(r.uncorrectable, 0);
    EXPECT_EQ(r.corrected, 0);
    EXPECT_EQ(r.level, c.level);
    EXPECT_EQ(r.version, static_cast<int>(m.size() - 17) / 4);
    EXPECT_EQ(r.mode, 2);
  }
}

// Printable text for (seed, version, level): the version's byte capacity,
// three quarters of it plus one for odd seeds.
std::string Printable(unsigned seed, int version, int level) {
  size_t n = QrByteCapacity[version - 1][level];
  if (seed & 1) n = n * 3 / 4 + 1;
  std::mt19937 rng(seed * 1000 + version * 4 + level);
  std::string s(n, ' ');
  for (char& c : s) c = static_cast<char>(' ' + rng() % 95);
  return s;
}

// Every symbol the encoder draws reads back exactly at every module size,
// also where its data forms finder-like squares that the search meets before
// a real finder (the listed texts, of versions 12 to 34).
TEST(QrReader, ReadsEveryVersionAndLevelAtEveryModuleSize) {
  struct Case {
    unsigned seed;
    int version, level;
  };
  std::vector<Case> cases = {{5, 39, 2}, {6, 12, 0}, {6, 28, 0}, {7, 39, 3}, {5, 16, 3}};
  for (int version = kQrMinVersion; version <= kQrMaxVersion; ++version)
    for (int level = 0; level < kQrLevels; ++level) cases.push_back({0, version, level});
  for (const Case& c : cases) {
    const std::string data = Printable(c.seed, c.version, c.level);
    const TStructure m = Encode(data, c.level);
    for (int scale = 3; scale <= 6; ++scale) {
      const TRead r = Read(Render(m, scale));
      EXPECT_TRUE(!r.failed && r.uncorrectable == 0 && r.text == data)
          << "seed " << c.seed << " version " << c.version << " level " << c.level << " scale "
          << scale << ": " << (r.failed ? r.text : "misread");
    }
  }
}

// Symbols of an independent encoder: its own segmentation into numeric,
// alphanumeric and byte segments, version information, several blocks.
TEST(QrReader, ReadsQrencodeSymbolsToTheExactText) {
  struct Case {
    const char* data;
    const char* options;
    double scale;
  } cases[] = {
      {"0123456789012345678901234567890123456789", "-l M", 8},
      {"AC-42 HELLO WORLD $%*+-./:", "-l Q", 7.5},
      {"plain bytes, lower case", "-8 -l L", 5},
      {"Gr\xC3\xBC\xC3\x9F"
       "e \xE2\x82\xAC 5 \xE6\x97\xA5\xE6\x9C\xAC",
       "-8 -l M", 6.4},
      {"12345678901234567890hello", "-l L", 9},
      {"31415926535897932384626433832795 AND MORE TEXT lower", "-l H -v 7", 6},
      {"version fifteen with several blocks of data codewords and level H", "-l H -v 15", 4.5},
      {"a long one at version 27, where the count indicators grow again 12345678901234567890",
       "-l Q -v 27", 5.5},
      {"VERSION 40", "-l H -v 40", 3},
  };
  for (const Case& c : cases) {
    const TStructure m = qrtest::Qrencode(c.data, c.options);
    ASSERT_GE(m.size(), 21u) << c.data;
    const TRead r = Read(Render(m, c.scale));
    EXPECT_FALSE(r.failed) << c.data << ": " << r.text;
    EXPECT_EQ(r.text, c.data);
    EXPECT_EQ(r.corrected, 0) << c.data;
    EXPECT_EQ(r.uncorrectable, 0) << c.data;
  }
}

TEST(QrReader, ReadsPythonQrcodeSymbolsToTheExactText) {
  struct Case {
    std::string data;
    int level;
  } cases[] = {
      {"ABCDEF 0123456789012345 lower case and 9876543210 END", 0},
      {"HTTP://EXAMPLE.ORG/0123456789/ABC", 1},
      {std::string("\x00\xFF\x80 raw bytes 2718281828", 20), 2},
      {std::string(700, '5') + "tail", 3},
  };
  for (const Case& c : cases) {
    const TStructure m = qrtest::PythonQrcode(c.data, c.level);
    ASSERT_GE(m.size(), 21u) << c.data;
    const TRead r = Read(Render(m, 5.5));
    EXPECT_FALSE(r.failed) << r.text;
    EXPECT_EQ(r.text, c.data);
    EXPECT_EQ(r.level, c.level);
    EXPECT_EQ(r.corrected, 0);
  }
}

// A print-like image: dark modules spread by a pixel of ink on every side,
// and scattered stray pixels, at the pitch of 0.5 mm modules at 600 dpi.
TEST(QrReader, ReadsThroughInkSpreadAndStrayPixels) {
  const std::string data = "Invoice 2026-000123, total 1,234.56 EUR";
  const TStructure m = qrtest::Qrencode(data, "-8 -l M -v 10");
  const TStructure sharp = Render(m, 600 / 25.4 * 0.5);
  TStructure grid = sharp;
  const int n = static_cast<int>(grid.size());
  for (int y = 1; y + 1 < n; ++y)
    for (int x = 1; x + 1 < n; ++x)
      if (sharp[y - 1][x] == '#' || sharp[y + 1][x] == '#' || sharp[y][x - 1] == '#' || sharp[y][x + 1] == '#')
        grid[y][x] = '#';
  std::mt19937 rng(4);
  for (int k = 0; k < n * n / 400; ++k) {
    char& p = grid[rng() % n][rng() % n];
    p = p == '#' ? ' ' : '#';
  }
  const TRead r = Read(grid);
  EXPECT_EQ(r.text, data);
  EXPECT_EQ(r.uncorrectable, 0);
}

// The modules of each codeword, in block and cell order, along the zig-zag.
std::vector<std::vector<std::vector<std::pair<int, int>>>> CodewordModules(int version, int level) {
  TStructure map;
  QrBuildMatrix(map, version);
  TZigzagCursor cursor;
  InitZigzag(map, cursor);
  TPayload payload;
  QrBlockLayout(version, level, payload);
  std::vector<std::vector<std::vector<std::pair<int, int>>>> where(payload.size());
  for (auto& b : where) b.resize(payload[0].size());
  for (size_t i = 0; i < payload[0].size(); ++i)
    for (size_t b = 0; b < payload.size(); ++b) {
      if (payload[b][i].kind == kQrCellEmpty) continue;
      for (int bit = 0; bit < 8; ++bit) {
        SeekFreeModule(cursor, map);
        where[b][i].push_back({cursor.row, cursor.column});
        AdvanceZigzag(cursor);
      }
    }
  return where;
}

// Inverts every module of the given codewords of one block.
void Damage(TStructure& m, int version, int level, size_t block, const std::vector<size_t>& cells) {
  const auto where = CodewordModules(version, level);
  for (size_t cell : cells)
    for (auto [r, c] : where[block][cell]) m[r][c] = m[r][c] == '1' ? '0' : '1';
}

// count cells of a block to damage: every other cell from the end, data
// cells included for the larger counts, never the empty cell of a short block.
std::vector<size_t> CellsToDamage(int version, int level, size_t block, int count) {
  TPayload layout;
  QrBlockLayout(version, level, layout);
  std::vector<size_t> cells;
  for (size_t i = layout[block].size(); i-- > 0 && static_cast<int>(cells.size()) < count;)
    if (layout[block][i].kind != kQrCellEmpty && i % 2 == 1) cells.push_back(i);
  return cells;
}

TEST(QrReader, CorrectsUpToHalfTheErrorCodewordsAndNoMore) {
  struct Case {
    int version, level;
    size_t block;
    int ec;  // error-correction codewords per block
  } cases[] = {{1, 0, 0, 7},  {1, 3, 0, 17},  {5, 2, 1, 18},
               {5, 2, 3, 18}, {10, 1, 4, 26}, {22, 3, 12, 24}};
  for (const Case& c : cases) {
    const std::string data = Bytes(QrByteCapacity[c.version - 1][c.level], 7);
    const TStructure clean = Encode(data, c.level, c.version);
    const int limit = c.ec / 2;
    const std::vector<size_t> cells = CellsToDamage(c.version, c.level, c.block, limit + 1);
    TStructure m = clean;
    Damage(m, c.version, c.level, c.block, {cells.begin(), cells.end() - 1});
    TRead r = Read(Render(m, 7));
    EXPECT_FALSE(r.failed) << c.version << ": " << r.text;
    EXPECT_EQ(r.text, data) << c.version;
    EXPECT_EQ(r.corrected, limit) << c.version;
    EXPECT_EQ(r.uncorrectable, 0) << c.version;

    m = clean;
    Damage(m, c.version, c.level, c.block, cells);
    r = Read(Render(m, 7));
    // The block is reported, never "corrected" into other data; the data
    // decoded from the received block is the plug-in's to discard.
    EXPECT_EQ(r.uncorrectable, 1) << c.version;
    EXPECT_EQ(r.corrected, 0) << c.version;
  }
  // One codeword in one block: that block corrects exactly one.
  const std::string data = "one changed codeword";
  TStructure m = Encode(data, 1, 5);
  Damage(m, 5, 1, 1, {3});
  const TRead r = Read(Render(m, 6));
  EXPECT_EQ(r.text, data);
  EXPECT_EQ(r.corrected, 1);
}

TEST(QrReader, CorrectsAQrencodeSymbolUpToItsLimit) {
  // Version 7-H: five blocks of 26 error-correction codewords.
  const std::string data = "damaged but readable 0123456789";
  const TStructure clean = qrtest::Qrencode(data, "-8 -l H -v 7");
  ASSERT_EQ(clean.size(), 45u);
  const std::vector<size_t> cells = CellsToDamage(7, 3, 2, 14);
  TStructure m = clean;
  Damage(m, 7, 3, 2, {cells.begin(), cells.end() - 1});
  TRead r = Read(Render(m, 6));
  EXPECT_EQ(r.text, data);
  EXPECT_EQ(r.corrected, 13);
  m = clean;
  Damage(m, 7, 3, 2, cells);
  r = Read(Render(m, 6));
  EXPECT_EQ(r.uncorrectable, 1);
  EXPECT_EQ(r.corrected, 0);
}

bool IsCodeword(const TGalois& word, int ec) {
  TGalois data(word.begin(), word.end() - ec), check;
  RsEncodeBlock(kGfModeQr, data, ec, check);
  return std::equal(check.begin(), check.end(), word.end() - ec);
}

// Random error patterns: within the limit the block comes back exactly;
// beyond it a "correction" is only ever another codeword, never a block the
// decoder merely altered.
TEST(QrRsDecode, NeverReportsAWrongCorrection) {
  std::mt19937 rng(99);
  int rejected = 0;
  for (int trial = 0; trial < 6000; ++trial) {
    const int ec = std::array{7, 10, 17, 18, 22, 30}[trial % 6];
    const int dataLength = 1 + static_cast<int>(rng() % 40);
    TGalois data(dataLength), check;
    for (uint8_t& b : data) b = static_cast<uint8_t>(rng());
    RsEncodeBlock(kGfModeQr, data, ec, check);
    TGalois word = data;
    word.insert(word.end(), check.begin(), check.end());
    const TGalois sent = word;
    const int errors = 1 + static_cast<int>(rng() % ec);
    std::vector<int> positions(word.size());
    for (size_t i = 0; i < positions.size(); ++i) positions[i] = static_cast<int>(i);
    std::shuffle(positions.begin(), positions.end(), rng);
    for (int k = 0; k < errors && k < static_cast<int>(word.size()); ++k)
      word[positions[k]] ^= static_cast<uint8_t>(1 + rng() % 255);
    const int errorsMade = std::min<int>(errors, static_cast<int>(word.size()));
    const TGalois received = word;
    const int result = RsDecode(kGfModeQr, word, ec);
    if (errorsMade <= ec / 2) {
      ASSERT_EQ(result, errorsMade) << trial;
      ASSERT_EQ(word, sent) << trial;
    } else if (result < 0) {
      ++rejected;
      ASSERT_EQ(word, received) << trial;
    } else {
      ASSERT_LE(result, ec / 2);
      ASSERT_TRUE(IsCodeword(word, ec)) << trial;
    }
  }
  EXPECT_GT(rejected, 2000);
}

// The other field (0x12D, first root alpha^1) that no caller uses: its
// generator and Forney's extra factor must agree too.
TEST(QrRsDecode, TheOtherFieldModeCorrectsAsWell) {
  const TGalois data{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 200, 100};
  TGalois check;
  RsEncodeBlock(0, data, 10, check);
  ASSERT_EQ(check.size(), 10u);
  TGalois word = data;
  word.insert(word.end(), check.begin(), check.end());
  const TGalois sent = word;
  for (int k : {0, 5, 11, 17, 21}) word[k] ^= static_cast<uint8_t>(k * 13 + 1);
  EXPECT_EQ(RsDecode(0, word, 10), 5);
  EXPECT_EQ(word, sent);
  InitGalois(kGfModeQr);
  EXPECT_EQ(GfFirstRoot, 0);
}

TEST(QrReader, EitherFormatCopyIsEnough) {
  const std::string data = "format copies";
  const TStructure clean = Encode(data, 2, 2);
  const int size = static_cast<int>(clean.size());
  const std::vector<std::pair<int, int>> corner = {{0, 8}, {1, 8}, {2, 8}, {3, 8}, {4, 8},
                                                   {5, 8}, {7, 8}, {8, 8}, {8, 7}, {8, 5},
                                                   {8, 4}, {8, 3}, {8, 2}, {8, 1}, {8, 0}};
  std::vector<std::pair<int, int>> split;
  for (int i = 0; i < 8; ++i) split.push_back({8, size - 1 - i});
  for (int k = 0; k < 7; ++k) split.push_back({size - 7 + k, 8});
  auto flip = [](TStructure& m, const std::vector<std::pair<int, int>>& cells, int count) {
    for (int k = 0; k < count; ++k) m[cells[k].first][cells[k].second] ^= 1;
  };
  // Three wrong bits in a copy still find the word; four send the reader to
  // the other copy.
  for (auto [cornerFlips, splitFlips, ok] :
       {std::tuple{0, 3, true}, {0, 7, true}, {7, 0, true}, {3, 3, true}, {7, 4, false}}) {
    TStructure m = clean;
    flip(m, corner, cornerFlips);
    flip(m, split, splitFlips);
    const TRead r = Read(Render(m, 5));
    if (ok) {
      EXPECT_EQ(r.text, data) << cornerFlips << " " << splitFlips;
    } else {
      EXPECT_TRUE(r.failed);
      EXPECT_EQ(r.text, "QRCode READ ERROR - Could not decode format information");
    }
  }
}

TEST(QrReader, NoSymbolIsReportedAsSuch) {
  const std::string kNoSymbol = "QRCode READ ERROR - Could not locate symbol";
  EXPECT_EQ(Read(TStructure(200, TQRRow(200, ' '))).text, kNoSymbol);
  EXPECT_EQ(Read(TStructure(1, TQRRow(1, ' '))).text, kNoSymbol);
  EXPECT_EQ(Read(TStructure(50, TQRRow(50, '#'))).text, kNoSymbol);
  EXPECT_EQ(Read(TStructure()).text, kNoSymbol);
  // Two finders only: the bottom-left one is wiped out.
  TStructure m = Encode("two finders", 1);
  const int size = static_cast<int>(m.size());
  for (int r = size - 7; r < size; ++r)
    for (int c = 0; c < 7; ++c) m[r][c] = '0';
  const TRead r = Read(Render(m, 6));
  EXPECT_TRUE(r.failed);
  EXPECT_EQ(r.text, kNoSymbol);
  // Turned by 90 degrees: the finders take the wrong roles and the read fails.
  const TStructure s = Encode("upright only", 1);
  TStructure turned = s;
  for (int i = 0; i < size; ++i)
    for (int j = 0; j < size; ++j) turned[j][size - 1 - i] = s[i][j];
  EXPECT_NE(Read(Render(turned, 6)).text, "upright only");
}

TEST(QrReader, DamagedVersionBlockStillGivesTheVersion) {
  const std::string data = Bytes(200, 3);
  TStructure m = Encode(data, 1, 12);
  const int size = static_cast<int>(m.size());
  for (int i : {0, 7, 17})
    m[i / 3][size - 11 + i % 3] ^= 1;  // three modules of the top-right block
  const TRead r = Read(Render(m, 5));
  EXPECT_EQ(r.version, 12);
  EXPECT_EQ(r.text, data);
}

// Symbols built from a hand-made bit stream, for the segment decoder.
struct TBits {
  std::vector<std::pair<int, uint32_t>> fields;
  TBits& operator()(int count, uint32_t value) {
    fields.push_back({count, value});
    return *this;
  }
};

TStructure SymbolOf(const TBits& bits, int version = 2, int level = 1) {
  TPayload payload;
  QrBlockLayout(version, level, payload);
  TBitWriter w;
  w.payload = &payload;
  for (auto [n, v] : bits.fields) AppendBits(w, static_cast<uint8_t>(n), v);
  while (w.mask != 128) AppendBits(w, 1, 0);
  for (int k = 0; w.block < static_cast<int>(payload.size()); k ^= 1)
    AppendBits(w, 8, k ? 17 : 236);
  QrFillErrorCorrection(payload);
  TStructure m;
  QrRenderMatrix(payload, level, version, 3, m);
  return m;
}

TEST(QrReader, DecodesEverySegmentUpToTheTerminator) {
  struct Case {
    TBits bits;
    const char* text;
    bool failed;
  } cases[] = {
      {TBits()(4, 1)(10, 4)(10, 12)(4, 3)(4, 0), "0123", false},
      {TBits()(4, 1)(10, 3)(10, 0)(4, 0), "000", false},
      {TBits()(4, 1)(10, 2)(7, 7)(4, 0), "07", false},
      {TBits()(4, 2)(9, 5)(11, 10 * 45 + 12)(11, 41 * 45 + 4)(6, 2)(4, 0), "AC-42", false},
      {TBits()(4, 4)(8, 0)(4, 0), "", false},
      {TBits()(4, 1)(10, 3)(10, 123)(4, 4)(8, 2)(8, 'h')(8, 'i')(4, 0), "123hi", false},
      {TBits()(4, 4)(8, 1)(8, 'x')(4, 2)(9, 1)(6, 44)(4, 1)(10, 1)(4, 9)(4, 0), "x:9", false},
      {TBits()(4, 7)(8, 26)(4, 4)(8, 1)(8, 'e'), "Unsupported Mode #7", true},
      {TBits()(4, 1)(10, 1)(4, 5)(4, 8)(8, 1)(13, 0), "Unsupported Mode #8", true},
      {TBits()(4, 3), "Unsupported Mode #3", true},
      // A symbol of no data holds the terminator alone.
      {TBits()(4, 0), "", false},
      {TBits()(4, 4)(8, 200)(8, 'a'), "QRCode READ ERROR - Symbol data invalid", true},
      {TBits()(4, 1)(10, 1000), "QRCode READ ERROR - Symbol data invalid", true},
      {TBits()(4, 2)(9, 2)(11, 2025), "QRCode READ ERROR - Symbol data invalid", true},
      {TBits()(4, 2)(9, 1)(6, 45), "QRCode READ ERROR - Symbol data invalid", true},
      // Digit groups at and past their limits: 10, 7 and 4 bits hold values
      // that are no 3, 2 or 1 digits.
      {TBits()(4, 1)(10, 5)(10, 999)(7, 99)(4, 0), "99999", false},
      {TBits()(4, 1)(10, 4)(10, 1023)(4, 1)(4, 0), "QRCode READ ERROR - Symbol data invalid", true},
      {TBits()(4, 1)(10, 3)(10, 1000)(4, 0), "QRCode READ ERROR - Symbol data invalid", true},
      {TBits()(4, 1)(10, 2)(7, 120)(4, 0), "QRCode READ ERROR - Symbol data invalid", true},
      {TBits()(4, 1)(10, 2)(7, 100)(4, 0), "QRCode READ ERROR - Symbol data invalid", true},
      {TBits()(4, 1)(10, 1)(4, 9)(4, 0), "9", false},
      {TBits()(4, 1)(10, 1)(4, 12)(4, 0), "QRCode READ ERROR - Symbol data invalid", true},
      {TBits()(4, 1)(10, 1)(4, 10)(4, 0), "QRCode READ ERROR - Symbol data invalid", true},
      // A bad group in a later segment spoils the whole text.
      {TBits()(4, 4)(8, 1)(8, 'x')(4, 1)(10, 1)(4, 15)(4, 0), "QRCode READ ERROR - Symbol data invalid", true},
  };
  for (const Case& c : cases) {
    const TRead r = Read(Render(SymbolOf(c.bits), 6));
    EXPECT_EQ(r.text, c.text);
    EXPECT_EQ(r.failed, c.failed) << c.text;
  }
}

TEST(QrReader, DataThatFillsTheSymbolNeedsNoTerminator) {
  // Version 1-L holds 19 data codewords: 4 + 8 + 17 x 8 = 148 bits, 4 left.
  const std::string data = Bytes(17, 5);
  TBits bits;
  bits(4, 4)(8, 17);
  for (unsigned char ch : data) bits(8, ch);
  bits(4, 0);
  EXPECT_EQ(Read(Render(SymbolOf(bits, 1, 0), 6)).text, data);
  // Numeric filling version 1-L exactly: 4 + 10 + 13 x 10 + 4 (one digit) = 148 bits.
  TBits digits;
  digits(4, 1)(10, 40);
  for (int k = 0; k < 13; ++k) digits(10, 999);
  digits(4, 7);
  EXPECT_EQ(Read(Render(SymbolOf(digits, 1, 0), 6)).text, std::string(39, '9') + "7");
}

}  // namespace

#include "plugins/symscan/fieldpixelgrid.h"

namespace {

// A page image of width x height with the given black pixels.
struct TFakePage {
  int64_t width, height;
  std::vector<std::vector<uint8_t>> rows;
  TFakePage(int64_t w, int64_t h)
      : width(w), height(h), rows(h, std::vector<uint8_t>((w + 7) / 8, 0xFF)) {}
  void Black(int64_t x, int64_t y) { rows[y][x / 8] &= static_cast<uint8_t>(~(0x80 >> (x % 8))); }
  TPageImage Image() {
    return {width, height, [this](int64_t row) { return rows[row - 1].data(); }};
  }
};

// The grid as rows of "#" and " ".
TStructure Text(const TPixelGrid& grid) {
  TStructure rows(grid.Rows(), TQRRow(grid.Columns(), ' '));
  for (size_t r = 0; r < grid.Rows(); ++r)
    for (size_t c = 0; c < grid.Columns(); ++c)
      if (grid.Dark(r, c)) rows[r][c] = '#';
  return rows;
}

TEST(QrFieldGrid, TakesTheFieldOutOfThePageImage) {
  TFakePage page(20, 10);
  page.Black(5, 2);
  page.Black(6, 3);
  const TPageImage image = page.Image();
  // The rectangle is moved by the image origin; set bits are white.
  const TStructure g = Text(FieldPixelGrid(image, 104, 52, 108, 55, 100, 50));
  ASSERT_EQ(g.size(), 3u);
  EXPECT_EQ(g[0], " #  ");
  EXPECT_EQ(g[1], "  # ");
  EXPECT_EQ(g[2], "    ");
}

TEST(QrFieldGrid, ClampsOnAllFourSides) {
  TFakePage page(20, 10);
  const TPageImage image = page.Image();
  struct Case {
    int32_t left, top, right, bottom;
    size_t rows, columns;
    char fill;
  } cases[] = {
      {5, 5, 5, 5, 1, 1, ' '},                                    // empty rectangle: one pixel
      {-50, -50, 5, 5, 5, 5, ' '},                                // partly above and left
      {15, 8, 900, 900, 2, 5, ' '},                               // partly below and right
      {30, 0, 40, 10, 10, 1, '#'},                                // entirely to the right
      {0, 30, 10, 40, 1, 10, '#'},                                // entirely below
      {INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX, 10, 20, ' '},  // the host's extremes
      {10, 8, 4, 2, 6, 6, '#'},                                   // turned round: from left/top on
  };
  for (const Case& c : cases) {
    const TStructure g = Text(FieldPixelGrid(image, c.left, c.top, c.right, c.bottom, 0, 0));
    const TStructure moved =
        Text(FieldPixelGrid(image, c.left, c.top, c.right, c.bottom, INT32_MIN, INT32_MAX));
    EXPECT_LE(moved.size(), 10u);
    ASSERT_EQ(g.size(), c.rows) << c.left;
    EXPECT_EQ(g[0].size(), c.columns) << c.left;
    EXPECT_EQ(g.back().back(), c.fill) << c.left;
  }
  // Without rows from the host every pixel counts as black.
  const TStructure g = Text(FieldPixelGrid({20, 10, nullptr}, 0, 0, 4, 2, 0, 0));
  EXPECT_EQ(g, TStructure(2, "####"));
}

// A field as large as a page is held a bit a pixel, as the host's page
// image holds it, not a byte.
TEST(QrFieldGrid, AFieldTakesABitAPixel) {
  constexpr int64_t kSide = 8000;
  const std::vector<uint8_t> white((kSide + 7) / 8, 0xFF);
  const TPageImage image{kSide, kSide, [&white](int64_t) { return white.data(); }};
  const auto inUse = [] {
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;  // mapped blocks too: the grid is one
  };
  const size_t before = inUse();
  const TPixelGrid g = FieldPixelGrid(image, 0, 0, kSide, kSide, 0, 0);
  const auto held = static_cast<long long>(inUse()) - static_cast<long long>(before);
  EXPECT_LE(held, kSide * kSide / 8 + kSide * 64);
  EXPECT_EQ(g.Rows(), static_cast<size_t>(kSide));
  EXPECT_EQ(g.At(kSide - 1, kSide - 1), ' ');
}

TEST(QrFieldGrid, ASymbolOnAPageIsRead) {
  TStructure m;
  uint8_t version = 1;
  ASSERT_TRUE(QrEncode("on the page", 1, version, m));
  const TStructure pixels = Render(m, 8);
  TFakePage page(600, 400);
  for (size_t y = 0; y < pixels.size(); ++y)
    for (size_t x = 0; x < pixels.size(); ++x)
      if (pixels[y][x] == '#')
        page.Black(static_cast<int64_t>(x) + 250, static_cast<int64_t>(y) + 100);
  const TRead r =
      Read(FieldPixelGrid(page.Image(), 1240, 1090, 1240 + 300, 1090 + 280, 1000, 1000));
  EXPECT_EQ(r.text, "on the page");
}

}  // namespace
