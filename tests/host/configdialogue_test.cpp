// The configuration dialogue of evaluate.LMP: the param stream it writes, the
// editor it starts, and what it takes back from the stream.
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "common/host/paramstream.h"
#include "hostfixture.h"
#include "tests/support/childrun.h"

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
  // "FLAGS: 2EXPR: " and 241 bytes fill the configuration's 255; one more
  // would be cut, and another program run: refused instead.
  const std::string fits = std::string(241, '7') + "|2";
  const std::string tooLong = std::string(242, '7') + "|2";
  const std::string pathTooLong = "^/" + std::string(240, 'p') + "|2";
  const SaveCase cases[] = {
      {"fits the configuration", 77, fits.c_str(), true, 2, false, std::string(241, '7'),
       "QV/3 expression: " + std::string(241, '7')},
      {"too long for the configuration", 77, tooLong.c_str(), false, 8, false, "2+3",
       "?The saved expression is 242 bytes long, but the field's configuration holds at most 241 bytes of it"},
      {"path too long for the configuration", 77, pathTooLong.c_str(), false, 8, false, "2+3",
       "?The saved program file's path is 241 bytes long, but the field's configuration holds at most 240 bytes "
       "of it"},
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

// Ctrl-C or kill while the editor is open: the editor ends by that signal,
// what it saved before is not taken, and the signal goes on to the host.
std::atomic<int> hostCaught{0};

TEST_F(ConfigDialogue, AStopSignalEndsTheEditorAndGoesOnToTheHost) {
  EditorScript editor(dir, 77, "4*5|9");
  setenv("FAKE_SCRIPTDESK_HOLD", "1", 1);
  struct sigaction hostAction {}, before {};
  hostAction.sa_handler = [](int signal) { hostCaught = signal; };
  ASSERT_EQ(sigaction(SIGTERM, &hostAction, &before), 0);
  hostCaught = 0;
  auto field = Field("TOTAL");
  ASSERT_TRUE(field);
  // Once the editor has started (it says so in its file), the host is told to stop.
  std::thread stopper([&] {
    if (WaitForFile(dir.File("seen.txt"))) kill(getpid(), SIGTERM);
  });
  EXPECT_FALSE(field->Dialogue());
  stopper.join();
  unsetenv("FAKE_SCRIPTDESK_HOLD");
  sigaction(SIGTERM, &before, nullptr);
  EXPECT_EQ(hostCaught, SIGTERM);
  EXPECT_NE(host->ModuleOutput().find("ended by signal 15 (SIGTERM)"), std::string::npos) << host->ModuleOutput();
  EXPECT_EQ(ShortText(Inst(*field).Expression), "2+3");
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

// The stream is lines of name=value, read by their names: a line break in a
// field's name or in the expression would add a line of its own, whose
// "expression=" would come before the field's own. Each is written as a
// blank. A field name that would lead the stream into another folder, or
// end its name early, names no stream at all.
TEST(ConfigDialogueText, NoNameOrValueAddsALineToTheStream) {
  ScratchDir dir;
  LumetaDocument doc;
  std::string error;
  ASSERT_TRUE(LoadDocument(dir.Write("doc.json", kThreeFields), doc, error)) << error;
  doc.fields[0].children[0].name = "Z\r\nexpression=^/path/evil.qv3\r\nflags=1";
  doc.fields[0].config = "FLAGS: 8EXPR: 2+2\r\nflags=1";
  doc.fields[1].name = "NET/../../SUM";
  LumetaHost host(std::move(doc));
  host.SetEcho(false);
  auto evaluate = LoadPlugin("evaluate.LMP");
  ASSERT_TRUE(evaluate);
  EditorScript editor(dir, 0, nullptr);
  auto field = PluginField::Create(*evaluate, host, host.FieldHandle("TOTAL"), error);
  ASSERT_TRUE(field) << error;
  EXPECT_FALSE(field->Dialogue());
  EXPECT_EQ(editor.Seen(), "argc=3\narg1=" + dir.File("doc.json") + "\narg2=TOTAL\nstream:\n"
                           "x=600\r\ny=700\r\nfield1=TOTAL\r\nfield2=Z  expression=^/path/evil.qv3  flags=1\r\n"
                           "field3=NET/../../SUM\r\nexpression=2+2  flags=1\r\nflags=8\r\n");

  auto slashed = PluginField::Create(*evaluate, host, host.FieldHandle("NET/../../SUM"), error);
  ASSERT_TRUE(slashed) << error;
  const size_t before = host.ModuleOutput().size();
  EXPECT_FALSE(slashed->Dialogue());
  EXPECT_NE(host.ModuleOutput().find("?Could not write the param stream of " + dir.File("doc.json") +
                                         " for the field NET/../../SUM: the field name holds a \"/\"\n",
                                     before),
            std::string::npos)
      << host.ModuleOutput();
  EXPECT_EQ(ParamStreamName("/d/doc.json", std::string("A\0B", 3)), "");
  EXPECT_EQ(ParamStreamNameFault("/d/doc.json", std::string("A\0B", 3)), "the field name holds a NUL character");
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
