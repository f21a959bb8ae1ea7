// The field configuration window: shows one field's evaluate configuration
// (an expression or a control file, and two flags) from the param stream the
// plug-in wrote, checks its syntax with the engine's compiler, and on Save
// writes it back to the param stream and to the document's MRU file and ends
// the program with exit code 77, which tells the plug-in to take it.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// The exit code that tells evaluate a configuration was saved.
inline constexpr int kSavedExitCode = 77;

// Item flag bits of the field list (shared with the choosers).
inline constexpr int kFieldOther = 0x02;
inline constexpr int kFieldCurrent = 0x04;
inline constexpr int kFieldMarked = 0x08;
inline constexpr int kFieldSpecial = 0x20;
inline constexpr int kFieldLeading = 0x40;

// The item data role that holds an item's flag number.
inline constexpr int kItemFlagRole = Qt::UserRole + 1;
// The item data role that holds a field's name as its bytes: the item's text
// shows a stray byte as its Windows-1252 character.
inline constexpr int kItemNameRole = Qt::UserRole + 2;

// The configuration folder: AppDataFolder() + "corvelin/lumeta/"; empty when
// there is no application-data folder.
std::string ScriptdeskConfigFolder();

// The MRU file of a document: the folder and the document's file name with
// its extension replaced by ".mru".
std::string MruPathFor(const std::string& configFolder, const std::string& documentPath);

// The address Help opens: the README's scriptdesk section found from the
// program's folder; empty when there is no README there.
std::string HelpPageAddress(const std::string& programFolder);

// Every line of a text; a line ends at CR LF, LF or CR, and a last line
// break opens no further line.
std::vector<std::string> TextLines(std::string_view text);

// The editor's syntax check, compiling and never running: an expression
// (`text`), or in file mode the control file named by `text`. The error text
// (empty when it compiles) with its line and column; "?File does not exist"
// when the file cannot be opened.
std::string CheckScriptSyntax(const std::string& text, bool fileMode, int& line, int& column);

// What the window takes from a param stream's "name=value" lines: the first
// value of each name, names compared without regard to case. `fields` holds
// the values of "field1", "field2", ... up to the first empty or missing one
// (at most 300). The text is read once, however many lines it has.
struct TParamSettings {
  std::string expression;
  std::string flags;
  std::vector<std::string> fields;
};
TParamSettings ReadParamSettings(std::string_view text);

// The recent lists as read from an MRU file's text (ten distinct entries each,
// compared without regard to case, trimmed, cut at 255 characters).
struct TRecentLists {
  std::vector<std::string> expressions;
  std::vector<std::string> files;
};
TRecentLists ReadRecentLists(const std::string& text);

// The MRU file's text after a Save of `lines` (the value, the flags, the
// window's recent expressions, then its recent files with "^") over the
// file's text as it is now: the value and the flags, then the entries the
// file holds (another window may have saved since this one read it), then
// the window's own, ten distinct entries in each list at most.
std::string MergedRecentText(const std::vector<std::string>& lines, const std::string& onDisk);

// Writes the MRU file merged with what it holds, locked against another
// window's save, replacing a link at its name: 0, or the errno.
int UpdateRecentEntries(const std::string& path, const std::vector<std::string>& lines);

// Why Save cannot store the value (an expression, or a program file's path
// in file mode) whole with these flags: a line break, or more bytes than
// the field's configuration holds; empty when it can.
std::string SavedValueFault(const std::string& value, bool fileMode, int32_t flags);

class TForm1 : public QWidget {
 public:
  // Start-up runs here: the arguments are the document path and the field name.
  TForm1(const std::string& documentPath, const std::string& fieldName, QWidget* parent = nullptr);

  // Ends the program with an exit code; tests put a recorder here.
  std::function<void(int)> endProgram;
  // Opens the script wizard on the control file of the file box (the "Edit"
  // button); the program connects it to its wizard.
  std::function<void()> openWizard;
  // Picks a control file from a start folder; empty when none was picked.
  // Tests replace it; by default the open dialog with the script filter.
  std::function<std::string(const std::string& startFolder)> pickFile;
  // The error box with OK and Cancel: true for OK. Tests replace it; by
  // default a message box over the window.
  std::function<bool(const std::u16string& text)> errorBox;
  // The program Help hands the help page's address to.
  std::string helpOpener = "/usr/bin/xdg-open";

  void RadioGroup1Click();
  void BrowserClick();
  void OKClick();
  void HelpClick();
  void Button1Click();

  // The values of the two boxes as bytes: what the box shows, with every
  // character the user did not edit as the bytes it was read from (the
  // param stream, the MRU file, the wizard, the file dialog).
  std::string CurrentExpression() const;
  std::string CurrentFile() const;
  // Shows a control file's path (bytes) in the file box.
  void SetCurrentFile(const std::string& path);

  bool Modified() const { return modified_; }
  const std::string& ParamStreamPath() const { return paramPath_; }
  const std::string& MruPath() const { return mruPath_; }
  int Flags() const { return flags_; }
  const std::string& DocumentPath() const { return documentPath_; }
  const std::string& FieldName() const { return fieldName_; }

  QGroupBox* GroupBox1;
  QRadioButton* Radioexpression;
  QRadioButton* radiofile;
  QCheckBox* doesModify;
  QCheckBox* Doesreturn;
  QComboBox* mruexpressions;
  QComboBox* mrufiles;
  QPushButton* button1;
  QPushButton* Browser;
  QPushButton* Help;
  QPushButton* OK;
  QPlainTextEdit* Memo1;
  QGroupBox* FieldsGroup;
  QListWidget* ListBox1;

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void FormCreate();
  bool FormCloseQuery();
  void MemoLine(const std::string& line);
  void AddRecent(QComboBox* box, const std::string& entry);

  std::string documentPath_;
  std::string fieldName_;
  std::string paramPath_;
  std::string mruPath_;
  // The values the two boxes were last given, as bytes.
  std::string shownExpression_;
  std::string shownFile_;
  int flags_ = 0;
  bool modified_ = false;
  bool closing_ = false;
};
