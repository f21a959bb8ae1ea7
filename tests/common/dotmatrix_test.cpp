// The dot-matrix pattern database and recogniser: sampling on the dot grid,
// blanks from gaps, learning unknown glyphs into the .dmb file, and the
// reader on well-formed and malformed files.
#include "common/dotmatrix/dotmatrix.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/common/tempfolder.h"
#include "tests/support/forkwithin.h"

namespace {

using Lines = std::vector<std::string>;

std::vector<std::string> said;
void Say(std::string_view line) { said.emplace_back(line); }

TEST(ResampleDots, SamplesTheMiddleOfEachDotPositionRoundingHalvesToEven) {
  // 35 wide: positions 5, 15 and 25 (from 1) are sampled, 35 is not.
  std::string line(35, '-');
  line[4] = line[14] = line[34] = '*';
  Lines lines{line};
  ResampleDots(lines, 10, 1);
  EXPECT_EQ(lines, Lines{"**-"});

  // Rows at Round(0.5) = 0, Round(1.5) = 2, Round(2.5) = 2: halves go to the
  // even row. Columns at Round(1) = 1 (from 1) and Round(3) = 3.
  Lines rows{"**", "--", "--", "**"};
  ResampleDots(rows, 2, 1);
  EXPECT_EQ(rows, (Lines{"*", "-", "-"}));

  // A line shorter than the first reads as no dots; one row at ypixel 8.344 has no sample.
  Lines ragged{"****", "****", "*", "****"};
  ResampleDots(ragged, 2, 1);
  EXPECT_EQ(ragged, (Lines{"**", "*-", "*-"}));
  Lines single{"*****"};
  ResampleDots(single, 1, 8.344);
  EXPECT_TRUE(single.empty());
}

TEST(SkipBlankLines, DropsLeadingLinesThatAreBlankAfterTrimming) {
  Lines lines{"", "   ", "\t", "* *", "", "*"};
  EXPECT_EQ(SkipBlankLines(lines), 3);
  EXPECT_EQ(lines, (Lines{"* *", "", "*"}));
  Lines none{" ", ""};
  EXPECT_EQ(SkipBlankLines(none), 0);
}

// A picture of dots at a pitch of two pixels each way: every dot position
// of `dots` becomes two by two characters.
Lines Picture(const Lines& dots) {
  Lines out;
  for (const std::string& d : dots) {
    std::string row;
    for (char c : d) row.append(2, c);
    out.push_back(row);
    out.push_back(row);
  }
  return out;
}

class DotMatrixFile : public TempFolder {
 protected:
  // A database of dot pitch 2 (as Picture draws) with the glyphs given as
  // value and rows.
  std::string Database(const std::vector<std::pair<std::string, Lines>>& glyphs, const std::string& header =
                                                                                   "xpixel=2\nypixel=2\nspace=5\nicg=2\n") {
    std::string text = "HEADER\nversion=1.5\n" + header + "\n";
    for (const auto& [value, rows] : glyphs) {
      text += "CHARACTER\nname=g\nvalue=" + value + "\n\n";
      for (const std::string& r : rows) text += r + "\n";
      text += "\n";
    }
    Put("db.dmb", text);
    return Path("db.dmb");
  }
};

TEST_F(DotMatrixFile, BlanksComeFromGapsBeyondTwiceTheCharacterGap) {
  const std::string db = Database({{"0041", {"*", "*"}}});
  struct Case {
    int gap;
    std::string text;
  };
  for (const Case& c : {Case{8, "AA"}, Case{9, "A A"}, Case{13, "A A"}, Case{14, "A  A"}, Case{0, "A"}}) {
    SCOPED_TRACE(c.gap);
    PDotMatrixDatabase d = LoadGlyphBase(db);
    ASSERT_TRUE(d);
    const std::string row = c.gap == 0 ? "*" : "*" + std::string(static_cast<size_t>(c.gap), ' ') + "*";
    Lines lines = Picture({row, row});
    Lines out;
    EXPECT_EQ(RecogniseDots(lines, d, false, out, 0), 1);
    EXPECT_EQ(out, Lines{c.text});
    EXPECT_TRUE(lines.empty());
  }
}

TEST_F(DotMatrixFile, LeadingBlanksFromTheXOffsetAndTheLeftEdge) {
  const std::string db = Database({{"0041", {"*", "*"}}});
  struct Case {
    int32_t offset;
    std::string left;  // what precedes the glyph in the picture
    std::string text;
  };
  // u = Round(offset / 2): 5 (space) gives none, 6 one, 11 two; an offset
  // below space gives none at all.
  for (const Case& c : {Case{4, "", "A"}, Case{10, "", "A"}, Case{12, "", " A"}, Case{22, "", "  A"},
                        Case{0, std::string(9, ' '), " A"}}) {
    SCOPED_TRACE(c.offset);
    PDotMatrixDatabase d = LoadGlyphBase(db);
    Lines lines = Picture({c.left + "*", c.left + "*"});
    Lines out;
    RecogniseDots(lines, d, false, out, c.offset);
    EXPECT_EQ(out, Lines{c.text});
  }
}

TEST_F(DotMatrixFile, BlocksAreSplitAtBlankLinesUnlessWholeAndMarginsDoNotMatter) {
  const std::string db = Database({{"0041", {"*", "*"}}, {"0042", {"**"}}, {"00410042", {"***"}}});
  PDotMatrixDatabase d = LoadGlyphBase(db);
  ASSERT_TRUE(d);
  ASSERT_EQ(d->glyphs.size(), 3u);
  EXPECT_EQ(std::u16string(d->glyphs[2].second.value, 4), std::u16string(u"AB\0\0", 4));
  // The B stands lower than the A beside it in the first line, higher in
  // the second: its empty rows are margins, not part of the key.
  Lines lines = Picture({"", "*       ", "* ** ***", "  ", "* **", "*   ", "", ""});
  Lines out;
  EXPECT_EQ(RecogniseDots(lines, d, false, out, 0), 2);
  EXPECT_EQ(out, (Lines{"ABAB", "AB"}));
  EXPECT_TRUE(lines.empty());
  d = LoadGlyphBase(db);
  Lines all = Picture({"*", "*", " ", "*", "*"});
  out.clear();
  EXPECT_EQ(RecogniseDots(all, d, true, out, 0), -4);  // one glyph of five rows, not known
  EXPECT_EQ(out, Lines{"\b"});
}

TEST_F(DotMatrixFile, UnknownGlyphsAreAppendedOnceAndReadAsBackspace) {
  const std::string db = Database({{"0041", {"*", "*"}}});
  chmod(db.c_str(), 0640);
  PDotMatrixDatabase d = LoadGlyphBase(db);
  const Lines dots{"** * **", "**   **", " *    *"};
  Lines lines = Picture(dots);
  Lines out;
  EXPECT_EQ(RecogniseDots(lines, d, false, out, 0), -4);
  EXPECT_EQ(out, Lines{"\b\b\b"});
  const std::string text = Get("db.dmb");
  EXPECT_EQ(text.substr(text.find("\nvalue=0041")),
            "\nvalue=0041\n\n*\n*\n"
            "\nCHARACTER\nvalue=0008\nname=UNKNOWN\nmargin_top=0\nmargin_bottom=0\n\n**\n**\n-*\n"
            "\nCHARACTER\nvalue=0008\nname=UNKNOWN\nmargin_top=0\nmargin_bottom=2\n\n*\n\n");
  struct stat st {};
  ASSERT_EQ(stat(db.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(d->glyphs.size(), 3u);  // reloaded into the caller's variable
  // No temporary file is left beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), {}), 1);

  // Known from now on.
  PDotMatrixDatabase again = LoadGlyphBase(db);
  Lines next = Picture(dots);
  out.clear();
  EXPECT_EQ(RecogniseDots(next, again, false, out, 0), 1);
  EXPECT_EQ(out, Lines{"\b\b\b"});
}

TEST_F(DotMatrixFile, ADatabaseThatCannotBeRewrittenStillRecognisesAndLearnsInMemory) {
  const std::string db = Database({{"0041", {"*", "*"}}});
  PDotMatrixDatabase d = LoadGlyphBase(db);
  std::filesystem::remove(db);
  Lines lines = Picture({"* ** **", "* ** **"});
  Lines out;
  EXPECT_EQ(RecogniseDots(lines, d, false, out, 0), -4);
  EXPECT_EQ(out, Lines{"A\b\b"});
  EXPECT_FALSE(Exists("db.dmb"));
  EXPECT_EQ(d->glyphs.size(), 2u);  // learned once, though not written
}

TEST_F(DotMatrixFile, AHugeNegativeGapPutsNoRunOfBlanks) {
  const std::string db = Database({{"0041", {"*", "*"}}}, "xpixel=2\nypixel=2\nicg=-20000000\n");
  PDotMatrixDatabase d = LoadGlyphBase(db);
  const std::string row = "*" + std::string(9, ' ') + "*";
  Lines lines = Picture({row, row});
  Lines out;
  EXPECT_EQ(RecogniseDots(lines, d, false, out, 0), 1);
  EXPECT_EQ(out, Lines{"A A"});  // read with the default gap of 2
}

// A database that may not be written is the one that cannot be rewritten:
// the glyph is learned for this run alone and the file stays as it was.
TEST_F(DotMatrixFile, AReadOnlyDatabaseIsNotRewritten) {
  const std::string db = Database({{"0041", {"*", "*"}}});
  const std::string before = Get("db.dmb");
  ASSERT_EQ(chmod(db.c_str(), 0444), 0);
  PDotMatrixDatabase d = LoadGlyphBase(db);
  Lines lines = Picture({"* **", "* **"});
  Lines out;
  EXPECT_EQ(RecogniseDots(lines, d, false, out, 0), -4);
  EXPECT_EQ(out, Lines{"A\b"});
  EXPECT_EQ(Get("db.dmb"), before);
  EXPECT_EQ(d->glyphs.size(), 2u);
  struct stat st {};
  ASSERT_EQ(stat(db.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0444u);

  // Another user's database in a folder everybody may write to: the rename
  // would go through, but the file is not theirs to change.
  if (geteuid() != 0) return;
  ASSERT_EQ(chmod(db.c_str(), 0644), 0);
  ASSERT_EQ(chmod(dir_.c_str(), 0777), 0);
  const int code = RunForkedWithin(20, [&] {
    if (setgid(65534) != 0 || setuid(65534) != 0) return 3;
    PDotMatrixDatabase theirs = LoadGlyphBase(db, nullptr);
    if (!theirs) return 4;
    Lines picture = Picture({"* **", "* **"});
    Lines text;
    return RecogniseDots(picture, theirs, false, text, 0) == -4 && theirs->glyphs.size() == 2 ? 0 : 5;
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(Get("db.dmb"), before);
  ASSERT_EQ(stat(db.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
}

// The line that tells why the file kept its glyphs to the run.
std::string NotRewritten(const std::string& db, const std::string& reason) {
  return "?Database not rewritten " + db + " (" + reason + "): the unknown glyphs are learned for this run alone";
}

// Whatever stands at the database's name when a glyph is learned, only the
// database file itself is rewritten: a link there is not followed, a file
// that no longer begins with HEADER is not the database. Each time the run
// is told why, once however many glyphs it met.
TEST_F(DotMatrixFile, OnlyTheDatabaseFileItselfIsRewrittenAndARefusalIsTold) {
  struct Case {
    const char* what;
    std::string linkTo;  // the name becomes a link to this file
    std::function<void(const std::string& db)> change;
    std::string reason;
  };
  const std::string text = "notes\nnot a database\n";
  const std::string other = "HEADER\n\nCHARACTER\nvalue=0042\n\n**\n\n";
  const auto nothing = [](const std::string&) {};
  const Case cases[] = {
      {"a link to a text file", "notes.txt", nothing, "it is a symbolic link"},
      {"a link to another database", "other.dmb", nothing, "it is a symbolic link"},
      {"a file without HEADER", "", [&](const std::string&) { Put("db.dmb", text); },
       "its first line is no longer \"HEADER\""},
      {"read-only", "", [](const std::string& db) { chmod(db.c_str(), 0444); }, "it is read-only"},
      {"gone", "", [](const std::string& db) { std::filesystem::remove(db); }, "No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string db = Database({{"0041", {"*", "*"}}});
    Put("notes.txt", text);
    Put("other.dmb", other);
    PDotMatrixDatabase d = LoadGlyphBase(db);
    if (!c.linkTo.empty()) {
      std::filesystem::remove(db);
      std::filesystem::create_symlink(Path(c.linkTo), db);
    }
    c.change(db);
    const std::string atName = Exists("db.dmb") ? Get("db.dmb") : "";
    Lines lines = Picture({"* ** *** ", "* ** *** "});
    Lines out;
    said.clear();
    EXPECT_EQ(RecogniseDots(lines, d, false, out, 0, Say), -4);
    EXPECT_EQ(out, Lines{"A\b\b"});
    EXPECT_EQ(d->glyphs.size(), 3u);  // learned for the run
    EXPECT_EQ(said, Lines{NotRewritten(db, c.reason)});
    EXPECT_EQ(Get("notes.txt"), text);
    EXPECT_EQ(Get("other.dmb"), other);
    EXPECT_EQ(Exists("db.dmb") ? Get("db.dmb") : "", atName);
    std::error_code ec;
    EXPECT_EQ(std::filesystem::is_symlink(db, ec), !c.linkTo.empty());
    std::filesystem::remove(db, ec);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), {}), 2) << "a temporary file was left";
  }
}

// A database that is a link from the start is the user's own arrangement:
// the glyph goes into the file it leads to, and the link stays a link.
TEST_F(DotMatrixFile, ADatabaseThatIsALinkFromTheStartLearnsIntoItsFile) {
  const std::string target = Database({{"0041", {"*", "*"}}});
  const std::string link = Path("link.dmb");
  std::filesystem::create_symlink(target, link);
  PDotMatrixDatabase d = LoadGlyphBase(link, Say);
  ASSERT_TRUE(d);
  Lines lines = Picture({"* **", "* **"});
  Lines out;
  said.clear();
  EXPECT_EQ(RecogniseDots(lines, d, false, out, 0, Say), -4);
  EXPECT_EQ(said, Lines{});
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_NE(Get("db.dmb").find("name=UNKNOWN"), std::string::npos);
  EXPECT_EQ(LoadGlyphBase(link, nullptr)->glyphs.size(), 2u);
}

// Another learner holds the lock while the name is replaced by a link: the
// waiting learner, once the lock is free, finds the link and leaves alone
// what it leads to.
TEST_F(DotMatrixFile, ANameReplacedByALinkWhileWaitingForTheLockIsNotWrittenThrough) {
  const std::string db = Database({{"0041", {"*", "*"}}});
  const std::string text = "a text file\n";
  Put("notes.txt", text);
  PDotMatrixDatabase d = LoadGlyphBase(db);
  const int holder = open(db.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(flock(holder, LOCK_EX), 0);
  Lines out;
  int32_t result = 0;
  std::thread learner([&] {
    Lines lines = Picture({"* **", "* **"});
    result = RecogniseDots(lines, d, false, out, 0, Say);
  });
  said.clear();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // The link takes the name in one step: the learner, polling for the lock,
  // never finds the name missing in between.
  ASSERT_EQ(link(db.c_str(), Path("old.dmb").c_str()), 0);
  std::filesystem::create_symlink(Path("notes.txt"), Path("link.tmp"));
  ASSERT_EQ(rename(Path("link.tmp").c_str(), db.c_str()), 0);
  close(holder);
  learner.join();
  EXPECT_EQ(result, -4);
  EXPECT_EQ(out, Lines{"A\b"});
  EXPECT_EQ(Get("notes.txt"), text);
  EXPECT_TRUE(std::filesystem::is_symlink(db));
  EXPECT_EQ(said, Lines{NotRewritten(db, "it is a symbolic link")});
}

// A folder the learner may not write to: the file stays, and the run says why.
TEST_F(DotMatrixFile, AnUnwritableFolderLeavesTheDatabaseAndSaysWhy) {
  const std::string db = Database({{"0041", {"*", "*"}}});
  const std::string before = Get("db.dmb");
  ASSERT_EQ(chmod(db.c_str(), 0666), 0);
  ASSERT_EQ(chmod(dir_.c_str(), 0555), 0);
  const int code = RunForkedWithin(20, [&] {
    // Root writes to every folder: the learner is somebody else.
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) return 3;
    PDotMatrixDatabase d = LoadGlyphBase(db, nullptr);
    if (!d) return 4;
    Lines lines = Picture({"* **", "* **"});
    Lines out;
    said.clear();
    if (RecogniseDots(lines, d, false, out, 0, Say) != -4) return 5;
    return said == Lines{NotRewritten(db, "Permission denied")} ? 0 : 6;
  });
  ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(Get("db.dmb"), before);
}

// A folder, a FIFO and a device are no database and never hold up the
// reader: a FIFO without a writer would block it, /dev/zero never ends.
TEST_F(DotMatrixFile, FilesThatAreNotPlainFilesAreNoDatabase) {
  ASSERT_EQ(mkfifo(Path("fifo.dmb").c_str(), 0600), 0);
  std::filesystem::create_directory(Path("folder.dmb"));
  for (const std::string& path : {Path("fifo.dmb"), Path("folder.dmb"), std::string("/dev/zero")}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(RunForkedWithin(10, [&] { return LoadGlyphBase(path, nullptr) ? 1 : 0; }), 0);
  }
  // Replaced by a FIFO after loading: the glyph is learned for the run alone.
  const std::string db = Database({{"0041", {"*", "*"}}});
  EXPECT_EQ(RunForkedWithin(10, [&] {
              PDotMatrixDatabase d = LoadGlyphBase(db, nullptr);
              if (!d || unlink(db.c_str()) != 0 || mkfifo(db.c_str(), 0600) != 0) return 2;
              Lines lines = Picture({"* **", "* **"});
              Lines out;
              return RecogniseDots(lines, d, false, out, 0) == -4 && d->glyphs.size() == 2 ? 0 : 1;
            }),
            0);
  // Too large for a pattern database: no database (told in
  // ADatabaseThatCannotBeReadIsToldWhy).
  Put("huge.dmb", "HEADER\n");
  std::filesystem::resize_file(Path("huge.dmb"), size_t{65} << 20);
  EXPECT_FALSE(LoadGlyphBase(Path("huge.dmb"), nullptr));
}

// Every database refused is told, as the header and the rewrite refusals
// are; a file that is not there is simply no database.
TEST_F(DotMatrixFile, ADatabaseThatCannotBeReadIsToldWhy) {
  ASSERT_EQ(mkfifo(Path("fifo.dmb").c_str(), 0600), 0);
  std::filesystem::create_directory(Path("folder.dmb"));
  const struct {
    std::string path, reason;
  } refused[] = {{Path("fifo.dmb"), "Not a regular file"},
                 {Path("folder.dmb"), "Is a directory"},
                 {"/dev/zero", "Not a regular file"},
                 {Path("missing.dmb"), ""}};
  for (const auto& r : refused) {
    SCOPED_TRACE(r.path);
    EXPECT_EQ(RunForkedWithin(10, [&] {
                said.clear();
                if (LoadGlyphBase(r.path, Say)) return 1;
                const Lines expected =
                    r.reason.empty() ? Lines{} : Lines{"?Database not read " + r.path + " (" + r.reason + ")"};
                return said == expected ? 0 : 2;
              }),
              0);
  }
  Put("huge.dmb", "HEADER\n");
  std::filesystem::resize_file(Path("huge.dmb"), size_t{65} << 20);
  said.clear();
  EXPECT_FALSE(LoadGlyphBase(Path("huge.dmb"), Say));
  EXPECT_EQ(said, Lines{"?Database not read " + Path("huge.dmb") + " (File larger than 67108864 bytes)"});
}

// A run that loaded the database before another one learned a glyph meets
// the glyph as unknown: the file, read again under the lock, already holds
// it, so it is not added a second time.
TEST_F(DotMatrixFile, AGlyphAnotherRunLearnedMeanwhileIsNotAppendedAgain) {
  const std::string db = Database({{"0041", {"*", "*"}}});
  PDotMatrixDatabase stale = LoadGlyphBase(db, nullptr);
  ASSERT_TRUE(stale);
  PDotMatrixDatabase other = LoadGlyphBase(db, nullptr);
  Lines first = Picture({"**", "**"}), out;
  ASSERT_EQ(RecogniseDots(first, other, false, out, 0), -4);
  const std::string learned = Get("db.dmb");
  Lines second = Picture({"**", "**"});
  out.clear();
  EXPECT_EQ(RecogniseDots(second, stale, false, out, 0), -4);
  EXPECT_EQ(out, Lines{"\b"});
  EXPECT_EQ(Get("db.dmb"), learned);
  EXPECT_EQ(stale->glyphs.size(), 2u);
}

// Two runs learning into one database at once: each rewrite starts from
// what the other wrote, so no glyph block is lost.
TEST_F(DotMatrixFile, TwoProcessesLearningAtOnceLoseNoGlyph) {
  constexpr int kGlyphsEach = 12;
  // Glyph g is one column of eight dots, its pattern the bits of g; odd
  // numbers from 129 have the top and bottom dot, so no row is cut off.
  const auto pictureOf = [](int g) {
    Lines dots;
    for (int bit = 0; bit < 8; ++bit) dots.push_back((g >> bit) & 1 ? "*" : "-");  // no blank line: one block
    return Picture(dots);
  };
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    const std::string db = Database({});
    std::vector<pid_t> learners;
    for (int p = 0; p < 2; ++p) {
      learners.push_back(ForkChild([&, p] {
        for (int i = 0; i < kGlyphsEach; ++i) {
          PDotMatrixDatabase d = LoadGlyphBase(db, nullptr);
          Lines lines = pictureOf(129 + 4 * i + 2 * p);
          Lines out;
          if (!d || RecogniseDots(lines, d, false, out, 0) != -4) return 1;
        }
        return 0;
      }));
    }
    EXPECT_EQ(WaitChildren(learners, 60), (std::vector<int>{0, 0}));
    PDotMatrixDatabase d = LoadGlyphBase(db, nullptr);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->glyphs.size(), 2u * kGlyphsEach);
    for (int g = 129; g < 129 + 4 * kGlyphsEach; g += 2) {
      Lines lines = pictureOf(g);
      Lines out;
      EXPECT_EQ(RecogniseDots(lines, d, false, out, 0), 1) << g;
    }
  }
}

TEST_F(DotMatrixFile, CrLfFilesStayCrLf) {
  Put("db.dmb", "HEADER\r\nxpixel=2\r\nypixel=2\r\n\r\nCHARACTER\r\nvalue=0041\r\n\r\n*\r\n\r\n\r\n");
  PDotMatrixDatabase d = LoadGlyphBase(Path("db.dmb"));
  ASSERT_EQ(d->glyphs.size(), 1u);
  Lines lines = Picture({"*   **"});
  Lines out;
  EXPECT_EQ(RecogniseDots(lines, d, false, out, 0), -4);
  EXPECT_EQ(Get("db.dmb"), "HEADER\r\nxpixel=2\r\nypixel=2\r\n\r\nCHARACTER\r\nvalue=0041\r\n\r\n*\r\n\r\n"
                           "CHARACTER\r\nvalue=0008\r\nname=UNKNOWN\r\nmargin_top=0\r\nmargin_bottom=0\r\n\r\n"
                           "**\r\n\r\n");
}

TEST_F(DotMatrixFile, ReaderOnWellFormedAndMalformedFiles) {
  struct Case {
    const char* what;
    std::string text;
    bool loads;
    size_t glyphs;
    double xpixel, ypixel;
    int32_t space, icg;
  };
  const std::string block = "CHARACTER\nvalue=0041\n\n*\n\n";
  const Case cases[] = {
      {"empty file", "", false, 0, 0, 0, 0, 0},
      {"lower-case header", "header\n\n" + block, false, 0, 0, 0, 0, 0},
      {"header with a blank", "HEADER \n\n" + block, false, 0, 0, 0, 0, 0},
      {"header only", "HEADER", true, 0, 10.0, 8.344, 5, 2},
      {"two empty lines after the header", "HEADER\nxpixel=3\n\n\n", true, 0, 3, 8.344, 5, 2},
      {"blank-only lines do not end a section", "HEADER\n  \nxpixel=3\n\t\nspace=4\n\n" + block, true, 1, 3, 8.344, 4, 2},
      {"unreadable values take the defaults", "HEADER\nxpixel=abc\nypixel=\nspace=x\nicg=1.5\n\n" + block, true, 1,
       10.0, 8.344, 5, 2},
      {"steps that cannot sample take the defaults", "HEADER\nxpixel=0\nypixel=-3\nspace=0\nicg=-1\n\n" + block, true,
       1, 10.0, 8.344, 1, -1},
      {"not finite", "HEADER\nxpixel=nan\nypixel=inf\n\n" + block, true, 1, 10.0, 8.344, 5, 2},
      {"a gap beyond the bound takes the default", "HEADER\nicg=-20000000\n\n" + block, true, 1, 10.0, 8.344, 5, 2},
      {"the lowest integer as a gap", "HEADER\nicg=-2147483648\n\n" + block, true, 1, 10.0, 8.344, 5, 2},
      {"gaps at the bounds", "HEADER\nicg=-100\n\n" + block, true, 1, 10.0, 8.344, 5, -100},
      {"above the bound", "HEADER\nicg=101\n\n" + block, true, 1, 10.0, 8.344, 5, 2},
      {"names ignore case", "HEADER\nXPIXEL=2.5\nYPixel=4\nSPACE=7\nICG=3\nother=1\n\n" + block, true, 1, 2.5, 4, 7, 3},
      {"empty lines after the last glyph", "HEADER\n\n" + block + "\n  \n\n", true, 1, 10.0, 8.344, 5, 2},
      {"lines end at CR alone", "HEADER\rxpixel=2\r\r" + std::string("CHARACTER\rvalue=0041\r\r*\r"), true, 1, 2,
       8.344, 5, 2},
      {"a NUL byte in a row", "HEADER\n\nCHARACTER\n\n*" + std::string(1, '\0') + "*\n", true, 1, 10.0, 8.344, 5, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Put("m.dmb", c.text);
    said.clear();
    PDotMatrixDatabase d = LoadGlyphBase(Path("m.dmb"), Say);
    ASSERT_EQ(static_cast<bool>(d), c.loads);
    if (!d) {
      EXPECT_EQ(said, Lines{"?Database header missing " + Path("m.dmb")});
      continue;
    }
    EXPECT_TRUE(said.empty());
    EXPECT_EQ(d->glyphs.size(), c.glyphs);
    EXPECT_EQ(d->xpixel, c.xpixel);
    EXPECT_EQ(d->ypixel, c.ypixel);
    EXPECT_EQ(d->space, c.space);
    EXPECT_EQ(d->icg, c.icg);
    EXPECT_EQ(d->comment, "no comment");
    EXPECT_EQ(d->fileName, Path("m.dmb"));
  }
  // A file that is not there is no database, silently (one that is no
  // plain file is told: see ADatabaseThatCannotBeReadIsToldWhy).
  said.clear();
  EXPECT_FALSE(LoadGlyphBase(Path("missing.dmb"), Say));
  EXPECT_TRUE(said.empty());
}

// A file that does not read to its end as the format says would lose
// glyphs unseen, and a block appended to it would read back as part of the
// broken glyph, run after run: it is refused with where it breaks, and
// never written.
TEST_F(DotMatrixFile, ADamagedDatabaseIsRefusedWithWhereAndNeverWritten) {
  const std::string head = "HEADER\nxpixel=2\nypixel=2\n\nCHARACTER\nvalue=0041\n\n*\n*\n\n";
  const struct {
    const char* what;
    std::string text, reason;
  } cases[] = {
      {"cut in a glyph's values", head + "CHARACTER\nvalue=00", "cut short in the glyph of line 11"},
      {"cut before a glyph's rows", head + "CHARACTER\nvalue=0042\n\n", "cut short in the glyph of line 11"},
      {"cut inside a row", head + "CHARACTER\nvalue=0042\n\n**\n*", "cut short in the glyph of line 11"},
      {"a glyph without rows", head + "CHARACTER\nvalue=0042\n\n\nCHARACTER\n", "the glyph of line 11 has no rows"},
      {"bytes after the header", "HEADER\nxpixel=2\n\n\x93\xff=\x01*\n\nCHARACTER\nvalue=0041\n\n*\n\n",
       "line 4 is not \"CHARACTER\""},
      {"glyphs after two empty lines", head + "\n" + head.substr(head.find("CHARACTER")),
       "line 11 is not \"CHARACTER\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Put("bad.dmb", c.text);
    for (int run = 0; run < 3; ++run) {
      said.clear();
      EXPECT_FALSE(LoadGlyphBase(Path("bad.dmb"), Say));
      EXPECT_EQ(said, Lines{"?Database not read " + Path("bad.dmb") + " (" + c.reason + ")"});
    }
    EXPECT_EQ(Get("bad.dmb"), c.text);
  }

  // Damaged after it was loaded: the learning run leaves it as it is.
  const std::string db = Database({{"0041", {"*", "*"}}});
  PDotMatrixDatabase d = LoadGlyphBase(db, Say);
  ASSERT_TRUE(d);
  const std::string damaged = Get("db.dmb") + "CHARACTER\nname=x";
  Put("db.dmb", damaged);
  said.clear();
  Lines lines = Picture({"**"}), out;
  EXPECT_EQ(RecogniseDots(lines, d, false, out, 0, Say), -4);
  EXPECT_EQ(said, Lines{"?Database not rewritten " + db +
                        " (it does not read cleanly: cut short in the glyph of line 15): the unknown glyphs are "
                        "learned for this run alone"});
  EXPECT_EQ(Get("db.dmb"), damaged);
}

// Learning adds its block and nothing else: every byte that was there stays,
// whatever line ends each line had; the block takes the last line's.
TEST_F(DotMatrixFile, LearningLeavesEveryExistingByte) {
  const struct {
    std::string text, added;
  } cases[] = {
      {"HEADER\r\nxpixel=2\nypixel=2\n\nCHARACTER\r\nvalue=0041\n\n*\n*\n\n", ""},
      {"HEADER\r\nxpixel=2\r\nypixel=2\n\nCHARACTER\nvalue=0041\r\n\r\n*\r*\r\n", "\r\n"},
      {"HEADER\nxpixel=2\nypixel=2", "\n\n"},
  };
  // A file whose last row lacks only its line end (as an editor may leave
  // it) is whole: the row is as wide as the glyph's others. It reads, and
  // learning adds its block after the line end it is given.
  {
    const std::string text = "HEADER\nxpixel=2\nypixel=2\n\nCHARACTER\nvalue=0041\n\n*-*\n-*-\n*-*";
    Put("db.dmb", text);
    said.clear();
    PDotMatrixDatabase d = LoadGlyphBase(Path("db.dmb"), Say);
    ASSERT_TRUE(d) << (said.empty() ? "" : said.front());
    EXPECT_EQ(d->glyphs.size(), 1u);
    Lines lines = Picture({"**"}), out;
    EXPECT_EQ(RecogniseDots(lines, d, false, out, 0, Say), -4);
    EXPECT_EQ(Get("db.dmb").substr(0, text.size() + 2), text + "\n\n");
    PDotMatrixDatabase again = LoadGlyphBase(Path("db.dmb"), Say);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->glyphs.size(), 2u);
  }
  // Blank lines after the last glyph go with the empty ones: kept, they
  // would stand where the next "CHARACTER" must, and the file would no
  // longer read.
  const struct {
    std::string text, kept;
  } blankEnds[] = {
      {"HEADER\nxpixel=2\nypixel=2\n\nCHARACTER\nvalue=0041\n\n*\n\n  \n\n", "\n\n"},
      {"HEADER\nxpixel=2\nypixel=2\n\nCHARACTER\nvalue=0041\n\n*\n\t\n \r\n", "\n\n"},
      {"HEADER\nxpixel=2\nypixel=2\n  ", "\n\n"},
  };
  for (const auto& c : blankEnds) {
    SCOPED_TRACE(c.text);
    Put("db.dmb", c.text);
    PDotMatrixDatabase d = LoadGlyphBase(Path("db.dmb"), Say);
    ASSERT_TRUE(d);
    const size_t known = d->glyphs.size();
    Lines lines = Picture({"**"}), out;
    said.clear();
    EXPECT_EQ(RecogniseDots(lines, d, false, out, 0, Say), -4);
    EXPECT_TRUE(said.empty()) << said.front();
    const std::string body = c.text.substr(0, c.text.find_last_not_of(" \t\r\n") + 1);
    EXPECT_EQ(Get("db.dmb").substr(0, body.size() + c.kept.size()), body + c.kept);
    said.clear();
    PDotMatrixDatabase again = LoadGlyphBase(Path("db.dmb"), Say);
    ASSERT_TRUE(again) << (said.empty() ? "" : said.front());
    EXPECT_EQ(again->glyphs.size(), known + 1);
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Put("db.dmb", c.text);
    PDotMatrixDatabase d = LoadGlyphBase(Path("db.dmb"), Say);
    ASSERT_TRUE(d);
    Lines lines = Picture({"**"}), out;
    EXPECT_EQ(RecogniseDots(lines, d, false, out, 0), -4);
    const std::string eol = c.added.empty() || c.added == "\n\n" ? "\n" : "\r\n";
    std::string block;
    for (const char* l : {"CHARACTER", "value=0008", "name=UNKNOWN", "margin_top=0", "margin_bottom=0", "", "**", ""})
      block += l + eol;
    EXPECT_EQ(Get("db.dmb"), c.text + c.added + block);
  }
}

// Print the dot distances sample no dot of is not a line without text, nor
// is print that a distance wider than the field skips entirely.
TEST_F(DotMatrixFile, PrintTheSamplingCannotSeeIsAFaultNotEmptyText) {
  const struct {
    const char* header;
    Lines picture;
    const char* steps;
  } cases[] = {
      {"xpixel=4\nypixel=1\n", {"*---*---", "*---*---"}, "xpixel=4, ypixel=1"},
      {"xpixel=1000000\nypixel=2\n", Picture({"* *", "* *"}), "xpixel=1000000, ypixel=2"},
      {"xpixel=2\nypixel=1000000\n", Picture({"* *", "* *"}), "xpixel=2, ypixel=1000000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.header);
    const std::string db = Database({{"0041", {"*", "*"}}}, c.header);
    PDotMatrixDatabase d = LoadGlyphBase(db);
    ASSERT_TRUE(d);
    Lines lines = c.picture, out;
    said.clear();
    EXPECT_THROW(RecogniseDots(lines, d, false, out, 0, Say), std::runtime_error);
    EXPECT_EQ(said, Lines{"?Database " + db + " samples none of the print's dots (" + c.steps + ")"});
    EXPECT_TRUE(out.empty());
  }
}

TEST_F(DotMatrixFile, GlyphFieldsValuesAndCaseBlindKeys) {
  Put("v.dmb",
      "HEADER\n\n"
      "CHARACTER\nname=" + std::string(300, 'n') + "\nvalue=00410042\nmargin_top=2\nmargin_bottom=-1\n\n*\n\n"
      "CHARACTER\nvalue=0043000000440045\n\n**\n\n"
      "CHARACTER\nvalue=00460047004800490050\n\n***\n\n"
      "CHARACTER\nvalue=zz41\n\n****\n\n"
      "CHARACTER\nvalue=0041\n\ni*\n\n");
  PDotMatrixDatabase d = LoadGlyphBase(Path("v.dmb"));
  ASSERT_EQ(d->glyphs.size(), 5u);
  const TGlyphRecord& first = d->glyphs[0].second;
  EXPECT_EQ(first.name.size(), 255u);
  EXPECT_EQ(std::u16string(first.value, 4), std::u16string(u"AB\0\0", 4));
  EXPECT_EQ(first.margin_top, 2);
  EXPECT_EQ(first.margin_bottom, -1);
  EXPECT_EQ(d->glyphs[0].first, "I*");
  EXPECT_EQ(std::u16string(d->glyphs[1].second.value, 4), std::u16string(u"C\0\0\0", 4));
  EXPECT_EQ(std::u16string(d->glyphs[2].second.value, 4), u"FGHI");
  EXPECT_EQ(d->glyphs[3].second.value[0], 0);
  // Keys compare without regard to case: "ii*" names the same key as "II*".
  ASSERT_NE(d->Find("II*"), nullptr);
  EXPECT_EQ(d->Find("ii*")->value[0], u'A');
  EXPECT_EQ(d->Find("I*")->value[0], u'A');
}

}  // namespace
