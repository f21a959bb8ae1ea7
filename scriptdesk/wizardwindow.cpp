#include "scriptdesk/wizardwindow.h"

#include <fcntl.h>
#include <unistd.h>

#include <QFileDialog>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QMessageBox>
#include <QPainter>
#include <QScreen>
#include <QShowEvent>
#include <QTextBlock>
#include <QVBoxLayout>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "common/dialogs/dialogs.h"
#include "engine/engine.h"
#include "platform/codepage.h"
#include "platform/fileapi.h"
#include "platform/paths.h"
#include "platform/stopsignals.h"
#include "scriptdesk/configwindow.h"
#include "scriptdesk/fieldlist.h"
#include "scriptdesk/filetext.h"

namespace {

QString Q(const std::string& s) {
  return QString::fromStdString(s);
}

std::string S(const QString& s) {
  return s.toStdString();
}

struct TTaskItem {
  int number;
  const char* text;
};

// The task list in its order; 77 has no template and is not offered.
constexpr TTaskItem kTasks[] = {
    {kTaskLiteralQr, "QR Code (2D barcode from literal string)"},
    {kTaskFieldQr, "QR Code (2D barcode from field value)"},
    {kTaskTextCaption, "TEXT (label))"},
    {kTaskTextColumn, "TEXT (formatted in column)"},
    {kTaskResource, "RESOURCE (graphic or document)"},
    {kTaskSql, "SQL (save fields in database/table)"},
    {kTaskFilledBox, "Draw a filled rectangle"},
    {kTaskFilledButton, "Draw a filled button"},
    {kTaskOcrPdf, "OCR fields for PDF text layer"},
    {kTaskOcrField, "OCR and set field value"},
    {kTaskDotMatrix, "DOT MATRIX text recovery"},
};
// "TEXT (label))" is the task most files start with.
constexpr int kFirstSelectedTask = 2;

constexpr int kCheckIntervalMs = 1000;

constexpr const char* kGraphicFilter =
    "All (*.jpg;*.jpeg;*.bmp;*.png)|*.jpg;*.jpeg;*.bmp;*.png|JPEG Image File (*.jpg)|*.jpg|"
    "Portable Network Graphic(*.png)|*.png|Bitmaps (*.bmp)|*.bmp";
constexpr const char* kDotMatrixFilter = "Dotmatrix database (*.dmb)|*.dmb|All (*.*)|*.*";
constexpr const char* kNoCheckFile = "?File does not exist";

constexpr std::string_view kBom = "\xEF\xBB\xBF";

// A filter as the tasks write it ("Text|*.a;*.b|...") for the Qt file
// dialog: each pattern also in upper case, since file names keep their case
// here, and "*.*" as every file.
QString QtFilter(const std::string& filter) {
  QStringList parts = Q(filter).split('|');
  QStringList out;
  for (int i = 0; i + 1 < parts.size(); i += 2) {
    QString label = parts[i];
    const int paren = label.indexOf('(');
    if (paren >= 0) label.truncate(paren);
    label = label.trimmed();
    QStringList patterns;
    for (const QString& pattern : parts[i + 1].split(';', Qt::SkipEmptyParts)) {
      if (pattern == QStringLiteral("*.*")) {
        patterns << QStringLiteral("*");
        continue;
      }
      patterns << pattern;
      if (pattern.toUpper() != pattern) patterns << pattern.toUpper();
    }
    out << label + QStringLiteral(" (") + patterns.join(' ') + QStringLiteral(")");
  }
  return out.join(QStringLiteral(";;"));
}

// The wizard's error-button picture: a red disc with a white "!".
QIcon ErrorPicture() {
  QPixmap picture(16, 16);
  picture.fill(Qt::transparent);
  QPainter painter(&picture);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(200, 30, 30));
  painter.drawEllipse(QRectF(0.5, 0.5, 15, 15));
  painter.setBrush(Qt::white);
  painter.drawRect(QRectF(7, 3, 2, 7));
  painter.drawRect(QRectF(7, 11.5, 2, 2));
  painter.end();
  return QIcon(picture);
}

// Makes the check file afresh, readable by its owner only, never through a
// link someone left in its place.
bool WriteCheckFile(const std::string& path, const std::string& text) {
  const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  int fd = open(path.c_str(), flags, 0600);
  if (fd < 0 && errno == EEXIST) {
    // Left by an earlier editor with this process id that did not end
    // cleanly: the name is ours, so the entry (never what it leads to) goes.
    if (unlink(path.c_str()) != 0) return false;
    fd = open(path.c_str(), flags, 0600);
  }
  if (fd < 0) return false;
  const bool ok = SysWriteAll(fd, text.data(), text.size()) == 0;
  return close(fd) == 0 && ok;
}

}  // namespace

std::string CheckFileName(const std::string& folder, long long processId, unsigned long long windowId) {
  return folder + std::to_string(processId) + "-" + std::to_string(windowId) + ".tmp";
}

std::string SqlServerFolder() {
  const std::string appData = AppDataFolder();
  if (appData.empty()) return {};
  return appData + "corvelin/sqlserver/";
}

TForm4::TForm4(TForm1& configuration, QWidget* parent) : QDialog(parent), configuration_(configuration) {
  openFile = [this](const std::string& filter, const std::string& title) {
    return S(QFileDialog::getOpenFileName(this, Q(title), QString(), QtFilter(filter)));
  };
  saveFile = [this](const std::string& proposed) {
    // The dialog offers only existing folders. It does not ask about an
    // existing file: the name it gives may still get ".qv3".
    return S(QFileDialog::getSaveFileName(this, QString(), Q(proposed),
                                          QtFilter("QV3 file (*.qv3)|*.qv3|All files|*.*"), nullptr,
                                          QFileDialog::DontConfirmOverwrite));
  };
  confirmReplace = [this](const std::string& path) {
    return QMessageBox::question(this, QStringLiteral("Confirm Save As"),
                                 ShownBytes(path + " already exists.\nDo you want to replace it?"),
                                 QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
  };
  confirmOverwrite = [this](const std::string& question) {
    return QMessageBox::question(this, QStringLiteral("Confirm Save"), ShownBytes(question),
                                 QMessageBox::Yes | QMessageBox::Cancel, QMessageBox::Cancel) == QMessageBox::Yes;
  };
  messageBox = [this](const std::string& text) {
    QMessageBox::information(this, QCoreApplication::applicationName(), ShownBytes(text));
  };
  errorBox = [this](const std::string& text) {
    QMessageBox::critical(this, QStringLiteral("Error"), Q(text), QMessageBox::Ok);
  };
  showModal = [this] { return exec(); };
  chooseOcrFields = [this](const std::vector<TFieldEntry>& fields, std::vector<std::string>& selected) {
    if (ocrChooser == nullptr) return false;
    ocrChooser->Fill(fields);
    if (ocrChooser->exec() != QDialog::Accepted) return false;
    selected = ocrChooser->SelectedNames();
    return true;
  };
  chooseSqlFields = [this](const std::vector<TFieldEntry>& fields, TSqlChoice& choice) {
    if (sqlChooser == nullptr) return false;
    sqlChooser->Fill(fields);
    if (sqlChooser->exec() != QDialog::Accepted) return false;
    choice.database = S(sqlChooser->dbname->text());
    choice.table = S(sqlChooser->tblname->text());
    choice.fields.clear();
    if (sqlChooser->SelectedCount() == 0) return true;
    for (const Tmchooser::TChoice& field : sqlChooser->SelectedFields()) {
      choice.fields.push_back({field.name, field.graphic});
    }
    return true;
  };
  sqlServiceRunning = [] { return SqlServiceAnswers(1000); };
  startSqlService = [] { LaunchSqlService(); };

  setWindowTitle(QStringLiteral("Evaluate plugin QV/3 wizard"));
  resize(733, 463);

  Memo1 = new TMemoEdit(this);
  Memo1->linesWritten = [this] { return CurrentLines(); };
  connect(Memo1->document(), &QTextDocument::contentsChanged, this, [this] { memoChanged_ = true; });
  Memo1->setFont(QFont(QStringLiteral("Courier New"), 10));
  Memo1->setLineWrapMode(QPlainTextEdit::NoWrap);
  Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  // The wizard opens with the memo in the focus; Tab leads on to the task
  // list, Add, OK and Cancel, as in the other windows, instead of typing a
  // tab that would keep a keyboard user in the memo for good.
  Memo1->setTabChangesFocus(true);

  TaskGroup = new QGroupBox(QStringLiteral("Task"), this);
  tasklist = new QComboBox(TaskGroup);
  tasklist->setEditable(false);
  tasklist->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  Button1 = new QPushButton(QStringLiteral("Add"), TaskGroup);
  auto* taskLayout = new QHBoxLayout(TaskGroup);
  taskLayout->addWidget(tasklist, 1);
  taskLayout->addWidget(Button1);

  errbut = new QToolButton(this);
  errbut->setAutoRaise(true);
  errbut->setIcon(ErrorPicture());
  errbut->setIconSize(QSize(16, 16));
  errbut->hide();

  OK = new QPushButton(QStringLiteral("OK"), this);
  Cancel = new QPushButton(QStringLiteral("Cancel"), this);
  // Enter in the memo is a line break, not OK.
  OK->setAutoDefault(false);
  Cancel->setAutoDefault(false);
  Button1->setAutoDefault(false);

  auto* bottom = new QHBoxLayout;
  bottom->addWidget(TaskGroup);
  bottom->addWidget(errbut);
  bottom->addStretch(1);
  bottom->addWidget(OK);
  bottom->addWidget(Cancel);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(Memo1, 1);
  layout->addLayout(bottom);

  Timer1 = new QTimer(this);
  Timer1->setInterval(kCheckIntervalMs);
  connect(Timer1, &QTimer::timeout, this, [this] { Timer1Timer(); });
  connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
  connect(errbut, &QToolButton::clicked, this, [this] { errbutClick(); });
  connect(OK, &QPushButton::clicked, this, &QDialog::accept);
  connect(Cancel, &QPushButton::clicked, this, &QDialog::reject);

  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect area = screen->availableGeometry();
    move(area.center() - QPoint(width() / 2, height() / 2));
  }
}

TForm4::~TForm4() {
  Timer1->stop();
  // A check always removes its file; this covers an end in the middle of one.
  if (!checkFile_.empty()) unlink(checkFile_.c_str());
}

void TForm4::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (!event->spontaneous()) FormShow();
}

void TForm4::hideEvent(QHideEvent* event) {
  if (!event->spontaneous()) FormClose();
  QDialog::hideEvent(event);
}

void TForm4::FormShow() {
  tasklist->clear();
  for (const TTaskItem& task : kTasks) tasklist->addItem(QString::fromUtf8(task.text), task.number);
  tasklist->setCurrentIndex(kFirstSelectedTask);
  Timer1->start();
}

void TForm4::FormClose() {
  Timer1->stop();
}

wizard::TLines TForm4::MemoLines() const {
  const QString text = Memo1->toPlainText();
  if (text.isEmpty()) return {};
  wizard::TLines lines;
  for (const QString& line : text.split('\n')) lines.push_back(S(line));
  return lines;
}

void TForm4::AppendLines(const wizard::TLines& lines) {
  if (lines.empty()) return;
  // Each template line becomes a line of its own below the last one; what
  // it holds of a name or a path keeps that name's bytes.
  std::vector<std::u16string> source;
  for (const std::string& line : lines) source.push_back(OsToWide(line));
  const size_t first = memo_.KnownLines();
  memo_.Add(source);
  QString text;
  const bool below = !Memo1->document()->isEmpty();
  for (size_t i = 0; i < source.size(); ++i) {
    if (i > 0 || below) text += '\n';
    text += QString::fromStdU16String(MemoShownText(source[i]));
  }
  QTextCursor cursor(Memo1->document());
  cursor.movePosition(QTextCursor::End);
  // As text of the wizard's own, whatever the text before it was pasted with.
  cursor.insertText(text, QTextCharFormat());
  // The lines put in are the last ones, each the known line it shows.
  QTextBlock block =
      Memo1->document()->findBlockByNumber(Memo1->document()->blockCount() - static_cast<int>(source.size()));
  for (size_t i = 0; i < source.size() && block.isValid(); ++i, block = block.next()) {
    TMemoEdit::SetLineOf(block, static_cast<int>(first + i));
  }
  Memo1->setTextCursor(cursor);
  Memo1->ensureCursorVisible();
}

std::vector<std::u16string> TForm4::ShownLines(std::vector<int>* tags) const {
  // Block by block: the document's plain text would give a no-break space
  // (a stray byte 0xA0) as a space.
  std::vector<std::u16string> lines;
  for (QTextBlock block = Memo1->document()->begin(); block.isValid(); block = block.next()) {
    lines.push_back(block.text().toStdU16String());
    if (tags != nullptr) tags->push_back(TMemoEdit::LineOf(block));
  }
  return lines;
}

std::vector<TMemoLine> TForm4::CurrentLines() const {
  std::vector<int> tags;
  const std::vector<std::u16string> shown = ShownLines(&tags);
  std::vector<TMemoLine> lines = memo_.Lines(shown, tags, Memo1->PastedLines());
  Memo1->KeepPasted(lines);
  return lines;
}

void TForm4::ShowMemo() {
  Memo1->setPlainText(QString::fromStdU16String(memo_.ShownText()));
  // Each line knows the line of the file it shows, for as long as it does.
  int line = 0;
  for (QTextBlock block = Memo1->document()->begin(); block.isValid() && static_cast<size_t>(line) < memo_.KnownLines();
       block = block.next()) {
    TMemoEdit::SetLineOf(block, line++);
  }
}

std::vector<TFieldEntry> TForm4::FieldEntries() const {
  std::vector<TFieldEntry> fields;
  const QListWidget* list = configuration_.ListBox1;
  for (int i = 0; i < list->count(); ++i) {
    const QListWidgetItem* item = list->item(i);
    fields.push_back({FieldItemName(item), item->data(kItemFlagRole).toInt()});
  }
  return fields;
}

std::string TForm4::ChooseField(const std::string& caption, const std::string& prompt,
                                const std::vector<TFieldEntry>& fields, const std::string& fallback) {
  std::string items;
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) items += "\n";
    items += fields[i].name;
  }
  const int32_t chosen = Dialogs().ChooserDialog(caption, prompt, items);
  if (chosen < 0 || static_cast<size_t>(chosen) >= fields.size() || fields[chosen].name.empty()) return fallback;
  return fields[chosen].name;
}

void TForm4::Button1Click() {
  // A fresh copy each time: the configuration window's list is the truth.
  const std::vector<TFieldEntry> fields = FieldEntries();
  const int index = tasklist->currentIndex();
  if (index < 0) return;
  const std::string& configured = configuration_.FieldName();
  switch (tasklist->itemData(index).toInt()) {
    case kTaskLiteralQr:
      AppendLines(wizard::LiteralQrTemplate(configured));
      break;
    case kTaskFieldQr: {
      // An empty choice makes the template read the field being filled.
      const std::string chosen = ChooseField("QR Code (2D barcode from field value)", "Select a field", fields, "");
      AppendLines(wizard::FieldQrTemplate(chosen, configured));
      break;
    }
    case kTaskTextCaption:
      AppendLines(wizard::TextCaptionTemplate(
          ChooseField("Text caption", "Select a field position", fields, configured)));
      break;
    case kTaskTextColumn: {
      const std::string field = ChooseField("Formatted text in column", "Select a field position ", fields, configured);
      AppendLines(wizard::TextColumnTemplate(field, MemoLines().size()));
      break;
    }
    case kTaskResource: {
      const std::string file = openFile(kGraphicFilter, "Select graphic");
      if (file.empty()) return;
      const std::string field = ChooseField("Graphic or file resources", "Select a field position", fields, configured);
      AppendLines(wizard::ResourceTemplate(field, file));
      break;
    }
    case kTaskSql:
      SqlTask(fields);
      break;
    case kTaskFilledBox:
    case kTaskFilledButton: {
      const bool button = tasklist->itemData(index).toInt() == kTaskFilledButton;
      AppendLines(wizard::FilledShapeTemplate(
          ChooseField("Draw a filled shape", "Select a field", fields, configured), button));
      break;
    }
    case kTaskOcrPdf:
      OcrTask(fields, true);
      break;
    case kTaskOcrField:
      OcrTask(fields, false);
      break;
    case kTaskDotMatrix:
      DotMatrixTask();
      break;
    default:
      break;
  }
}

void TForm4::SqlTask(const std::vector<TFieldEntry>& fields) {
  // The task goes on whatever the answer: the script can be written now and
  // run once the service is there.
  if (!sqlServiceRunning() &&
      Dialogs().TimedYesNo(u"SQL Interface", u"SQL services not running\nstart CVSQL now?", 0, true)) {
    startSqlService();
  }
  TSqlChoice choice;
  if (!chooseSqlFields(fields, choice)) return;
  if (choice.fields.empty()) {
    messageBox("No fields selected - SQL task cancelled");
    return;
  }
  AppendLines(wizard::SqlTemplate(choice.database, choice.table, choice.fields));
}

void TForm4::OcrTask(const std::vector<TFieldEntry>& fields, bool pdfLayer) {
  std::vector<std::string> selected;
  if (!chooseOcrFields(fields, selected)) return;
  if (selected.empty()) {
    messageBox(pdfLayer ? "No fields selected - OCR to PDF task cancelled" : "No fields selected - OCR task cancelled");
    return;
  }
  AppendLines(pdfLayer ? wizard::OcrPdfTemplate(selected) : wizard::OcrFieldTemplate(selected));
}

void TForm4::DotMatrixTask() {
  // The template declares its function: a second copy would not compile.
  if (wizard::HasDotMatrixFunction(MemoLines())) return;
  const std::string path = openFile(kDotMatrixFilter, "Dotmatrix database");
  if (path.empty()) return;
  std::string text;
  if (const int error = SysReadDataFile(path, text)) {
    messageBox("?Cannot read " + path + ": " + SysDataFileErrorText(error));
    return;
  }
  const std::string problem = wizard::DotMatrixDatabaseProblem(path, TextLines(text));
  if (!problem.empty()) {
    messageBox(problem);
    return;
  }
  AppendLines(wizard::DotMatrixTemplate(path));
}

std::string TForm4::CheckFilePath() {
  const std::string folder = SqlServerFolder();
  if (folder.empty()) return {};
  return CheckFileName(folder, static_cast<long long>(getpid()), static_cast<unsigned long long>(winId()));
}

void TForm4::Timer1Timer() {
  checkError_.clear();
  checkLine_ = 0;
  checkColumn_ = 0;
  const std::string path = CheckFilePath();
  // The check compiles the bytes OK would write, as the engine reads them;
  // they are decided again only after the memo changed.
  if (memoChanged_) {
    checkedBytes_ = MemoBytes(false);
    memoChanged_ = false;
  }
  const std::string& text = checkedBytes_;
  bool written = false;
  if (!path.empty()) {
    MakePrivateFolder(SqlServerFolder());
    checkFile_ = path;
    written = WriteCheckFile(path, text);
  }
  // Only compiled, never run.
  checkError_ = written ? CheckScriptSyntax(path, true, checkLine_, checkColumn_) : kNoCheckFile;
  if (!path.empty()) unlink(path.c_str());
  errbut->setVisible(!checkError_.empty());
  errbut->setToolTip(Q(checkError_));
}

void TForm4::errbutClick() {
  if (checkError_.empty()) return;
  errorBox(checkError_);
  QTextDocument* document = Memo1->document();
  const int line = std::max(checkLine_, 1);
  QTextBlock block = document->findBlockByNumber(std::min(line, document->blockCount()) - 1);
  // The compiler counts columns in bytes of the line as written; the memo
  // counts characters.
  const size_t wanted = checkColumn_ > 1 ? static_cast<size_t>(checkColumn_ - 1) : 0;
  const std::vector<TMemoLine> written = CurrentLines();
  const int count = UnitsInBytes(written[static_cast<size_t>(block.blockNumber())].source, wanted);
  QTextCursor cursor(document);
  cursor.setPosition(block.position());
  const int end = std::min(block.position() + count, document->characterCount() - 1);
  cursor.setPosition(end, QTextCursor::KeepAnchor);
  Memo1->setTextCursor(cursor);
  Memo1->ensureCursorVisible();
  Memo1->setFocus();
}

std::string TForm4::MemoBytes(bool withBom) {
  std::string bytes = withBom && bom_ ? std::string(kBom) : std::string();
  return bytes + memo_.Written(CurrentLines());
}

bool TForm4::LoadFile(const std::string& path) {
  std::string text;
  if (const int error = SysReadDataFile(path, text)) {
    messageBox("?Cannot read " + path + ": " + SysDataFileErrorText(error));
    return false;
  }
  // Decoded as the engine reads a control file: a stray byte is kept, and
  // shown as its Windows-1252 character.
  openedBytes_ = text;
  bom_ = text.starts_with(kBom);
  memo_.Load(std::string_view(text).substr(bom_ ? kBom.size() : 0));
  ShowMemo();
  return true;
}

std::string TForm4::ChooseNewFile() {
  std::string proposed = wizard::ProposeControlFileName(configuration_.DocumentPath(), [](const std::string& name) {
    std::error_code exists;
    return std::filesystem::exists(name, exists);
  });
  for (;;) {
    std::string file = saveFile(proposed);
    if (file.empty()) return {};
    const std::string name = std::filesystem::path(file).filename().string();
    if (name.find('.') == std::string::npos) file += ".qv3";
    // Asked about the name as it will be written; on No the dialog comes
    // back with it.
    std::error_code ec;
    if (!std::filesystem::exists(std::filesystem::symlink_status(file, ec)) || confirmReplace(file)) return file;
    proposed = file;
  }
}

bool TForm4::MayWrite(const std::string& file, std::string& target) {
  // The answers hold for the file as it stood when asked: a change while a
  // question was open is asked about again.
  for (;;) {
    const TFileStamp now = SysFileStamp(file);
    // Through a link only to the file it led to when opened; a link that
    // leads elsewhere now is itself replaced, so nothing is written where it
    // points.
    const bool sameWay = now.link == opened_.link && !now.resolved.empty() && now.resolved == opened_.resolved;
    target = sameWay ? now.resolved : file;
    // A file deleted meanwhile is simply written anew: there is nothing to lose.
    if (now.exists && ChangedSinceOpened(file, now) &&
        !confirmOverwrite(file + " has been changed by another program since it was opened.\n"
                                 "Do you want to overwrite it?")) {
      return false;
    }
    // Asked by the file's write bits, not only by what the system allows:
    // the administrator is allowed everything, yet a read-only file says
    // "keep me".
    const bool replacesFile = now.exists && (!now.link || sameWay);
    if (replacesFile && !SysMayWriteFile(target) &&
        !confirmOverwrite(file + " is read-only.\nDo you want to replace it anyway?")) {
      return false;
    }
    if (SysFileStamp(file) == now) return true;
  }
}

bool TForm4::ChangedSinceOpened(const std::string& file, const TFileStamp& now) const {
  // The change time too: a copy that keeps the times (cp -p, rsync -t, an
  // unpacker) may put new bytes of the same size under the old modification
  // time, and only the change time, which no one can set back, tells.
  if (now == opened_ && now.file.changed == opened_.file.changed) return false;
  // Stamped anew but holding the bytes that were read (touched, its mode
  // changed, saved unchanged by another program): nothing to lose.
  if (!opened_.exists || now.link != opened_.link || now.resolved != opened_.resolved) return true;
  std::string bytes;
  return SysReadDataFile(file, bytes) != 0 || bytes != openedBytes_;
}

void TForm4::OpenWizard() {
  std::string file = configuration_.CurrentFile();
  std::error_code ec;
  if (!file.empty() && std::filesystem::is_regular_file(file, ec)) {
    // Taken before the read: a change while reading is a change OK asks about.
    opened_ = SysFileStamp(file);
    if (!LoadFile(file)) return;
  } else {
    file = ChooseNewFile();
    if (file.empty()) return;
    opened_ = SysFileStamp(file);
    openedBytes_.clear();
    bom_ = false;
    memo_.Reset();
    ShowMemo();
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    AppendLines(wizard::NewFileHeader(configuration_.FieldName(), wizard::WizardDate(local)));
  }
  // A file made anew takes the mode of the one opened.
  const mode_t mode = opened_.resolved.empty() ? SysNewFileMode() : opened_.mode & 07777;
  for (;;) {
    // A stop signal ends every window unsaved (one that came while a
    // question was open too); one that comes during the save lets it end.
    if (SysStopSignal() != 0 || showModal() != QDialog::Accepted) return;
    // Cancelled at a question: back to the memo, the file untouched.
    std::string target;
    if (!MayWrite(file, target)) continue;
    if (SysStopSignal() != 0) return;
    const int error = SysReplaceFileKeepingOwner(target, MemoBytes(true), mode);
    if (error == 0) break;
    // Nothing is lost: the wizard comes back with the memo as it was.
    messageBox("?Could not write " + file + ": " +
               (error == EINVAL ? std::string("it is not a regular file") : std::strerror(error)));
  }
  configuration_.SetCurrentFile(file);
  configuration_.radiofile->setChecked(true);
}
