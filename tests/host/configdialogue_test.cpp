// The configuration dialogue of evaluate.LMP: the param stream it writes, the
// editor it starts, and what it takes back from the stream.
#include <stdlib.h>

#include "common/host/paramstream.h"
#include "hostfixture.h"

namespace {

// Sets the stand-in editor's environment for one test and clears it after.
class EditorScript {
 public:
  EditorScript(const ScratchDir& dir, int exitCode, const char* lines) : seen_(dir.File("seen.txt")) {
    setenv("FAKE_SCRIPTDESK_SEEN", seen_.c_str(), 1);
    setenv("FAKE_SCRIPTDESK_EXIT", std::to_string(exitCode).c_str(), 1);
    if (lines) setenv("FAKE_SCRIPTDESK_LINES", lines, 1);
    else unsetenv("FAKE_SCRIPTDESK_LINES");
  }
  ~EditorScript() {
    unsetenv("FAKE_SCRIPTDESK_SEEN");
    unsetenv("FAKE_SCRIPTDESK_EXIT");
    unsetenv("FAKE_SCRIPTDESK_LINES");
  }
  std::string Seen() const { return ReadWhole(seen_); }

 private:
  std::string seen_;
};

class ConfigDialogue : public ::testing::Test {
 protected:
  void SetUp() override {
    host = HostFor(dir, kThreeFields);
    ASSERT_TRUE(host);
    evaluate = LoadPlugin("evaluate.LMP");
    ASSERT_TRUE(evaluate);
  }
  // Instance bound to the field `name`, configured from the document.
  std::unique_ptr<PluginField> Field(const std::string& name) {
    std::string error;
    auto f = PluginField::Create(*evaluate, *host, host->FieldHandle(name), error);
    EXPECT_TRUE(f) << error;
    return f;
  }
  PluginInstance& Inst(PluginField& f) { return *static_cast<PluginInstance*>(f.Instance()); }

  ScratchDir dir;
  std::unique_ptr<LumetaHost> host;
  std::unique_ptr<PluginModule> evaluate;
};

TEST_F(ConfigDialogue, WritesTheParamStreamAndPassesDocumentAndFieldAsTwoArguments) {
  EditorScript editor(dir, 0, nullptr);
  auto field = Field("TOTAL");
  ASSERT_TRUE(field);
  EXPECT_FALSE(field->Dialogue());
  const std::string doc = dir.File("doc.json");
  EXPECT_EQ(editor.Seen(), "argc=3\narg1=" + doc + "\narg2=TOTAL\nstream:\n"
                           "x=600\r\ny=700\r\nfield1=TOTAL\r\nfield2=PART\r\nfield3=NET SUM\r\n"
                           "expression=2+3\r\nflags=8\r\n");
  // The stream stays beside the document under its exact name.
  EXPECT_TRUE(std::filesystem::exists(doc + ":paramTOTAL"));
  EXPECT_GT(host->IdleCount(), 0) << "the host is served while the editor runs";
  EXPECT_NE(host->ModuleOutput().find("%executing SCRIPTDESK "), std::string::npos);
}

TEST_F(ConfigDialogue, AFieldNameWithABlankReachesTheEditorWhole) {
  EditorScript editor(dir, 0, nullptr);
  auto field = Field("NET SUM");
  ASSERT_TRUE(field);
  field->Dialogue();
  EXPECT_NE(editor.Seen().find("argc=3\n"), std::string::npos);
  EXPECT_NE(editor.Seen().find("arg2=NET SUM\n"), std::string::npos);
  EXPECT_NE(editor.Seen().find("expression=\r\nflags=0\r\n"), std::string::npos);
}

struct SaveCase {
  const char* name;
  int exitCode;
  const char* lines;  // what the editor saves; null: it saves nothing
  bool changed;
  int32_t flags;
  bool script;
  std::string expression;
  std::string said;  // line on the plug-in's standard output
};

TEST_F(ConfigDialogue, TakesTheSavedLinesOnlyOnExitCode77) {
  const SaveCase cases[] = {
      {"saved expression", 77, " 4*5 |9|old1|^old2", true, 9, false, "4*5", "QV/3 expression: 4*5"},
      {"saved control file", 77, "^/tmp/a b.qv3|10", true, 10, true, "/tmp/a b.qv3", "QV/3 filename: /tmp/a b.qv3"},
      {"flags missing", 77, "7", true, 0, false, "7", "QV/3 expression: 7"},
      {"flags not a number", 77, "7|x9", true, 0, false, "7", "QV/3 expression: 7"},
      {"saved but exit 0", 0, "4*5|9", false, 8, false, "2+3", ""},
      {"exit 77, stream not rewritten", 77, nullptr, false, 8, false, "2+3", ""},
      {"exit 77, empty first line", 77, "|9", false, 8, false, "2+3", ""},
      {"other exit code", 1, "4*5|9", false, 8, false, "2+3", ""},
  };
  for (const SaveCase& c : cases) {
    SCOPED_TRACE(c.name);
    EditorScript editor(dir, c.exitCode, c.lines);
    auto field = Field("TOTAL");
    ASSERT_TRUE(field);
    const size_t outputBefore = host->ModuleOutput().size();
    EXPECT_EQ(field->Dialogue(), c.changed);
    const PluginInstance& inst = Inst(*field);
    EXPECT_EQ(inst.Flags, c.flags);
    EXPECT_EQ(bool(inst.IsScriptFile), c.script);
    EXPECT_EQ(ShortText(inst.Expression), c.expression);
    const std::string said = host->ModuleOutput().substr(outputBefore);
    if (!c.said.empty()) EXPECT_NE(said.find("\n" + c.said + "\n"), std::string::npos) << said;
    else EXPECT_EQ(said.find("QV/3 "), std::string::npos) << said;
  }
}

TEST_F(ConfigDialogue, CreatesAMissingDocumentFileEmpty) {
  EditorScript editor(dir, 0, nullptr);
  auto field = Field("TOTAL");
  ASSERT_TRUE(field);
  std::filesystem::remove(dir.File("doc.json"));
  field->Dialogue();
  EXPECT_TRUE(std::filesystem::exists(dir.File("doc.json")));
  EXPECT_EQ(ReadWhole(dir.File("doc.json")), "");
}

// Whoever may write into the document's folder can put a link at the
// stream's name: the stream replaces the link, and the file it led to (or
// the place a dangling link names) is never written.
TEST_F(ConfigDialogue, ALinkAtTheStreamsOrTheDocumentsNameIsNeverWrittenThrough) {
  const std::string victim = dir.Write("victim.txt", "the user's own text\n");
  const std::string stream = dir.File("doc.json:paramTOTAL");
  std::filesystem::create_symlink(victim, stream);
  {
    EditorScript editor(dir, 77, "7*6|10");
    auto field = Field("TOTAL");
    ASSERT_TRUE(field);
    EXPECT_TRUE(field->Dialogue());
    EXPECT_NE(editor.Seen().find("stream:\nx=600\r\n"), std::string::npos) << editor.Seen();
  }
  EXPECT_EQ(ReadWhole(victim), "the user's own text\n");
  EXPECT_FALSE(std::filesystem::is_symlink(stream));
  EXPECT_EQ(ReadWhole(stream), "7*6\r\n10\r\n");

  // A missing document is made empty, but never through a link at its name.
  EditorScript editor(dir, 0, nullptr);
  auto field = Field("TOTAL");
  ASSERT_TRUE(field);
  std::filesystem::remove(dir.File("doc.json"));
  std::filesystem::create_symlink(dir.File("elsewhere.json"), dir.File("doc.json"));
  EXPECT_FALSE(field->Dialogue());
  EXPECT_FALSE(std::filesystem::exists(dir.File("elsewhere.json")));
}

TEST(ParamStream, NameIsTheDocumentPathParamAndTheFieldCutTo255Bytes) {
  EXPECT_EQ(ParamStreamName("/d/doc.json", "A B"), "/d/doc.json:paramA B");
  const std::string folder = "/" + std::string(230, 'f') + "/doc";  // 235 bytes
  EXPECT_EQ(ParamStreamName(folder, std::string(40, 'n')), folder + ":param" + std::string(14, 'n'));
  // A cut into the document path would name another file, maybe the document.
  EXPECT_EQ(ParamStreamName("/" + std::string(260, 'f'), "F"), "");
  EXPECT_EQ(ParamStreamName("", "F"), "");
}

TEST(ParamStream, LinesEndAtCrLfLfOrCrAndMissingLinesAreEmpty) {
  const std::vector<std::string> expected = {"a", "b", "c", "", "d", ""};
  EXPECT_EQ(ParamStreamLines("a\r\nb\nc\r\rd", 6), expected);
  EXPECT_EQ(ParamStreamLines(std::string(300, 'z'), 1)[0].size(), 255u);
}

}  // namespace
