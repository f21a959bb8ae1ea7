// The keyed paged file: searching across levels, values in extents, and the
// error codes of pages that do not hold together.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <cstdio>
#include <map>

#include "keyfilewriter.h"

namespace {

// Page size in bytes, shared by the writer in Tree and by Layout, so the file is read with the
// same size it was written with.
constexpr int32_t kPage = 128;

// Keys compare as bytes: numbers are written with three digits.
std::string Key(int n) {
  // Room for "K", up to six digits and the terminator; "K%03d" keeps byte order equal to number
  // order only from 0 to 999, e.g. "K013" sorts before "K014" and "K104" after "K098".
  char buf[8];
  std::snprintf(buf, sizeof buf, "K%03d", n);
  return buf;
}

// Each test gets its own temporary folder; Tree records where it put its pages so that Layout and
// the tests can find them.
class KeyFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the trailing XXXXXX in place, so the pattern must be a writable buffer,
    // which std::string::data() gives.
    std::string pattern = (std::filesystem::temp_directory_path() / "qv3-keyfile-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Three levels: 12 leaf pages of 4 keys each, 3 middle pages, one top page.
  // Page 0 is left empty, as a file header would be.
  TKeyFileWriter Tree() {
    // Page 0 takes the raw empty page, so the leaves start at page 1.
    TKeyFileWriter w(kPage);
    w.AddRawPage("");
    std::vector<int32_t> leaves, middles;
    for (int p = 0; p < 12; ++p) {
      TKeyFileWriter::TEntries entries;
      for (int k = 0; k < 4; ++k) {
        // Leaf p holds 10+8p to 16+8p in steps of 2: leaf 0 has K010 to K016, leaf 11 has K098 to
        // K104, 48 keys in all.
        const int n = 10 + 2 * (4 * p + k);  // even numbers only: odd ones are missing
        entries.emplace_back(Key(n), InlineValue("value " + std::to_string(n)));
      }
      // Maps each leaf's last key to that leaf's index, 0 to 11.
      keys_[entries.back().first] = leaves.size();
      leaves.push_back(w.AddPage(1, entries));
      // Each leaf's last key becomes its separator on the level above.
      lastKeys_.push_back(entries.back().first);
    }
    w.Chain(leaves);
    for (int m = 0; m < 3; ++m) {
      TKeyFileWriter::TEntries entries;
      // Middle m points to leaves 4m to 4m+3, each keyed by the child's last key and holding its
      // page number as four bytes; middle 0 is keyed K016, K024, K032, K040.
      for (int c = 0; c < 4; ++c) entries.emplace_back(lastKeys_[4 * m + c], Le32Text(StoredPage(leaves[4 * m + c])));
      middles.push_back(w.AddPage(2, entries));
    }
    w.Chain(middles);
    TKeyFileWriter::TEntries top;
    // The top entries are keyed by the last key of each middle page: K040, K072, K104.
    for (int m = 0; m < 3; ++m) top.emplace_back(lastKeys_[4 * m + 3], Le32Text(StoredPage(middles[m])));
    top_ = w.AddPage(3, top);
    // top_ and firstLeaf_ are only set here, so Tree must run before Layout; the tests below do
    // this.
    firstLeaf_ = leaves.front();
    return w;
  }

  // topLevel 3 matches Tree; only levels 1 and 3 get a first page. cache sets how many page
  // buffers the reader keeps.
  TKeyFileLayout Layout(int32_t format = 3, uint32_t cache = 16) const {
    TKeyFileLayout l;
    l.format = format;
    l.pageSize = kPage;
    l.topLevel = 3;
    l.firstPage[1] = StoredPage(firstLeaf_);
    l.firstPage[3] = StoredPage(top_);
    l.cacheSize = cache;
    return l;
  }

  std::string Write(const std::string& bytes) {
    // The same name on every call, so each Write replaces the previous file.
    const std::string path = dir_ + "/index.kf";
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  std::string dir_;
  std::map<std::string, size_t> keys_;
  std::vector<std::string> lastKeys_;
  int32_t top_ = 0, firstLeaf_ = 0;
};

TEST_F(KeyFileTest, SearchGoesDownTheLevelsAndAlongThem) {
  // A single buffer forces pages to replace each other during one search; 16 keeps the whole path
  // cached.
  for (const uint32_t cache : {1u, 4u, 16u}) {
    TKeyFile f;
    const std::string path = Write(Tree().Bytes());
    ASSERT_TRUE(KeyFileOpen(f, path, Layout(3, cache)));
    // The second round repeats every lookup once earlier searches have filled the buffers.
    for (int round = 0; round < 2; ++round) {
      // 6 to 9 lie below the first key, the odd numbers fall between keys, and 104 is the last
      // key.
      for (int n = 104; n >= 6; --n) {
        std::string text;
        const std::string key = Key(n);
        const bool present = n >= 10 && n % 2 == 0;
        EXPECT_EQ(KeyFileReadString(f, key, text), present) << key << " cache " << cache;
        EXPECT_EQ(text, present ? "value " + std::to_string(n) : "") << key;
        EXPECT_EQ(f.error, present ? 0 : kKeyNotFound) << key;
      }
    }
  }
}

TEST_F(KeyFileTest, SearchGivesThePlaceOfTheFirstKeyNotBelow) {
  TKeyFile f;
  const std::string path = Write(Tree().Bytes());  // before Layout: the tree places the pages
  ASSERT_TRUE(KeyFileOpen(f, path, Layout()));
  TKeyPage* page = nullptr;
  int32_t offset = 0;
  // K013 is absent, but the search still points at K014, the next entry on leaf 0.
  EXPECT_FALSE(KeyFileSearch(f, Key(13), page, offset));  // between K12 and K14
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->EntryKey(offset), Key(14));
  // K104 is the last key of the last leaf, which has no next page.
  EXPECT_TRUE(KeyFileSearch(f, Key(104), page, offset));
  EXPECT_EQ(page->Next(), kNoKeyPage);
  EXPECT_EQ(page->EntryKey(offset), Key(104));
  EXPECT_EQ(f.error, 0);
}

TEST_F(KeyFileTest, ValuesInlineAndInExtents) {
  constexpr int32_t P = 256;
  TKeyFileWriter w(P);
  w.AddRawPage("");
  std::string big;
  for (int i = 0; i < 600; ++i) big += static_cast<char>('a' + i % 26);
  // Each of e1 and e2 is a full page of big; the unnamed third raw page, written right after e2,
  // holds bytes 512 to 589, and the BIG entry carries the last 10 itself.
  const int32_t e1 = w.AddRawPage(big.substr(0, P));
  const int32_t e2 = w.AddRawPage(big.substr(P, P));
  w.AddRawPage(big.substr(2 * P, 590 - 2 * P));
  // Entries are listed in byte order of their keys. The four entries after BIG and the one named
  // TRUNC are the malformed cases checked in the loop at the end of this test.
  const int32_t leaf = w.AddPage(1, {{"BIG", ExtentValue(600, {{1, e1}, {2, e2}}, big.substr(590))},
                                     {"LONGLIST", ExtentValue(300, {{9, e1}}, "")},
                                     {"OUTSIDE", ExtentValue(10, {{1, 4000}}, "")},
                                     {"SHORTEXT", ExtentValue(5000, {{1, e1}}, "")},
                                     {"SMALL", InlineValue("tiny")},
                                     {"TRUNC", std::string("\x02\x01\x00", 3)}});
  // Only the page size and the single leaf are set; every other field keeps its default.
  TKeyFileLayout l;
  l.pageSize = P;
  l.firstPage[1] = StoredPage(leaf);
  TKeyFile f;
  ASSERT_TRUE(KeyFileOpen(f, Write(w.Bytes()), l));
  // Filled with '#' so that any byte written past the allowed maximum can be seen.
  std::string buffer(700, '#');
  int32_t length = 0;
  EXPECT_TRUE(KeyFileRead(f, "BIG", buffer.data(), length, 700));
  EXPECT_EQ(length, 600);
  EXPECT_EQ(buffer.substr(0, 600), big);
  // lastPage and lastOffset record where the key was found: BIG is the leaf's first entry.
  EXPECT_EQ(f.lastPage, StoredPage(leaf));
  EXPECT_EQ(f.lastOffset, 0);
  buffer.assign(700, '#');
  // With a maximum of 200 the read fails, but length still reports the full 600 and exactly 200
  // bytes are copied.
  EXPECT_FALSE(KeyFileRead(f, "BIG", buffer.data(), length, 200));
  EXPECT_EQ(f.error, kKeyValueTooLong);
  EXPECT_EQ(length, 600);
  EXPECT_EQ(buffer.substr(0, 200), big.substr(0, 200));
  EXPECT_EQ(buffer[200], '#');  // nothing beyond max
  EXPECT_FALSE(KeyFileRead(f, "SMALL", buffer.data(), length, 3));
  EXPECT_EQ(f.error, kKeyValueTooLong);
  EXPECT_EQ(length, 4);
  std::string text;
  EXPECT_TRUE(KeyFileReadString(f, "SMALL", text));
  EXPECT_EQ(text, "tiny");
  // Unlike KeyFileRead, the string read cuts the value to 255 bytes and succeeds.
  EXPECT_TRUE(KeyFileReadString(f, "BIG", text));  // the first 255 bytes
  EXPECT_EQ(text, big.substr(0, 255));
  for (const char* bad : {"LONGLIST", "OUTSIDE", "SHORTEXT", "TRUNC"}) {
    // Cleared so that each bad entry's code is seen on its own.
    f.error = 0;
    EXPECT_FALSE(KeyFileRead(f, bad, buffer.data(), length, 700)) << bad;
    EXPECT_EQ(f.error, kKeyBadEntry) << bad;
  }
}

// In format 2 the value's bytes come back whole, leading byte included, and no header page comes
// before the leaf.
TEST_F(KeyFileTest, FormatTwoValuesAreAllInline) {
  TKeyFileWriter w(kPage);
  const int32_t leaf = w.AddPage(1, {{"A", std::string("\x05raw", 4)}});
  TKeyFileLayout l;
  l.format = 2;
  l.pageSize = kPage;
  l.firstPage[1] = StoredPage(leaf);
  TKeyFile f;
  ASSERT_TRUE(KeyFileOpen(f, Write(w.Bytes()), l));
  std::string text;
  EXPECT_TRUE(KeyFileReadString(f, "A", text));
  EXPECT_EQ(text, std::string("\x05raw", 4));
}

TEST_F(KeyFileTest, NotOpenForReading) {
  TKeyFile f;
  char buffer[8];
  int32_t length = 99;
  // A TKeyFile that was never opened refuses to read and resets length from 99 to 0.
  EXPECT_FALSE(KeyFileRead(f, Key(10), buffer, length, 8));
  EXPECT_EQ(f.error, kKeyNotOpen);
  EXPECT_EQ(length, 0);
}

// A named way to spoil a page, paired with the error code it must produce.
struct PageFault {
  const char* what;
  void (*spoil)(std::string& page);
  int32_t code;
};

TEST_F(KeyFileTest, PagesThatDoNotHoldTogether) {
  // The spoils write into the page head as this table uses it: byte 0 the magic, 2 the last entry,
  // 4 the previous link, 8 the next link, 12 the page's own number, 18 the first entry's length.
  const PageFault faults[] = {
      {"magic", [](std::string& p) { p[0] = 0; }, kKeyBadMagic},
      {"previous link", [](std::string& p) { p.replace(4, 4, Le32Text(StoredPage(500))); }, kKeyBadPrevious},
      {"next link", [](std::string& p) { p.replace(8, 4, Le32Text(-5)); }, kKeyBadNext},
      {"self", [](std::string& p) { p.replace(12, 4, Le32Text(StoredPage(3))); }, kKeyWrongPage},
      {"last beyond the page", [](std::string& p) { TKeyFileWriter::Put16(p, 2, kPage - 18 - 2); }, kKeyBadLast},
      {"last off the chain", [](std::string& p) { TKeyFileWriter::Put16(p, 2, 5); }, kKeyBadEntry},
      {"entry shorter than its key", [](std::string& p) { TKeyFileWriter::Put16(p, 18, 2); }, kKeyBadEntry},
      {"entry past the page", [](std::string& p) { TKeyFileWriter::Put16(p, 18, 0x7FFF); }, kKeyBadEntry},
      {"negative entry length", [](std::string& p) { TKeyFileWriter::Put16(p, 18, 0xFFF0); }, kKeyBadEntry},
  };
  // Each fault goes into a fresh tree's top page, which every search reads first, so errorPage is
  // always top_.
  for (const PageFault& c : faults) {
    TKeyFileWriter w = Tree();
    c.spoil(w.Page(top_));
    TKeyFile f;
    ASSERT_TRUE(KeyFileOpen(f, Write(w.Bytes()), Layout()));
    std::string text;
    EXPECT_FALSE(KeyFileReadString(f, Key(10), text)) << c.what;
    EXPECT_EQ(f.error, c.code) << c.what;
    EXPECT_EQ(f.errorPage, StoredPage(top_)) << c.what;
    // The error stays: the file is not read further.
    EXPECT_FALSE(KeyFileReadString(f, Key(12), text)) << c.what;
    EXPECT_EQ(f.error, c.code) << c.what;
  }
}

TEST_F(KeyFileTest, CheckPageSelfOutsideTheFile) {
  TKeyFileWriter w = Tree();
  TKeyFile f;
  ASSERT_TRUE(KeyFileOpen(f, Write(w.Bytes()), Layout()));
  TKeyPage page;
  // A page copied by hand rather than fetched through the file.
  const std::string& bytes = w.Page(top_);
  page.bytes.assign(bytes.begin(), bytes.end());
  EXPECT_TRUE(KeyFileCheckPage(f, page));
  page.bytes[12] = 100;  // self far beyond the page count + 20
  EXPECT_FALSE(KeyFileCheckPage(f, page));
  EXPECT_EQ(f.error, kKeyBadSelf);
}

TEST_F(KeyFileTest, PagesOutsideTheFileAndShortPages) {
  TKeyFileWriter w = Tree();
  const std::string bytes = w.Bytes();
  TKeyFile f;
  ASSERT_TRUE(KeyFileOpen(f, Write(bytes), Layout()));
  TKeyPage* page = nullptr;
  // Page numbers past pageCount or below zero are refused outright, while pageCount itself passes
  // that check and then gets no bytes from the read.
  EXPECT_FALSE(KeyFileGetPage(f, page, StoredPage(f.pageCount + 1)));
  EXPECT_EQ(f.error, kKeyPageOutOfRange);
  f.error = 0;
  EXPECT_FALSE(KeyFileGetPage(f, page, StoredPage(-1)));
  EXPECT_EQ(f.error, kKeyPageOutOfRange);
  f.error = 0;
  EXPECT_FALSE(KeyFileGetPage(f, page, StoredPage(f.pageCount)));  // just past the end
  EXPECT_EQ(f.error, kKeyShortPage);
  // A top page cut short at the end of the file.
  TKeyFile cut;
  // The top page is written last, so cutting kPage minus 20 bytes leaves it only 20 bytes.
  ASSERT_TRUE(KeyFileOpen(cut, Write(bytes.substr(0, bytes.size() - kPage + 20)), Layout()));
  std::string text;
  EXPECT_FALSE(KeyFileReadString(cut, Key(10), text));
  EXPECT_EQ(cut.error, kKeyShortPage);
}

TEST_F(KeyFileTest, LinksMustPointBack) {
  TKeyFileWriter w = Tree();
  TKeyFile f;
  ASSERT_TRUE(KeyFileOpen(f, Write(w.Bytes()), Layout()));
  TKeyPage* page = nullptr;
  ASSERT_TRUE(KeyFileGetPage(f, page, StoredPage(firstLeaf_)));
  EXPECT_FALSE(KeyFilePrevPage(f, page));  // the first page has none
  EXPECT_EQ(f.error, kKeyBadPrevious);
  f.error = 0;
  TKeyPage* next = page;
  EXPECT_TRUE(KeyFileNextPage(f, next));
  EXPECT_EQ(next->Previous(), page->number);
  TKeyPage* back = next;
  EXPECT_TRUE(KeyFilePrevPage(f, back));
  EXPECT_EQ(back, page);

  // Leaf 2 says its previous page is leaf 3; leaf 4 says its next is leaf 2.
  TKeyFileWriter bad = Tree();
  // Moving forward from leaf 1 reaches leaf 2, whose previous link does not name leaf 1.
  bad.Page(firstLeaf_ + 1).replace(4, 4, Le32Text(StoredPage(firstLeaf_ + 2)));
  // Moving back from leaf 5 reaches leaf 4, whose next link does not name leaf 5.
  bad.Page(firstLeaf_ + 3).replace(8, 4, Le32Text(StoredPage(firstLeaf_ + 1)));
  TKeyFile g;
  ASSERT_TRUE(KeyFileOpen(g, Write(bad.Bytes()), Layout()));
  ASSERT_TRUE(KeyFileGetPage(g, page, StoredPage(firstLeaf_)));
  EXPECT_FALSE(KeyFileNextPage(g, page));
  EXPECT_EQ(g.error, kKeyBadPrevious);
  g.error = 0;
  ASSERT_TRUE(KeyFileGetPage(g, page, StoredPage(firstLeaf_ + 4)));
  EXPECT_FALSE(KeyFilePrevPage(g, page));
  EXPECT_EQ(g.error, kKeyBadNext);
  TKeyPage* last = nullptr;
  g.error = 0;
  // Leaf 12 is the last leaf: moving on gives a null page, and the call reports false with error
  // left at 0.
  ASSERT_TRUE(KeyFileGetPage(g, last, StoredPage(firstLeaf_ + 11)));
  EXPECT_FALSE(KeyFileNextPage(g, last));  // none, and no error
  EXPECT_EQ(last, nullptr);
  EXPECT_EQ(g.error, 0);
}

TEST_F(KeyFileTest, CachedPageOfAnotherLevel) {
  TKeyFile f;
  const std::string path = Write(Tree().Bytes());  // before Layout: the tree places the pages
  ASSERT_TRUE(KeyFileOpen(f, path, Layout()));
  TKeyPage* page = nullptr;
  ASSERT_TRUE(KeyFileGetPage(f, page, StoredPage(firstLeaf_)));
  // Leaf 1 stays buffered as a level-1 page; asking for it while at level 2 must fail rather than
  // reuse it.
  f.currentLevel = 2;
  EXPECT_FALSE(KeyFileGetPage(f, page, StoredPage(firstLeaf_)));
  EXPECT_EQ(f.error, kKeyWrongLevel);
}

TEST_F(KeyFileTest, ReadingNeverWritesAPageBack) {
  TKeyFileWriter w = Tree();
  // Byte 17 is set to 1 on every page from the first leaf to the top page.
  for (int32_t i = firstLeaf_; i <= top_; ++i) w.Page(i)[17] = 1;  // a stray "changed" state on disk
  const std::string bytes = w.Bytes();
  const std::string path = Write(bytes);
  // Read-only, so any write-back would fail; the comparison below also catches it if the mode is
  // not enforced.
  chmod(path.c_str(), 0444);
  TKeyFile f;
  ASSERT_TRUE(KeyFileOpen(f, path, Layout(3, 1)));  // the fewest buffers: pages replace each other
  std::string text;
  for (int n = 10; n <= 104; n += 2) {
    EXPECT_TRUE(KeyFileReadString(f, Key(n), text)) << n << " error " << f.error;
  }
  std::ifstream in(path, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), bytes);
}

TEST_F(KeyFileTest, MissingFileAndBadLayout) {
  TKeyFile f;
  EXPECT_FALSE(KeyFileOpen(f, dir_ + "/none.kf", Layout()));
  EXPECT_EQ(f.error, 2);
  const std::string path = Write(Tree().Bytes());
  TKeyFileLayout l = Layout();
  // The failed open above leaves f reusable for this second attempt.
  l.pageSize = 8;  // too small for a page's head
  EXPECT_FALSE(KeyFileOpen(f, path, l));
  EXPECT_EQ(f.error, kKeyBadEntry);
}

}  // namespace
