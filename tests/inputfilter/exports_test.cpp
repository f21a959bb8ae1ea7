// What the host sees of the input filter before any document: its exported
// names and the answers that need no document.
#include <cstdio>
#include <regex>
#include <set>

#include "filterfixture.h"

namespace {

// The defined dynamic symbols of a shared object, as the linker left them.
std::set<std::string> DefinedDynamicSymbols(const std::string& path) {
  // Stays empty if nm cannot be started.
  std::set<std::string> names;
  // The posix format puts the symbol name first on each line, followed by a space. The path is
  // single-quoted for the shell.
  const std::string command = "nm -D --defined-only --format=posix '" + path + "'";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return names;
  char line[512];
  while (std::fgets(line, sizeof line, pipe)) {
    const std::string text(line);
    // If there is no space, npos keeps the whole line, newline included.
    names.insert(text.substr(0, text.find(' ')));
  }
  pclose(pipe);
  return names;
}

TEST(FilterExports, ExactlyTheTenInterfaceNames) {
  const std::set<std::string> expected = {"CORVELIN_LMIN_INIT",      "CORVELIN_LMIN_OPEN",
                                          "CORVELIN_LMIN_CLOSE",     "CORVELIN_LMIN_NEXTPAGE",
                                          "CORVELIN_LMIN_TEXTFILES", "CORVELIN_LMIN_DESCRIPTION",
                                          "CORVELIN_LMIN_DOCFLAGS",  "CORVELIN_LMIN_NUMPAGES",
                                          "CORVELIN_LMIN_SETPARAM",  "CORVELIN_LMIN_END"};
  // Set equality fails on an extra exported name as well as on a missing one.
  EXPECT_EQ(DefinedDynamicSymbols(kFilterPath), expected);
}

using FilterAnswers = FilterTest;

TEST_F(FilterAnswers, IdentifiesItselfAndAnswersTheFixedQueries) {
  EXPECT_EQ(filter->Init(), 0x00CC800B);
  EXPECT_EQ(filter->DocFlags(0), 0);
  EXPECT_EQ(filter->NumPages(0), -1);
  EXPECT_EQ(filter->End(0), 0);
  // SetParam accepts (5, 0) and refuses (0, 7) and (0, -1).
  EXPECT_TRUE(filter->SetParam(5, 0));
  EXPECT_FALSE(filter->SetParam(0, 7));
  EXPECT_FALSE(filter->SetParam(0, -1));
}

struct DescriptionCase {
  int32_t index;
  const char* text;
};

TEST_F(FilterAnswers, DescribesItselfByIndex) {
  // Each index starts from "left over", so an empty expected text shows the call cleared the
  // string. Indexes 2 to 6 and 10 come back empty. 11, -1 and the largest int32 come back as their
  // decimal text.
  const DescriptionCase cases[] = {{0, "Corvelin QV3"},
                                   {1, "QV/3 control files|*.QV3"},
                                   {2, ""},
                                   {3, ""},
                                   {4, ""},
                                   {5, ""},
                                   {6, ""},
                                   {7, "Corvelin QV/3 JIT Compiler version 2.04"},
                                   {10, ""},
                                   {11, "11"},
                                   {-1, "-1"},
                                   {2147483647, "2147483647"}};
  for (const DescriptionCase& c : cases) {
    ShortString text = MakeShort("left over");
    filter->Description(0, c.index, &text);
    EXPECT_EQ(ShortText(text), c.text) << "index " << c.index;
  }
  // Index 8 is checked only for being non-empty. Index 9 must match a weekday name, then two, two
  // and four digits, then hours and minutes.
  ShortString notice{};
  filter->Description(0, 8, &notice);
  EXPECT_GT(notice.len, 0);
  ShortString now{};
  filter->Description(0, 9, &now);
  EXPECT_TRUE(std::regex_match(
      ShortText(now), std::regex(R"((Sun|Mon|Tue|Wed|Thu|Fri|Sat) \d\d-\d\d-\d{4} \d\d:\d\d)")))
      << ShortText(now);
}

TEST_F(FilterAnswers, WithoutADocumentNextPageStopsAndCloseFails) {
  EXPECT_EQ(filter->NextPage(host->Record()), kFilterStop);
  EXPECT_EQ(filter->Close(host->Record()), kCloseNoDocument);
  // A null record is answered the same way as a record without a document.
  EXPECT_EQ(filter->NextPage(nullptr), kFilterStop);
  EXPECT_EQ(filter->Close(nullptr), kCloseNoDocument);
  // After a close, the document is gone for both.
  ASSERT_EQ(Open(kHeaderLine + "WRITELN('x');"), kFilterOpened);
  EXPECT_EQ(filter->Close(host->Record()), kCloseDone);
  EXPECT_EQ(host->Record()->FilterDocument, nullptr);
  EXPECT_EQ(filter->NextPage(host->Record()), kFilterStop);
  EXPECT_EQ(filter->Close(host->Record()), kCloseNoDocument);
  // At least one read shows the open went through the host's input callback.
  EXPECT_TRUE(Calls("HostReadInput").size() >= 1);
}

}  // namespace
