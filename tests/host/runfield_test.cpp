// evaluate.LMP working out fields: the expression or control file compiled
// and run with the host attached, RESULT stored by the flags, errors
// reported to the host's log.
#include "hostfixture.h"
#include "plugins/evaluate/runfield.h"

namespace {

class RunField : public ::testing::Test {
 protected:
  // Each test gets one 600 by 600 page and a single field "F" whose value starts as "old".
  void SetUp() override {
    host = HostFor(dir, R"({"pages": [{"width": 600, "height": 600}],
      "fields": [{"name": "F", "rect": [0, 0, 10, 10], "value": "old"}]})");
    ASSERT_TRUE(host);
    evaluate = LoadPlugin("evaluate.LMP");
    ASSERT_TRUE(evaluate);
  }
  // Runs the field with this configuration text; the value it is left with.
  std::string Run(const std::string& config) {
    // Configuration and value are reset before each run, so cases within one test never see each
    // other's results.
    host->FieldOf(host->FieldHandle("F"))->config = config;
    host->FieldOf(host->FieldHandle("F"))->value = "old";
    std::string error;
    // A new plug-in field for each run, so it starts from the configuration just set.
    auto field = PluginField::Create(*evaluate, *host, host->FieldHandle("F"), error);
    EXPECT_TRUE(field) << error;
    if (!field) return "(no field)";
    // The message count is taken before the action so NewMessages returns only what this run
    // reported.
    messagesBefore = host->Messages().size();
    EXPECT_EQ(field->Act(), "") << "the status text is not written on this path";
    return host->FieldOf(host->FieldHandle("F"))->value;
  }
  std::vector<std::string> NewMessages() const {
    return {host->Messages().begin() + static_cast<ptrdiff_t>(messagesBefore), host->Messages().end()};
  }

  ScratchDir dir;
  std::unique_ptr<LumetaHost> host;
  std::unique_ptr<PluginModule> evaluate;
  size_t messagesBefore = 0;
};

TEST_F(RunField, StoresResultByKind) {
  // With flag 8, RESULT is stored by kind: numbers with at most four decimals and no trailing
  // zeros (1/3 gives 0.3333, -0.00001 gives 0), booleans as T or F, strings as they are, a list as
  // "List".
  const std::pair<std::string, std::string> cases[] = {
      {"2+3", "5"},
      {"2.5", "2.5"},
      {"100", "100"},
      {"0", "0"},
      {"1/3", "0.3333"},
      {"-0.00001", "0"},
      // Double precision, at most four decimals (single precision would give 12345.6777).
      {"12345.678", "12345.678"},
      {"1 < 2", "T"},
      {"1 > 2", "F"},
      {"'a' + 'b'", "ab"},
      {"PARAMSTR(0) + PARAMSTR(1)", ":F"},
      {"RESULT := [1, 2]", "List"},
      // The test for RESULT is case-sensitive: this gets "RESULT:=" in front.
      {"'result'", "result"},
  };
  for (const auto& [expression, expected] : cases) {
    EXPECT_EQ(Run("FLAGS: 8EXPR: " + expression), expected) << expression;
  }
}

TEST_F(RunField, WithoutFlag8NothingIsStored) {
  // Without flag 8 the value stays "old", even when the expression ("2+") does not compile.
  EXPECT_EQ(Run("FLAGS: 1EXPR: 2+3"), "old");
  EXPECT_EQ(Run("FLAGS: 0EXPR: 2+"), "old");
}

TEST_F(RunField, ALongExpressionKeepsItsEnd) {
  // 255 characters without ";": with "RESULT:=" in front it is longer than a
  // short string, and the whole of it still compiles.
  std::string sum = "1";
  while (sum.size() + 2 <= 255) sum += "+1";
  ASSERT_EQ(sum.size(), 255u);
  std::string error;
  auto field = PluginField::Create(*evaluate, *host, host->FieldHandle("F"), error);
  ASSERT_TRUE(field) << error;
  // The instance is set directly because "FLAGS: 8EXPR: " in front of 255 characters would not fit
  // a short configuration text.
  auto& inst = *static_cast<PluginInstance*>(field->Instance());
  inst.Flags = kFlagReturnsResult;
  SetShort(inst.Expression, sum);
  field->Act();
  EXPECT_EQ(host->FieldOf(host->FieldHandle("F"))->value, "128");
}

TEST_F(RunField, AnExpressionCompileErrorSendsOneLineAndStoresEmpty) {
  // A compile error stores the empty string rather than leaving "old", and reports exactly one
  // line.
  EXPECT_EQ(Run("FLAGS: 8EXPR: STRTOINT('x')"), "");
  const std::vector<std::string> expected = {"*** ? Undefined symbol \"STRTOINT\""};
  EXPECT_EQ(NewMessages(), expected);
}

TEST_F(RunField, AControlFileRunsWithItsPathAndFieldName) {
  // The lines end in CR LF; PARAMSTR(0) is the control file's path and PARAMSTR(1) the field name,
  // giving "path|F".
  const std::string file = dir.Write("f.qv3", "WRITELN('from the script');\r\nRESULT := PARAMSTR(0) + '|' + PARAMSTR(1);\r\n");
  EXPECT_EQ(Run("FLAGS: 8EXPR: ^" + file), file + "|F");
  EXPECT_NE(host->ModuleOutput().find("from the script\n"), std::string::npos) << "WRITELN reaches the host";
  const std::string silent = dir.Write("g.qv3", "X := 1;\r\n");
  // A file that never assigns RESULT empties the field instead of keeping "old".
  EXPECT_EQ(Run("FLAGS: 8EXPR: ^" + silent), "") << "a file that never names RESULT";
}

TEST_F(RunField, AControlFileCompileErrorEchoesTheLinesBeforeIt) {
  const std::string file = dir.Write("bad.qv3", "A := 1;\nB := 2;\nC := 3;\nD := 4;\nE := STRTOINT('x');\nF := 6;\n");
  EXPECT_EQ(Run("FLAGS: 8EXPR: ^" + file), "");
  const std::vector<std::string> expected = {"\nC := 3;\nD := 4;\nE := STRTOINT <-- ",
                                             "*** ? Undefined symbol \"STRTOINT\"", "*** Line: 5 Column: 14"};
  EXPECT_EQ(NewMessages(), expected);
}

TEST_F(RunField, AnErrorAtTheFirstByteEchoesThatByte) {
  // An error at the very first byte echoes just that byte, then the error line and the position
  // line, three messages in all.
  const std::string file = dir.Write("first.qv3", ")");
  Run("FLAGS: 8EXPR: ^" + file);
  const std::vector<std::string> messages = NewMessages();
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[0], ") <-- ");
  EXPECT_TRUE(messages[1].starts_with("*** ? "));
}

TEST_F(RunField, AMissingControlFileIsReportedAndTheValueLeftAlone) {
  // Unlike a compile error, a missing file leaves the value "old" and sends the system's message
  // with the path.
  EXPECT_EQ(Run("FLAGS: 8EXPR: ^" + dir.File("none.qv3")), "old");
  const std::vector<std::string> expected = {"The system cannot find the file specified. " + dir.File("none.qv3")};
  EXPECT_EQ(NewMessages(), expected);
}

TEST_F(RunField, ARunTimeErrorIsReportedAndResultStoredAsLeft) {
  // F recurses without end; RESULT was set to 7 before the call, so 7 is what gets stored when the
  // nesting error stops the run.
  const std::string file = dir.Write("deep.qv3",
                                     "FUNCTION F(N: NUMBER): NUMBER;\nBEGIN\n  RESULT := F(N + 1);\nEND;\n"
                                     "RESULT := 7;\nX := F(1);\n");
  EXPECT_EQ(Run("FLAGS: 8EXPR: ^" + file), "7");
  const std::vector<std::string> messages = NewMessages();
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages[0], "*** ? Calls or blocks nested too deeply");
}

TEST_F(RunField, FilesTheScriptLeavesOpenAreWrittenAfterTheAction) {
  const std::string out = dir.File("left.txt");
  // The handle from CREATEFILE is never closed in the script, yet the file holds its line once the
  // action ends, written with CR LF.
  const std::string file = dir.Write("open.qv3", "H := CREATEFILE('" + out + "');\nWRITELINE(H, 'kept');\nRESULT := 1;\n");
  EXPECT_EQ(Run("FLAGS: 8EXPR: ^" + file), "1");
  EXPECT_EQ(ReadWhole(out), "kept\r\n");
}

TEST(FormatRealResult, FourDecimalsWithoutTrailingZeros) {
  // Rounding is to four decimals: 0.00004 gives 0 and 0.00005 gives 0.0001, and 1e6 prints as a
  // plain whole number without an exponent.
  const std::pair<double, std::string> cases[] = {
      {2.5, "2.5"}, {100, "100"}, {0, "0"}, {-1.25, "-1.25"}, {0.00004, "0"}, {0.00005, "0.0001"}, {1e6, "1000000"}};
  for (const auto& [value, text] : cases) EXPECT_EQ(FormatRealResult(value), text) << value;
}

}  // namespace
