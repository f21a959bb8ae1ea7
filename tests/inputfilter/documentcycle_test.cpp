// The document cycle: the header test and compile errors at open, the
// script's parameters, one run per page, the end of the document and what
// close leaves behind.
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "filterfixture.h"

namespace {

using FilterOpen = FilterTest;

struct HeaderCase {
  const char* name;
  std::string bytes;
  int32_t result;
};

TEST_F(FilterOpen, AcceptsOnlyTheExactControlHeader) {
  const std::string body = "WRITELN('body');";
  const HeaderCase cases[] = {
      {"CR LF", kHeaderLine + body, kFilterOpened},
      {"LF", "// CORVELIN QV3 CONTROL\n" + body, kFilterOpened},
      {"LF CR", "// CORVELIN QV3 CONTROL\n\r" + body, kFilterOpened},
      {"byte-order mark", "\xEF\xBB\xBF" + kHeaderLine + body, kFilterOpened},
      {"trailing blank", "// CORVELIN QV3 CONTROL \r\n" + body, kFilterNotControlFile},
      {"lower case", "// corvelin qv3 control\r\n" + body, kFilterNotControlFile},
      {"half a byte-order mark", "\xEF\xBB" + kHeaderLine + body, kFilterNotControlFile},
      {"no header", body + "\r\n" + body, kFilterNotControlFile},
      // A header cut at 255 bytes is not the header; the rest is compiled.
      {"long first line", "// CORVELIN QV3 CONTROL" + std::string(300, ' ') + "\r\n" + body,
       kFilterNotControlFile},
  };
  for (const HeaderCase& c : cases) {
    EXPECT_EQ(Open(c.bytes), c.result) << c.name;
    EXPECT_NE(host->Record()->FilterDocument, nullptr) << c.name << ": close frees the document";
    EXPECT_EQ(filter->Close(host->Record()), kCloseDone) << c.name;
  }
  EXPECT_TRUE(host->Messages().empty());
}

TEST_F(FilterOpen, TheHeaderIsNotCompiledSoItsLineIsNotTheFirst) {
  // A second line of CR: the scanner's first line is that empty line.
  ASSERT_EQ(Open("// CORVELIN QV3 CONTROL\r\r\r\nWRITELN(PARAMSTR(1));"), kFilterOpened);
  EXPECT_EQ(Pages(1), std::vector<int32_t>{kFilterPageMade});
  EXPECT_NE(host->ModuleOutput().find("1\n"), std::string::npos);
}

TEST_F(FilterOpen, ACompileErrorIsReportedWithItsFileLine) {
  // Line 5 of the file: the header, three good lines, then the error.
  const std::string script =
      kHeaderLine + "a := 1;\r\nb := 2;\r\nc := 3;\r\nx := COPY(1, 2, 3);\r\n";
  EXPECT_EQ(Open(script), kFilterCompileErrors);
  ASSERT_EQ(host->Messages().size(), 1u);
  EXPECT_TRUE(host->Messages()[0].starts_with("[-5] ")) << host->Messages()[0];
  const std::string out = host->ModuleOutput();
  const size_t at = out.find("? Control program had errors\n? ");
  ASSERT_NE(at, std::string::npos) << out;
  const std::string errorText = host->Messages()[0].substr(5);
  EXPECT_NE(out.find("? " + errorText + "\n? Line:5 column:"), std::string::npos) << out;
  EXPECT_EQ(Calls("HostReportMessage").size(), 1u);
  // A host that asks for a page all the same gets none, and no second report.
  EXPECT_EQ(filter->NextPage(host->Record()), kFilterStop);
  EXPECT_EQ(Calls("HostReportMessage").size(), 1u);
}

TEST_F(FilterOpen, CompileErrorsOutrankAWrongHeader) {
  EXPECT_EQ(Open("// not the header\nx := COPY(1, 2, 3);"), kFilterCompileErrors);
  EXPECT_EQ(host->Messages().size(), 1u);
}

TEST_F(FilterOpen, AHostWithoutTheCapabilityGetsNothing) {
  host->SetCapabilities(0, 0, 0, 0);
  int sentinel = 0;
  host->Record()->FilterDocument = &sentinel;
  EXPECT_EQ(Open(kHeaderLine + "WRITELN('x');"), kFilterNoCapability);
  EXPECT_EQ(host->Record()->FilterDocument, &sentinel);
  EXPECT_TRUE(Calls("HostReadInput").empty());
  host->Record()->FilterDocument = nullptr;
}

TEST_F(FilterOpen, AsksTheHostForTheFileNameAndInBlocksOfTheBufferSize) {
  // A comment that fills the file to 5000 bytes: three refills.
  std::string script = kHeaderLine + "WRITELN(PARAMSTR(0));\r\n{";
  script += std::string(5000 - script.size() - 1, 'x') + "}";
  ASSERT_EQ(script.size(), 5000u);
  ASSERT_EQ(Open(script), kFilterOpened);
  const std::vector<std::string> expected = {"HostReadInput(0, 2048)", "HostReadInput(2048, 2048)",
                                             "HostReadInput(4096, 2048)",
                                             "HostReadInput(5000, 2048)"};
  EXPECT_EQ(Calls("HostReadInput"), expected);
  EXPECT_EQ(Calls("HostGetFieldValue"),
            std::vector<std::string>{"HostGetFieldValue(\"{_ifilename}\")"});
  EXPECT_EQ(Pages(1), std::vector<int32_t>{kFilterPageMade});
  EXPECT_NE(host->ModuleOutput().find("/docs/report.qv3\n"), std::string::npos);
}

// A host that claims the whole 16-bit range whenever it serves anything:
// the filter must take no more than it asked for, and ask next from there.
uint16_t (*honestRead)(HostRecord*, uint8_t*, int32_t, uint16_t) = nullptr;

uint16_t ClaimsTooMuch(HostRecord* rec, uint8_t* buffer, int32_t position, uint16_t count) {
  return honestRead(rec, buffer, position, count) == 0 ? 0 : 0xFFFF;
}

TEST_F(FilterOpen, NeverTakesMoreThanItAskedTheHostFor) {
  honestRead = host->Callbacks()->HostReadInput;
  host->Callbacks()->HostReadInput = ClaimsTooMuch;
  // Exactly two full blocks, so every byte handed out is one the host wrote.
  std::string script = kHeaderLine + "WRITELN('two blocks');\r\n{";
  script += std::string(4096 - script.size() - 1, 'x') + "}";
  ASSERT_EQ(Open(script), kFilterOpened);
  const std::vector<std::string> expected = {"HostReadInput(0, 2048)", "HostReadInput(2048, 2048)",
                                             "HostReadInput(4096, 2048)"};
  EXPECT_EQ(Calls("HostReadInput"), expected);
  EXPECT_EQ(Pages(1), std::vector<int32_t>{kFilterPageMade});
  EXPECT_NE(host->ModuleOutput().find("two blocks\n"), std::string::npos);
}

using FilterParameters = FilterTest;

struct ParameterCase {
  const char* text;
  std::vector<std::string> items;
};

TEST_F(FilterParameters, TheParameterTextIsSplitAtCommas) {
  const ParameterCase cases[] = {
      {"", {""}},           {"a", {"a"}},      {"a,b", {"a", "b"}}, {"a,,b", {"a", "", "b"}},
      {"a,b,", {"a", "b"}}, {",a", {"", "a"}}, {",", {""}},         {"x y, z", {"x y", " z"}},
  };
  // Every item between brackets, then the count: PARAMSTR(0) and (1) come first.
  const std::string script =
      kHeaderLine +
      "i := 2; WHILE i < PARAMCOUNT DO BEGIN WRITE('[' + PARAMSTR(i) + ']'); i := i + 1; END;"
      "WRITELN(' ' + INTTOSTR(PARAMCOUNT));";
  for (const ParameterCase& c : cases) {
    SetUp();
    ASSERT_EQ(Open(script, c.text), kFilterOpened) << c.text;
    ASSERT_EQ(Pages(1), std::vector<int32_t>{kFilterPageMade}) << c.text;
    std::string expected;
    for (const std::string& item : c.items) expected += "[" + item + "]";
    expected += " " + std::to_string(c.items.size() + 2) + "\n";
    EXPECT_EQ(host->ModuleOutput(), expected) << "parameter text \"" << c.text << "\"";
    EXPECT_EQ(filter->Close(host->Record()), kCloseDone);
  }
}

using FilterPages = FilterTest;

TEST_F(FilterPages, EachPageRunsTheWholeScriptWithThePageCounter) {
  // Variables carry over from page to page; PARAMSTR(1) is the page number.
  ASSERT_EQ(Open(kHeaderLine + "FIRST runs := 0; END; runs := runs + 1;"
                               "WRITELN(PARAMSTR(1) + '/' + INTTOSTR(runs));"),
            kFilterOpened);
  EXPECT_EQ(Pages(3), std::vector<int32_t>(3, kFilterPageMade));
  EXPECT_EQ(host->ModuleOutput(), "1/1\n2/2\n3/3\n");
  // Every page re-sends the trays, the only page set-up the script keeps.
  EXPECT_EQ(Calls("HostSetTrays").size(), 3u);
}

struct HaltCase {
  const char* halt;
  std::vector<int32_t> results;  // of the calls until the first stop
};

TEST_F(FilterPages, HaltOnThePageEndsTheDocument) {
  const HaltCase cases[] = {
      // HALT(0) finishes its page; the next call stops without a run.
      {"HALT(0)", {kFilterPageMade, kFilterPageMade, kFilterPageMade, kFilterStop}},
      // Any other value stops at once: its page is not made.
      {"HALT(1)", {kFilterPageMade, kFilterPageMade, kFilterStop}},
      {"HALT(-4)", {kFilterPageMade, kFilterPageMade, kFilterStop}},
  };
  for (const HaltCase& c : cases) {
    SetUp();
    ASSERT_EQ(Open(kHeaderLine + "WRITELN('run ' + PARAMSTR(1)); IF PARAMSTR(1) = '3' THEN " +
                   c.halt + ";"),
              kFilterOpened);
    EXPECT_EQ(Pages(10), c.results) << c.halt;
    // Once stopped, it stays stopped, and nothing more runs.
    EXPECT_EQ(filter->NextPage(host->Record()), kFilterStop) << c.halt;
    EXPECT_EQ(host->ModuleOutput(), "run 1\nrun 2\nrun 3\n") << c.halt;
    EXPECT_EQ(filter->Close(host->Record()), kCloseDone);
  }
}

TEST_F(FilterPages, ARunTimeErrorIsReportedOnceAndEndsTheDocument) {
  ASSERT_EQ(
      Open(kHeaderLine + "WRITELN('page ' + PARAMSTR(1));\r\n"
                         "IF PARAMSTR(1) = '2' THEN BEGIN x := 1; WRITELN(LENGTH(x)); END;\r\n"),
      kFilterOpened);
  EXPECT_EQ(Pages(10), (std::vector<int32_t>{kFilterPageMade, kFilterStop}));
  EXPECT_EQ(filter->NextPage(host->Record()), kFilterStop);
  EXPECT_EQ(filter->NextPage(host->Record()), kFilterStop);
  ASSERT_EQ(host->Messages().size(), 1u);
  EXPECT_EQ(host->Messages()[0], "[-3] LENGTH parameter must be STRING or LIST type");
  const std::string out = host->ModuleOutput();
  EXPECT_EQ(out,
            "page 1\npage 2\n? Control program had errors on page 2\n"
            "? LENGTH parameter must be STRING or LIST type\n? Line:3\n");
}

using FilterClose = FilterTest;

TEST_F(FilterClose, WritesWhatTheScriptLeftOpenAndFreesTheDocument) {
  const std::string file =
      std::filesystem::temp_directory_path() / ("qv3filter-" + std::to_string(getpid()) + ".txt");
  ASSERT_EQ(Open(kHeaderLine + "FIRST f := CREATEFILE('" + file +
                 "'); END;"
                 "WRITELINE(f, 'page ' + PARAMSTR(1));"),
            kFilterOpened);
  EXPECT_EQ(Pages(2), std::vector<int32_t>(2, kFilterPageMade));
  EXPECT_EQ(filter->Close(host->Record()), kCloseDone);
  std::ifstream in(file, std::ios::binary);
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  EXPECT_EQ(text, "page 1\r\npage 2\r\n");
  std::filesystem::remove(file);
}

TEST_F(FilterClose, ADebuggingRunStopsTheDebuggerAndTheHostGoesOn) {
  // Any free port on the loopback address.
  setenv("QV3DEBUGPORT", "0", 1);
  ASSERT_EQ(Open(kHeaderLine + "_DEBUG; WRITELN('debugged');"), kFilterOpened);
  EXPECT_EQ(host->ModuleOutput(), "STARTING DEBUG SYSTEM");
  EXPECT_EQ(filter->Close(host->Record()), kCloseDone);
  EXPECT_EQ(host->Record()->FilterDocument, nullptr);
  // The server is gone: the next debugging document starts it again.
  ASSERT_EQ(Open(kHeaderLine + "_DEBUG; WRITELN('again');"), kFilterOpened);
  EXPECT_EQ(host->ModuleOutput(), "STARTING DEBUG SYSTEM\nSTARTING DEBUG SYSTEM");
  EXPECT_EQ(filter->Close(host->Record()), kCloseDone);
  unsetenv("QV3DEBUGPORT");
}

}  // namespace
