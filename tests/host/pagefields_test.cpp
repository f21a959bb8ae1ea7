// Page set-up and field built-ins run inside evaluate.LMP against the host:
// what they send, what they read back.
#include <algorithm>

#include "hostfixture.h"
#include "platform/codepage.h"

namespace {

class PageFields : public ::testing::Test {
 protected:
  void SetUp() override {
    host = HostFor(dir, R"({"pages": [{"width": 600, "height": 600}],
      "fields": [{"name": "OUT", "rect": [0, 0, 10, 10]},
                 {"name": "NAME", "rect": [100, 200, 400, 260], "value": "Ann",
                  "children": [{"name": "INNER", "rect": [1, 1, 2, 2]}]},
                 {"name": "ÄRA", "rect": [5, 6, 7, 8]}]})");
    ASSERT_TRUE(host);
    evaluate = LoadPlugin("evaluate.LMP");
    ASSERT_TRUE(evaluate);
  }
  // Runs the script as OUT's control file; OUT's value afterwards. The call
  // log holds the calls of this run only.
  std::string Run(const std::string& script) {
    const std::string file = dir.Write("s.qv3", script);
    host->FieldOf(host->FieldHandle("OUT"))->config = "FLAGS: 8EXPR: ^" + file;
    std::string error;
    auto field = PluginField::Create(*evaluate, *host, host->FieldHandle("OUT"), error);
    EXPECT_TRUE(field) << error;
    if (!field) return {};
    host->EnableCallLog(false);
    host->EnableCallLog(true);
    messagesBefore = host->Messages().size();
    calls = host->CallLog().size();
    field->Act();
    return host->FieldOf(host->FieldHandle("OUT"))->value;
  }
  // The logged calls of the last run to entries of these names.
  std::vector<std::string> Calls(std::initializer_list<std::string_view> entries) const {
    std::vector<std::string> out;
    for (size_t i = calls; i < host->CallLog().size(); ++i) {
      const std::string& c = host->CallLog()[i];
      if (std::any_of(entries.begin(), entries.end(), [&](std::string_view e) { return c.starts_with(std::string(e) + "("); }))
        out.push_back(c);
    }
    return out;
  }
  std::vector<std::string> NewMessages() const {
    return {host->Messages().begin() + static_cast<ptrdiff_t>(messagesBefore), host->Messages().end()};
  }

  ScratchDir dir;
  std::unique_ptr<LumetaHost> host;
  std::unique_ptr<PluginModule> evaluate;
  size_t calls = 0;
  size_t messagesBefore = 0;
};

struct WordCase {
  const char* call;
  const char* result;
  const char* sent;  // null: nothing sent
};

TEST_F(PageFields, OrientAndPlexSendTheWordsCodeOrRefuseIt) {
  const WordCase cases[] = {
      {"ORIENT('landscape')", "T", "HostSetOrientation(20)"},
      {"ORIENT('L')", "T", "HostSetOrientation(20)"},
      {"ORIENT('portrait')", "T", "HostSetOrientation(16)"},
      {"ORIENT('Inverted Landscape')", "T", "HostSetOrientation(28)"},
      {"ORIENT('inverted landscape')", "T", "HostSetOrientation(24)"},
      {"ORIENT('j')", "T", "HostSetOrientation(28)"},
      {"ORIENT('')", "F", nullptr},
      {"ORIENT('X')", "F", nullptr},
      {"PLEX('simplex')", "T", "HostSetDuplex(12)"},
      {"PLEX('Duplex long edge')", "T", "HostSetDuplex(13)"},
      {"PLEX('DUPLEX SHORT')", "T", "HostSetDuplex(14)"},
      {"PLEX('duplex')", "F", nullptr},
      {"PLEX('long')", "F", nullptr},
  };
  for (const WordCase& c : cases) {
    EXPECT_EQ(Run(std::string("RESULT := ") + c.call + ";"), c.result) << c.call;
    const auto sent = Calls({"HostSetOrientation", "HostSetDuplex"});
    if (c.sent) EXPECT_EQ(sent, std::vector<std::string>{c.sent}) << c.call;
    else EXPECT_TRUE(sent.empty()) << c.call;
  }
}

TEST_F(PageFields, PageSetUpCallsReachTheHostInOrder) {
  Run("COPIES(2.5);\nPAPER('a4', FALSE);\nCUSTOM(5100, 6600.4);\nSETTRAYS(1, 3.5);\nNEWFILE('x');\n"
      "RESULT := PROPERTIES(7);\n");
  const std::vector<std::string> expected = {"HostSetCopies(2)",
                                             "HostSetPaper(\"A4\", 0)",
                                             "HostSetCustomPaper(5100, 6600)",
                                             "HostSetPaper(\"CUSTOM\", 1)",
                                             "HostSetTrays(1, 4)",
                                             "HostNewFile()",
                                             "HostGetProperty(7)"};
  EXPECT_EQ(Calls({"HostSetCopies", "HostSetPaper", "HostSetCustomPaper", "HostSetTrays", "HostNewFile",
                   "HostGetProperty"}),
            expected);
  EXPECT_EQ(host->FieldOf(host->FieldHandle("OUT"))->value, "0");
}

TEST_F(PageFields, FieldValueBoundsAndSides) {
  EXPECT_EQ(Run("RESULT := FIELDVALUE('NAME');"), "Ann");
  Run("WRITELN(FIELDLEFT('NAME'), ' ', FIELDTOP('NAME'), ' ', FIELDWIDTH('NAME'), ' ', FIELDHEIGHT('NAME'), ' ', "
      "FIELDWIDTH('NOPE'));");
  EXPECT_NE(host->ModuleOutput().find("100 200 300 60 0\n"), std::string::npos) << host->ModuleOutput();
  EXPECT_EQ(Run("L := ['keep'];\nRESULT := FIELDBOUNDS('NAME', L);\nWRITELN('bounds ', L);\n"), "T");
  EXPECT_NE(host->ModuleOutput().find("bounds [100200400260]\n"), std::string::npos)
      << host->ModuleOutput();
  EXPECT_EQ(Run("L := ['keep'];\nRESULT := FIELDBOUNDS('NOPE', L);\nWRITELN('unchanged ', L);\n"), "F");
  EXPECT_NE(host->ModuleOutput().find("unchanged [\n%  keep]\n"), std::string::npos) << host->ModuleOutput();
}

TEST_F(PageFields, FieldSetTakesATextOrTheStringsOfAList) {
  Run("FIELDSET('NAME', 'plain');");
  EXPECT_EQ(host->FieldOf(host->FieldHandle("NAME"))->value, "plain");
  Run("L := ['a', 5, 'b'];\nFIELDSET('NAME', L);");
  EXPECT_EQ(host->FieldOf(host->FieldHandle("NAME"))->value, "a\r\nb");
  // The host takes the text with its length: a long one goes whole.
  Run("FIELDSET('NAME', '" + std::string(300, 'x') + "');");
  EXPECT_EQ(host->FieldOf(host->FieldHandle("NAME"))->value, std::string(300, 'x'));
  Run("L := ['" + std::string(200, 'a') + "', '" + std::string(200, 'b') + "'];\nFIELDSET('NAME', L);");
  EXPECT_EQ(host->FieldOf(host->FieldHandle("NAME"))->value, std::string(200, 'a') + "\r\n" + std::string(200, 'b'));
  // A host without the field-text entry takes a short string: a text that
  // fits goes as one, a longer one is refused with a run-time error and the
  // field keeps its value.
  host->Callbacks()->HostSetFieldText = nullptr;
  Run("FIELDSET('NAME', 'short');");
  EXPECT_EQ(host->FieldOf(host->FieldHandle("NAME"))->value, "short");
  Run("FIELDSET('NAME', '" + std::string(254, 'x') + "ü');");
  EXPECT_EQ(host->FieldOf(host->FieldHandle("NAME"))->value, "short");
  const std::vector<std::string> messages = NewMessages();
  EXPECT_TRUE(std::any_of(messages.begin(), messages.end(), [](const std::string& m) {
    return m.find("FIELDSET: the text of 256 bytes for field NAME is longer than the 255 the host's field value holds") !=
           std::string::npos;
  })) << (messages.empty() ? "" : messages.back());
}

// A field's RESULT longer than a short string goes whole through the host's
// field-text entry; a host without it gets the part that fits, and the log
// says it was cut.
TEST_F(PageFields, ALongResultIsTheFieldsWholeValueOrToldCut) {
  const std::string script = "S := '';\nFOR I := 1 TO 300 DO S := S + 'x';\nRESULT := S;\n";
  EXPECT_EQ(Run(script), std::string(300, 'x'));
  EXPECT_TRUE(NewMessages().empty());
  host->Callbacks()->HostSetFieldText = nullptr;
  EXPECT_EQ(Run(script), std::string(255, 'x'));
  EXPECT_EQ(NewMessages(), std::vector<std::string>{"*** ? RESULT of 300 bytes cut to the 255 the host's field value holds"});
}

// The host gives a value as a short string, cut where a character ends: a
// value that may have been cut ends the script with an error that says so,
// where a part would have passed for the whole.
TEST_F(PageFields, FieldValueIsWholeOrTheScriptIsToldItMayBeCut) {
  std::string multi;
  while (multi.size() < 1392) multi += "Grüße ";
  const struct {
    std::string value;
    bool whole;
  } cases[] = {{std::string(251, 'v'), true},
               {std::string(249, 'v') + "ü", true},
               {std::string(252, 'v'), false},
               {std::string(255, 'v'), false},
               {std::string(300, 'v'), false},
               {multi, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.size());
    host->FieldOf(host->FieldHandle("NAME"))->value = c.value;
    const std::string got = Run("V := FIELDVALUE('NAME');\nRESULT := LENGTH(V);\n");
    if (c.whole) {
      EXPECT_EQ(got, std::to_string(AnsiToWide(c.value).size()));
      continue;
    }
    const std::vector<std::string> messages = NewMessages();
    EXPECT_TRUE(std::any_of(messages.begin(), messages.end(), [](const std::string& m) {
      return m.find("FIELDVALUE: the value of field NAME fills the host's 255 bytes and may have been cut") !=
             std::string::npos;
    })) << (messages.empty() ? "" : messages.back());
  }
}

TEST_F(PageFields, FieldSetOfANumberFailsWithTheListFormsMessage) {
  EXPECT_EQ(Run("FIELDSET('NAME', 5);\nRESULT := 1;\n"), "");
  const std::vector<std::string> messages = NewMessages();
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_TRUE(messages[1].starts_with("*** ? FIELDSET")) << messages[1];
}

TEST_F(PageFields, FieldsListsTheTopLevelNames) {
  EXPECT_EQ(Run("L := ['old'];\nRESULT := FIELDS(L);\nWRITELN('names ', L);\n"), "3");
  EXPECT_NE(host->ModuleOutput().find("names [\n%  OUT\n%  NAME\n%  ÄRA]\n"), std::string::npos) << host->ModuleOutput();
}

TEST_F(PageFields, ListArgumentsMustBeLoneVariables) {
  EXPECT_EQ(Run("L := [];\nN := FIELDS(L + L);\nRESULT := 1;\n"), "");
  EXPECT_EQ(NewMessages().at(1), "*** ? FIELDS parameter 1 must be a LIST identifier");
  Run("L := [];\nOK := FIELDBOUNDS('NAME', (L));\n");
  EXPECT_EQ(NewMessages().at(1), "*** ? FieldBounds parameter 2 must be a LIST identifier");
}

}  // namespace
