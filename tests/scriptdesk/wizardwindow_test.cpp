// The script wizard driven in-process: the task list, "Add" for every task
// with fixed answers (compared with the template functions), the syntax
// check and its error button, the check files, and the opening from the
// configuration window's "Edit" button. Dialogs go to a fake service, the
// wizard's own pickers, choosers and the SQL service to recording hooks.
#include <fcntl.h>
#include <signal.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QMimeData>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocumentFragment>

#include <ctime>
#include <deque>
#include <filesystem>
#include <functional>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common/dialogs/dialogs.h"
#include "common/host/paramstream.h"
#include "platform/stopsignals.h"
#include "scriptdesk/configwindow.h"
#include "scriptdesk/wizardwindow.h"
#include "scriptdesk/templates.h"
#include "tests/scriptdesk/testsupport.h"

namespace fs = std::filesystem;
using wizard::TLines;

namespace {

struct TChooserCall {
  std::string caption;
  std::string prompt;
  std::string items;
};

class TWizardDialogs : public TQuietDialogs {
 public:
  std::vector<TChooserCall> chooserCalls;
  std::deque<int32_t> chooserAnswers;  // -1 (cancelled) once they run out
  std::vector<std::u16string> questions;
  bool yes = true;

  int32_t ChooserDialog(std::string_view caption, std::string_view prompt, std::string_view items) override {
    chooserCalls.push_back({std::string(caption), std::string(prompt), std::string(items)});
    if (chooserAnswers.empty()) return -1;
    const int32_t answer = chooserAnswers.front();
    chooserAnswers.pop_front();
    return answer;
  }
  bool TimedYesNo(std::u16string_view caption, std::u16string_view text, int32_t timeout, bool defaultAnswer) override {
    EXPECT_EQ(caption, u"SQL Interface");
    EXPECT_EQ(timeout, 0);
    EXPECT_TRUE(defaultAnswer);
    questions.emplace_back(text);
    return yes;
  }
};

TLines Concat(TLines a, const TLines& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::vector<std::string> CheckFolderEntries(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) names.push_back(entry.path().filename().string());
  return names;
}

class WizardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureApp();
    char pattern[] = "/tmp/wizard-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
    doc_ = (dir_ / "doc.pdf").string();
    WriteAll(doc_, "%PDF");
    WriteParamStream(ParamStreamName(doc_, "amount"),
                     {"field1=amount", "field2=TOTAL", "field3=LOGO", "expression=A", "flags=2"});
    SetDialogService(&dialogs_);
    form1_ = std::make_unique<TForm1>(doc_, "amount");
    form1_->endProgram = [](int) {};
    form4_ = MakeWizard(*form1_);
    form4_->FormShow();
    form4_->Memo1->setPlainText("// start");
  }
  void TearDown() override {
    form4_.reset();
    form1_.reset();
    SetDialogService(nullptr);
    fs::remove_all(dir_);
  }

  // A wizard whose outside world records what it is asked and answers from
  // the fixture's fields.
  std::unique_ptr<TForm4> MakeWizard(TForm1& form1) {
    auto form = std::make_unique<TForm4>(form1);
    form->openFile = [this](const std::string& filter, const std::string& title) {
      opened_.push_back({filter, title});
      return openAnswer_;
    };
    form->saveFile = [this](const std::string& proposed) {
      proposed_.push_back(proposed);
      // Back after a "No" (from the name asked about): cancelled.
      return proposed.starts_with(doc_.substr(0, doc_.size() - 4) + "_") ? saveAnswer_ : std::string();
    };
    form->confirmReplace = [this](const std::string& path) {
      replaceAsked_.push_back(path);
      return replaceAnswer_;
    };
    form->confirmOverwrite = [this](const std::string& question) {
      overwriteAsked_.push_back(question);
      if (whileAsked_) whileAsked_();
      if (overwriteAnswers_.empty()) return false;
      const bool answer = overwriteAnswers_.front();
      overwriteAnswers_.pop_front();
      return answer;
    };
    form->messageBox = [this](const std::string& text) { messages_.push_back(text); };
    form->errorBox = [this](const std::string& text) { errors_.push_back(text); };
    form->showModal = [this] {
      ++shown_;
      if (whileShown_) whileShown_();
      return modalResult_;
    };
    form->chooseOcrFields = [this](const std::vector<TFieldEntry>& fields, std::vector<std::string>& selected) {
      chooserFields_ = fields;
      selected = ocrSelected_;
      return choosersOk_;
    };
    form->chooseSqlFields = [this](const std::vector<TFieldEntry>& fields, TSqlChoice& choice) {
      chooserFields_ = fields;
      choice = sqlChoice_;
      return choosersOk_;
    };
    form->sqlServiceRunning = [this] { return serviceRunning_; };
    form->startSqlService = [this] { ++serviceStarts_; };
    return form;
  }

  void Add(int task) {
    const int index = form4_->tasklist->findData(task);
    ASSERT_GE(index, 0) << task;
    form4_->tasklist->setCurrentIndex(index);
    form4_->Button1Click();
  }
  TLines Appended() const {
    TLines lines = form4_->MemoLines();
    lines.erase(lines.begin());  // the fixture's first line
    return lines;
  }
  fs::path CheckFolder() const { return dir_ / "data/corvelin/sqlserver"; }
  std::string ErrorHint() const { return form4_->errbut->toolTip().toStdString(); }

  fs::path dir_;
  std::string doc_;
  TWizardDialogs dialogs_;
  std::unique_ptr<TForm1> form1_;
  std::unique_ptr<TForm4> form4_;

  std::vector<std::pair<std::string, std::string>> opened_;
  std::string openAnswer_;
  std::vector<std::string> proposed_;
  std::string saveAnswer_;
  std::vector<std::string> replaceAsked_;
  bool replaceAnswer_ = false;
  std::vector<std::string> overwriteAsked_;
  std::deque<bool> overwriteAnswers_;  // No (keep the file) once they run out
  std::function<void()> whileAsked_;
  std::vector<std::string> messages_;
  std::vector<std::string> errors_;
  int shown_ = 0;
  int modalResult_ = QDialog::Accepted;
  std::function<void()> whileShown_;
  std::vector<TFieldEntry> chooserFields_;
  std::vector<std::string> ocrSelected_;
  TSqlChoice sqlChoice_;
  bool choosersOk_ = true;
  bool serviceRunning_ = true;
  int serviceStarts_ = 0;
};

TEST_F(WizardTest, TaskListOffersElevenTasksWithTextCaptionSelected) {
  const std::vector<std::pair<int, std::string>> expected = {
      {71, "QR Code (2D barcode from literal string)"},
      {72, "QR Code (2D barcode from field value)"},
      {73, "TEXT (label))"},
      {74, "TEXT (formatted in column)"},
      {75, "RESOURCE (graphic or document)"},
      {76, "SQL (save fields in database/table)"},
      {78, "Draw a filled rectangle"},
      {79, "Draw a filled button"},
      {80, "OCR fields for PDF text layer"},
      {81, "OCR and set field value"},
      {82, "DOT MATRIX text recovery"},
  };
  // Shown twice: the list is made afresh, not doubled.
  form4_->FormShow();
  ASSERT_EQ(form4_->tasklist->count(), static_cast<int>(expected.size()));
  for (int i = 0; i < form4_->tasklist->count(); ++i) {
    EXPECT_EQ(form4_->tasklist->itemData(i).toInt(), expected[i].first);
    EXPECT_EQ(form4_->tasklist->itemText(i).toStdString(), expected[i].second);
  }
  EXPECT_FALSE(form4_->tasklist->isEditable());
  EXPECT_EQ(form4_->tasklist->currentIndex(), 2);
  EXPECT_TRUE(form4_->Timer1->isActive());
  EXPECT_EQ(form4_->Timer1->interval(), 1000);
  form4_->FormClose();
  EXPECT_FALSE(form4_->Timer1->isActive());
  // Showing and closing the window do the same.
  form4_->tasklist->setCurrentIndex(0);
  form4_->show();
  EXPECT_TRUE(form4_->Timer1->isActive());
  EXPECT_EQ(form4_->tasklist->currentIndex(), 2);
  form4_->reject();
  EXPECT_FALSE(form4_->Timer1->isActive());

  EXPECT_EQ(form4_->windowTitle().toStdString(), "Evaluate plugin QV/3 wizard");
  EXPECT_EQ(form4_->width(), 733);
  EXPECT_EQ(form4_->height(), 463);
  EXPECT_EQ(form4_->Memo1->lineWrapMode(), QPlainTextEdit::NoWrap);
  EXPECT_TRUE(form4_->errbut->isHidden());

  // No selection: Add does nothing.
  form4_->tasklist->setCurrentIndex(-1);
  form4_->Button1Click();
  EXPECT_TRUE(Appended().empty());
}

TEST_F(WizardTest, FieldChoiceTasksAppendTheirTemplates) {
  const std::string items = "AMOUNT\nTOTAL\nLOGO";
  struct TCase {
    int task;
    int32_t answer;
    std::string caption;
    std::string prompt;
    TLines expected;
  };
  const std::vector<TCase> cases = {
      {72, 1, "QR Code (2D barcode from field value)", "Select a field", wizard::FieldQrTemplate("TOTAL", "amount")},
      // Cancelled: the field-value QR code reads the field being filled.
      {72, -1, "QR Code (2D barcode from field value)", "Select a field", wizard::FieldQrTemplate("", "amount")},
      {73, 2, "Text caption", "Select a field position", wizard::TextCaptionTemplate("LOGO")},
      // Cancelled: the configured field as given on the command line.
      {73, -1, "Text caption", "Select a field position", wizard::TextCaptionTemplate("amount")},
      {78, 0, "Draw a filled shape", "Select a field", wizard::FilledShapeTemplate("AMOUNT", false)},
      {79, -1, "Draw a filled shape", "Select a field", wizard::FilledShapeTemplate("amount", true)},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.task) + " answer " + std::to_string(c.answer));
    form4_->Memo1->setPlainText("// start");
    dialogs_.chooserCalls.clear();
    dialogs_.chooserAnswers = {c.answer};
    Add(c.task);
    ASSERT_EQ(dialogs_.chooserCalls.size(), 1u);
    EXPECT_EQ(dialogs_.chooserCalls[0].caption, c.caption);
    EXPECT_EQ(dialogs_.chooserCalls[0].prompt, c.prompt);
    EXPECT_EQ(dialogs_.chooserCalls[0].items, items);
    EXPECT_EQ(Appended(), c.expected);
  }
  EXPECT_NE(wizard::FieldQrTemplate("", "amount")[0].find("{_iname}"), std::string::npos);

  // The literal QR code asks nothing.
  form4_->Memo1->setPlainText("// start");
  dialogs_.chooserCalls.clear();
  Add(71);
  EXPECT_TRUE(dialogs_.chooserCalls.empty());
  EXPECT_EQ(Appended(), wizard::LiteralQrTemplate("amount"));
}

TEST_F(WizardTest, EachAddTakesTheFieldListAsItIsThen) {
  Add(73);
  auto* added = new QListWidgetItem(QStringLiteral("LATE"), form1_->ListBox1);
  added->setData(kItemFlagRole, kFieldOther);
  Add(73);
  ASSERT_EQ(dialogs_.chooserCalls.size(), 2u);
  EXPECT_EQ(dialogs_.chooserCalls[0].items, "AMOUNT\nTOTAL\nLOGO");
  EXPECT_EQ(dialogs_.chooserCalls[1].items, "AMOUNT\nTOTAL\nLOGO\nLATE");
  // Two templates, each a whole block below the last line.
  EXPECT_EQ(Appended(), Concat(wizard::TextCaptionTemplate("amount"), wizard::TextCaptionTemplate("amount")));
}

TEST_F(WizardTest, TextColumnListIsNamedAfterTheLinesBefore) {
  TLines twelve;
  for (int i = 1; i <= 12; ++i) twelve.push_back("// line " + std::to_string(i));
  QString text;
  for (const std::string& line : twelve) text += QString::fromStdString(line) + (line == twelve.back() ? "" : "\n");
  form4_->Memo1->setPlainText(text);
  dialogs_.chooserAnswers = {1};
  Add(74);
  ASSERT_EQ(dialogs_.chooserCalls.size(), 1u);
  EXPECT_EQ(dialogs_.chooserCalls[0].caption, "Formatted text in column");
  EXPECT_EQ(dialogs_.chooserCalls[0].prompt, "Select a field position ");
  EXPECT_EQ(form4_->MemoLines(), Concat(twelve, wizard::TextColumnTemplate("TOTAL", 12)));
  EXPECT_EQ(form4_->MemoLines()[13], "t12:=[");
}

TEST_F(WizardTest, ResourceAsksForTheGraphicFirst) {
  Add(75);  // cancelled picker: nothing asked, nothing added
  ASSERT_EQ(opened_.size(), 1u);
  EXPECT_EQ(opened_[0].first,
            "All (*.jpg;*.jpeg;*.bmp;*.png)|*.jpg;*.jpeg;*.bmp;*.png|JPEG Image File (*.jpg)|*.jpg|"
            "Portable Network Graphic(*.png)|*.png|Bitmaps (*.bmp)|*.bmp");
  EXPECT_EQ(opened_[0].second, "Select graphic");
  EXPECT_TRUE(dialogs_.chooserCalls.empty());
  EXPECT_TRUE(Appended().empty());

  openAnswer_ = "/pictures/logo.png";
  Add(75);
  ASSERT_EQ(dialogs_.chooserCalls.size(), 1u);
  EXPECT_EQ(dialogs_.chooserCalls[0].caption, "Graphic or file resources");
  EXPECT_EQ(dialogs_.chooserCalls[0].prompt, "Select a field position");
  EXPECT_EQ(Appended(), wizard::ResourceTemplate("amount", "/pictures/logo.png"));
}

TEST_F(WizardTest, OcrTasksNeedOkAndASelection) {
  choosersOk_ = false;
  ocrSelected_ = {"TOTAL"};
  Add(80);
  EXPECT_TRUE(Appended().empty());
  EXPECT_TRUE(messages_.empty());
  // The chooser gets the configuration window's names and flags.
  ASSERT_EQ(chooserFields_.size(), 3u);
  EXPECT_EQ(chooserFields_[0].name, "AMOUNT");
  EXPECT_EQ(chooserFields_[0].flags, kFieldCurrent);
  EXPECT_EQ(chooserFields_[2].flags, kFieldOther);

  choosersOk_ = true;
  ocrSelected_ = {};
  Add(80);
  Add(81);
  EXPECT_EQ(messages_, (std::vector<std::string>{"No fields selected - OCR to PDF task cancelled",
                                                 "No fields selected - OCR task cancelled"}));
  EXPECT_TRUE(Appended().empty());

  ocrSelected_ = {"TOTAL", "LOGO"};
  Add(80);
  EXPECT_EQ(Appended(), wizard::OcrPdfTemplate({"TOTAL", "LOGO"}));
  form4_->Memo1->setPlainText("// start");
  Add(81);
  EXPECT_EQ(Appended(), wizard::OcrFieldTemplate({"TOTAL", "LOGO"}));
}

TEST_F(WizardTest, SqlTaskOffersToStartTheServiceAndGoesOnEitherWay) {
  sqlChoice_ = {"SALES.SQLITE", "Orders", {{"LOGO", true}, {"TOTAL", false}}};
  const TLines expected = wizard::SqlTemplate("SALES.SQLITE", "Orders", {{"LOGO", true}, {"TOTAL", false}});

  // Running: no question.
  Add(76);
  EXPECT_TRUE(dialogs_.questions.empty());
  EXPECT_EQ(serviceStarts_, 0);
  EXPECT_EQ(Appended(), expected);

  // Not running, the user agrees: started, then the task goes on.
  form4_->Memo1->setPlainText("// start");
  serviceRunning_ = false;
  Add(76);
  ASSERT_EQ(dialogs_.questions.size(), 1u);
  EXPECT_EQ(dialogs_.questions[0], u"SQL services not running\nstart CVSQL now?");
  EXPECT_EQ(serviceStarts_, 1);
  EXPECT_EQ(Appended(), expected);

  // Declined: not started, the task still goes on.
  form4_->Memo1->setPlainText("// start");
  dialogs_.yes = false;
  Add(76);
  EXPECT_EQ(dialogs_.questions.size(), 2u);
  EXPECT_EQ(serviceStarts_, 1);
  EXPECT_EQ(Appended(), expected);

  // Cancelled chooser: nothing; no field: the message.
  form4_->Memo1->setPlainText("// start");
  choosersOk_ = false;
  Add(76);
  EXPECT_TRUE(Appended().empty());
  choosersOk_ = true;
  sqlChoice_.fields.clear();
  Add(76);
  EXPECT_EQ(messages_, std::vector<std::string>{"No fields selected - SQL task cancelled"});
  EXPECT_TRUE(Appended().empty());
}

TEST_F(WizardTest, DotMatrixTemplateOnceAndOnlyForAPatternDatabase) {
  const std::string database = (dir_ / "epson.dmb").string();
  WriteAll(database, "HEADER\r\nWIDTH 8\r\n");
  const std::string other = (dir_ / "notes.dmb").string();
  WriteAll(other, "CHARACTER A\n");

  Add(82);  // cancelled picker
  ASSERT_EQ(opened_.size(), 1u);
  EXPECT_EQ(opened_[0].first, "Dotmatrix database (*.dmb)|*.dmb|All (*.*)|*.*");
  EXPECT_EQ(opened_[0].second, "Dotmatrix database");
  EXPECT_TRUE(Appended().empty());

  openAnswer_ = other;
  Add(82);
  EXPECT_EQ(messages_, std::vector<std::string>{other + " is not a dot matrix pattern database\nsee " +
                                                std::string(wizard::kDotMatrixHelpAddress)});
  EXPECT_TRUE(Appended().empty());

  openAnswer_ = database;
  Add(82);
  Add(82);  // already there: not even the picker
  EXPECT_EQ(opened_.size(), 3u);
  EXPECT_EQ(Appended(), wizard::DotMatrixTemplate(database));

  // A file that cannot be read is said to be so, not taken for a database.
  form4_->Memo1->setPlainText("// start");
  openAnswer_ = (dir_ / "missing.dmb").string();
  Add(82);
  EXPECT_EQ(messages_.size(), 2u);
  EXPECT_NE(messages_.back().find("missing.dmb"), std::string::npos);
  EXPECT_TRUE(Appended().empty());

  // A folder in its place is a file that cannot be read.
  openAnswer_ = dir_.string();
  Add(82);
  EXPECT_EQ(messages_.back(), "?Cannot read " + dir_.string() + ": Is a directory");
  EXPECT_TRUE(Appended().empty());
}

// The compiler's position (the control block's line and column) after the
// stray bracket: line 3, column 7.
const char* const kErrorAtLine3 = "a:=1;\nb:=2;\nc:=3;):=4;\nd:=4;";

// The wizard opens with the memo in the focus: Tab must lead on to the task
// list, Add, OK and Cancel, or a keyboard user could never leave the memo.
TEST_F(WizardTest, TabLeavesTheMemoForTheTaskList) {
  form4_->show();
  form4_->activateWindow();
  QApplication::processEvents();
  form4_->Memo1->setFocus();
  QApplication::processEvents();
  ASSERT_EQ(form4_->focusWidget(), form4_->Memo1);
  // Through the application, as the window system delivers a key.
  QTest::keyClick(form4_->Memo1, Qt::Key_Tab);
  QApplication::processEvents();
  EXPECT_EQ(form4_->focusWidget(), form4_->tasklist);
  EXPECT_EQ(form4_->Memo1->toPlainText().toStdString(), "// start");
  form4_->hide();
}

TEST_F(WizardTest, CheckShowsTheErrorButtonAndNavigatesToTheError) {
  form4_->Memo1->setPlainText(kErrorAtLine3);
  form4_->Timer1Timer();
  ASSERT_FALSE(form4_->errbut->isHidden());
  const std::string hint = ErrorHint();
  EXPECT_EQ(hint, "No matching opening bracket");

  form4_->errbutClick();
  EXPECT_EQ(errors_, std::vector<std::string>{hint});
  const QTextCursor cursor = form4_->Memo1->textCursor();
  // The selection is the first six characters of the third line.
  EXPECT_EQ(cursor.selectionStart(), 12);
  EXPECT_EQ(cursor.selectedText().toStdString(), "c:=3;)");

  form4_->Memo1->setPlainText("a:=1;\nb:=2;\nc:=3;");
  form4_->Timer1Timer();
  EXPECT_TRUE(form4_->errbut->isHidden());
  EXPECT_EQ(ErrorHint(), "");
  form4_->errbutClick();  // nothing to show
  EXPECT_EQ(errors_.size(), 1u);

  // The header of a new file compiles.
  form4_->Memo1->setPlainText("");
  for (const std::string& line : wizard::NewFileHeader("amount", "Sat 05-Dec-2026 07:03:09"))
    form4_->Memo1->appendPlainText(QString::fromStdString(line));
  form4_->Timer1Timer();
  EXPECT_TRUE(form4_->errbut->isHidden()) << ErrorHint();
  EXPECT_TRUE(CheckFolderEntries(CheckFolder()).empty());
}

TEST_F(WizardTest, CheckFilesArePrivateToEachWindowAndNeverLeftBehind) {
  TForm4* first = form4_.get();
  auto second = MakeWizard(*form1_);
  const std::string a = first->CheckFilePath();
  const std::string b = second->CheckFilePath();
  EXPECT_NE(a, b);
  EXPECT_EQ(fs::path(a).parent_path(), CheckFolder());
  EXPECT_EQ(fs::path(a).filename().string().rfind(std::to_string(getpid()) + "-", 0), 0u) << a;

  // A link planted in the file's place is replaced, not followed.
  fs::create_directories(CheckFolder());
  const fs::path target = dir_ / "target.txt";
  WriteAll(target, "keep me");
  fs::create_symlink(target, a);
  first->Memo1->setPlainText("x:=1;");
  first->Timer1Timer();
  EXPECT_TRUE(first->errbut->isHidden()) << ErrorHint();
  EXPECT_EQ(ReadAll(target), "keep me");
  // The folder, made open to others before, is the user's alone now.
  EXPECT_EQ(fs::status(CheckFolder()).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_TRUE(CheckFolderEntries(CheckFolder()).empty());

  second->Memo1->setPlainText(kErrorAtLine3);
  second->Timer1Timer();
  first->Timer1Timer();
  EXPECT_FALSE(second->errbut->isHidden());
  EXPECT_TRUE(first->errbut->isHidden());
  EXPECT_TRUE(CheckFolderEntries(CheckFolder()).empty());
  second.reset();
  form4_.reset();
  EXPECT_TRUE(CheckFolderEntries(CheckFolder()).empty());
}

TEST_F(WizardTest, CheckSaysSoWhenItsFileCannotBeMade) {
  fs::create_directories(CheckFolder().parent_path());
  WriteAll(CheckFolder(), "a file where the folder should be");
  form4_->Timer1Timer();
  EXPECT_FALSE(form4_->errbut->isHidden());
  EXPECT_EQ(ErrorHint(), "?File does not exist");
}

TEST_F(WizardTest, OpeningAnExistingFileLoadsItAndOkWritesItBack) {
  const fs::path script = dir_ / "total.qv3";
  WriteAll(script, "// CORVELIN QV3 CONTROL\r\nx:=1;\r\n\r\n");
  ::chmod(script.c_str(), 0640);
  form1_->mrufiles->setEditText(QString::fromStdString(script.string()));
  form1_->Radioexpression->setChecked(true);
  whileShown_ = [this] {
    EXPECT_EQ(form4_->MemoLines(), (TLines{"// CORVELIN QV3 CONTROL", "x:=1;", ""}));
    dialogs_.chooserAnswers = {1};
    form4_->tasklist->setCurrentIndex(form4_->tasklist->findData(73));
    form4_->Button1Click();
  };
  form1_->openWizard = [this] { form4_->OpenWizard(); };
  form1_->Button1Click();
  EXPECT_EQ(shown_, 1);
  EXPECT_TRUE(proposed_.empty());
  std::string expected = "// CORVELIN QV3 CONTROL\r\nx:=1;\r\n\r\n";
  for (const std::string& line : wizard::TextCaptionTemplate("TOTAL")) expected += line + "\r\n";
  EXPECT_EQ(ReadAll(script), expected);
  EXPECT_EQ(fs::status(script).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_TRUE(form1_->radiofile->isChecked());

  // Cancel writes nothing, whatever was added.
  whileShown_ = [this] { form4_->Memo1->appendPlainText(QStringLiteral("y:=2;")); };
  modalResult_ = QDialog::Rejected;
  form4_->OpenWizard();
  EXPECT_EQ(ReadAll(script), expected);
}

TEST_F(WizardTest, OpeningANewFileProposesAFreeNameAndWritesOnlyOnOk) {
  form1_->mrufiles->setEditText(QString());
  // The save dialog cancelled: nothing shown, nothing made.
  form4_->OpenWizard();
  EXPECT_EQ(proposed_, std::vector<std::string>{(dir_ / "doc_0.qv3").string()});
  EXPECT_EQ(shown_, 0);

  WriteAll(dir_ / "doc_0.qv3", "taken");
  const fs::path chosen = dir_ / "mine";
  saveAnswer_ = chosen.string();
  modalResult_ = QDialog::Rejected;
  form4_->OpenWizard();
  EXPECT_EQ(proposed_.back(), (dir_ / "doc_1.qv3").string());
  EXPECT_EQ(shown_, 1);
  EXPECT_FALSE(fs::exists(dir_ / "mine.qv3"));
  EXPECT_FALSE(fs::exists(chosen));
  EXPECT_EQ(form1_->mrufiles->currentText().toStdString(), "");

  // The memo starts from the header for the configured field.
  TLines header = form4_->MemoLines();
  ASSERT_GE(header.size(), 4u);
  const TLines expectedHeader = wizard::NewFileHeader("amount", header[3].substr(header[3].rfind("wizard ") + 7));
  EXPECT_EQ(header, expectedHeader);

  modalResult_ = QDialog::Accepted;
  form4_->OpenWizard();
  std::string expected;
  for (const std::string& line : form4_->MemoLines()) expected += line + "\r\n";
  EXPECT_EQ(ReadAll(dir_ / "mine.qv3"), expected);
  EXPECT_EQ(form1_->mrufiles->currentText().toStdString(), (dir_ / "mine.qv3").string());
  EXPECT_TRUE(form1_->radiofile->isChecked());
}

TEST_F(WizardTest, AFileThatCannotBeWrittenBringsTheWizardBack) {
  const fs::path folder = dir_ / "gone";
  saveAnswer_ = (folder / "new.qv3").string();
  form1_->mrufiles->setEditText(QString());
  // First OK fails (no such folder), the second one after it is made.
  whileShown_ = [this, folder] {
    if (shown_ == 2) fs::create_directories(folder);
  };
  form4_->OpenWizard();
  EXPECT_EQ(shown_, 2);
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_NE(messages_[0].find("new.qv3"), std::string::npos);
  EXPECT_TRUE(fs::exists(folder / "new.qv3"));
}

// Opens the control file through the "Edit" button, runs `whileShown` while
// the wizard is up, and presses OK.
void OpenAndOk(TForm1& form1, TForm4& form4, const fs::path& script) {
  form1.SetCurrentFile(script.string());
  form1.radiofile->setChecked(true);
  form4.OpenWizard();
}

// OK writes the file the name stands for: one with a second name is written
// in place, so both names read the memo; a FIFO put at the name is told as
// such, and nothing is written through it.
TEST_F(WizardTest, OkWritesTheFileItselfAndSaysWhatStandsInItsPlace) {
  const fs::path script = dir_ / "linked.qv3";
  WriteAll(script, "x:=1;\n");
  fs::create_hard_link(script, dir_ / "other.qv3");
  whileShown_ = [this] { form4_->Memo1->appendPlainText(QStringLiteral("y:=2;")); };
  OpenAndOk(*form1_, *form4_, script);
  EXPECT_EQ(ReadAll(dir_ / "other.qv3"), "x:=1;\ny:=2;\n");
  EXPECT_EQ(fs::hard_link_count(script), 2u);

  const fs::path fifo = dir_ / "fifo.qv3";
  WriteAll(fifo, "x:=1;\n");
  shown_ = 0;
  overwriteAnswers_ = {true};
  whileShown_ = [&] {
    if (shown_ == 1) {
      fs::remove(fifo);
      ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    } else {
      fs::remove(fifo);
    }
  };
  OpenAndOk(*form1_, *form4_, fifo);
  EXPECT_EQ(shown_, 2);
  EXPECT_EQ(messages_, (std::vector<std::string>{"?Could not write " + fifo.string() + ": it is not a regular file"}));
  EXPECT_EQ(ReadAll(fifo), "x:=1;\n");
}

TEST_F(WizardTest, AFileShownAndSavedKeepsEveryByteNotEdited) {
  std::string everyHighByte = "x:='";
  for (int b = 0x80; b <= 0xFF; ++b) everyHighByte += static_cast<char>(b);
  everyHighByte += "';\r\n";
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"Windows-1252 beside UTF-8", "// CORVELIN QV3 CONTROL\r\ns:='caf\xE9'; t:='caf\xC3\xA9';\r\nWRITELN(s,' ',t);\r\n"},
      {"every byte 0x80-0xFF", everyHighByte},
      {"LF, no last break, byte order mark", "\xEF\xBB\xBF" "a:=1;\nb:='\xFF\xFE';"},
      {"CR and an empty last line", "a:=1;\rb:=2;\r\r"},
      {"nothing", ""},
      {"one line break", "\r\n"},
  };
  const fs::path script = dir_ / "mixed.qv3";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteAll(script, c.bytes);
    OpenAndOk(*form1_, *form4_, script);
    EXPECT_EQ(ReadAll(script), c.bytes);
  }

  // Shown with each stray byte as its Windows-1252 character, and checked
  // as the engine reads it.
  WriteAll(script, cases[0].bytes);
  whileShown_ = [this] {
    EXPECT_EQ(form4_->Memo1->toPlainText().toStdU16String(),
              u"// CORVELIN QV3 CONTROL\ns:='café'; t:='café';\nWRITELN(s,' ',t);");
    form4_->Timer1Timer();
    EXPECT_TRUE(form4_->errbut->isHidden()) << ErrorHint();
    // Edits: a letter inside the line with the stray byte, a new line typed
    // after the last one, a template added.
    QTextCursor cursor(form4_->Memo1->document()->findBlockByNumber(1));
    cursor.setPosition(cursor.position() + 11);
    cursor.deleteChar();
    cursor.insertText(QStringLiteral("u"));
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(QStringLiteral("\nWRITELN('é');"));
    form4_->tasklist->setCurrentIndex(form4_->tasklist->findData(71));
    form4_->Button1Click();
  };
  OpenAndOk(*form1_, *form4_, script);
  std::string expected = "// CORVELIN QV3 CONTROL\r\ns:='caf\xE9'; u:='caf\xC3\xA9';\r\nWRITELN(s,' ',t);\r\n"
                         "WRITELN('\xC3\xA9');\r\n";
  for (const std::string& line : wizard::LiteralQrTemplate("amount")) expected += line + "\r\n";
  EXPECT_EQ(ReadAll(script), expected);
}

// A key as the memo gets it: a key with its modifiers, or text typed.
struct TKey {
  Qt::Key key = Qt::Key_unknown;
  Qt::KeyboardModifiers modifiers = Qt::NoModifier;
  const char* typed = nullptr;
};

void Press(QPlainTextEdit* memo, const std::vector<TKey>& keys) {
  for (const TKey& key : keys) {
    if (key.typed != nullptr && static_cast<unsigned char>(key.typed[0]) >= 0x80) {
      // A letter outside ASCII, as a keyboard that has it sends it.
      QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString::fromUtf8(key.typed));
      QApplication::sendEvent(memo, &press);
    } else if (key.typed != nullptr) {
      QTest::keyClicks(memo, QString::fromUtf8(key.typed));
    } else {
      QTest::keyClick(memo, key.key, key.modifiers);
    }
  }
}

TEST_F(WizardTest, KeysTypedInTheMemoLeaveEveryUntouchedLineAsItWas) {
  const std::string issue = "// CORVELIN QV3 CONTROL\nx:='caf\xE9';\nWRITELN(LENGTH(x));\nWRITE(x);\n";
  const TKey home{Qt::Key_Home}, end{Qt::Key_End}, down{Qt::Key_Down}, up{Qt::Key_Up}, enter{Qt::Key_Return},
      del{Qt::Key_Delete}, back{Qt::Key_Backspace}, top{Qt::Key_Home, Qt::ControlModifier}, right{Qt::Key_Right},
      undo{Qt::Key_Z, Qt::ControlModifier}, redo{Qt::Key_Y, Qt::ControlModifier}, copy{Qt::Key_C, Qt::ControlModifier},
      cut{Qt::Key_X, Qt::ControlModifier}, paste{Qt::Key_V, Qt::ControlModifier}, all{Qt::Key_A, Qt::ControlModifier},
      lineDown{Qt::Key_Down, Qt::ShiftModifier};
  // Lines that read alike: a line put down by a break or a paste at its
  // start goes down with its text, and keeps its bytes.
  const std::string alike = "// CORVELIN QV3 CONTROL\ns:='caf\xE9';\ns:='caf\xC3\xA9';\nWRITE(s);\n";
  const std::string breaks = "x:=1;\r\nx:=1;\nx:=1;\rx:=1;";
  const std::string swapped = "// CORVELIN QV3 CONTROL\ns:='caf\xC3\xA9';\ns:='caf\xE9';\nWRITE(s);\n";
  // What is copied keeps the bytes and breaks it was copied with, whatever
  // other line reads alike.
  const std::string twins = "x:='\xE9';\r\ny:='\xC3\xA9';\nx:='\xC3\xA9';\n";
  const std::string twinsAbove = twins + "z:=1;\r\n";
  const std::string nine = "a:='\xE9';\r\nb:=1;\na:='\xC3\xA9';\nc:=2;\rb:=1;\r\nd:='\xE9';\nd:='\xC3\xA9';\r\ne:=3;\nb:=1;\n";
  const TKey bottom{Qt::Key_End, Qt::ControlModifier}, toEnd{Qt::Key_End, Qt::ShiftModifier};
  const struct {
    const char* what;
    std::string file;
    std::vector<TKey> keys;
    std::string written;
  } cases[] = {
      {"a line typed above the line with a stray byte", issue, {top, down, home, enter, up, {.typed = "// note"}},
       "// CORVELIN QV3 CONTROL\n// note\nx:='caf\xE9';\nWRITELN(LENGTH(x));\nWRITE(x);\n"},
      {"a line typed above in an LF file", "a:=1;\nb:=2;\n", {top, down, home, enter, up, {.typed = "c:=3;"}},
       "a:=1;\nc:=3;\nb:=2;\n"},
      {"an empty line above an LF line after a CR line", "a:=1;\rb:=2;\nc:=3;\n", {top, down, home, enter},
       "a:=1;\r\r\nb:=2;\nc:=3;\n"},
      {"a line typed below a line with a NUL", std::string("a\0b\r\nc\r\n", 8), {top, end, enter, {.typed = "x"}},
       std::string("a\0b\r\nx\r\nc\r\n", 11)},
      {"Enter in the middle of a line", "s:='\x80\x81';\r\n", {top, right, right, right, right, right, enter},
       "s:='\x80\r\n\x81';\r\n"},
      {"Delete at a line's end", "s:='\x80\r\n\x81';\r\n", {top, end, del}, "s:='\x80\x81';\r\n"},
      {"Backspace at a line's start", "s:='\x80\r\n\x81';\r\n", {top, down, home, back}, "s:='\x80\x81';\r\n"},
      {"a line deleted whole", "a\xE9\r\nb\nc\xE9\r", {top, down, home, {Qt::Key_Down, Qt::ShiftModifier}, del},
       "a\xE9\r\nc\xE9\r"},
      {"a deleted line brought back by undo", "a\xE9\r\nb\xE9\nc\xE9\r",
       {top, down, home, {Qt::Key_Down, Qt::ShiftModifier}, del, {Qt::Key_Z, Qt::ControlModifier}},
       "a\xE9\r\nb\xE9\nc\xE9\r"},
      {"a line cut and pasted above the last", "a\xE9\r\nb\xE9\nc\xE9\r",
       {top, {Qt::Key_Down, Qt::ShiftModifier}, {Qt::Key_X, Qt::ControlModifier}, down,
        {Qt::Key_V, Qt::ControlModifier}},
       "b\xE9\na\xE9\r\nc\xE9\r"},
      {"Enter at the start of the Windows-1252 one of two alike lines", alike, {top, down, home, enter},
       "// CORVELIN QV3 CONTROL\n\ns:='caf\xE9';\ns:='caf\xC3\xA9';\nWRITE(s);\n"},
      {"Enter at the start of the UTF-8 one", alike, {top, down, down, home, enter},
       "// CORVELIN QV3 CONTROL\ns:='caf\xE9';\n\ns:='caf\xC3\xA9';\nWRITE(s);\n"},
      {"the UTF-8 one cut and pasted above the other", alike, {top, down, down, home, lineDown, cut, up, paste},
       swapped},
      {"the swap undone", alike, {top, down, down, home, lineDown, cut, up, paste, undo, undo}, alike},
      {"all copied and pasted over itself", alike, {all, copy, paste}, alike},
      {"alike lines with their own breaks copied and pasted over themselves", breaks, {all, copy, paste}, breaks},
      {"all cut, pasted, undone and redone", breaks, {all, cut, paste, undo, undo, redo, redo}, breaks},
      {"a join by Delete split again", breaks, {top, down, end, del, enter}, breaks},
      {"a join by Delete undone and redone", breaks, {top, down, end, del, undo, redo},
       "x:=1;\r\nx:=1;x:=1;\rx:=1;"},
      {"Shift+Enter", "a\r\nb\r\n", {top, end, {Qt::Key_Return, Qt::ShiftModifier}, {.typed = "c"}},
       "a\r\nc\r\nb\r\n"},
      {"a UTF-8 line copied onto a new last line", twins, {top, down, down, home, toEnd, copy, end, enter, paste},
       twins + "x:='\xC3\xA9';\n"},
      {"a line copied with its break above the Windows-1252 one", twinsAbove,
       {top, down, down, home, lineDown, copy, top, paste}, "x:='\xC3\xA9';\n" + twinsAbove},
      {"all copied and pasted on a new last line", nine, {all, copy, bottom, enter, paste}, nine + nine},
      {"all copied and pasted on the last line", nine, {all, copy, bottom, paste},
       nine.substr(0, nine.size() - 1) + nine},
      {"a break typed in a pasted line is a new one", "a:=1;\nb:=2;\r\nc:=3;\r\n",
       {top, lineDown, copy, bottom, enter, paste, up, end, enter, {.typed = "x"}},
       "a:=1;\nb:=2;\r\nc:=3;\r\na:=1;\nx\r\n\r\n"},
      {"End on a line holding U+2028", "x:='a\xE2\x80\xA8" "b';\r\ny:=1;\r\n", {top, end, {.typed = "//"}},
       "x:='a\xE2\x80\xA8" "b';//\r\ny:=1;\r\n"},
  };
  const fs::path script = dir_ / "keys.qv3";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteAll(script, c.file);
    whileShown_ = [this, &c] { Press(form4_->Memo1, c.keys); };
    OpenAndOk(*form1_, *form4_, script);
    EXPECT_EQ(ReadAll(script), c.written);
  }
}

// Another program may put anything under the memo's own copy type: units
// to be written that do not show as the text they come with are not taken,
// and one that carries no text leaves the plain text beside it to be
// pasted, written as shown.
TEST_F(WizardTest, AMalformedCopyOfAnotherProgramIsPastedAsItsPlainText) {
  // The memo's copy type: the count of shown units, the shown units, the
  // written units, then one break code per line break.
  const auto payload = [](std::u16string shown, std::u16string written, std::u16string breaks) {
    const uint32_t units = static_cast<uint32_t>(shown.size());
    QByteArray data(reinterpret_cast<const char*>(&units), sizeof units);
    for (const std::u16string* part : {&shown, &written, &breaks}) {
      data.append(reinterpret_cast<const char*>(part->data()), static_cast<qsizetype>(part->size() * 2));
    }
    return data;
  };
  const struct {
    const char* what;
    QByteArray data;
  } cases[] = {
      {"a line break written for a letter", payload(u"ab", u"a\n", u"")},
      {"a stray byte written for a letter", payload(u"ab", u"a\xDCE9", u"")},
      {"a carriage return written for a letter", payload(u"ab", u"\rb", u"")},
      {"another letter written", payload(u"ab", u"ax", u"")},
      {"no units at all", payload(u"", u"", u"")},
  };
  const fs::path script = dir_ / "pasted.qv3";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteAll(script, "x:=1;\r\n");
    whileShown_ = [this, &c] {
      auto* copy = new QMimeData;
      copy->setText(QStringLiteral("ab"));
      copy->setData(QStringLiteral("application/x-corvelin-qv3-source"), c.data);
      QApplication::clipboard()->setMimeData(copy);
      QTest::keyClick(form4_->Memo1, Qt::Key_End, Qt::ControlModifier);
      QTest::keyClick(form4_->Memo1, Qt::Key_V, Qt::ControlModifier);
    };
    OpenAndOk(*form1_, *form4_, script);
    EXPECT_EQ(ReadAll(script), "x:=1;ab\r\n");
  }
}

// One step of an edit sequence on the memo: keys, or what the mouse does.
using TStep = std::function<void(QPlainTextEdit*)>;

TStep Keys(std::vector<TKey> keys) {
  return [keys = std::move(keys)](QPlainTextEdit* memo) { Press(memo, keys); };
}

TStep Repeat(int times, TKey key) {
  return Keys(std::vector<TKey>(static_cast<size_t>(times), key));
}

// Ctrl+Z until there is nothing left to undo.
TStep UndoAll() {
  return [](QPlainTextEdit* memo) {
    while (memo->document()->isUndoAvailable()) QTest::keyClick(memo, Qt::Key_Z, Qt::ControlModifier);
  };
}

// Lines [from, from + count) dragged to the start of line `to` (a line of
// the memo before the move), as a drop moves text: one edit, one undo step.
TStep DragLines(int from, int count, int to) {
  return [=](QPlainTextEdit* memo) {
    QTextDocument* document = memo->document();
    QTextCursor selection(document->findBlockByNumber(from));
    selection.setPosition(document->findBlockByNumber(from + count).position(), QTextCursor::KeepAnchor);
    const QString moved = selection.selection().toPlainText();
    QTextCursor drop(document->findBlockByNumber(to));
    drop.beginEditBlock();
    selection.removeSelectedText();
    drop.insertText(moved);
    drop.endEditBlock();
  };
}

TEST_F(WizardTest, WhatIsWrittenComesFromWhatTheMemoShowsWhateverTheEditsWere) {
  const std::string base =
      "// CORVELIN QV3 CONTROL\r\nx:='caf\xE9';\ny:='caf\xC3\xA9';\rWRITELN(LENGTH(x));\r\nWRITELN(LENGTH(y));\nWRITE(x,y);";
  // U+2029 and U+FEFF inside a line, U+FDD0 and U+FEFF in lines of their own.
  const std::string own =
      "a:='1\xE2\x80\xA9" "2\xEF\xBB\xBF" "3';\r\nb:='\xE9';\n// \xEF\xB7\x90\r\n\xEF\xBB\xBF// c\n// d\r";
  const TKey top{Qt::Key_Home, Qt::ControlModifier}, bottom{Qt::Key_End, Qt::ControlModifier}, home{Qt::Key_Home},
      end{Qt::Key_End}, down{Qt::Key_Down}, right{Qt::Key_Right}, back{Qt::Key_Backspace}, del{Qt::Key_Delete},
      enter{Qt::Key_Return}, undo{Qt::Key_Z, Qt::ControlModifier}, redo{Qt::Key_Y, Qt::ControlModifier},
      copy{Qt::Key_C, Qt::ControlModifier}, paste{Qt::Key_V, Qt::ControlModifier},
      lineDown{Qt::Key_Down, Qt::ShiftModifier}, toEnd{Qt::Key_End, Qt::ShiftModifier};
  const struct {
    const char* what;
    std::string file;
    std::vector<TStep> steps;
    std::string written;
  } cases[] = {
      {"two Backspaces merged into one step, undone", base,
       {Keys({top, down, home}), Repeat(8, right), Keys({back, back, undo})}, base},
      {"two Deletes merged into one step, undone", base,
       {Keys({top, down, home}), Repeat(6, right), Keys({del, del, undo})}, base},
      {"two Backspaces undone in a line holding U+2029 and U+FEFF", own,
       {Keys({top, home}), Repeat(8, right), Keys({back, back, undo})}, own},
      {"two Backspaces undone and redone", base,
       {Keys({top, down, home}), Repeat(8, right), Keys({back, back, undo, redo})},
       "// CORVELIN QV3 CONTROL\r\nx:='ca';\ny:='caf\xC3\xA9';\rWRITELN(LENGTH(x));\r\nWRITELN(LENGTH(y));\nWRITE(x,y);"},
      {"a line dragged to the start of the last", base, {DragLines(1, 1, 5)},
       "// CORVELIN QV3 CONTROL\r\ny:='caf\xC3\xA9';\rWRITELN(LENGTH(x));\r\nWRITELN(LENGTH(y));\nx:='caf\xE9';\nWRITE(x,y);"},
      {"a line dragged and the drag undone", base, {DragLines(1, 1, 5), Keys({undo})}, base},
      {"a line dragged over lines holding U+FDD0 and U+FEFF", own, {DragLines(1, 1, 4)},
       "a:='1\xE2\x80\xA9" "2\xEF\xBB\xBF" "3';\r\n// \xEF\xB7\x90\r\n\xEF\xBB\xBF// c\nb:='\xE9';\n// d\r"},
      {"an undo further back than many removals", base,
       {Keys({top, down, home, lineDown, del, bottom}), Repeat(70, back), UndoAll()}, base},
      {"a copy of a line holding U+2029 and U+FEFF pasted below it", own,
       {Keys({top, home, toEnd, copy, end, enter, paste})},
       "a:='1\xE2\x80\xA9" "2\xEF\xBB\xBF" "3';\r\na:='1\xE2\x80\xA9" "2\xEF\xBB\xBF" "3';\r\nb:='\xE9';\n// \xEF\xB7\x90\r\n"
       "\xEF\xBB\xBF// c\n// d\r"},
      {"the Windows-1252 one of two lines that read alike deleted",
       "// CORVELIN QV3 CONTROL\ns:='caf\xE9';\ns:='caf\xC3\xA9';\nWRITE(s);\n", {Keys({top, down, home, lineDown, del})},
       "// CORVELIN QV3 CONTROL\ns:='caf\xC3\xA9';\nWRITE(s);\n"},
      {"the first of three alike lines with their own breaks deleted", "x:=1;\r\nx:=1;\nx:=1;\r",
       {Keys({top, lineDown, del})}, "x:=1;\nx:=1;\r"},
      {"the second of three alike lines deleted from the end of the first", "x:=1;\r\nx:=1;\nx:=1;\r",
       {Keys({top, end, lineDown, del})}, "x:=1;\r\nx:=1;\r"},
      {"one character cut and pasted into another line", "s:='\xE9';\nt:='';\n",
       {Keys({top}), Repeat(4, right), Keys({{Qt::Key_Right, Qt::ShiftModifier}, {Qt::Key_X, Qt::ControlModifier},
                                            down, home}),
        Repeat(4, right), Keys({paste})},
       "s:='';\nt:='\xE9';\n"},
      {"one character copied, and the same letter typed beside the copy", "s:='\xE9';\nt:='';\n",
       {Keys({top}), Repeat(4, right), Keys({{Qt::Key_Right, Qt::ShiftModifier}, copy, down, home}), Repeat(4, right),
        Keys({paste, {.typed = "\xC3\xA9"}})},
       "s:='\xE9';\nt:='\xE9\xC3\xA9';\n"},
      {"a no-break space copied stays one", "s:='\xA0';\n",
       {Keys({top}), Repeat(4, right), Keys({{Qt::Key_Right, Qt::ShiftModifier}, copy, paste, paste})},
       "s:='\xA0\xA0';\n"},
      {"a copy of a line holding U+FDD0 pasted into another line", own,
       {Keys({top, down, down, home, toEnd, copy, down, end, paste})},
       "a:='1\xE2\x80\xA9" "2\xEF\xBB\xBF" "3';\r\nb:='\xE9';\n// \xEF\xB7\x90\r\n\xEF\xBB\xBF// c// \xEF\xB7\x90\n// d\r"},
  };
  const fs::path script = dir_ / "edits.qv3";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteAll(script, c.file);
    whileShown_ = [this, &c] {
      for (const TStep& step : c.steps) step(form4_->Memo1);
    };
    OpenAndOk(*form1_, *form4_, script);
    EXPECT_EQ(ReadAll(script), c.written);
  }
}

TEST_F(WizardTest, CharactersTheMemoTakesForItsOwnAreKept) {
  // A paragraph separator inside a string and the frame marks in a comment:
  // shown as the lines they are in, checked and written as they were.
  const std::string script = "x:='a\xE2\x80\xA9" "b';\r\n// \xEF\xB7\x90\xEF\xB7\x91\r\nWRITELN(LENGTH(x));\r\n";
  // A byte order mark at the start of a line, and a doubled one at the
  // start of the file.
  const std::string marks = "\xEF\xBB\xBF\xEF\xBB\xBF// CORVELIN QV3 CONTROL\r\n\xEF\xBB\xBF// x\r\n";
  const fs::path file = dir_ / "own.qv3";
  for (const std::string& bytes : {script, marks}) {
    WriteAll(file, bytes);
    whileShown_ = [this, &bytes, &script] {
      EXPECT_EQ(form4_->Memo1->document()->blockCount(), bytes == script ? 3 : 2);
      if (bytes != script) return;
      form4_->Timer1Timer();
      EXPECT_TRUE(form4_->errbut->isHidden()) << ErrorHint();
    };
    OpenAndOk(*form1_, *form4_, file);
    EXPECT_EQ(ReadAll(file), bytes);

    // An edit elsewhere leaves them too.
    whileShown_ = [this] {
      Press(form4_->Memo1, {{Qt::Key_End, Qt::ControlModifier}, {Qt::Key_Return}, {.typed = "x:=1;"}});
    };
    OpenAndOk(*form1_, *form4_, file);
    EXPECT_EQ(ReadAll(file), bytes + "x:=1;\r\n");
  }
}

TEST_F(WizardTest, AFieldNameWithAStrayByteKeepsItInTheListAndTheTemplates) {
  WriteParamStream(ParamStreamName(doc_, "amount"), {"field1=amount", "field2=caf\xE9", "expression=A", "flags=2"});
  TForm1 form1(doc_, "amount");
  form1.endProgram = [](int) {};
  ASSERT_EQ(form1.ListBox1->count(), 2);
  // The stray byte stays itself, shown as its Windows-1252 letter.
  EXPECT_EQ(form1.ListBox1->item(1)->text().toStdU16String(), u"CAF\u00E9");
  std::unique_ptr<TForm4> form4 = MakeWizard(form1);
  form4->FormShow();
  const fs::path script = dir_ / "caption.qv3";
  WriteAll(script, "// CORVELIN QV3 CONTROL\r\n");
  whileShown_ = [&form4, this] {
    dialogs_.chooserAnswers = {1};
    form4->tasklist->setCurrentIndex(form4->tasklist->findData(73));
    form4->Button1Click();
  };
  OpenAndOk(form1, *form4, script);
  ASSERT_EQ(dialogs_.chooserCalls.size(), 1u);
  EXPECT_EQ(dialogs_.chooserCalls[0].items, "AMOUNT\nCAF\xE9");
  std::string expected = "// CORVELIN QV3 CONTROL\r\n";
  for (const std::string& line : wizard::TextCaptionTemplate("CAF\xE9")) expected += line + "\r\n";
  EXPECT_EQ(ReadAll(script), expected);
  EXPECT_NE(expected.find("fieldname:=\"CAF\xE9\";"), std::string::npos);
}

TEST_F(WizardTest, ErrorPositionCountsAStrayByteAsOneByte) {
  const fs::path script = dir_ / "stray.qv3";
  // The stray byte is one byte of the line, its shown "é" two in UTF-8.
  WriteAll(script, "a:='\xE9';):=4;\r\n");
  whileShown_ = [this] {
    form4_->Timer1Timer();
    ASSERT_FALSE(form4_->errbut->isHidden());
    form4_->errbutClick();
    EXPECT_EQ(form4_->Memo1->textCursor().selectedText().toStdU16String(), u"a:='é';)") << ErrorHint();
  };
  modalResult_ = QDialog::Rejected;
  OpenAndOk(*form1_, *form4_, script);
}

// A stop signal (kill, Ctrl-C) ends the wizard unsaved, whether it comes
// while the memo is shown or while a question before the save is open; the
// program then ends by the signal. Here a handler of the test's own stands
// for the default action that would end the process.
TEST_F(WizardTest, AStopSignalEndsTheWizardUnsaved) {
  struct sigaction quiet {}, before {};
  quiet.sa_handler = [](int) {};
  ASSERT_EQ(sigaction(SIGTERM, &quiet, &before), 0);
  const fs::path script = dir_ / "stop.qv3";
  const auto raiseStop = [] { raise(SIGTERM); };
  for (const bool whileAsked : {false, true}) {
    SCOPED_TRACE(whileAsked ? "while asked" : "while shown");
    WriteAll(script, "old:=1;\r\n");
    shown_ = 0;
    const TStopSignals stopSignals;
    whileShown_ = [&] {
      form4_->Memo1->appendPlainText(QStringLiteral("new:=2;"));
      // Changed meanwhile by another program: OK asks.
      if (whileAsked) WriteAll(script, "other:=3;\r\n");
      if (!whileAsked) raiseStop();
    };
    whileAsked_ = raiseStop;
    overwriteAnswers_ = {true};
    OpenAndOk(*form1_, *form4_, script);
    EXPECT_EQ(SysStopSignal(), SIGTERM);
    EXPECT_EQ(shown_, 1);
    EXPECT_EQ(ReadAll(script), whileAsked ? "other:=3;\r\n" : "old:=1;\r\n");
  }
  whileAsked_ = nullptr;
  sigaction(SIGTERM, &before, nullptr);
}

struct TOwnership {
  uid_t owner;
  gid_t group;
  mode_t mode;
  bool operator==(const TOwnership&) const = default;
};

TOwnership OwnershipOf(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return {st.st_uid, st.st_gid, st.st_mode & 07777};
}

// What stands in the script's place when OK is pressed, and what OK does
// about it: asked first whether to overwrite, Cancel brings the wizard back
// with the memo and leaves every file as it stands; Yes writes the memo to
// the name, never into a file a link in its place leads to.
TEST_F(WizardTest, OkAsksBeforeWritingOverAFileChangedSinceItWasOpened) {
  const fs::path script = dir_ / "total.qv3";
  const fs::path real = dir_ / "real.qv3";
  const fs::path victim = dir_ / "victim.txt";
  const auto renamedOver = [&] {
    WriteAll(dir_ / "other.tmp", "// the other program's text\n");
    ::chmod((dir_ / "other.tmp").c_str(), 0640);
    fs::rename(dir_ / "other.tmp", script);
  };
  const auto inPlace = [&] { WriteAll(script, "// the other program's longer text\n"); };
  // As cp -p, rsync -t --inplace and unpackers leave it: new bytes of the
  // same size under the old modification time.
  const auto sameSizeTimeSetBack = [&] {
    struct stat st {};
    ASSERT_EQ(::stat(script.c_str(), &st), 0);
    WriteAll(script, "x:=9;\n");
    const timespec times[2] = {st.st_atim, st.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, script.c_str(), times, 0), 0);
  };
  const auto touched = [&] {
    const timespec times[2] = {{0, UTIME_NOW}, {std::time(nullptr) + 100, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, script.c_str(), times, 0), 0);
  };
  const auto sameBytesRenamedOver = [&] {
    WriteAll(dir_ / "other.tmp", "x:=1;\n");
    ::chmod((dir_ / "other.tmp").c_str(), 0600);
    fs::rename(dir_ / "other.tmp", script);
  };
  const auto linkInPlace = [&] {
    fs::remove(script);
    fs::create_symlink(victim, script);
  };
  struct TCase {
    const char* what;
    bool opensLink;  // the script is a link to `real` when opened
    std::function<void()> change;
    bool asks;
    bool writesReal;  // OK writes `real` (through the link), else the name
    mode_t mode;      // of the file written
  };
  const TCase cases[] = {
      {"untouched", false, [] {}, false, false, 0600},
      {"rewritten and renamed over it", false, renamedOver, true, false, 0640},
      {"rewritten in place", false, inPlace, true, false, 0600},
      {"rewritten in place, same size, time set back", false, sameSizeTimeSetBack, true, false, 0600},
      {"touched: the bytes read", false, touched, false, false, 0600},
      {"its mode changed alone", false, [&] { ::chmod(script.c_str(), 0640); }, false, false, 0640},
      {"the bytes read renamed over it", false, sameBytesRenamedOver, false, false, 0600},
      {"a link to another file put in its place", false, linkInPlace, true, false, 0600},
      {"deleted: written anew", false, [&] { fs::remove(script); }, false, false, 0600},
      {"opened through a link, untouched", true, [] {}, false, true, 0600},
      {"opened through a link that now leads elsewhere", true, linkInPlace, true, false, 0600},
      {"opened through a link whose file was rewritten", true,
       [&] { WriteAll(real, "// the other program's longer text\n"); }, true, true, 0600},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(script);
    WriteAll(victim, "victim\n");
    WriteAll(c.opensLink ? real : script, "x:=1;\n");
    ::chmod((c.opensLink ? real : script).c_str(), 0600);
    if (c.opensLink) fs::create_symlink(real, script);
    const fs::path written = c.writesReal ? real : script;
    shown_ = 0;
    overwriteAsked_.clear();
    overwriteAnswers_ = {false, true};
    std::string afterCancel;
    whileShown_ = [&] {
      if (shown_ == 1) {
        form4_->Memo1->appendPlainText(QStringLiteral("y:=2;"));
        c.change();
        afterCancel = fs::exists(written) ? ReadAll(written) : "";
      } else {
        // Back after Cancel: the memo and every file as they were.
        EXPECT_EQ(form4_->MemoLines(), (TLines{"x:=1;", "y:=2;"}));
        EXPECT_EQ(ReadAll(written), afterCancel);
        EXPECT_EQ(ReadAll(victim), "victim\n");
      }
    };
    OpenAndOk(*form1_, *form4_, script);
    EXPECT_EQ(shown_, c.asks ? 2 : 1);
    EXPECT_EQ(overwriteAsked_.size(), c.asks ? 2u : 0u);
    if (c.asks && !overwriteAsked_.empty()) {
      EXPECT_EQ(overwriteAsked_[0], script.string() +
                                        " has been changed by another program since it was opened.\n"
                                        "Do you want to overwrite it?");
    }
    EXPECT_EQ(ReadAll(written), form4_->MemoBytes(true));
    EXPECT_NE(ReadAll(written).find("y:=2;"), std::string::npos);
    EXPECT_EQ(ReadAll(victim), "victim\n");
    EXPECT_EQ(fs::is_symlink(script), c.writesReal);
    // The mode of the file replaced; a file made anew (in place of a link,
    // or of none) keeps the private mode of the one opened.
    EXPECT_EQ(OwnershipOf(written).mode, c.mode);
    fs::remove(real);
  }

  // A change while the question is open is asked about again.
  fs::remove(script);
  WriteAll(script, "x:=1;\n");
  shown_ = 0;
  overwriteAsked_.clear();
  overwriteAnswers_ = {true, true};
  whileShown_ = [&] { renamedOver(); };
  whileAsked_ = [&] {
    if (overwriteAsked_.size() == 1) inPlace();
  };
  OpenAndOk(*form1_, *form4_, script);
  whileAsked_ = nullptr;
  EXPECT_EQ(shown_, 1);
  EXPECT_EQ(overwriteAsked_.size(), 2u);
  EXPECT_EQ(ReadAll(script), form4_->MemoBytes(true));

  // A new file whose free name another program took while the wizard was open.
  form1_->SetCurrentFile("");
  saveAnswer_ = (dir_ / "mine").string();
  shown_ = 0;
  overwriteAsked_.clear();
  overwriteAnswers_ = {false};
  whileShown_ = [&] { WriteAll(dir_ / "mine.qv3", "theirs\n"); };
  int rounds = 0;
  form4_->showModal = [&] {
    ++shown_;
    whileShown_();
    return ++rounds == 1 ? QDialog::Accepted : QDialog::Rejected;
  };
  form4_->OpenWizard();
  EXPECT_EQ(overwriteAsked_.size(), 1u);
  EXPECT_EQ(ReadAll(dir_ / "mine.qv3"), "theirs\n");
}

// Write permission counts by the file's mode bits, also for the
// administrator the system allows everything: a file that is not writable
// is replaced only when the user says so, and whatever replaces it keeps
// its owner, group and mode.
TEST_F(WizardTest, OkAsksBeforeReplacingAReadOnlyFileAndKeepsItsOwnerGroupAndMode) {
  constexpr uid_t kNobody = 65534;
  const bool root = geteuid() == 0;
  struct TCase {
    const char* what;
    mode_t mode;
    bool otherUser;
    bool asks;
  };
  const TCase cases[] = {
      {"one's own read-only file", 0444, false, true},
      {"another user's file", 0664, true, false},
      {"another user's read-only file", 0444, true, true},
      {"one's own file, set-group bit", 02640, false, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.otherUser && !root) continue;  // only the administrator can give a file away
    const fs::path script = dir_ / "total.qv3";
    fs::remove(script);
    WriteAll(script, "x:=1;\n");
    if (c.otherUser) {
      ASSERT_EQ(::chown(script.c_str(), kNobody, kNobody), 0);
    }
    ASSERT_EQ(::chmod(script.c_str(), c.mode), 0);
    const TOwnership before = OwnershipOf(script);
    ASSERT_EQ(before.mode, c.mode);
    shown_ = 0;
    overwriteAsked_.clear();
    overwriteAnswers_ = {false, true};
    whileShown_ = [&] {
      if (shown_ == 1) {
        form4_->Memo1->appendPlainText(QStringLiteral("y:=2;"));
      } else {
        EXPECT_EQ(ReadAll(script), "x:=1;\n");
      }
    };
    OpenAndOk(*form1_, *form4_, script);
    EXPECT_EQ(shown_, c.asks ? 2 : 1);
    EXPECT_EQ(overwriteAsked_.size(), c.asks ? 2u : 0u);
    if (c.asks && !overwriteAsked_.empty()) {
      EXPECT_EQ(overwriteAsked_[0], script.string() + " is read-only.\nDo you want to replace it anyway?");
    }
    EXPECT_EQ(ReadAll(script), form4_->MemoBytes(true));
    EXPECT_NE(ReadAll(script).find("y:=2;"), std::string::npos);
    EXPECT_EQ(OwnershipOf(script), before);
    EXPECT_TRUE(messages_.empty());
  }
}

TEST_F(WizardTest, SaveAsAsksBeforeReplacingTheFileItWillWrite) {
  const fs::path mine = dir_ / "mine.qv3";
  WriteAll(mine, "keep me\r\n");
  form1_->SetCurrentFile("");
  saveAnswer_ = (dir_ / "mine").string();
  // No: the dialog comes back with the name as it would be written.
  form4_->OpenWizard();
  EXPECT_EQ(replaceAsked_, std::vector<std::string>{mine.string()});
  ASSERT_EQ(proposed_.size(), 2u);
  EXPECT_EQ(proposed_[1], mine.string());
  EXPECT_EQ(shown_, 0);
  EXPECT_EQ(ReadAll(mine), "keep me\r\n");

  // Yes: the new file's header replaces it on OK.
  proposed_.clear();
  replaceAnswer_ = true;
  form4_->OpenWizard();
  EXPECT_EQ(shown_, 1);
  EXPECT_EQ(ReadAll(mine).substr(0, 25), "// CORVELIN QV3 CONTROL\r\n");

  // A name that is free is not asked about.
  replaceAsked_.clear();
  form1_->SetCurrentFile("");
  saveAnswer_ = (dir_ / "fresh").string();
  form4_->OpenWizard();
  EXPECT_TRUE(replaceAsked_.empty());
  EXPECT_TRUE(fs::exists(dir_ / "fresh.qv3"));
}

}  // namespace
