// The message catalogue: choosing languages, looking texts up in the two
// catalogues, the "@" expansion, and catalogues that cannot be used.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include "catalogue_fixture.h"
#include "common/console/console.h"

namespace {

std::string Expand(const std::string& templ, std::vector<int32_t> args) {
  MessageArg* list = nullptr;
  // The list is built from the last value back, so NewIntArg puts each earlier value in front:
  // {12, 5} gives 12 first, then 5.
  for (auto it = args.rbegin(); it != args.rend(); ++it) list = list ? NewIntArg(*it, list) : NewLastIntArg(*it);
  std::string result;
  // A null file with false sends the expansion into result instead of a text file.
  ExpandMessageArgs(nullptr, false, result, list, templ);
  return result;
}

// Each row is a template, its integer arguments and the expected text. In "@2(@I,@)" with {6, 7}
// both passes print 6, so a repeated body reads the same argument again. "@250I" gives 200
// characters, so a width above 200 acts as 200. An unknown code such as "@Z" and an unmatched "@)"
// are kept as written.
TEST(ExpandMessageArgs, Table) {
  const struct {
    const char* templ;
    std::vector<int32_t> args;
    std::string result;
  } cases[] = {
      {"@I file@$", {3}, "3 files"},
      {"@I file@$", {1}, "1 file"},
      {"@5I", {-42}, "  -42"},
      {"@4X", {255}, "00FF"},
      {"@2@I", {7, 8}, "8"},
      {"@5=(five@!other@)", {5}, "five"},
      {"@5=(five@!other@)", {4}, "other"},
      {"@Z", {}, "@Z"},
      {"@@", {}, "@"},
      {"*** Line: @I Column: @I", {12, 5}, "*** Line: 12 Column: 5"},
      {"@x", {-1}, "FFFFFFFF"},
      {"@3(ab@)", {}, "ababab"},
      {"@0(ab@)end", {}, "end"},
      {"@2(@I,@)", {6, 7}, "6,6,"},
      {"@*(x@)", {3}, "xxx"},
      {"@3(a@!b@)", {}, "aaa"},
      {"@1(@(@)", {}, "@("},
      {"@)", {}, "@)"},
      {"@I@^I", {9}, "99"},
      {"@C@S@U", {65, 66, 99}, "ABC"},
      {"@65\"", {}, "A"},
      {"a@1Eb@0Ec", {}, "ac"},
      {"a@/b@;c", {}, "a bc"},
      {"end@", {}, "end"},
      {"@250I", {1}, std::string(199, ' ') + "1"},
  };
  // The template is streamed so a failing row can be identified.
  for (const auto& c : cases) EXPECT_EQ(Expand(c.templ, c.args), c.result) << c.templ;
}

TEST(ExpandMessageArgs, ResultHoldsAtMost255AndAHugeRepeatEnds) {
  // 301 characters give 255 ending in 'z': once the result is full, each further character
  // overwrites the last one.
  const std::string full = Expand(std::string(300, 'a') + "z", {});
  EXPECT_EQ(full.size(), 255u);
  EXPECT_EQ(full.back(), 'z');  // each further character replaces the last
  // A repeat count that large still ends with a full 255-character result.
  EXPECT_EQ(Expand("@999999999999(x@)", {}).size(), 255u);
}

TEST(ExpandMessageArgs, WritesLinesToTheTextFile) {
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  std::string result;
  // In file mode "@/" writes a line break and each call ends its line, so this call writes "one\n2
  // two\n"; in string mode the table shows "@/" as a space.
  ExpandMessageArgs(f, true, result, NewLastIntArg(2), "one@/@I two");
  // "@;" suppresses the line end, so nothing follows "no end".
  ExpandMessageArgs(f, true, result, nullptr, "no end@;");
  // "@1E" with a non-zero value drops the rest of the template, so this call writes nothing.
  ExpandMessageArgs(f, true, result, nullptr, "@1Ehidden");
  std::rewind(f);
  char buf[100] = {};
  const size_t n = std::fread(buf, 1, sizeof buf, f);
  std::fclose(f);
  EXPECT_EQ(std::string(buf, n), "one\n2 two\nno end");
}

class LanguagesTest : public CatalogueTest {};

TEST_F(LanguagesTest, CvlangChoosesFirstAndSecond) {
  // In the list, the first number goes to ChosenLanguages[2] and the second to ChosenLanguages[1].
  setenv("CVLANG", "49,33", 1);
  ChooseLanguages(0);
  EXPECT_EQ(ChosenLanguages[2], 49);
  EXPECT_EQ(ChosenLanguages[1], 33);
  EXPECT_EQ(CatalogueMode, cmEverything);
  EXPECT_EQ(MessageHook, &TranslateCatalogueText);
  ResetMessageCatalogue();
  setenv("CVLANG", "49", 1);
  ChooseLanguages(0);
  EXPECT_EQ(ChosenLanguages[2], 49);
  EXPECT_EQ(ChosenLanguages[1], 0);  // English second
  // With one language given, the second choice is English (0), and all three positions are wanted.
  EXPECT_EQ(WantedPositions, 0b111);
  ResetMessageCatalogue();
  setenv("CVLANG", "x 44", 1);  // 44 is the built-in English
  ChooseLanguages(0);
  EXPECT_EQ(ChosenLanguages[2], 0);
  // When the only choice is English, only texts shaped like keys are looked up.
  EXPECT_EQ(CatalogueMode, cmKeysOnly);
  ResetMessageCatalogue();
  setenv("CVLANG", "4x9", 1);  // another character drops the number being built
  ChooseLanguages(0);
  // "4x9": the 4 is dropped at the x, and only 9 is left.
  EXPECT_EQ(ChosenLanguages[2], 9);
}

TEST_F(LanguagesTest, WithoutCvlangTheUsersLanguage) {
  // The fixture's LANG, en_GB, stands for English.
  ChooseLanguages(0);  // English
  EXPECT_EQ(CatalogueMode, cmKeysOnly);
  EXPECT_EQ(ChosenLanguages[2], 0);
  ResetMessageCatalogue();
  setenv("LANG", "de_AT.UTF-8", 1);
  ChooseLanguages(0);
  EXPECT_EQ(ChosenLanguages[2], 49);
  EXPECT_EQ(CatalogueMode, cmEverything);
  ResetMessageCatalogue();
  // LANG is still de_AT here, so the argument overrides the user's language.
  ChooseLanguages(33);  // a preset stands in for the user's language
  EXPECT_EQ(ChosenLanguages[2], 33);
}

// Each message maps a text or key to its texts by language number; language 44 is the built-in
// English entry.
TCatalogueSpec German() {
  TCatalogueSpec spec;
  spec.languages = {49, 33};
  spec.messages = {
      {"*** Line: @I Column: @I", {{49, "*** Zeile: @I Spalte: @I"}, {33, "*** Ligne: @I Colonne: @I"}}},
      {"E12", {{44, "English E12"}, {49, "Fehler zw\x94lf"}}},
      {"e12", {{49, "not a key"}}},
      {"^LONG", {{49, std::string(255, 'L')}}},
      {"Only French", {{33, "Seulement"}}},
  };
  return spec;
}

TEST_F(CatalogueTest, GermanTranslationFromTheCorvelinCatalogue) {
  // Languages are not chosen beforehand: the first lookup reads CVLANG and loads the catalogue.
  Put("CORVELIN.MSG", BuildCatalogue(German()));
  setenv("CVLANG", "49", 1);
  EXPECT_EQ(FormatCatalogueMessage("*** Line: @I Column: @I", NewIntArg(12, NewLastIntArg(5))),
            "*** Zeile: 12 Spalte: 5");
  EXPECT_EQ(TranslateCatalogueText("E12"), "Fehler zw\xC3\xB6lf");  // code page 437 to UTF-8
  EXPECT_EQ(TranslateCatalogueText("Only French"), "Only French");  // neither German nor English
  // A 255-character text comes back cut to 254.
  EXPECT_EQ(TranslateCatalogueText("^LONG"), std::string(254, 'L'));
  EXPECT_EQ(TranslateCatalogueText("not there"), "not there");
}

TEST_F(CatalogueTest, KeysOnlyWithoutAChosenLanguage) {
  TCatalogueSpec spec = German();
  // Languages {0} with the fixture's English LANG leave the catalogue in keys-only mode, where the
  // English (44) entry is used.
  spec.languages = {0};
  Put("CORVELIN.MSG", BuildCatalogue(spec));
  EXPECT_EQ(TranslateCatalogueText("E12"), "English E12");
  EXPECT_EQ(TranslateCatalogueText("e12"), "e12");  // lower case: not a key
  EXPECT_EQ(TranslateCatalogueText("1AB"), "1AB");  // begins with a digit: not a key
  EXPECT_EQ(FormatCatalogueMessage("*** Line: @I Column: @I", NewIntArg(1, NewLastIntArg(2))),
            "*** Line: 1 Column: 2");  // not a key, so not looked up
}

TEST_F(CatalogueTest, WithoutACatalogueTextsStayAsTheyAre) {
  setenv("CVLANG", "49", 1);
  testing::internal::CaptureStderr();
  EXPECT_EQ(FormatCatalogueMessage("*** Line: @I Column: @I", NewIntArg(12, NewLastIntArg(5))),
            "*** Line: 12 Column: 5");
  // Even unchanged, a text is cut to 255 characters.
  EXPECT_EQ(TranslateCatalogueText(std::string(300, 'q')), std::string(255, 'q'));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");  // a missing catalogue says nothing
}

TEST_F(CatalogueTest, HostCatalogueWinsAndCorvelinFillsIn) {
  TCatalogueSpec host;
  host.languages = {49};
  host.messages = {{"E12", {{49, "vom Programm"}}}, {"E13", {{44, "host English"}}}};
  // The fixture names the host catalogue HOSTPROG, so this file is read first.
  Put("HOSTPROG.MSG", BuildCatalogue(host));
  TCatalogueSpec corvelin;
  corvelin.languages = {49, 0};
  corvelin.messages = {{"E12", {{49, "von Corvelin"}}}, {"E13", {{49, "E13 deutsch"}}}, {"E14", {{49, "nur hier"}}}};
  Put("CORVELIN.MSG", BuildCatalogue(corvelin));
  setenv("CVLANG", "49", 1);
  EXPECT_EQ(TranslateCatalogueText("E12"), "vom Programm");
  // The host only has English for E13, and the other catalogue's text in language 49 wins over it.
  EXPECT_EQ(TranslateCatalogueText("E13"), "E13 deutsch");  // the first choice beats the host's English
  EXPECT_EQ(TranslateCatalogueText("E14"), "nur hier");
}

TEST_F(CatalogueTest, SecondChoiceWhenTheFirstIsMissing) {
  Put("CORVELIN.MSG", BuildCatalogue(German()));
  // Language 39 has no texts in this catalogue, so the lookup falls back to 33.
  setenv("CVLANG", "39,33", 1);
  EXPECT_EQ(TranslateCatalogueText("Only French"), "Seulement");
}

TEST_F(CatalogueTest, BucketTableAndScrambledBody) {
  TCatalogueSpec spec;
  spec.languages = {49};
  spec.keyPositions = {0, 1, 3};
  spec.buckets = 7;
  spec.scrambled = true;
  spec.codePages = {1252};
  for (int i = 0; i < 60; ++i) spec.messages.push_back({"K" + std::to_string(10 + i), {{49, "D" + std::to_string(i)}}});
  Put("CORVELIN.MSG", BuildCatalogue(spec));
  setenv("CVLANG", "49", 1);
  // Reverse order, twice: the second round looks up keys that have already been found once.
  for (int round = 0; round < 2; ++round)
    for (int i = 59; i >= 0; --i) EXPECT_EQ(TranslateCatalogueText("K" + std::to_string(10 + i)), "D" + std::to_string(i));
  EXPECT_EQ(CatalogueSlots[1].buckets.size(), 7u);
  // Code pages use the same index as ChosenLanguages, so the first choice's code page is at index
  // 2.
  EXPECT_EQ(CatalogueSlots[1].codePages[2], 1252u);
}

TEST_F(CatalogueTest, EveryDeclaredCodePageReachesTheHostAsUtf8) {
  const struct {
    int32_t codePage;
    std::string bytes, text;
  } cases[] = {
      {1252, "d\xE9j\xE0", "d\xC3\xA9j\xC3\xA0"},
      {1252, "\x80\x81", "\xE2\x82\xAC\xC2\x81"},  // undefined in 1252: the C1 control
      {850, "d\x82j\x85", "d\xC3\xA9j\xC3\xA0"},
      {437, "zw\x94lf", "zw\xC3\xB6lf"},
      {65001, "d\xC3\xA9j\xC3\xA0", "d\xC3\xA9j\xC3\xA0"},
      // Not UTF-8: one U+FFFD for each maximal subpart, as the other code
      // pages give for a byte that is no character.
      {65001, "\xC3\xA4\xFF(\xC0\xAF\xED\xA0\x80",
       "\xC3\xA4\xEF\xBF\xBD(\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {65001, "a\xE2\x82" "b\xF0\x9F\x98", "a\xEF\xBF\xBD" "b\xEF\xBF\xBD"},  // cut-off sequences
      {65001, "\xE0\x80\x80\xF4\x90", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      // 255 bytes whose last character straddles the 254th: kept whole.
      {65001, std::string(253, 'a') + "\xC3\xA4", std::string(253, 'a') + "\xC3\xA4"},
      {65001, std::string(255, 'a'), std::string(254, 'a')},
      // A double-byte character there: whole or not at all, never half.
      {932, std::string(253, 'a') + "\x93\xFA", std::string(253, 'a')},
      {1251, "\xC4\xE0", "\xD0\x94\xD0\xB0"},
      {932, "\x93\xFA\x96\x7B", "\xE6\x97\xA5\xE6\x9C\xAC"},
      {932, "ab\x93", "ab\xEF\xBF\xBD"},  // a lead byte without its second byte
      {1253, "\xAA", "\xEF\xBF\xBD"},     // no character in the Greek code page
      {28605, "\xA4", "\xE2\x82\xAC"},
      {12345, "d\xE9j\xE0", "d\xC3\xA9j\xC3\xA0"},  // unknown: Windows-1252
      {-1, "\xE9", "\xC3\xA9"},
      {1252, std::string(254, '\xE9'), [] {
         std::string s;
         // 127 two-byte characters are 254 bytes: as many whole characters as fit.
         for (int i = 0; i < 127; ++i) s += "\xC3\xA9";
         return s;
       }()},  // 255 bytes would split a character
  };
  setenv("CVLANG", "49", 1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.codePage);
    // Each case starts from a fresh state and sets the host name again, as the fixture does after
    // each reset.
    ResetMessageCatalogue();
    SetHostCatalogueName("HOSTPROG");
    TCatalogueSpec spec;
    spec.languages = {49};
    spec.codePages = {c.codePage};
    spec.messages = {{"E12", {{49, c.bytes}}}};
    Put("CORVELIN.MSG", BuildCatalogue(spec));
    EXPECT_EQ(TranslateCatalogueText("E12"), c.text);
  }
}

TEST_F(CatalogueTest, CatalogueWithoutLanguagesIsNotUsed) {
  TCatalogueSpec spec = German();
  spec.withLanguages = false;
  Put("CORVELIN.MSG", BuildCatalogue(spec));
  setenv("CVLANG", "49", 1);
  EXPECT_EQ(TranslateCatalogueText("E12"), "E12");
  // A catalogue without a language list is left closed: no reader is kept.
  EXPECT_EQ(CatalogueSlots[1].reader, nullptr);
}

// what labels the case, bytes are the file, and fault is a fragment the error line must contain.
struct Broken {
  const char* what;
  std::string bytes;
  std::string fault;
};

TEST_F(CatalogueTest, BrokenCataloguesAreToldOnceAndLeaveTextsUnchanged) {
  const std::string good = BuildCatalogue(German());
  TCatalogueSpec noDictionary = German();
  noDictionary.withDictionary = false;
  std::string wrongTag = good;
  const size_t dict = wrongTag.find("DICTIONARY");
  // Overwrites one byte past the DICTIONARY name so the entry has a different type.
  wrongTag[dict + 11] = static_cast<char>(dtNamed);  // class 0 in place of 3
  const Broken cases[] = {
      {"cut short", good.substr(0, good.find("Fehler") + 3), "Unexpected EOF at byte "},
      {"cut in the header", good.substr(0, 15), " is not a Corvelin database file!"},
      {"no dictionary", BuildCatalogue(noDictionary), "DICTIONARY not found"},
      {"wrong tag", wrongTag, "expected item type 204"},
  };
  setenv("CVLANG", "49", 1);
  for (const Broken& c : cases) {
    ResetMessageCatalogue();
    Put("CORVELIN.MSG", c.bytes);
    testing::internal::CaptureStderr();
    // Called twice, yet stderr must hold exactly one line naming the file and the fault, so a
    // broken catalogue is reported only once.
    EXPECT_EQ(TranslateCatalogueText("E12"), "E12") << c.what;
    EXPECT_EQ(TranslateCatalogueText("E12"), "E12") << c.what;
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(Path("CORVELIN.MSG")), std::string::npos) << c.what << ": " << err;
    EXPECT_NE(err.find(c.fault), std::string::npos) << c.what << ": " << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << c.what << ": " << err;
  }
}

TEST_F(CatalogueTest, UnreadableCatalogueIsTold) {
  // Root ignores the 0 mode set below, so the file would stay readable.
  if (geteuid() == 0) GTEST_SKIP() << "root reads every file";
  Put("CORVELIN.MSG", BuildCatalogue(German()));
  chmod(Path("CORVELIN.MSG").c_str(), 0);
  setenv("CVLANG", "49", 1);
  testing::internal::CaptureStderr();
  EXPECT_EQ(TranslateCatalogueText("E12"), "E12");
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find(Path("CORVELIN.MSG")), std::string::npos) << err;
}

TEST_F(CatalogueTest, BucketsLeadingToAnotherTableOrOutsideTheFileEndTheLookup) {
  TDbWriter w;
  w.Entry("LANGUAGES", dtVarInt, dcCounted).VarInt(1).VarInt(49);
  w.Entry("DICTIONARY", dtNamed, dcListed).Entry(" ", dtTagged, dcListed);
  // The bucket's offset, 5, leads into another table; the lookup ends, and its stderr is collected
  // but not checked.
  w.Tag(dtWords, dcCounted).VarInt(1).Long(5);  // onto the next table
  w.Tag(dtWords, dcCounted).VarInt(1).Long(0);
  w.End().End().End();
  Put("CORVELIN.MSG", w.File());
  setenv("CVLANG", "49", 1);
  testing::internal::CaptureStderr();
  EXPECT_EQ(TranslateCatalogueText("E12"), "E12");
  testing::internal::GetCapturedStderr();
  TDbWriter far;
  far.Entry("LANGUAGES", dtVarInt, dcCounted).VarInt(1).VarInt(49);
  far.Entry("DICTIONARY", dtNamed, dcListed).Entry(" ", dtTagged, dcListed);
  far.Tag(dtWords, dcCounted).VarInt(1).Long(100000);  // beyond the file
  far.End().End().End();
  ResetMessageCatalogue();
  Put("CORVELIN.MSG", far.File());
  testing::internal::CaptureStderr();
  EXPECT_EQ(TranslateCatalogueText("E12"), "E12");
  // An offset past the end of the file is reported as out of range.
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Number out of range"), std::string::npos);
}

}  // namespace

namespace {

TEST_F(CatalogueTest, TheHookTranslatesOnceTheCatalogueHasChosen) {
  Put("CORVELIN.MSG", BuildCatalogue(German()));
  setenv("CVLANG", "49", 1);
  // TranslatedText goes through MessageHook, which still holds the default before any catalogue
  // lookup.
  EXPECT_EQ(TranslatedText("E12"), "E12");  // nothing chosen yet: the default hook
  EXPECT_EQ(TranslateCatalogueText("E13"), "E13");
  // The lookup of E13 chose the languages and set MessageHook to TranslateCatalogueText, so the
  // same call now translates.
  EXPECT_EQ(TranslatedText("E12"), "Fehler zw\xC3\xB6lf");
}

}  // namespace
