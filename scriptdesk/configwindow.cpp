#include "scriptdesk/configwindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QScreen>
#include <QSplitter>
#include <QTimer>
#include <QVBoxLayout>

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>

#include "common/files/filesource.h"
#include "common/files/memtextsource.h"
#include "common/host/paramstream.h"
#include "common/text/lexical.h"
#include "engine/engine.h"
#include "platform/codepage.h"
#include "platform/fileapi.h"
#include "platform/paths.h"
#include "platform/spawn.h"
#include "scriptdesk/fieldlist.h"
#include "scriptdesk/filetext.h"

namespace {

constexpr int kMaxFields = 300;
constexpr size_t kMaxRecent = 10;

QString Q(const std::string& s) {
  return QString::fromStdString(s);
}

std::string S(const QString& s) {
  return s.toStdString();
}

// Blanks and control characters off both ends.
std::string_view TrimEndControls(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ') s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ') s.remove_suffix(1);
  return s;
}

// Text from a file or the system, decoded through the surrogate escape, for
// comparing and changing case: a stray byte stays itself.
QString Wide(std::string_view bytes) {
  return QString::fromStdU16String(OsToWide(bytes));
}

void AddDistinct(std::vector<std::string>& list, const std::string& entry) {
  if (list.size() >= kMaxRecent) return;
  for (const std::string& have : list) {
    if (QString::compare(Wide(have), Wide(entry), Qt::CaseInsensitive) == 0) return;
  }
  list.push_back(entry);
}

// A name of "name=value" in the one case it is compared in.
std::string FoldedName(std::string_view name) {
  const bool ascii = std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (!ascii) return S(Wide(name).toCaseFolded());
  std::string folded(name);
  for (char& c : folded) c = AsciiLower(c);
  return folded;
}

// A group box caption shows "&" as written, not as the mark of a shortcut.
QString Caption(const std::string& text) {
  return ShownBytes(text).replace(QLatin1Char('&'), QStringLiteral("&&"));
}

// The value a box holds: the item it shows, else its text mapped back
// against the value it was last given.
std::string BoxBytes(const QComboBox* box, const std::string& given) {
  const QString text = box->currentText();
  if (ShownBytes(given) == text) return given;
  for (int i = 0; i < box->count(); ++i) {
    if (box->itemText(i) == text) return box->itemData(i).toByteArray().toStdString();
  }
  return KeptBytes(given, text);
}

}  // namespace

std::vector<std::string> TextLines(std::string_view text) {
  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find_first_of("\r\n", pos);
    if (end == std::string_view::npos) end = text.size();
    lines.emplace_back(text.substr(pos, end - pos));
    pos = end;
    if (pos < text.size() && text[pos] == '\r') ++pos;
    if (pos < text.size() && text[pos] == '\n') ++pos;
  }
  return lines;
}

std::string ScriptdeskConfigFolder() {
  const std::string appData = AppDataFolder();
  if (appData.empty()) return {};
  return appData + "corvelin/lumeta/";
}

std::string MruPathFor(const std::string& configFolder, const std::string& documentPath) {
  const std::string_view folder = FolderOf(documentPath);
  std::string name = documentPath.substr(folder.size());
  const size_t dot = name.rfind('.');
  if (dot != std::string::npos) name.erase(dot);
  // Documents of one name in two folders keep their own entries: the name
  // carries a hash (64-bit FNV-1a) of the document's whole path.
  std::error_code ec;
  const std::filesystem::path full = std::filesystem::absolute(documentPath, ec);
  const std::string whole = ec ? documentPath : full.lexically_normal().string();
  uint64_t hash = 14695981039346656037ull;
  for (const char c : whole) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
  // The whole name keeps to the 255 bytes of a file name: a long document
  // name is cut before the hash, never inside a character.
  const std::string tail = std::string("-") + hex + ".mru";
  return configFolder + CutShort(name, kMaxShortString - tail.size()) + tail;
}

TParamSettings ReadParamSettings(std::string_view text) {
  TParamSettings settings;
  bool haveExpression = false;
  bool haveFlags = false;
  std::array<std::optional<std::string>, kMaxFields + 1> fields;
  constexpr std::string_view kField = "field";
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find_first_of("\r\n", pos);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(pos, end - pos);
    pos = end;
    if (pos < text.size() && text[pos] == '\r') ++pos;
    if (pos < text.size() && text[pos] == '\n') ++pos;
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string name = FoldedName(line.substr(0, eq));
    const std::string_view value = line.substr(eq + 1);
    if (name == "expression") {
      if (!haveExpression) settings.expression = value;
      haveExpression = true;
    } else if (name == "flags") {
      if (!haveFlags) settings.flags = value;
      haveFlags = true;
    } else if (name.starts_with(kField)) {
      const std::string digits = name.substr(kField.size());
      // Plain digits without a leading zero: "field01" is not "field1".
      const bool plain = !digits.empty() && digits.size() <= 3 && digits[0] != '0' &&
                         std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
      const int n = plain ? std::stoi(digits) : 0;
      if (n >= 1 && n <= kMaxFields && !fields[n]) fields[n] = std::string(value);
    }
  }
  for (int n = 1; n <= kMaxFields && fields[n] && !fields[n]->empty(); ++n) settings.fields.push_back(*fields[n]);
  return settings;
}

TRecentLists ReadRecentLists(const std::string& text) {
  TRecentLists lists;
  const std::vector<std::string> lines = TextLines(text);
  for (size_t n = 0; n < lines.size(); ++n) {
    // Save writes the flags as the second line: a number to keep, not an
    // expression to offer (picking it would make the field's value "10").
    if (n == 1) continue;
    const std::string& raw = lines[n];
    if (lists.expressions.size() >= kMaxRecent && lists.files.size() >= kMaxRecent) break;
    const std::string entry = CutShort(TrimEndControls(raw));
    // An empty line names nothing to pick again.
    if (entry.empty()) continue;
    if (entry[0] == '^') {
      if (entry.size() > 1) AddDistinct(lists.files, entry.substr(1));
    } else {
      AddDistinct(lists.expressions, entry);
    }
  }
  return lists;
}

std::string MergedRecentText(const std::vector<std::string>& lines, const std::string& onDisk) {
  const TRecentLists disk = ReadRecentLists(onDisk);
  std::vector<std::string> expressions, files;
  for (const std::string& entry : disk.expressions) AddDistinct(expressions, entry);
  for (const std::string& entry : disk.files) AddDistinct(files, entry);
  for (size_t n = 2; n < lines.size(); ++n) {
    if (lines[n].starts_with('^')) AddDistinct(files, lines[n].substr(1));
    else AddDistinct(expressions, lines[n]);
  }
  std::string text;
  const auto line = [&text](std::string_view l) { text.append(l).append("\r\n"); };
  for (size_t n = 0; n < 2 && n < lines.size(); ++n) line(lines[n]);
  for (const std::string& entry : expressions) line(entry);
  for (const std::string& entry : files) line("^" + entry);
  return text;
}

namespace {

// How long a Save waits for another window's Save of the same MRU file.
constexpr int kLockWaitMs = 10000;

}  // namespace

int UpdateRecentEntries(const std::string& path, const std::vector<std::string>& lines) {
  // Made where nothing stands yet, so that two first saves lock one file.
  const int made = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (made >= 0) ::close(made);
  TDataFile file;
  int error = file.OpenLocked(path, kLockWaitMs);
  if (error == ELOOP) {
    // A link at the name is replaced by a file of the entries' own.
    error = SysReplaceFileText(path, "");
    if (error == 0) error = file.OpenLocked(path, kLockWaitMs);
  }
  std::string onDisk;
  if (error == 0) error = file.Read(onDisk);
  if (error == 0) error = file.ReplaceLocked(path, MergedRecentText(lines, onDisk));
  return error;
}

TForm1::TForm1(const std::string& documentPath, const std::string& fieldName, QWidget* parent)
    : QWidget(parent), documentPath_(documentPath), fieldName_(fieldName) {
  endProgram = [](int code) { QCoreApplication::exit(code); };
  errorBox = [this](const std::u16string& text) {
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Error"), QString::fromStdU16String(text),
                    QMessageBox::Ok | QMessageBox::Cancel, this);
    box.setDefaultButton(QMessageBox::Ok);
    return box.exec() == QMessageBox::Ok;
  };
  pickFile = [this](const std::string& startFolder) {
    // The upper- and lower-case spellings both: Linux file names keep their case.
    const QString chosen = QFileDialog::getOpenFileName(
        this, QString(), Q(startFolder), QStringLiteral("QV/3 Script (*.QV3 *.qv3);;All files (*.*)"));
    return S(chosen);
  };

  resize(997, 609);
  QFont font(QStringLiteral("Segoe UI"), 10);
  setFont(font);

  GroupBox1 = new QGroupBox(this);
  Radioexpression = new QRadioButton(QStringLiteral("Simple expression"), GroupBox1);
  radiofile = new QRadioButton(QStringLiteral("Program file"), GroupBox1);
  doesModify = new QCheckBox(QStringLiteral("Script may change the document page"), GroupBox1);
  Doesreturn = new QCheckBox(QStringLiteral("Script returns a new field value in the \"result\" symbol"), GroupBox1);
  mruexpressions = new QComboBox(GroupBox1);
  mruexpressions->setEditable(true);
  mruexpressions->setInsertPolicy(QComboBox::NoInsert);
  mrufiles = new QComboBox(GroupBox1);
  mrufiles->setEditable(true);
  mrufiles->setInsertPolicy(QComboBox::NoInsert);
  button1 = new QPushButton(QStringLiteral("Edit"), GroupBox1);
  button1->setToolTip(QStringLiteral("Editor and QV/3 wizard"));
  Browser = new QPushButton(QStringLiteral("browse"), GroupBox1);
  Help = new QPushButton(QStringLiteral("Help"), GroupBox1);
  OK = new QPushButton(QStringLiteral("Save"), GroupBox1);
  Memo1 = new QPlainTextEdit(this);
  Memo1->setReadOnly(true);

  auto* grid = new QGridLayout(GroupBox1);
  grid->addWidget(Radioexpression, 0, 0);
  grid->addWidget(radiofile, 0, 1);
  grid->addWidget(doesModify, 1, 0, 1, 2);
  grid->addWidget(Doesreturn, 2, 0, 1, 2);
  // The two combo boxes share one place; the mode shows one of them.
  grid->addWidget(mruexpressions, 3, 0, 1, 2);
  grid->addWidget(mrufiles, 3, 0, 1, 2);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(button1);
  buttons->addWidget(Browser);
  buttons->addStretch();
  buttons->addWidget(Help);
  buttons->addWidget(OK);
  grid->addLayout(buttons, 4, 0, 1, 2);

  auto* left = new QWidget;
  auto* leftLayout = new QVBoxLayout(left);
  leftLayout->addWidget(GroupBox1);
  leftLayout->addWidget(Memo1, 1);

  FieldsGroup = new QGroupBox(QStringLiteral("Current defined fields"));
  ListBox1 = new QListWidget(FieldsGroup);
  ListBox1->setItemDelegate(new TFieldItemDelegate(ListBox1));
  ListBox1->setUniformItemSizes(true);
  auto* fieldsLayout = new QVBoxLayout(FieldsGroup);
  fieldsLayout->addWidget(ListBox1);

  auto* splitter = new QSplitter(Qt::Horizontal, this);
  splitter->addWidget(left);
  splitter->addWidget(FieldsGroup);
  splitter->setStretchFactor(0, 1);
  splitter->setStretchFactor(1, 0);
  splitter->setSizes({997 - 185, 185});
  auto* top = new QVBoxLayout(this);
  top->setContentsMargins(0, 0, 0, 0);
  top->addWidget(splitter);

  const auto markModified = [this](const QString&) { modified_ = true; };
  connect(mruexpressions, &QComboBox::editTextChanged, this, markModified);
  connect(mrufiles, &QComboBox::editTextChanged, this, markModified);
  // Save writes both flags: a changed check box is a change to keep.
  connect(doesModify, &QCheckBox::toggled, this, [this](bool) { modified_ = true; });
  connect(Doesreturn, &QCheckBox::toggled, this, [this](bool) { modified_ = true; });
  connect(Radioexpression, &QRadioButton::toggled, this, [this](bool) { RadioGroup1Click(); });
  connect(radiofile, &QRadioButton::toggled, this, [this](bool) { RadioGroup1Click(); });
  connect(Browser, &QPushButton::clicked, this, [this] { BrowserClick(); });
  connect(OK, &QPushButton::clicked, this, [this] { OKClick(); });
  connect(Help, &QPushButton::clicked, this, [this] { HelpClick(); });
  connect(button1, &QPushButton::clicked, this, [this] { Button1Click(); });

  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect area = screen->availableGeometry();
    move(area.center() - QPoint(width() / 2, height() / 2));
  }
  FormCreate();
}

void TForm1::MemoLine(const std::string& line) {
  Memo1->appendPlainText(ShownBytes(line));
}

void TForm1::AddRecent(QComboBox* box, const std::string& entry) {
  // The item keeps its bytes: Save writes them back as they were read.
  box->addItem(ShownBytes(entry), QByteArray::fromStdString(entry));
}

std::string TForm1::CurrentExpression() const {
  return BoxBytes(mruexpressions, shownExpression_);
}

std::string TForm1::CurrentFile() const {
  return BoxBytes(mrufiles, shownFile_);
}

void TForm1::SetCurrentFile(const std::string& path) {
  shownFile_ = path;
  mrufiles->setEditText(ShownBytes(path));
}

void TForm1::FormCreate() {
  MemoLine("EVALUATE configuration editor version 3.2 - QV3 version 2.04");
  MemoLine("Choose an expression or a QV/3 program file for the field and press Save.");

  GroupBox1->setTitle(Caption("Field " + fieldName_ + " configuration"));
  setWindowTitle(ShownBytes("EVALUATE PLUGIN file " + documentPath_));
  paramPath_ = ParamStreamName(documentPath_, fieldName_);

  // A stream that is not there starts the window empty; one that is there
  // but cannot be read (a folder, a FIFO) does too, and says so.
  TParamSettings settings;
  int error = 0;
  if (const std::optional<std::string> text = ReadParamStreamText(paramPath_, &error)) {
    settings = ReadParamSettings(*text);
  } else if (error != ENOENT) {
    MemoLine("?Could not read the param stream " + paramPath_ + ": " + SysDataFileErrorText(error));
  }

  const std::string expression = CutShort(settings.expression);
  flags_ = static_cast<int>(
      ParseInteger(TrimBlanks(settings.flags), TSigns::kPlusOrMinus, -INT32_MAX, INT32_MAX).value_or(0));
  doesModify->setChecked((flags_ & 1) != 0);
  Doesreturn->setChecked((flags_ & 8) != 0);

  const std::string current = UpperBytes(fieldName_);
  for (const std::string& field : settings.fields) {
    const std::string name = UpperBytes(field);
    AddFieldItem(ListBox1, name, name == current ? kFieldCurrent : kFieldOther);
  }

  const bool fileMode = !expression.empty() && expression[0] == '^';
  shownExpression_ = fileMode ? std::string() : expression;
  shownFile_ = fileMode ? expression.substr(1) : std::string();
  mrufiles->setEditText(ShownBytes(shownFile_));
  mruexpressions->setEditText(ShownBytes(shownExpression_));
  (fileMode ? radiofile : Radioexpression)->setChecked(true);
  RadioGroup1Click();

  const std::string folder = ScriptdeskConfigFolder();
  if (!folder.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
  }
  mruPath_ = MruPathFor(folder, documentPath_);
  if (const std::optional<std::string> text = ReadParamStreamText(mruPath_, &error)) {
    const TRecentLists recent = ReadRecentLists(*text);
    // Filling the drop-downs leaves the shown texts as they are.
    const QString shownExpression = mruexpressions->currentText();
    const QString shownFile = mrufiles->currentText();
    for (const std::string& entry : recent.expressions) AddRecent(mruexpressions, entry);
    for (const std::string& entry : recent.files) AddRecent(mrufiles, entry);
    mruexpressions->setEditText(shownExpression);
    mrufiles->setEditText(shownFile);
  } else if (error != ENOENT) {
    MemoLine("?Could not read the recent entries from " + mruPath_ + ": " + SysDataFileErrorText(error));
  }

  radiofile->setChecked(fileMode);
  Radioexpression->setChecked(!fileMode);
  // The value is what one comes to change: it has the focus.
  (fileMode ? mrufiles : mruexpressions)->setFocus();
  QCoreApplication::processEvents();
  modified_ = false;
}

void TForm1::RadioGroup1Click() {
  const bool fileMode = radiofile->isChecked();
  Browser->setEnabled(fileMode);
  button1->setEnabled(fileMode);
  mrufiles->setVisible(fileMode);
  mruexpressions->setVisible(!fileMode);
  GroupBox1->setTitle(Caption("Field \"" + fieldName_ + "\"" +
                              (fileMode ? " configured type - Execute QV/3 program"
                                        : " configured type - Evaluate QV/3 expression")));
}

void TForm1::BrowserClick() {
  const std::string chosen = pickFile(std::string(FolderOf(documentPath_)));
  if (chosen.empty()) return;
  SetCurrentFile(chosen);
  radiofile->setChecked(true);
}

void TForm1::Button1Click() {
  // The script wizard edits the control file of the file box.
  if (openWizard) openWizard();
}

std::string CheckScriptSyntax(const std::string& text, bool fileMode, int& line, int& column) {
  line = 0;
  column = 0;
  std::unique_ptr<TFileSource> reader;
  auto block = std::make_unique<TCB>();
  if (fileMode) {
    reader = std::make_unique<TFileSource>();
    // Read as data: a FIFO in the file box must not freeze the window.
    if (!reader->OpenData("", text))
      return reader->Refused() ? "?Cannot read " + reader->OpenFailureText() : "?File does not exist";
    InitControlBlock(*block, reader.get());
    AddParamStr(*block, reader->fileName);
  } else {
    auto memory = std::make_unique<TMemTextSource>();
    memory->OpenMemory(reinterpret_cast<const uint8_t*>(text.data()), static_cast<uint16_t>(text.size()));
    reader = std::move(memory);
    InitControlBlock(*block, reader.get());
    AddParamStr(*block, ":");
  }
  // Only compiled, never run.
  PProgram program = CompileBlock(*block, "PROGRAM", "");
  const std::string error = block->errorText;
  line = block->line;
  column = block->column;
  FreeProgram(program);
  return error;
}

std::string SavedValueFault(const std::string& value, bool fileMode, int32_t flags) {
  const std::string what = fileMode ? "program file's path" : "expression";
  if (value.find_first_of("\r\n") != std::string::npos)
    return "?The " + what + " holds a line break, which the param stream cannot carry: nothing was saved";
  // The "^" of a program file takes its place in the configuration too.
  const size_t room = ConfigValueRoom(flags, false) - (fileMode ? 1 : 0);
  if (value.size() <= room) return {};
  return "?The " + what + " is " + std::to_string(value.size()) +
         " bytes long, but the field's configuration holds at most " + std::to_string(room) +
         " bytes of it: nothing was saved";
}

void TForm1::OKClick() {
  const bool fileMode = !Radioexpression->isChecked();
  const std::string expression = CurrentExpression();
  const std::string file = CurrentFile();
  const int32_t flags = (doesModify->isChecked() ? 1 : 2) + (Doesreturn->isChecked() ? 8 : 0);
  // A value cut to fit would be another program: refused, the text kept.
  if (const std::string fault = SavedValueFault(fileMode ? file : expression, fileMode, flags); !fault.empty()) {
    MemoLine(fault);
    return;
  }
  bool saving = true;
  int line = 0;
  int column = 0;
  if (!fileMode) {
    std::string compiled = expression;
    if (compiled.find("ASYMBOL") == std::string::npos) compiled.insert(0, "ASYMBOL:=");
    if (compiled.empty() || compiled.back() != ';') compiled += ';';
    const std::string error = CheckScriptSyntax(compiled, false, line, column);
    if (!error.empty()) {
      Memo1->clear();
      MemoLine("?Error compiling expression -->" + expression);
      MemoLine(error);
      saving = errorBox(u"Expression had errors\nSave anyway?");
    }
  } else {
    const std::string error = CheckScriptSyntax(file, true, line, column);
    if (!error.empty()) {
      Memo1->clear();
      MemoLine("?Error compiling QV/3\" script -->" + file);
      MemoLine(error);
      MemoLine("Line: " + std::to_string(line) + " Column: " + std::to_string(column));
      saving = errorBox(u"File had errors\nSave anyway?");
    }
  }
  if (!saving) return;

  std::vector<std::string> lines;
  lines.push_back(fileMode ? "^" + file : expression);
  lines.push_back(std::to_string(flags));
  for (int i = 0; i < mruexpressions->count(); ++i) lines.push_back(mruexpressions->itemData(i).toByteArray().toStdString());
  for (int i = 0; i < mrufiles->count(); ++i) lines.push_back("^" + mrufiles->itemData(i).toByteArray().toStdString());

  MemoLine(paramPath_);
  for (const std::string& text : lines) MemoLine(text);
  repaint();
  // A configuration that did not reach the param stream must not be taken:
  // the program then stays open and says so.
  if (documentPath_.empty()) {
    MemoLine("?Could not write the configuration: no document was named (scriptdesk is started with the "
             "document's path and the field's name)");
    return;
  }
  if (paramPath_.empty()) {
    MemoLine("?Could not write the configuration: the param stream of " + documentPath_ + " for the field " +
             fieldName_ + " has no name (" + ParamStreamNameFault(documentPath_, fieldName_) + ")");
    return;
  }
  int error = 0;
  if (!WriteParamStream(paramPath_, lines, &error)) {
    MemoLine("?Could not write the configuration to " + paramPath_ + ": " + std::strerror(error));
    return;
  }
  // Merged with what another window saved since this one read the file.
  if (mruPath_.empty()) error = ENOENT;
  else error = UpdateRecentEntries(mruPath_, lines);
  if (error != 0) {
    const std::string reason = error == ETIMEDOUT ? "another window kept it locked for " +
                                                        std::to_string(kLockWaitMs / 1000) + " seconds"
                                                  : SysDataFileErrorText(error);
    MemoLine("?Could not write the recent entries to " + mruPath_ + ": " + reason);
    return;
  }
  modified_ = false;
  closing_ = true;
  endProgram(kSavedExitCode);
}

std::string HelpPageAddress(const std::string& programFolder) {
  // The help page is the README's scriptdesk section: beside the program
  // once installed, two folders up in the build tree.
  for (const char* relative : {"README.md", "../../README.md"}) {
    std::error_code ec;
    const std::filesystem::path candidate =
        std::filesystem::weakly_canonical(std::filesystem::path(programFolder) / relative, ec);
    if (!ec && std::filesystem::is_regular_file(candidate, ec)) return "file://" + candidate.string() + "#scriptdesk";
  }
  return {};
}

void TForm1::HelpClick() {
  const std::string address = HelpPageAddress(ProgramFolder());
  if (address.empty()) {
    MemoLine("?The help page README.md was not found beside " + ProgramFolder());
    return;
  }
  // Where to read it when no browser shows it: the file and its section.
  constexpr std::string_view kScheme = "file://";
  const std::string readme = address.substr(kScheme.size(), address.rfind('#') - kScheme.size());
  const std::string place = "the help text is in " + readme + ", section \"scriptdesk\"";
  auto started = std::make_shared<StartedProgram>();
  if (!StartProgram(helpOpener, {address}, *started)) {
    MemoLine("?Could not start " + helpOpener + " to show the help page; " + place);
    return;
  }
  // The opener hands the page on and ends: collect it once it has, and say
  // so when it found nothing to show the page with.
  auto* reaper = new QTimer(this);
  connect(reaper, &QTimer::timeout, reaper, [this, reaper, started, place] {
    const int code = ProgramExitCode(*started);
    if (code == kStillActive) return;
    reaper->deleteLater();
    if (code != 0) {
      MemoLine("?The help page could not be shown: " + helpOpener + " ended with exit code " +
               std::to_string(code) + " (is there a browser on this machine?); " + place);
    }
  });
  reaper->start(500);
}

bool TForm1::FormCloseQuery() {
  if (!modified_) return true;
  return errorBox(u"Configuration changed\nExit without saving?");
}

void TForm1::closeEvent(QCloseEvent* event) {
  if (closing_ || FormCloseQuery()) {
    event->accept();
  } else {
    event->ignore();
  }
}
