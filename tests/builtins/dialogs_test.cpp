// The dialog built-ins: what each hands the dialog service, what it gives the
// script, where it lets the host idle; nothing is shown in a check run; and
// without a display, what qv3 prints and says.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "common/dialogs/dialogs.h"
#include "common/host/hostcallbacks.h"
#include "common/host/hostrecord.h"
#include "engine/engine.h"
#include "platform/codepage.h"
#include "tests/builtins/qv3process.h"
#include "tests/support/stringsource.h"

namespace {

// Records every call, in order, as one line each, and answers as told.
class TFakeDialogs final : public TDialogService {
 public:
  // One entry per call in call order: the method name, then each argument after a "|". Idle adds
  // "HostIdle" here too, so tests can compare idles and dialogs in one sequence.
  std::vector<std::string> calls;
  // Returned unchanged by both InputBoxW and MemoDialog, so a multi-line value such as "l1\r\nl2"
  // shows that the script gets exactly what the dialog returned.
  std::string text = "answer";
  // The chooser's answer as a line number in the shown text; -1 is what a cancelled chooser
  // returns.
  int32_t line = -1;
  bool yes = true;
  // When false, both browse methods answer as cancelled: BrowseForFile returns an empty string,
  // and BrowseForFileRoot returns false and leaves path as it came.
  bool picked = true;
  std::string pickedPath = "/picked/file.txt";

  std::string InputBoxW(std::string_view c, std::string_view p, std::string_view d) override {
    Log("InputBoxW", c, p, d);
    return text;
  }
  std::string MemoDialog(std::string_view c, std::string_view p, std::string_view t) override {
    Log("MemoDialog", c, p, t);
    return text;
  }
  int32_t ChooserDialog(std::string_view c, std::string_view p, std::string_view items) override {
    Log("ChooserDialog", c, p, items);
    return line;
  }
  std::string BrowseForFile(std::string_view prompt, std::string_view start) override {
    Log("BrowseForFile", prompt, start);
    return picked ? pickedPath : std::string();
  }
  // path is logged before it is overwritten. The expectation "BrowseForFileRoot|Pick||/start/here"
  // shows that BROWSE passes an empty root and hands the start folder in through path.
  bool BrowseForFileRoot(std::string_view prompt, std::string_view root, std::string& path) override {
    Log("BrowseForFileRoot", prompt, root, path);
    if (picked) path = pickedPath;
    return picked;
  }
  // The wide texts go through WideToAnsi so expectations are plain strings. The caption here is
  // the script's name, e.g. "TimedMessage|hi|ask|0" for /scripts/ask.qv3.
  void TimedMessage(std::u16string_view t, std::u16string_view c, int32_t timeout) override {
    Log("TimedMessage", WideToAnsi(t), WideToAnsi(c), std::to_string(timeout));
  }
  // This takes caption before text, unlike TimedMessage, so the log reads "TimedYesNo|ask|Go
  // on?|…".
  bool TimedYesNo(std::u16string_view c, std::u16string_view t, int32_t timeout, bool d) override {
    Log("TimedYesNo", WideToAnsi(c), WideToAnsi(t), std::to_string(timeout), d ? "true" : "false");
    return yes;
  }
  void ShowBalloon(std::u16string_view title, std::u16string_view t, int32_t icon) override {
    Log("ShowBalloon", WideToAnsi(title), WideToAnsi(t), std::to_string(icon));
  }
  void HelpPopup(std::u16string_view t) override { Log("HelpPopup", WideToAnsi(t)); }

  // The fold expression appends "|" and then the part as a std::string, once per part. With no
  // parts the entry is just the name.
  template <class... T>
  void Log(std::string_view name, const T&... parts) {
    std::string l(name);
    ((l += "|", l += std::string(parts)), ...);
    calls.push_back(l);
  }
};

// A file-level pointer because HostIdle is a plain function with no context. While it is null,
// Idle records nothing.
TFakeDialogs* fake = nullptr;

void Idle(HostRecord*) {
  if (fake) fake->calls.push_back("HostIdle");
}

// Runs `source` with `path` as parameter 0, on a host whose idle call is
// recorded among the dialogs' calls when `withHost`.
struct TRun {
  std::string error, output;
};

// Runs one script in-process and returns its compile or run error and everything WRITE produced.
// The table and record are static, so the address stored in cb.host stays valid after the call
// returns. The path is added as parameter 0 only after compiling succeeds, because the compile
// error text decides whether Execute runs at all. FreeProgram runs in both cases.
TRun RunScript(const std::string& source, bool withHost = false, const std::string& path = "/scripts/ask.qv3") {
  static HostCallbacks table{};
  table.HostIdle = Idle;
  static HostRecord record{};
  record.Callbacks = &table;
  TStringSource reader(source);
  TCB cb;
  InitControlBlock(cb, &reader);
  // Installs itself as the script output while it lives and restores the previous output on
  // destruction. It is declared before compiling so that every write lands in text.
  struct TOut : TScriptOutput {
    TOut() { previous = SetScriptOutput(this); }
    ~TOut() override { SetScriptOutput(previous); }
    void Write(std::string_view b) override { text.append(b); }
    std::string text;
    TScriptOutput* previous;
  } out;
  // Without this, no host idle callback is reachable, which is why the cases with withHost false
  // expect no "HostIdle" entries.
  if (withHost) cb.host = &record;
  PProgram program = CompileBlock(cb, "PROGRAM", "");
  if (cb.errorText.empty()) {
    AddParamStr(cb, path);
    TValue result;
    Execute(program, cb, emRun, "", result);
  }
  FreeProgram(program);
  return {cb.errorText, out.text};
}

class DialogBuiltins : public ::testing::Test {
 protected:
  void SetUp() override {
    fake = &dialogs;
    SetDialogService(&dialogs);
  }
  // Clearing both pointers keeps a later Idle from writing into the destroyed fixture's dialogs.
  void TearDown() override {
    SetDialogService(nullptr);
    fake = nullptr;
  }
  TFakeDialogs dialogs;
};

struct TCallCase {
  const char* source;
  bool withHost;
  std::vector<std::string> calls;
  const char* output;
};

TEST_F(DialogBuiltins, PassAndGiveBack) {
  // Worked numbers: SHOWMESSAGE trims blanks and line breaks ("  hi\n  " becomes "hi") and rounds
  // its timeout half to even (2000.5 gives 2000, 2001.5 gives 2002). QUERY trims its text and
  // defaults to Yes. BROWSE without a prompt uses "Select File", and its third argument never
  // reaches the service. FLASH without a host is an untrimmed HelpPopup; with one, it is a balloon
  // followed by two idles.
  const TCallCase cases[] = {
      {"WRITE(INPUTBOX('T', 'P', 'd'))", false, {"InputBoxW|T|P|d"}, "answer"},
      {"WRITE(INPUTBOX('T', 'P', 'd', FALSE))", true, {"HostIdle", "InputBoxW|T|P|d"}, "answer"},
      {"WRITE(INPUTBOX('T', 'P', 'd', TRUE))", true, {"HostIdle", "MemoDialog|T|P|d"}, "answer"},
      // UTF-8 both ways.
      {"WRITE(INPUTBOX('Tä', 'P€', 'dé'))", false, {"InputBoxW|Tä|P€|dé"}, "answer"},
      {"SHOWMESSAGE('  hi' + CHAR(10) + '  ')", true, {"TimedMessage|hi|ask|0"}, ""},
      {"SHOWMESSAGE('x', 2000.5)", false, {"TimedMessage|x|ask|2000"}, ""},
      {"SHOWMESSAGE('x', 2001.5)", false, {"TimedMessage|x|ask|2002"}, ""},
      {"WRITE(QUERY(' Go on? '))", true, {"HostIdle", "TimedYesNo|ask|Go on?|0|true"}, "TRUE"},
      {"WRITE(QUERY('Go on?', 3000, FALSE))", false, {"TimedYesNo|ask|Go on?|3000|false"}, "TRUE"},
      {"WRITE('[', BROWSE, ']')", false, {"BrowseForFile|Select File|"}, "[/picked/file.txt]"},
      {"WRITE(BROWSE('Pick'))", false, {"BrowseForFile|Pick|"}, "/picked/file.txt"},
      {"WRITE(BROWSE('Pick', '/start/here'))", false, {"BrowseForFileRoot|Pick||/start/here"}, "/picked/file.txt"},
      {"WRITE(BROWSE('Pick', '/start', '*.txt'))", false, {"BrowseForFileRoot|Pick||/start"}, "/picked/file.txt"},
      {"FLASH(' note ')", false, {"HelpPopup| note "}, ""},
      {"FLASH('note')", true, {"ShowBalloon|ask|note|0", "HostIdle", "HostIdle"}, ""},
  };
  for (const TCallCase& c : cases) {
    SCOPED_TRACE(c.source);
    dialogs.calls.clear();
    const TRun r = RunScript(c.source, c.withHost);
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(dialogs.calls, c.calls);
    EXPECT_EQ(r.output, c.output);
  }
}

TEST_F(DialogBuiltins, AnswersOfTheUser) {
  // Each change persists for the runs after it, so both BROWSE runs see a cancelled picker.
  dialogs.yes = false;
  EXPECT_EQ(RunScript("WRITE(QUERY('q'))").output, "FALSE");
  dialogs.text = "l1\r\nl2";
  EXPECT_EQ(RunScript("WRITE(INPUTBOX('T', 'P', '', TRUE))").output, "l1\r\nl2");
  dialogs.picked = false;
  EXPECT_EQ(RunScript("WRITE('[', BROWSE('p', '/start'), ']')").output, "[]");
  EXPECT_EQ(RunScript("WRITE('[', BROWSE('p'), ']')").output, "[]");
}

TEST_F(DialogBuiltins, ScriptNameIsTheCaption) {
  const std::pair<const char*, const char*> cases[] = {
      {"/a/b/report.qv3", "report"}, {"C:\\x\\y.z.qv3", "y.z"}, {"plain", "plain"}, {":", ""}, {"dir.d/noext", "noext"}};
  for (const auto& [path, name] : cases) {
    dialogs.calls.clear();
    RunScript("SHOWMESSAGE('m')", false, path);
    EXPECT_EQ(dialogs.calls, std::vector<std::string>{"TimedMessage|m|" + std::string(name) + "|0"}) << path;
  }
}

TEST_F(DialogBuiltins, ChooseGivesTheListPosition) {
  struct TChoose {
    const char* list;
    std::string items;
    int32_t line;
    const char* output;
  };
  const TChoose cases[] = {
      // Only strings are shown; the answer is the element's place in the list.
      {"['a', 5, 'b']", "a\nb", 1, "2 b"},
      {"['a', 5, 'b']", "a\nb", 0, "0 a"},
      // Leading empty strings are entries of their own.
      {"['', ' ', 'c']", "\n \nc", 2, "2 c"},
      {"['', ' ', 'c']", "\n \nc", 0, "0 "},
      // A string of several lines: each line picks that element.
      {"[1]; LIST_ADD(L, 'x' + CHAR(13) + CHAR(10) + 'y'); LIST_ADD(L, 'z')", "x\ny\nz", 1, "1 x\r\ny"},
      {"[1]; LIST_ADD(L, 'x' + CHAR(13) + CHAR(10) + 'y'); LIST_ADD(L, 'z')", "x\ny\nz", 2, "2 z"},
      {"['r']; LIST_ADD(L, 'p' + CHAR(13) + 'q' + CHAR(10))", "r\np\nq\n", 3, "1 p\rq\n"},
      // Cancelled, or a line no element stands behind.
      {"['a', 'b']", "a\nb", -1, "-1 "},
      {"['a']", "a", 5, "-1 "},
      {"[5]", "", 0, "-1 "},
  };
  for (const TChoose& c : cases) {
    SCOPED_TRACE(std::string(c.list) + " line " + std::to_string(c.line));
    dialogs.calls.clear();
    dialogs.line = c.line;
    // With n = -1, LIST_STRINGS gives an empty string, so a cancelled choice prints "-1 ".
    const TRun r = RunScript(std::string("L := ") + c.list + "; n := CHOOSE('T', 'P', L); WRITE(n, ' ', LIST_STRINGS(L, n))",
                       true);
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(dialogs.calls, std::vector<std::string>{"ChooserDialog|T|P|" + c.items});
    EXPECT_EQ(r.output, c.output);
  }
}

// Nothing is executed here; the "+ 1" after CHOOSE only compiles if check mode gave CHOOSE a
// numeric kind.
TEST_F(DialogBuiltins, CheckRunShowsNothing) {
  // Compiling runs every built-in in check mode: kinds are learnt, nothing shown.
  TStringSource reader(
      "s := INPUTBOX('T', 'P', 'd') + INPUTBOX('T', 'P', 'd', TRUE); SHOWMESSAGE('m', 10); b := QUERY('q') AND "
      "QUERY('q', 1, FALSE); f := BROWSE + BROWSE('p') + BROWSE('p', 'd', 'f'); FLASH('n'); L := ['a']; n := "
      "CHOOSE('T', 'P', L) + 1;");
  TCB cb;
  InitControlBlock(cb, &reader);
  FreeProgram(CompileBlock(cb, "PROGRAM", ""));
  EXPECT_EQ(cb.errorText, "");
  EXPECT_TRUE(dialogs.calls.empty());
}

// ---- without a display, through qv3 -------------------------------------------

// Leaves the display variables out of the environment while it lives.
class TNoDisplay {
 public:
  // Records each variable's value, or that it was absent, before unsetting it; the destructor sets
  // back only those that had a value.
  TNoDisplay() {
    for (const char* name : kNames) {
      const char* v = std::getenv(name);
      saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
      unsetenv(name);
    }
  }
  ~TNoDisplay() {
    for (const auto& [name, value] : saved_)
      if (value) setenv(name, value->c_str(), 1);
  }

 private:
  static constexpr const char* kNames[] = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"};
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

// Without a display, qv3 answers at once: INPUTBOX with its default, the memo with its text, QUERY
// with its default (Yes, or No when the third argument is FALSE), and BROWSE and CHOOSE as
// cancelled ("" and -1). Each skip is announced on standard error. SHOWMESSAGE instead prints
// "caption: text" trimmed, FLASH prints its text, and the exit code stays 0.
TEST(DialogsWithoutDisplay, AnswerAtOnceAndSaySo) {
  struct TCase {
    const char* script;
    const char* out;
    const char* err;
  };
  const TCase cases[] = {
      {"WRITELN(INPUTBOX('Name', 'Your name', 'nobody'));", "nobody\n",
       "No display: the input box \"Name\" was skipped and answered with its default\n"},
      {"WRITELN(INPUTBOX('Notes', 'Text', 'a' + CHAR(10) + 'b', TRUE));", "a\nb\n",
       "No display: the memo dialogue \"Notes\" was skipped and answered with its text\n"},
      {"SHOWMESSAGE('  Done.  ', 500); WRITELN('on');", "on\n", "greet: Done.\n"},
      {"WRITELN(QUERY('Go on?'), ' ', QUERY('Go on?', 3000, FALSE));", "TRUE FALSE\n",
       "No display: the question \"Go on?\" was skipped and answered with its default, Yes\n"
       "No display: the question \"Go on?\" was skipped and answered with its default, No\n"},
      {"WRITELN('[', BROWSE, '][', BROWSE('Pick one', '/tmp'), ']');", "[][]\n",
       "No display: the file picker \"Select File\" was skipped and answered as cancelled\n"
       "No display: the file picker \"Pick one\" was skipped and answered as cancelled\n"},
      {"FLASH('Working...'); WRITELN('on');", "on\n", "Working...\n"},
      {"L := ['a', 'b']; WRITELN(CHOOSE('Pick', 'One of', L));", "-1\n",
       "No display: the chooser \"Pick\" was skipped and answered as cancelled\n"},
  };
  // Made once before the loop; each child qv3 inherits the reduced environment.
  TNoDisplay noDisplay;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.script);
    TScratchFolder folder;
    // The file name makes the caption "greet", seen in "greet: Done.".
    folder.Write("greet.qv3", c.script);
    const TProcessRun r = RunQv3({"greet.qv3"}, folder.path());
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.exitCode, 0);
  }
}

}  // namespace
