// The script wizard: the editor of control files that the configuration
// window's "Edit" button opens. It shows the file in a memo, appends a
// ready-made piece of script for the task picked in its task list when "Add"
// is pressed, checks the memo's syntax once a second while it is shown, and
// on OK writes the memo back to the control file.
#pragma once

#include <QComboBox>
#include <QDialog>
#include <QGroupBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>

#include <functional>
#include <string>
#include <vector>

#include "platform/fileapi.h"
#include "scriptdesk/choosers.h"
#include "scriptdesk/memoedit.h"
#include "scriptdesk/memotext.h"
#include "scriptdesk/templates.h"

class TForm1;

// The wizard's tasks, by the number each task-list item carries.
enum TWizardTask : int {
  kTaskLiteralQr = 71,
  kTaskFieldQr = 72,
  kTaskTextCaption = 73,
  kTaskTextColumn = 74,
  kTaskResource = 75,
  kTaskSql = 76,
  kTaskFilledBox = 78,
  kTaskFilledButton = 79,
  kTaskOcrPdf = 80,
  kTaskOcrField = 81,
  kTaskDotMatrix = 82,
};

// What the SQL chooser gave: the database, the table and the selected fields.
struct TSqlChoice {
  std::string database;
  std::string table;
  std::vector<wizard::TSqlField> fields;
};

// The check file of one wizard window: `folder` + the process id, "-", the
// window's id and ".tmp", so that two running editors (or two wizards in one
// process) never share it.
std::string CheckFileName(const std::string& folder, long long processId, unsigned long long windowId);

// The folder of the check files: AppDataFolder() + "corvelin/sqlserver/";
// empty when there is no application-data folder.
std::string SqlServerFolder();

class TForm4 : public QDialog {
 public:
  // The wizard of a configuration window: its field list, configured field
  // and document are what the tasks and the opening use.
  explicit TForm4(TForm1& configuration, QWidget* parent = nullptr);
  ~TForm4() override;

  // The two chooser windows the program made; the default chooser hooks
  // show them.
  TFChooser* ocrChooser = nullptr;
  Tmchooser* sqlChooser = nullptr;

  // Every outside interaction, replaceable by tests.
  // A file to open, picked with a filter ("Text|*.ext|..." as the tasks
  // write it) and a title; empty when cancelled.
  std::function<std::string(const std::string& filter, const std::string& title)> openFile;
  // The name to save a new control file as, starting from the proposed
  // name; empty when cancelled. It does not ask about an existing file:
  // the wizard asks, once ".qv3" is added.
  std::function<std::string(const std::string& proposed)> saveFile;
  // Whether the existing file (the name as it will be written) may be
  // replaced.
  std::function<bool(const std::string& path)> confirmReplace;
  // Whether OK may write over the control file all the same, asked with a
  // question that says what stands against it.
  std::function<bool(const std::string& question)> confirmOverwrite;
  // A plain message.
  std::function<void(const std::string& text)> messageBox;
  // The check's error shown with an OK button.
  std::function<void(const std::string& text)> errorBox;
  // The wizard shown modally: QDialog::Accepted on OK.
  std::function<int()> showModal;
  // The OCR chooser filled with the fields: false unless it closed with OK;
  // `selected` gets the selected names in list order.
  std::function<bool(const std::vector<TFieldEntry>& fields, std::vector<std::string>& selected)> chooseOcrFields;
  // The SQL chooser filled with the fields: false unless it closed with OK.
  std::function<bool(const std::vector<TFieldEntry>& fields, TSqlChoice& choice)> chooseSqlFields;
  // Whether the SQL service answers (within a second), and starting it.
  std::function<bool()> sqlServiceRunning;
  std::function<void()> startSqlService;

  // The "Edit" button of the configuration window: opens the wizard on the
  // control file of its file box, or on a new one.
  void OpenWizard();

  void FormShow();
  void FormClose();
  // "Add": runs the selected task.
  void Button1Click();
  // One syntax check of the memo.
  void Timer1Timer();
  // Shows the last check's error and selects the error line up to its column.
  void errbutClick();

  // The memo's lines (none when it is empty).
  wizard::TLines MemoLines() const;
  // The memo as OK writes it and the check compiles it, from a comparison
  // of what the memo shows with the file as it was read: every line shown
  // as a line of the file as the bytes it was read from, with its own line
  // break, wherever it now stands; what still matches in an edited line as
  // its bytes; only text that matches nothing in the file is new (UTF-8,
  // with the break most of the file's lines end in, CR LF for a new file).
  // `withBom` puts back the byte order mark the file began with.
  std::string MemoBytes(bool withBom);
  // The check file this window uses.
  std::string CheckFilePath();

  TMemoEdit* Memo1;
  QGroupBox* TaskGroup;
  QComboBox* tasklist;
  QPushButton* Button1;
  QToolButton* errbut;
  QPushButton* OK;
  QPushButton* Cancel;
  QTimer* Timer1;

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void AppendLines(const wizard::TLines& lines);
  // The memo's lines as it shows them, and the known line each grew from.
  std::vector<std::u16string> ShownLines(std::vector<int>* tags = nullptr) const;
  // What to write for the memo's lines as it shows them now.
  std::vector<TMemoLine> CurrentLines() const;
  // Shows the file as read in the memo.
  void ShowMemo();
  // The chooser dialog over the field names: the chosen name, else `fallback`.
  std::string ChooseField(const std::string& caption, const std::string& prompt,
                          const std::vector<TFieldEntry>& fields, const std::string& fallback);
  std::vector<TFieldEntry> FieldEntries() const;
  void SqlTask(const std::vector<TFieldEntry>& fields);
  void OcrTask(const std::vector<TFieldEntry>& fields, bool pdfLayer);
  void DotMatrixTask();
  bool LoadFile(const std::string& path);
  // A name to save a new file as; empty when cancelled.
  std::string ChooseNewFile();
  // Asks what must be asked before OK writes over `file`: false when the
  // user keeps the file as it stands. `target` gets the name to write.
  bool MayWrite(const std::string& file, std::string& target);
  // Whether the file the name leads to (stamped `now`) may hold other bytes
  // than the wizard read from it.
  bool ChangedSinceOpened(const std::string& file, const TFileStamp& now) const;

  TForm1& configuration_;
  // The bytes the last check compiled, and whether the memo changed since.
  std::string checkedBytes_;
  bool memoChanged_ = true;
  // The last check's result.
  std::string checkError_;
  int checkLine_ = 0;
  int checkColumn_ = 0;
  std::string checkFile_;
  // The file shown began with a UTF-8 byte order mark.
  bool bom_ = false;
  // What the control file's name led to when the wizard opened it.
  TFileStamp opened_;
  // The bytes read from it.
  std::string openedBytes_;
  // The file behind the memo, as it was read.
  TMemoText memo_;
};
