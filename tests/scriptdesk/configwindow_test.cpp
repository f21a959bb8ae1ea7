// The field configuration window driven in-process: start-up from param
// stream fixtures, the mode switch, Save's written lines, the syntax check
// and the close query. Questions go to a fake dialog service.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QCloseEvent>
#include <QKeySequence>
#include <QTest>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/dialogs/dialogs.h"
#include "common/host/paramstream.h"
#include "platform/codepage.h"
#include "scriptdesk/fieldlist.h"
#include "scriptdesk/configwindow.h"
#include "tests/scriptdesk/testsupport.h"
#include "tests/support/forkwithin.h"
#include "tests/support/nonregularfiles.h"

namespace fs = std::filesystem;

namespace {

// Records the text of every yes/no question it is asked and answers all of them with the same
// fixed reply. The EXPECT on the timeout makes any question asked with a countdown fail the test.
class TFakeDialogs : public TQuietDialogs {
 public:
  // The fixture's errorBox writes here too, so error boxes and service questions land in one list.
  // An empty list is how the tests check that nothing was asked.
  std::vector<std::u16string> asked;
  // The default false answers "no": a Save with compile errors is declined and the close query
  // keeps the window open.
  bool answer = false;
  bool TimedYesNo(std::u16string_view, std::u16string_view text, int32_t timeout, bool) override {
    EXPECT_EQ(timeout, 0);
    asked.emplace_back(text);
    return answer;
  }
};

// Splitting on '\n' gives one entry per memo line, so back() is the last message written and [0]
// the first.
std::vector<std::string> MemoLines(const TForm1& form) {
  std::vector<std::string> lines;
  for (const QString& l : form.Memo1->toPlainText().split('\n')) lines.push_back(l.toStdString());
  return lines;
}

// These are the combo's list entries in order, not its edit text; the tests check currentText
// separately.
std::vector<std::string> ItemTexts(const QComboBox* box) {
  std::vector<std::string> items;
  for (int i = 0; i < box->count(); ++i) items.push_back(box->itemText(i).toStdString());
  return items;
}

class ScriptdeskTest : public ::testing::Test {
 protected:
  // Each test gets its own temporary folder, with XDG_DATA_HOME inside it, so MRU files from one
  // test never reach another. The document is written as "{}" so it exists before any form opens.
  void SetUp() override {
    EnsureApp();
    char pattern[] = "/tmp/scriptdesk-test-XXXXXX";
    // mkdtemp rewrites the XXXXXX of pattern in place, so pattern then holds the folder it made.
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    // The 1 overwrites any XDG_DATA_HOME the test run inherited; without it the MRU files would go
    // to the real data folder.
    setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
    doc_ = (dir_ / "invoice.json").string();
    WriteAll(doc_, "{}");
    // Installed before any form is made, because construction can already report. TearDown removes
    // it again so no later test reaches this fixture's dialogs_ after it is destroyed.
    SetDialogService(&dialogs_);
  }
  void TearDown() override {
    SetDialogService(nullptr);
    // remove_all also takes the FIFOs, links and sub-folders that tests leave behind.
    fs::remove_all(dir_);
  }

  // Uses doc_ as it is now, so tests that move doc_ to another folder get that document's stream.
  std::string Stream(const std::string& field = "AMOUNT") const { return ParamStreamName(doc_, field); }
  // The folder is passed with its trailing slash because MruPathFor prefixes it as it stands
  // ("/d/" gives "/d/invoice-…"). It must match the XDG_DATA_HOME set in SetUp.
  fs::path Mru() const { return MruPathFor((dir_ / "data/corvelin/lumeta/").string(), doc_); }

  // The form on the fixture's document; its exits are recorded, not taken.
  std::unique_ptr<TForm1> Open(const std::string& field = "AMOUNT") {
    auto form = std::make_unique<TForm1>(doc_, field);
    // An entry in exits_ is how the tests see that Save went through. If exits_ stays empty,
    // nothing was saved.
    form->endProgram = [this](int code) { exits_.push_back(code); };
    // Error boxes take the same reply as the fake dialog service, so one answer setting drives
    // both.
    form->errorBox = [this](const std::u16string& text) {
      dialogs_.asked.push_back(text);
      return dialogs_.answer;
    };
    return form;
  }

  fs::path dir_;
  std::string doc_;
  TFakeDialogs dialogs_;
  // Exit codes in the order the forms asked to end, across all forms a test opens.
  std::vector<int> exits_;
};

TEST_F(ScriptdeskTest, StartsInExpressionModeFromTheParamStream) {
  // The keys x and y are not settings and are passed over. The empty field3 ends the field list,
  // so LATE in field4 is never shown.
  WriteParamStream(Stream("amount"), {"x=10", "y=20", "field1=amount", "field2=Total", "field3=", "field4=LATE",
                              "expression=A+1", "flags=9"});
  auto form = Open("amount");
  EXPECT_EQ(MemoLines(*form)[0], "EVALUATE configuration editor version 3.2 - QV3 version 2.04");
  EXPECT_EQ(form->windowTitle().toStdString(), "EVALUATE PLUGIN file " + doc_);
  // The caption keeps the field name as given ("amount"), while the list below shows it
  // upper-cased.
  EXPECT_EQ(form->GroupBox1->title().toStdString(), "Field \"amount\" configured type - Evaluate QV/3 expression");
  EXPECT_TRUE(form->Radioexpression->isChecked());
  EXPECT_EQ(form->mruexpressions->currentText().toStdString(), "A+1");
  EXPECT_EQ(form->mrufiles->currentText().toStdString(), "");
  // flags=9 checks both boxes. The Save test's table gives the mapping: doesModify on sets 1 and
  // off sets 2, Doesreturn on adds 8, so 1+8 is 9.
  EXPECT_TRUE(form->doesModify->isChecked());
  EXPECT_TRUE(form->Doesreturn->isChecked());
  EXPECT_FALSE(form->Browser->isEnabled());
  EXPECT_FALSE(form->button1->isEnabled());
  EXPECT_FALSE(form->mruexpressions->isHidden());
  EXPECT_TRUE(form->mrufiles->isHidden());
  // Upper case, flag 4 for the configured field, stopping at the first empty one.
  ASSERT_EQ(form->ListBox1->count(), 2);
  EXPECT_EQ(form->ListBox1->item(0)->text().toStdString(), "AMOUNT");
  // Each list item carries its flag in kItemFlagRole; MainPictureFor turns that flag into a
  // picture.
  EXPECT_EQ(form->ListBox1->item(0)->data(kItemFlagRole).toInt(), kFieldCurrent);
  EXPECT_EQ(form->ListBox1->item(1)->text().toStdString(), "TOTAL");
  EXPECT_EQ(form->ListBox1->item(1)->data(kItemFlagRole).toInt(), kFieldOther);
  // Filling the controls from the stream is not counted as a change, so a close right after start
  // asks nothing.
  EXPECT_FALSE(form->Modified());
  // Opening the window makes the MRU folder under XDG_DATA_HOME even though nothing is saved yet.
  EXPECT_TRUE(fs::is_directory(dir_ / "data/corvelin/lumeta"));
}

TEST_F(ScriptdeskTest, StartsInFileModeAndReadsFlags) {
  // A leading "^" marks a program file, and the path box shows it without the "^". flags=2 leaves
  // both boxes unchecked.
  WriteParamStream(Stream(), {"field1=AMOUNT", "expression=^/scripts/total.qv3", "flags=2"});
  auto form = Open();
  EXPECT_TRUE(form->radiofile->isChecked());
  EXPECT_EQ(form->mrufiles->currentText().toStdString(), "/scripts/total.qv3");
  EXPECT_EQ(form->mruexpressions->currentText().toStdString(), "");
  EXPECT_FALSE(form->doesModify->isChecked());
  EXPECT_FALSE(form->Doesreturn->isChecked());
  EXPECT_EQ(form->GroupBox1->title().toStdString(), "Field \"AMOUNT\" configured type - Execute QV/3 program");
  EXPECT_TRUE(form->Browser->isEnabled());
  EXPECT_TRUE(form->button1->isEnabled());
  EXPECT_TRUE(form->mruexpressions->isHidden());
  EXPECT_FALSE(form->mrufiles->isHidden());
}

TEST_F(ScriptdeskTest, EmptyFirstFieldAndBadFlagsGiveNothing) {
  // An empty field1 ends the list at once, so TOTAL is never reached. Flags that are not a number
  // read as 0.
  WriteParamStream(Stream(), {"field1=", "field2=TOTAL", "expression=B", "flags=nine"});
  auto form = Open();
  EXPECT_EQ(form->ListBox1->count(), 0);
  EXPECT_EQ(form->Flags(), 0);
  EXPECT_FALSE(form->doesModify->isChecked());
}

// Without a stream the window starts in expression mode with nothing filled in.
TEST_F(ScriptdeskTest, MissingStreamAndNoArgumentsStartEmpty) {
  {
    auto form = Open();
    EXPECT_TRUE(form->Radioexpression->isChecked());
    EXPECT_EQ(form->mruexpressions->currentText().toStdString(), "");
    EXPECT_EQ(form->ListBox1->count(), 0);
    EXPECT_EQ(form->Flags(), 0);
    EXPECT_FALSE(form->Doesreturn->isChecked());
  }
  // Empty document and field names still build a window; the captions just show them empty.
  TForm1 bare("", "");
  EXPECT_EQ(bare.windowTitle().toStdString(), "EVALUATE PLUGIN file ");
  EXPECT_EQ(bare.GroupBox1->title().toStdString(), "Field \"\" configured type - Evaluate QV/3 expression");
  EXPECT_TRUE(bare.Radioexpression->isChecked());
  EXPECT_EQ(bare.ListBox1->count(), 0);
  EXPECT_FALSE(bare.Modified());
}

TEST_F(ScriptdeskTest, MruFileFillsTheRecentLists) {
  fs::create_directories(Mru().parent_path());
  std::string text;
  // Twelve expression lines, one a case-different repeat, one blank-padded;
  // the second is where Save keeps the flags, never an entry.
  for (int i = 1; i <= 12; ++i) text += (i == 3 ? "  e1 \t" : "E" + std::to_string(i)) + "\r\n";
  // "\n", "\r" and "\r\n" all end a line. ^/A.QV3 is dropped as a case-different repeat of
  // ^/a.qv3, and the 300-byte line is not among the ten expressions listed.
  text += "^/a.qv3\n^/A.QV3\r^/b.qv3\r\n" + std::string(300, 'L') + "\r\n";
  WriteAll(Mru(), text);
  auto form = Open();
  // E2 is the flags line, "  e1 \t" trims to a repeat of E1, so E1 and E4 to E12 remain.
  EXPECT_EQ(ItemTexts(form->mruexpressions),
            (std::vector<std::string>{"E1", "E4", "E5", "E6", "E7", "E8", "E9", "E10", "E11", "E12"}));
  EXPECT_EQ(ItemTexts(form->mrufiles), (std::vector<std::string>{"/a.qv3", "/b.qv3"}));
  EXPECT_EQ(form->mruexpressions->currentText().toStdString(), "");
  EXPECT_FALSE(form->Modified());

  // On its own the long line is the first line, and so an expression, and it is cut to 255 bytes.
  TRecentLists cut = ReadRecentLists(std::string(300, 'L'));
  ASSERT_EQ(cut.expressions.size(), 1u);
  EXPECT_EQ(cut.expressions[0].size(), 255u);
}

TEST_F(ScriptdeskTest, ModeSwitchSetsCaptionsAndControls) {
  auto form = Open();
  // setChecked goes through the same handler as a click, so captions and controls follow the radio
  // buttons both ways.
  form->radiofile->setChecked(true);
  EXPECT_EQ(form->GroupBox1->title().toStdString(), "Field \"AMOUNT\" configured type - Execute QV/3 program");
  EXPECT_TRUE(form->Browser->isEnabled());
  EXPECT_TRUE(form->button1->isEnabled());
  EXPECT_FALSE(form->mrufiles->isHidden());
  EXPECT_TRUE(form->mruexpressions->isHidden());
  form->Radioexpression->setChecked(true);
  EXPECT_EQ(form->GroupBox1->title().toStdString(), "Field \"AMOUNT\" configured type - Evaluate QV/3 expression");
  EXPECT_FALSE(form->Browser->isEnabled());
  EXPECT_FALSE(form->button1->isEnabled());
  EXPECT_TRUE(form->mrufiles->isHidden());
}

TEST_F(ScriptdeskTest, SaveWritesValueFlagsAndRecentEntries) {
  struct Case {
    bool modify, returns;
    const char* flags;
  };
  // Each case pairs the two check boxes with the flags Save should write; see the mapping at the
  // first test.
  for (const Case c : {Case{false, false, "2"}, Case{true, true, "9"}, Case{false, true, "10"}, Case{true, false, "1"}}) {
    SCOPED_TRACE(c.flags);
    fs::create_directories(Mru().parent_path());
    // The "2" in the second line is the old flags line; Save replaces it with the new flags.
    WriteAll(Mru(), "OLD1\r\n2\r\nOLD2\r\n^/x/old.qv3\r\n");
    WriteParamStream(Stream(), {"field1=AMOUNT", "expression=A+1", "flags=0"});
    exits_.clear();
    auto form = Open();
    form->doesModify->setChecked(c.modify);
    form->Doesreturn->setChecked(c.returns);
    // Editing the box's text is enough to mark the window modified.
    form->mruexpressions->setEditText("2*3");
    EXPECT_TRUE(form->Modified());
    form->OKClick();
    // The stream and the MRU file get the same text: the new value first, then the flags, then the
    // earlier entries without the old flags line. The first line is thus both the value and the
    // newest recent entry.
    const std::string expected = std::string("2*3\r\n") + c.flags + "\r\nOLD1\r\nOLD2\r\n^/x/old.qv3\r\n";
    EXPECT_EQ(ReadAll(Stream()), expected);
    EXPECT_EQ(ReadAll(Mru()), expected);
    EXPECT_EQ(exits_, std::vector<int>{kSavedExitCode});
    EXPECT_TRUE(dialogs_.asked.empty());
    const std::vector<std::string> memo = MemoLines(*form);
    // The memo names the stream that was written, six lines from its end.
    EXPECT_EQ(memo[memo.size() - 6], Stream());
  }
}

// The flags line Save writes into the MRU file is kept there, never offered
// as an expression (picking it would make the field's value the flags).
TEST_F(ScriptdeskTest, SavedFlagsAreNotOfferedAsARecentExpression) {
  WriteParamStream(Stream(), {"expression=1+1", "flags=9"});
  // After this Save the MRU file is "1+1", then "9", and the 9 must not come back as an entry.
  Open()->OKClick();
  ASSERT_EQ(exits_.size(), 1u);
  auto again = Open();
  EXPECT_EQ(ItemTexts(again->mruexpressions), (std::vector<std::string>{"1+1"}));
}

// Two documents of one name in two folders keep their own recent entries.
TEST_F(ScriptdeskTest, DocumentsOfOneNameInTwoFoldersKeepTheirOwnEntries) {
  WriteParamStream(Stream(), {"expression=1+1"});
  Open()->OKClick();
  const std::string here = doc_;
  fs::create_directories(dir_ / "other");
  doc_ = (dir_ / "other" / "invoice.json").string();
  WriteAll(doc_, "{}");
  WriteParamStream(Stream(), {"expression=7*7"});
  auto other = Open();
  // The second document's MRU name has a different path hash, so it starts with no entries of its
  // own.
  EXPECT_EQ(ItemTexts(other->mruexpressions), std::vector<std::string>{});
  other->OKClick();
  doc_ = here;
  EXPECT_EQ(ItemTexts(Open()->mruexpressions), (std::vector<std::string>{"1+1"}));
  EXPECT_EQ(exits_.size(), 2u);
}

// Two windows on one document, both open before either saves: the later
// Save keeps the entry the earlier one added.
TEST_F(ScriptdeskTest, TwoWindowsSavingOneAfterTheOtherKeepBothEntries) {
  fs::create_directories(Mru().parent_path());
  // OLD appears twice, and the repeat is dropped on reading.
  WriteAll(Mru(), "OLD\r\n2\r\nOLD\r\n^/x/old.qv3\r\n");
  WriteParamStream(Stream(), {"expression=OLD"});
  auto first = Open();
  auto second = Open();
  first->mruexpressions->setEditText("1+1");
  first->OKClick();
  const std::string script = (dir_ / "total.qv3").string();
  WriteAll(script, "RESULT:=1;\r\n");
  second->radiofile->setChecked(true);
  second->SetCurrentFile(script);
  // The second window opened before the first saved, yet 1+1 survives. Save therefore merges with
  // the MRU file as it is at Save time, not as it was when the window opened.
  second->OKClick();
  EXPECT_EQ(exits_, (std::vector<int>{kSavedExitCode, kSavedExitCode}));
  auto again = Open();
  // The newer entry comes before the older, and the two OLD lines show as one.
  EXPECT_EQ(ItemTexts(again->mruexpressions), (std::vector<std::string>{"1+1", "OLD"}));
  EXPECT_EQ(ItemTexts(again->mrufiles), (std::vector<std::string>{script, "/x/old.qv3"}));
  // The configuration itself is the later window's.
  EXPECT_EQ(ReadAll(Stream()).substr(0, script.size() + 3), "^" + script + "\r\n");
}

// A value the field's configuration cannot hold whole (255 bytes with
// "FLAGS: ", the flags and "EXPR: ") is refused with the limit, not cut:
// nothing is written and the window keeps the text.
TEST_F(ScriptdeskTest, AValueTooLongForTheConfigurationIsRefusedAndKept) {
  struct Case {
    bool file, returns;
    size_t size;  // of the expression, or of the path
    const char* said;
  };
  // Worked limits: "FLAGS: " is 7 bytes and "EXPR: " is 6. With flags "2" that leaves 255-14 =
  // 241. Flags "10" leave 240. A program path also loses a byte to its "^", so with flags "2" it
  // gets 240.
  const Case cases[] = {
      {false, false, 241, nullptr},  // FLAGS: 2EXPR: and 241 bytes make 255
      {false, false, 242, "?The expression is 242 bytes long, but the field's configuration holds at most 241 "
                          "bytes of it: nothing was saved"},
      {false, true, 241, "?The expression is 241 bytes long, but the field's configuration holds at most 240 "
                         "bytes of it: nothing was saved"},
      {false, false, 301, "?The expression is 301 bytes long, but the field's configuration holds at most 241 "
                          "bytes of it: nothing was saved"},
      {true, false, 241, "?The program file's path is 241 bytes long, but the field's configuration holds at most "
                         "240 bytes of it: nothing was saved"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    fs::remove(Stream());
    exits_.clear();
    auto form = Open();
    form->Doesreturn->setChecked(c.returns);
    // 1+1+...: a whole expression of that many bytes.
    std::string value = "1";
    while (value.size() + 2 <= c.size) value += "+1";
    // "1" plus n "+1" is always odd in length, so a space pads even sizes. For example 242 becomes
    // 241 bytes of 1+1… plus a space, while 241 and 301 need no pad.
    if (value.size() < c.size) value += " ";
    if (c.file) {
      // The folder, a slash and a run of 'p's add up to exactly c.size bytes of path.
      value = (dir_ / std::string(c.size - dir_.string().size() - 1, 'p')).string();
      WriteAll(value, "RESULT:=1;\r\n");
      form->radiofile->setChecked(true);
      form->SetCurrentFile(value);
    } else {
      form->mruexpressions->setEditText(QString::fromStdString(value));
    }
    ASSERT_EQ(value.size(), c.size);
    form->OKClick();
    if (!c.said) {
      EXPECT_EQ(exits_, std::vector<int>{kSavedExitCode});
      // An accepted value is written whole as the stream's first line.
      EXPECT_EQ(ReadAll(Stream()).substr(0, c.size + 2), value + "\r\n");
      continue;
    }
    EXPECT_EQ(MemoLines(*form).back(), c.said);
    EXPECT_TRUE(exits_.empty());
    EXPECT_FALSE(fs::exists(Stream()));
    // A refused value stays in its box, so the user can shorten it and save again.
    EXPECT_EQ(c.file ? form->CurrentFile() : form->CurrentExpression(), value);
    EXPECT_TRUE(dialogs_.asked.empty());
  }
  // The check is also callable on its own, with a path, a file-mode flag and the flags value.
  EXPECT_EQ(SavedValueFault("/a\nb.qv3", true, 2),
            "?The program file's path holds a line break, which the param stream cannot carry: nothing was saved");
}

TEST_F(ScriptdeskTest, ExpressionsAreCheckedAsAnAssignmentToASYMBOL) {
  struct Case {
    const char* expression;
    bool compiles;
  };
  for (const Case c : {
           Case{"1", true},
           // Naming ASYMBOL: no prefix (an IF cannot follow ASYMBOL:=) ...
           Case{"IF 1=1 THEN ASYMBOL:=1", true},
           // ... and the final ";" the last statement needs.
           Case{"X:=1; ASYMBOL:=X", true},
           Case{"ASYMBOL:=2;", true},
           // Not naming it (case counts): the prefix is put in front.
           Case{"IF 1=1 THEN asymbol:=1", false},
       }) {
    SCOPED_TRACE(c.expression);
    dialogs_.asked.clear();
    exits_.clear();
    // Each expression comes in through the stream. With the default "no" answer, a failed compile
    // asks once and then saves nothing.
    WriteParamStream(Stream(), {std::string("expression=") + c.expression});
    Open()->OKClick();
    // Whether a question was asked is how the test tells whether the compile failed.
    EXPECT_EQ(dialogs_.asked.empty(), c.compiles);
    EXPECT_EQ(exits_.size(), c.compiles ? 1u : 0u);
  }
}

TEST_F(ScriptdeskTest, ExpressionSyntaxCheck) {
  // Without ASYMBOL the text is compiled as an assignment: "1" alone compiles.
  WriteParamStream(Stream(), {"expression=1"});
  Open()->OKClick();
  EXPECT_EQ(exits_.size(), 1u);
  EXPECT_TRUE(dialogs_.asked.empty());

  WriteParamStream(Stream(), {"expression=A+(", "flags=2"});
  // Saved so the test can show a declined Save leaves the stream byte for byte as it was.
  const std::string before = ReadAll(Stream());
  exits_.clear();
  auto form = Open();
  dialogs_.answer = false;
  form->OKClick();
  std::vector<std::string> memo = MemoLines(*form);
  ASSERT_EQ(memo.size(), 2u);
  // The memo is cleared for each check and gets the failing text, then the compiler's message.
  EXPECT_EQ(memo[0], "?Error compiling expression -->A+(");
  EXPECT_EQ(memo[1], "Undefined symbol \"A\"");
  ASSERT_EQ(dialogs_.asked.size(), 1u);
  EXPECT_EQ(dialogs_.asked[0], u"Expression had errors\nSave anyway?");
  EXPECT_TRUE(exits_.empty());
  EXPECT_EQ(ReadAll(Stream()), before);

  dialogs_.answer = true;
  form->OKClick();
  EXPECT_EQ(exits_, std::vector<int>{kSavedExitCode});
  // These 10 bytes are "A+(", the flags 2, and then the "1" saved earlier in this test, which now
  // follows as a recent entry.
  EXPECT_EQ(ReadAll(Stream()).substr(0, 10), "A+(\r\n2\r\n1\r");
}

TEST_F(ScriptdeskTest, FileSyntaxCheck) {
  const fs::path bad = dir_ / "bad.qv3";
  WriteAll(bad, "A:=1;\r\nB:=NOSUCH;\r\nC:=2;\r\n");
  WriteParamStream(Stream(), {"expression=^" + bad.string()});
  auto form = Open();
  form->OKClick();
  std::vector<std::string> memo = MemoLines(*form);
  ASSERT_EQ(memo.size(), 3u);
  EXPECT_EQ(memo[0], "?Error compiling QV/3\" script -->" + bad.string());
  EXPECT_EQ(memo[1], "Undefined symbol \"NOSUCH\"");
  // For a program file a third line gives the position of the error within it.
  EXPECT_EQ(memo[2], "Line: 2 Column: 11");
  EXPECT_EQ(dialogs_.asked, std::vector<std::u16string>{u"File had errors\nSave anyway?"});
  EXPECT_TRUE(exits_.empty());

  form->mrufiles->setEditText(QString::fromStdString((dir_ / "missing.qv3").string()));
  form->OKClick();
  memo = MemoLines(*form);
  // A file that is not there is reported through the same three lines, with position 0, 0.
  EXPECT_EQ(memo, (std::vector<std::string>{"?Error compiling QV/3\" script -->" + (dir_ / "missing.qv3").string(),
                                            "?File does not exist", "Line: 0 Column: 0"}));

  const fs::path good = dir_ / "good.qv3";
  WriteAll(good, "A:=1;\r\n");
  form->mrufiles->setEditText(QString::fromStdString(good.string()));
  form->OKClick();
  EXPECT_EQ(exits_, std::vector<int>{kSavedExitCode});
  // Nothing follows the flags, because the only recent entry is the saved path, which already
  // stands first.
  EXPECT_EQ(ReadAll(Stream()), "^" + good.string() + "\r\n2\r\n");
}

// Save's syntax check reads the control file as data: whatever stands in
// a file's place is named with its reason at once, and the window never
// waits on a FIFO. Each Save runs in a child that is killed when it hangs.
TEST_F(ScriptdeskTest, FileSyntaxCheckRefusesWhatIsNoRegularFile) {
  // Each entry has a path, a kind for the failure text and the complaint expected after "Cannot
  // read".
  const std::vector<TNonRegularFile> files = MakeNonRegularFiles(dir_.string());
  ASSERT_FALSE(files.empty());
  WriteParamStream(Stream(), {"expression=^" + (dir_ / "none.qv3").string()});
  auto form = Open();
  const std::string memoFile = (dir_ / "memo.txt").string();
  for (const TNonRegularFile& f : files) {
    form->mrufiles->setEditText(QString::fromStdString(f.path));
    // Save runs in a forked child, so a hang only costs the child, and a Save that went ahead does
    // not end this process. The memo is passed back through a file because the child's window is
    // lost when it exits.
    const int code = RunForkedWithin(30, [&] {
      form->OKClick();
      std::ofstream(memoFile, std::ios::binary) << form->Memo1->toPlainText().toStdString();
      // 1 tells the parent that Save wrote and asked to exit instead of refusing.
      return exits_.empty() ? 0 : 1;
    });
    ASSERT_EQ(code, 0) << f.kind << (code == kChildTimedOut ? ": Save hangs" : ": Save went ahead");
    EXPECT_EQ(ReadAll(memoFile), "?Error compiling QV/3\" script -->" + f.path + "\n?Cannot read " + f.path + ": " +
                                     f.complaint + "\nLine: 0 Column: 0")
        << f.kind;
  }
}

TEST_F(ScriptdeskTest, BrowsePicksAFileFromTheDocumentsFolder) {
  auto form = Open();
  std::string startedIn;
  // Replaces the file dialog; the folder it is handed is where the dialog would start.
  form->pickFile = [&](const std::string& folder) {
    startedIn = folder;
    return std::string("/scripts/picked.qv3");
  };
  form->BrowserClick();
  // The start folder is the document's folder with a trailing slash.
  EXPECT_EQ(startedIn, dir_.string() + "/");
  // Picking a file also switches the window to file mode.
  EXPECT_TRUE(form->radiofile->isChecked());
  EXPECT_EQ(form->mrufiles->currentText().toStdString(), "/scripts/picked.qv3");
}

TEST_F(ScriptdeskTest, CloseQueryAsksOnlyAfterAChange) {
  auto form = Open();
  QCloseEvent unchanged;
  QCoreApplication::sendEvent(form.get(), &unchanged);
  // Without a change the window closes without a question.
  EXPECT_TRUE(unchanged.isAccepted());
  EXPECT_TRUE(dialogs_.asked.empty());

  form->mrufiles->setEditText("/other.qv3");
  dialogs_.answer = false;
  QCloseEvent declined;
  QCoreApplication::sendEvent(form.get(), &declined);
  // After a change, a "no" keeps the window open by leaving the event unaccepted.
  EXPECT_FALSE(declined.isAccepted());
  dialogs_.answer = true;
  QCloseEvent confirmed;
  QCoreApplication::sendEvent(form.get(), &confirmed);
  EXPECT_TRUE(confirmed.isAccepted());
  EXPECT_EQ(dialogs_.asked, (std::vector<std::u16string>{u"Configuration changed\nExit without saving?",
                                                         u"Configuration changed\nExit without saving?"}));
  // Closing never goes through endProgram; only Save records an exit.
  EXPECT_TRUE(exits_.empty());
}

TEST_F(ScriptdeskTest, FailedWriteIsReportedAndNotSaved) {
  // The document's folder does not exist: the stream cannot be written.
  doc_ = (dir_ / "gone" / "invoice.json").string();
  auto form = Open();
  form->mruexpressions->setEditText("1");
  form->OKClick();
  EXPECT_TRUE(exits_.empty());
  EXPECT_EQ(MemoLines(*form).back(), "?Could not write the configuration to " + Stream() + ": No such file or directory");
  // When the stream cannot be written, the MRU file is not made either.
  EXPECT_FALSE(fs::exists(Mru()));
}

TEST_F(ScriptdeskTest, RewrittenStreamKeepsItsMode) {
  WriteParamStream(Stream(), {"expression=1"});
  // A mode other than the usual default shows whether the rewrite keeps it.
  ASSERT_EQ(chmod(Stream().c_str(), 0640), 0);
  Open()->OKClick();
  struct stat st {};
  ASSERT_EQ(stat(Stream().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  // Nothing is left beside it.
  size_t files = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir_)) ++files;
  // Exactly three entries show that no temporary file is left beside the stream.
  EXPECT_EQ(files, 3u);  // the document, its stream, the data folder
}

// Save replaces a link put at the stream's or the MRU file's name, never
// the file it leads to.
TEST_F(ScriptdeskTest, SaveNeverWritesThroughALinkAtTheStreamsName) {
  const fs::path victim = dir_ / "victim.txt";
  WriteAll(victim, "the user's own text\n");
  // Both of the program's own file names are links to one existing file.
  fs::create_symlink(victim, Stream());
  fs::create_directories(Mru().parent_path());
  fs::create_symlink(victim, Mru());
  auto form = Open();
  form->mruexpressions->setEditText("2+2");
  form->OKClick();
  EXPECT_EQ(exits_, std::vector<int>{kSavedExitCode});
  // The linked file keeps its text, and each link is replaced by a regular file holding the new
  // save.
  EXPECT_EQ(ReadAll(victim), "the user's own text\n");
  EXPECT_FALSE(fs::is_symlink(Stream()));
  EXPECT_EQ(ReadAll(Stream()).substr(0, 5), "2+2\r\n");
  EXPECT_FALSE(fs::is_symlink(Mru()));
  EXPECT_EQ(ReadAll(Mru()).substr(0, 5), "2+2\r\n");
}

TEST_F(ScriptdeskTest, BytesThatAreNotUtf8ComeBackAsTheyWereRead) {
  // A stray Windows-1252 byte beside UTF-8 text, in the stream and in the
  // MRU file: shown as its Windows-1252 character, written back as the byte.
  const std::string expression = "s:='caf\xE9'; t:='caf\xC3\xA9';";
  const fs::path script = dir_ / "caf\xE9.qv3";
  WriteAll(script, "x:='\xE9';\r\n");
  fs::create_directories(Mru().parent_path());
  // The first two entries differ only in \xE9 against \xC9 (é and É in Windows-1252).
  const std::string entries = "caf\xE9\r\ncaf\xC9\r\n^/tmp/x/caf\xE9.qv3\r\n^/tmp/x/\xFF\x80.qv3\r\n";
  // substr(6) skips the 6-byte "caf\xE9\r\n", so the MRU file starts with that entry, then the
  // flags, then the rest.
  const std::string recent = "caf\xE9\r\n2\r\n" + entries.substr(6);
  WriteAll(Mru(), recent);
  WriteParamStream(Stream(), {"field1=AMOUNT", "expression=" + expression, "flags=2"});
  {
    auto form = Open();
    EXPECT_EQ(form->mruexpressions->currentText().toStdU16String(), u"s:='café'; t:='café';");
    // Two entries that differ in their stray byte are two entries.
    EXPECT_EQ(ItemTexts(form->mruexpressions), (std::vector<std::string>{"café", "cafÉ"}));
    EXPECT_EQ(ItemTexts(form->mrufiles), (std::vector<std::string>{"/tmp/x/café.qv3", "/tmp/x/ÿ€.qv3"}));
    form->OKClick();
    // After Save the old first line, caf\xE9, stays as the first entry after the flags.
    const std::string saved = expression + "\r\n2\r\n" + entries;
    EXPECT_EQ(ReadAll(Stream()), saved);
    EXPECT_EQ(ReadAll(Mru()), saved);
  }
  {
    // An edit keeps the bytes it did not touch; the file box names the
    // file itself, so its check finds it.
    exits_.clear();
    WriteParamStream(Stream(), {"expression=" + expression});
    auto form = Open();
    // Appending through the Qt text keeps the stray byte of the untouched part as it was read.
    form->mruexpressions->setEditText(form->mruexpressions->currentText() + "u:=1;");
    form->OKClick();
    EXPECT_EQ(ReadAll(Stream()).substr(0, expression.size() + 7), expression + "u:=1;\r\n");
    form = Open();
    form->SetCurrentFile(script.string());
    form->radiofile->setChecked(true);
    form->OKClick();
    // The path with its stray byte must name the file on disk; otherwise the check would fail and
    // a question be asked.
    EXPECT_TRUE(dialogs_.asked.empty()) << MemoLines(*form)[1];
    EXPECT_EQ(ReadAll(Stream()).substr(0, script.string().size() + 3), "^" + script.string() + "\r\n");
    EXPECT_EQ(exits_.size(), 2u);
  }
}

TEST_F(ScriptdeskTest, ParamSettingsAreReadInOnePass) {
  // Keys are matched in any case, and the first of a repeated key wins. field01 is not field1. The
  // empty field3 ends the list, so D is never read. A line without "=" is skipped.
  const TParamSettings settings = ReadParamSettings(
      "x=1\r\nEXPRESSION=A+1\nexpression=second\rFlags=9\r\nfield2=B\r\nfield01=no\r\nField1=a\r\n"
      "field1=again\r\nfield3=\r\nfield4=D\r\nnoequals\r\n");
  EXPECT_EQ(settings.expression, "A+1");
  EXPECT_EQ(settings.flags, "9");
  // Fields come out in number order, field1 before field2, not in stream order.
  EXPECT_EQ(settings.fields, (std::vector<std::string>{"a", "B"}));

  // Three hundred fields at most, whatever the stream holds.
  std::string many;
  // 301 numbered fields, one past the cap.
  for (int n = 1; n <= 301; ++n) many += "field" + std::to_string(n) + "=F\r\n";
  EXPECT_EQ(ReadParamSettings(many).fields.size(), 300u);
}

TEST_F(ScriptdeskTest, ACheckBoxChangeIsAChange) {
  for (const bool first : {true, false}) {
    SCOPED_TRACE(first);
    dialogs_.asked.clear();
    auto form = Open();
    EXPECT_FALSE(form->Modified());
    (first ? form->doesModify : form->Doesreturn)->toggle();
    EXPECT_TRUE(form->Modified());
    dialogs_.answer = false;
    QCloseEvent close;
    QCoreApplication::sendEvent(form.get(), &close);
    EXPECT_FALSE(close.isAccepted());
    EXPECT_EQ(dialogs_.asked, std::vector<std::u16string>{u"Configuration changed\nExit without saving?"});
  }
}

TEST_F(ScriptdeskTest, AnAmpersandInTheFieldNameIsShownAsWritten) {
  WriteParamStream(Stream("R&D"), {"field1=R&D", "expression=^/s.qv3"});
  auto form = Open("R&D");
  for (const bool fileMode : {true, false}) {
    (fileMode ? form->radiofile : form->Radioexpression)->setChecked(true);
    const QString title = form->GroupBox1->title();
    // No letter is marked as a shortcut, and "&&" shows as one "&".
    EXPECT_TRUE(QKeySequence::mnemonic(title).isEmpty()) << title.toStdString();
    EXPECT_EQ(QString(title).replace(QStringLiteral("&&"), QStringLiteral("&")).toStdString(),
              std::string("Field \"R&D\" configured type - ") +
                  (fileMode ? "Execute QV/3 program" : "Evaluate QV/3 expression"));
  }
  // List items show the name as is, since they are not parsed for shortcuts.
  EXPECT_EQ(form->ListBox1->item(0)->text().toStdString(), "R&D");
}

TEST_F(ScriptdeskTest, SaveWithoutADocumentNamesWhatIsMissing) {
  TForm1 bare("", "");
  // No errorBox is set here, only the exit recorder.
  bare.endProgram = [this](int code) { exits_.push_back(code); };
  bare.mruexpressions->setEditText("1");
  bare.OKClick();
  EXPECT_TRUE(exits_.empty());
  EXPECT_EQ(MemoLines(bare).back(),
            "?Could not write the configuration: no document was named (scriptdesk is started with the "
            "document's path and the field's name)");
}

TEST_F(ScriptdeskTest, HelpSaysSoWhenNothingCouldShowThePage) {
  // An opener that finds no browser, as xdg-open does with exit code 4.
  const fs::path opener = dir_ / "opener";
  // Exit code 4 is the one xdg-open uses when it finds no browser.
  WriteAll(opener, "#!/bin/sh\nexit 4\n");
  fs::permissions(opener, fs::perms::owner_all);
  auto form = Open();
  form->helpOpener = opener.string();
  form->HelpClick();
  const std::string readme = fs::canonical(fs::path(QV3_SOURCE_DIR) / "README.md").string();
  const std::string expected = "?The help page could not be shown: " + opener.string() +
                               " ended with exit code 4 (is there a browser on this machine?); the help text is in " +
                               readme + ", section \"scriptdesk\"";
  // The opener's exit is reported later, so the test waits up to 10000 ms for the message.
  EXPECT_TRUE(QTest::qWaitFor([&] { return MemoLines(*form).back() == expected; }, 10000)) << MemoLines(*form).back();

  form->helpOpener = (dir_ / "no-opener").string();
  form->HelpClick();
  // An opener that cannot be started at all is reported at once, with no wait.
  EXPECT_EQ(MemoLines(*form).back(), "?Could not start " + form->helpOpener + " to show the help page; the help text is in " +
                                         readme + ", section \"scriptdesk\"");
}

// A FIFO in a data file's place: the window must not wait for a writer. If
// it does, this writer ends the wait after a while, so the test fails
// instead of hanging.
class TFifoWatchdog {
 public:
  // The thread starts in the constructor. stop_ and fired_ are declared before thread_, so they
  // are set up before Run reads them.
  explicit TFifoWatchdog(std::string path) : path_(std::move(path)), thread_([this] { Run(); }) {}
  // Stops the thread and joins it, so it never outlives the path it opens.
  ~TFifoWatchdog() {
    stop_ = true;
    thread_.join();
  }
  bool Fired() const { return fired_; }

 private:
  void Run() {
    // Waits about 5 s (100 × 50 ms) before its first try, checking stop_ each step. An Open that
    // returns promptly ends the watchdog before it opens anything.
    for (int i = 0; i < 100 && !stop_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    while (!stop_) {
      // Opens only while a reader is blocked in its open.
      const int fd = open(path_.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) {
        // A reader was waiting on the FIFO, which the test then reports.
        fired_ = true;
        close(fd);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  std::string path_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> fired_{false};
  std::thread thread_;
};

// A link in the place of the program's own files is not followed: another
// file's text would be shown, and saved as the field's or the recent entries.
TEST_F(ScriptdeskTest, AStreamOrMruFileThatIsNoFileIsReportedNotWaitedFor) {
  enum TKind { kFolder, kFifo, kLink };
  struct Case {
    const char* what;
    bool stream;
    TKind kind;
    const char* error;
  };
  const fs::path other = dir_ / "other.txt";
  // Valid stream and MRU text, so a followed link would show OTHER and its entries, and the checks
  // below would fail.
  WriteAll(other, "field1=OTHER\r\nexpression=1+1\r\nflags=8\r\nother\r\n^/other/file.qv3\r\n");
  // This is the strerror text of ELOOP.
  const char* const linkError = "Too many levels of symbolic links";
  for (const Case c : {Case{"stream folder", true, kFolder, "Is a directory"},
                       Case{"stream FIFO", true, kFifo, "Not a regular file"},
                       Case{"stream link", true, kLink, linkError},
                       Case{"MRU folder", false, kFolder, "Is a directory"},
                       Case{"MRU FIFO", false, kFifo, "Not a regular file"},
                       Case{"MRU link", false, kLink, linkError}}) {
    SCOPED_TRACE(c.what);
    // remove_all because an earlier case may have left a folder at this name.
    fs::remove_all(Stream());
    fs::remove_all(Mru());
    fs::create_directories(Mru().parent_path());
    const std::string path = c.stream ? Stream() : Mru().string();
    if (c.kind == kFifo) {
      ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    }
    if (c.kind == kFolder) fs::create_directory(path);
    if (c.kind == kLink) fs::create_symlink(other, path);
    std::unique_ptr<TForm1> form;
    {
      // The watchdog's scope ends right after Open, so its thread is joined before the checks.
      TFifoWatchdog watchdog(path);
      form = Open();
      EXPECT_FALSE(watchdog.Fired());
    }
    const std::string expected = c.stream ? "?Could not read the param stream " + Stream() + ": " + c.error
                                          : "?Could not read the recent entries from " + Mru().string() + ": " + c.error;
    EXPECT_EQ(MemoLines(*form).back(), expected);
    // Nothing from the unreadable file is loaded, and the window does not count as changed.
    EXPECT_EQ(form->ListBox1->count(), 0);
    EXPECT_EQ(form->mruexpressions->count(), 0);
    EXPECT_EQ(form->mrufiles->count(), 0);
    EXPECT_EQ(form->CurrentExpression(), "");
    EXPECT_FALSE(form->Modified());
  }
}

TEST(ScriptdeskPictures, ItemFlagsPickPictures) {
  // Combined flags pick their own picture: the current field and a special one give 8, current
  // with other gives 39. kFieldMarked alone gives -1.
  EXPECT_EQ(MainPictureFor(kFieldSpecial | kFieldCurrent), 8);
  EXPECT_EQ(MainPictureFor(kFieldCurrent | kFieldOther), 39);
  EXPECT_EQ(MainPictureFor(kFieldOther), 15);
  EXPECT_EQ(MainPictureFor(kFieldMarked), -1);
  EnsureApp();
  // Pictures are made as 16 by 16 images, and different indexes give different images.
  EXPECT_NE(FieldPicture(39).toImage(), FieldPicture(15).toImage());
  EXPECT_EQ(FieldPicture(39).size(), QSize(16, 16));
}

// The document's name without its extension, and a hash of its whole path.
TEST(ScriptdeskPaths, MruPathIsTheDocumentsNameAndAHashOfItsPath) {
  const std::string invoice = MruPathFor("/d/", "/docs/invoice.json");
  // The name before the last extension, a dash, 16 hex digits and ".mru".
  EXPECT_TRUE(invoice.starts_with("/d/invoice-") && invoice.ends_with(".mru")) << invoice;
  EXPECT_EQ(invoice.size(), std::string("/d/invoice-0123456789abcdef.mru").size());
  // "./" in the path gives the same name, so the hash is taken of a normalized path.
  EXPECT_EQ(MruPathFor("/d/", "/docs/./invoice.json"), invoice);
  EXPECT_NE(MruPathFor("/d/", "/other/invoice.json"), invoice);
  EXPECT_TRUE(MruPathFor("/d/", "/docs/plain").starts_with("/d/plain-"));
  // Only the last extension is removed: c.d.e gives c.d.
  EXPECT_TRUE(MruPathFor("/d/", "a.b/c.d.e").starts_with("/d/c.d-"));
  // A relative document path is resolved against the working folder before hashing.
  EXPECT_EQ(MruPathFor("/d/", "a.b/c.d.e"), MruPathFor("/d/", (fs::current_path() / "a.b/c.d.e").string()));
  // A document name near the 255-byte limit of a file name still gives an
  // MRU name that fits, cut before a character that would not fit whole
  // ("\xC3\xA4" across the cut).
  for (const std::string& base : {std::string(240, 'a'), std::string(233, 'a') + "\xC3\xA4" + std::string(20, 'b'),
                                   std::string(255, 'c')}) {
    const std::string mru = MruPathFor("/d/", "/docs/" + base);
    const std::string name = mru.substr(3);
    // The whole file name must stay within 255 bytes and remain valid UTF-8, keeping the first 200
    // bytes of the document's name.
    EXPECT_LE(name.size(), 255u) << name;
    EXPECT_TRUE(IsValidUtf8(name)) << name;
    EXPECT_TRUE(name.starts_with(base.substr(0, 200)) && name.ends_with(".mru")) << name;
    EXPECT_NE(mru, MruPathFor("/d/", "/other/" + base));
  }
}

}  // namespace

namespace {

TEST(ScriptdeskHelp, OpensTheReadmesSection) {
  // From the build tree's bin/ folder the README is two folders up.
  const fs::path bin = fs::path(QV3_BIN_DIR);
  // The README address is a file URL ending in the #scriptdesk anchor.
  EXPECT_EQ(HelpPageAddress(bin.string() + "/"),
            "file://" + fs::canonical(fs::path(QV3_SOURCE_DIR) / "README.md").string() + "#scriptdesk");
  // When no README is found, the address is empty.
  EXPECT_EQ(HelpPageAddress("/nonexistent/folder/"), "");
}

}  // namespace

namespace {

// What a shell command prints, and how it ended.
std::string Output(const std::string& command, int& status) {
  // popen runs the command through the shell, so command may use quoting, variables and $(…).
  FILE* pipe = popen(command.c_str(), "r");
  std::string output;
  // On popen failure status is left as the caller set it, and this marker text is returned.
  if (pipe == nullptr) return "(popen failed)";
  char buffer[256];
  while (fgets(buffer, sizeof buffer, pipe)) output += buffer;
  // pclose returns a wait status, read with WIFEXITED and WEXITSTATUS.
  status = pclose(pipe);
  return output;
}

TEST(ScriptdeskProgram, WithoutADisplayItSaysSoAndSavesNothing) {
  int status = 0;
  // env -u removes all three display settings, and 2>&1 captures the message from stderr.
  const std::string output = Output("env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM " QV3_BIN_DIR
                                    "/scriptdesk /nonexistent/doc.json FIELD 2>&1",
                                    status);
  EXPECT_EQ(output, "scriptdesk: the display cannot be opened (DISPLAY is not set): the configuration window needs one\n");
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
}

// A field name the host refuses in a document is refused here too, before
// any window: the stream it would name is no field's. (A window, opened
// unseen, would wait: the timeout ends it.)
TEST(ScriptdeskProgram, AFieldNameWithALineBreakIsRefusedAndNothingIsMade) {
  char pattern[] = "/tmp/scriptdesk-name-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const fs::path dir = pattern;
  for (const char* name : {"F\nX", "F\rX"}) {
    SCOPED_TRACE(name);
    int status = 0;
    // The C string holds a real newline or carriage return, which printf passes on. $(…) strips
    // only trailing newlines, so the break inside the name reaches the program.
    const std::string output = Output("cd '" + dir.string() + "' && QT_QPA_PLATFORM=offscreen timeout 60 " QV3_BIN_DIR
                                      "/scriptdesk doc.json \"$(printf '" + std::string(name) + "')\" 2>&1",
                                      status);
    EXPECT_EQ(output, "scriptdesk: the field name holds a line break: no field can have it, so nothing can be "
                      "configured\n");
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    // The folder stays empty: no stream, MRU file or document is made.
    EXPECT_TRUE(fs::is_empty(dir));
  }
  fs::remove_all(dir);
}

}  // namespace
