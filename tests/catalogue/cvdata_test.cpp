// The tagged database reader: header, values, the item structure, and files
// that are malformed or cut short.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "catalogue_fixture.h"
#include "common/catalogue/cvdata.h"

namespace {

class CvdataTest : public CatalogueTest {
 protected:
  // Opens a file of these bytes as the current reader, positioned at the body.
  DbFileRecord& Open(const std::string& bytes, bool quiet = true) {
    Put("t.db", bytes);
    record_ = OpenDbFileByName(Path("t.db"), quiet ? kDbQuiet : "");
    EXPECT_NE(record_, nullptr);
    return *record_;
  }
  DbFileRecord& Open(const TDbWriter& w, bool scrambled = false) { return Open(w.File(scrambled)); }
  std::unique_ptr<DbFileRecord> record_;
};

// 0x96 0x01 reads as 0x16 plus 1 shifted by 7, which is 22 + 128 = 150. A trailing 0x00 after the
// groups makes the value negative, so 0x85 0x00 is -5.
TEST_F(CvdataTest, VariableLengthIntegers) {
  const struct {
    std::string bytes;
    int32_t value;
  } cases[] = {
      {"\x96\x01", 150},
      {std::string("\x85\x00", 2), -5},
      {std::string("\x00", 1), 0},
      {"\x7F", 127},
      {"\xFF\xFF\xFF\xFF\x0F", -1},  // five groups fill 32 bits
  };
  for (const auto& c : cases) {
    TDbWriter w;
    w.Bytes(c.bytes).Bytes("rest");
    Open(w);
    // Each case is followed by "rest", so the byte after the number checks where the read stopped.
    EXPECT_EQ(ReadVarInt(), c.value);
    EXPECT_EQ(DbReadByte(), 'r');  // exactly its bytes were taken
  }
  TDbWriter w;
  // 40000 and -40000 are valid 32-bit values, but ReadSmallVarInt refuses each of them with
  // EInvalidVXF.
  w.VarInt(-123456).VarInt(2000000000).VarInt(40000).VarInt(-40000);
  Open(w);
  EXPECT_EQ(ReadVarInt(), -123456);
  EXPECT_EQ(ReadVarInt(), 2000000000);
  EXPECT_THROW(ReadSmallVarInt(), EInvalidVXF);
  EXPECT_THROW(ReadSmallVarInt(), EInvalidVXF);
}

TEST_F(CvdataTest, PackedReals) {
  TDbWriter w;
  w.VarInt(0).Byte('z');
  const double values[] = {1.0, -2.5, 3.14159, 1e300, -1e-300, 129.0 / 7};
  for (const double v : values) w.PackedReal(v);
  // The writer sends the lowest byte as 2 * byte - 258, so a head of 600 stands for (600 + 258) /
  // 2 = 429.
  w.VarInt(600);  // a lowest byte above 255
  Open(w);
  EXPECT_EQ(ReadPackedReal(), 0.0);
  EXPECT_EQ(DbReadByte(), 'z');  // the head 0 reads nothing more
  // Every value must come back bit for bit, including the huge and tiny magnitudes and the 129/7
  // value, whose mantissa has many groups.
  for (const double v : values) EXPECT_EQ(ReadPackedReal(), v);
  try {
    ReadPackedReal();
    FAIL();
  } catch (const EInvalidVXF& e) {
    EXPECT_EQ(e.Message(), "Number out of range");
  }
}

TEST_F(CvdataTest, ShortStringsAndSets) {
  TDbWriter w;
  // The Short holds 6 bytes, but only 3 are asked for. The set is a count byte, 3 then its 3
  // bytes. The Word and Long are written low byte first.
  w.Short("abcdef").Byte(3).Bytes("\x01\x02\x03").Word(0x1234).Long(0xDEADBEEF);
  Open(w);
  EXPECT_EQ(DbReadShortString(3), "abc");  // the rest is read and dropped
  uint8_t set[5] = {9, 9, 9, 9, 9};
  int32_t bits = 0;
  // The stored bytes fill the start of the 5-byte buffer and the bytes past them are zeroed. bits
  // is 8 per stored byte, so 3 * 8 = 24.
  ReadSetBytes(set, sizeof set, bits);
  EXPECT_EQ(bits, 24);
  EXPECT_EQ(set[2], 3);
  EXPECT_EQ(set[3], 0);
  EXPECT_EQ(DbReadWord(), 0x1234);
  EXPECT_EQ(DbReadLongWord(), 0xDEADBEEFu);
}

// A good header is "CORVELIN", the title, "\r\n\x1A", a flag byte and 4 value bytes. The body here
// is only the end marker.
TEST_F(CvdataTest, HeaderChecks) {
  TDbWriter w;
  w.End();
  const std::string good = w.File();
  const struct {
    std::string bytes;
    const char* why;
  } bad[] = {
      {good.substr(0, 15), "15 bytes"},
      {"CORVELIX" + good.substr(8), "magic"},
      {good.substr(0, 8) + "title\n\r\x1A" + good.substr(good.size() - 6), "title end"},
      {"CORVELIN" + std::string(300, 'T') + "\r\n\x1A\x01\0\0\0\0", "title too long"},
      {"CORVELIN" + std::string(10, 'T') + "\r\n\x1A\x01", "cut inside the header"},
  };
  // Each refusal must also leave no current reader.
  for (const auto& c : bad) {
    Put("bad.db", c.bytes);
    EXPECT_EQ(OpenDbFileByName(Path("bad.db"), kDbQuiet), nullptr) << c.why;
    EXPECT_EQ(DbStatus, kDbStatusNotDatabase) << c.why;
    EXPECT_EQ(DbCurrentReader, nullptr);
  }
  EXPECT_EQ(OpenDbFileByName(Path("missing.db"), kDbQuiet), nullptr);
  EXPECT_EQ(DbStatus, 2);
  EXPECT_EQ(OpenDbFileByName("", kDbQuiet), nullptr);
  EXPECT_EQ(DbStatus, kDbStatusNoName);
  Put("good.db", good);
  auto r = OpenDbFileByName(Path("good.db"), kDbQuiet);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(DbStatus, 0);
  EXPECT_EQ(DbCurrentReader, r.get());
  // The body holds only the end marker, so there is no entry at the top level.
  EXPECT_FALSE(MoreEntries());
}

TEST_F(CvdataTest, NotADatabaseFileIsToldOnStandardOutputUnlessQuiet) {
  Put("plain.txt", "just a text file, not a database");
  testing::internal::CaptureStdout();
  // Only the first call, which is not quiet, prints. Exactly one line is therefore captured.
  EXPECT_EQ(OpenDbFileByName(Path("plain.txt"), ""), nullptr);
  EXPECT_EQ(OpenDbFileByName(Path("plain.txt"), kDbQuiet), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), Path("plain.txt") + " is not a Corvelin database file!\n");
}

TEST_F(CvdataTest, ScrambledBodyReadsAsThePlainOne) {
  // The table must be its own inverse for all 256 bytes, so scrambling and unscrambling are the
  // same lookup.
  for (int i = 0; i < 256; ++i) EXPECT_EQ(kDbScramble[kDbScramble[i]], i);
  TDbWriter w;
  for (int i = 0; i < 5000; ++i) w.VarInt(i);
  w.Short("end");
  Put("s.db", w.File(true));
  Put("p.db", w.File(false));
  std::string scrambledBytes = w.File(true);
  EXPECT_NE(scrambledBytes, w.File(false));
  // The reader takes the scrambled flag from the header: 0 for a scrambled file, 1 for a plain
  // one. Both files must give the same 5000 numbers.
  for (const char* name : {"s.db", "p.db"}) {
    auto r = OpenDbFileByName(Path(name), kDbQuiet);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->scrambled, std::string(name) == "s.db");
    for (int i = 0; i < 5000; ++i) ASSERT_EQ(ReadVarInt(), i) << name;
    EXPECT_EQ(DbReadShortString(), "end");
  }
}

TEST_F(CvdataTest, SeeksAndBlocksAcrossTheBlockBuffer) {
  TDbWriter w;
  std::string data;
  for (int i = 0; i < 7000; ++i) data += static_cast<char>('a' + i % 26);
  w.Bytes(data);
  DbFileRecord& r = Open(w, true);
  const int64_t body = ReaderPosition();
  std::string got(6000, '\0');
  // The 100-byte read leaves the buffer part used. The 5900-byte read then has to take the rest of
  // that buffer before reading on.
  DbReadBlock(got.data(), 100);
  DbReadBlock(got.data() + 100, 5900);  // mostly straight into the buffer
  EXPECT_EQ(got, data.substr(0, 6000));
  SeekReader(body + 10);
  EXPECT_EQ(DbReadByte(), data[10]);
  SeekReader(body + 6999);
  EXPECT_EQ(DbReadByte(), data[6999]);
  // Seeking past the end is a format error. Seeking to exactly fileSize is allowed.
  EXPECT_THROW(SeekReader(r.fileSize + 1), EInvalidVXF);
  SeekReader(r.fileSize);  // the very end is a place, but nothing is there
  try {
    DbReadByte();
    FAIL();
  } catch (const EDbReadError& e) {
    // The EOF message names the last byte of the file, fileSize - 1, not the position that was
    // asked for.
    EXPECT_EQ(std::string(e.what()), "reading file " + Path("t.db") + ": Unexpected EOF at byte " +
                                         std::to_string(r.fileSize - 1));
  }
}

TEST_F(CvdataTest, ChunkedListGivesTheIndicesOfItsChunks) {
  TDbWriter w;
  // A chunked list is a count byte, the first index as a VarInt, and that many elements. Here 2
  // chunks at index 0 give indices 0 and 1, and 1 chunk at 44 gives index 44.
  w.Tag(dtString, dcChunked).Byte(2).VarInt(0).Short("zero").Short("one").Byte(1).VarInt(44).Short("forty-four");
  w.Byte(0).Byte('!');
  Open(w);
  int type = 0, cls = 0;
  ReadItemTag(type, cls);
  EXPECT_EQ(type, dtString);
  EXPECT_EQ(cls, dcChunked);
  ElementIterator it;
  BeginElements(it, type, cls);
  std::vector<std::pair<int64_t, std::string>> got;
  bool more = false;
  for (NextElement(it, more); more; NextElement(it, more)) got.emplace_back(it.index, DbReadShortString());
  const std::vector<std::pair<int64_t, std::string>> want{{0, "zero"}, {1, "one"}, {44, "forty-four"}};
  EXPECT_EQ(got, want);
  EXPECT_EQ(DbReadByte(), '!');  // the 0 count byte ended the list
  // Once the list has ended, further calls keep reporting that there is nothing more.
  NextElement(it, more);
  EXPECT_FALSE(more);
}

TEST_F(CvdataTest, CountedAndListedElements) {
  TDbWriter w;
  // A counted list is a VarInt count followed by the elements. A listed one is elements ended by
  // End.
  w.VarInt(3).VarInt(7).VarInt(8).VarInt(9);
  w.Short("a").Short("b").End();
  Open(w);
  ElementIterator it;
  BeginElements(it, dtVarInt, dcCounted);
  std::vector<int32_t> values;
  bool more = false;
  for (NextElement(it, more); more; NextElement(it, more)) values.push_back(ReadVarInt());
  EXPECT_EQ(values, (std::vector<int32_t>{7, 8, 9}));
  BeginElements(it, dtString, dcListed);
  std::vector<std::string> texts;
  for (NextElement(it, more); more; NextElement(it, more)) texts.push_back(DbReadShortString());
  EXPECT_EQ(texts, (std::vector<std::string>{"a", "b"}));
}

// An Entry is a name as a Short, a size as a VarInt (0 for none) and a tag byte of type + 64 *
// class.
TEST_F(CvdataTest, FindSectionSkipsEveryKindOfEntryAndConsumesTheEndMarker) {
  TDbWriter w;
  w.Entry("BYTES", dtBytes, dcCounted).VarInt(2).VarInt(3).Bytes("abc").VarInt(0);
  w.Entry("REALS", dtReal, dcListed).PackedReal(2.5).PackedReal(-1).End();
  w.Entry("NESTED", dtNamed, dcListed).Entry("INNER", dtTagged, dcOne).Tag(dtWord, dcCounted).VarInt(2).Word(1).Word(2).End();
  // The size counts the bytes after the size field: the tag byte (1), the count VarInt (1) and
  // "xyz" (3), which is 5.
  w.Entry("SIZED", dtByte, dcCounted, 1 + 1 + 3).VarInt(3).Bytes("xyz");
  w.Entry("MIXED", dtStringInt, dcChunked).Byte(1).VarInt(5).Short("s").VarInt(-7).Byte(0);
  w.Entry("SETS", dtSet, dcOne).Byte(2).Bytes("\xFF\x01");
  w.Entry("WORDS", dtWords, dcCounted).VarInt(1).Long(7);
  // A million elements of dtNothing carry no bytes, so skipping them reads only the count.
  w.Entry("NONE", dtNothing, dcCounted).VarInt(1000000);
  w.Entry("FOUND", dtVarInt, dcOne).VarInt(42);
  w.End().Byte('*');
  Open(w);
  const int64_t start = ReaderPosition();
  // FindSection must step over every earlier entry's item, including the nested named list and its
  // tagged inner item.
  EXPECT_TRUE(FindSection("FOUND"));
  ExpectItemTag(dtVarInt, dcOne);
  EXPECT_EQ(ReadVarInt(), 42);
  // Each search starts again from the first entry of the top level.
  SeekReader(start);
  EXPECT_FALSE(FindSection("ABSENT"));
  EXPECT_EQ(DbReadByte(), '*');  // the level's end marker was consumed
  SeekReader(start);
  try {
    RequireSection("ABSENT");
    FAIL();
  } catch (const EInvalidVXF& e) {
    EXPECT_EQ(e.Message(), "ABSENT not found");
  }
}

TEST_F(CvdataTest, TryItemTagLeavesThePositionOnAMismatch) {
  TDbWriter w;
  w.Tag(dtVarInt, dcCounted).Tag(dtString, dcOne);
  Open(w);
  const int64_t at = ReaderPosition();
  // The tag is a single byte, so a mismatch must put it back and a match advances by exactly 1.
  EXPECT_FALSE(TryItemTag(dtString, dcOne));
  EXPECT_EQ(ReaderPosition(), at);
  EXPECT_TRUE(TryItemTag(dtVarInt, dcCounted));
  EXPECT_EQ(ReaderPosition(), at + 1);
  try {
    ExpectItemTag(dtNamed, dcListed);
    FAIL();
  } catch (const EInvalidVXF& e) {
    EXPECT_EQ(e.Message(), "expected item type 204");
    // The full error text also names the file and the byte where the fault was found.
    EXPECT_NE(std::string(e.what()).find(Path("t.db") + " at byte "), std::string::npos);
  }
}

struct Malformed {
  const char* what;
  // Each body starts an entry at the top level, so FindSection has to parse the bad item to step
  // over it.
  std::string body;
  const char* message;  // nullptr: reading past the end
};

TEST_F(CvdataTest, MalformedItemsRaiseTheirFormatErrors) {
  std::string deep;
  // Every byte is a dtTagged/dcOne tag, which announces yet another tag, so the nesting never ends
  // and must be stopped by a depth limit.
  for (int i = 0; i < 100000; ++i) deep += static_cast<char>(dtTagged + 64 * dcOne);
  const Malformed cases[] = {
      {"illegal type 0", std::string("\x01X\x00\x00", 4), "Illegal item type"},
      {"illegal type 16", std::string("\x01X\x00\x10\x00", 5), "Illegal item type"},
      {"count beyond the file", std::string("\x01X\x00\x46\xFF\xFF\x03", 7), "Number out of range"},
      {"negative count", std::string("\x01X\x00\x46\x85\x00", 6), "Number out of range"},
      {"bytes beyond the file", std::string("\x01X\x00\x0E\x7F\x01", 6), "Number out of range"},
      {"size beyond the file", std::string("\x01X\x7F\x06\x01", 5), "Number out of range"},
      {"listed elements of no bytes", std::string("\x01X\x00\xC1\x05", 5), "Illegal item type"},
      {"nested without end", std::string("\x01X\x00", 3) + deep, "Items nested too deep"},
      {"string cut short", std::string("\x01X\x00\x09\x20short", 10), "Number out of range"},
      {"cut inside a name", std::string("\x05XY", 3), nullptr},
      {"no end marker", std::string("\x01X\x00\x06\x05", 5), nullptr},
  };
  // A case passes only with the expected exception kind. A null message means a read past the end,
  // and no exception at all is a failure.
  for (const Malformed& c : cases) {
    TDbWriter w;
    w.Bytes(c.body);
    Open(w);
    try {
      FindSection("ABSENT");
      ADD_FAILURE() << c.what;
    } catch (const EInvalidVXF& e) {
      ASSERT_NE(c.message, nullptr) << c.what << ": " << e.what();
      EXPECT_EQ(e.Message(), c.message) << c.what;
    } catch (const EDbReadError& e) {
      EXPECT_EQ(c.message, nullptr) << c.what << ": " << e.what();
      EXPECT_NE(std::string(e.what()).find("Unexpected EOF at byte"), std::string::npos);
    }
  }
}

TEST_F(CvdataTest, SelectReaderSwitchesBetweenOpenFiles) {
  TDbWriter a, b;
  a.Short("from a").Short("more a");
  b.Short("from b");
  Put("a.db", a.File());
  Put("b.db", b.File(true));
  auto ra = OpenDbFileByName(Path("a.db"), kDbQuiet);
  EXPECT_EQ(DbReadShortString(), "from a");
  // Opening b makes it the current reader and links it to a through previous.
  auto rb = OpenDbFileByName(Path("b.db"), kDbQuiet);
  EXPECT_EQ(rb->previous, ra.get());
  EXPECT_EQ(DbReadShortString(), "from b");
  // a resumes at its own position, just after "from a".
  SelectReader(ra.get());
  EXPECT_EQ(DbReadShortString(), "more a");
  // Destroying the current reader makes the previous one current again. Destroying the last one
  // leaves none.
  rb.reset();
  EXPECT_EQ(DbCurrentReader, ra.get());
  ra.reset();
  EXPECT_EQ(DbCurrentReader, nullptr);
}

}  // namespace
