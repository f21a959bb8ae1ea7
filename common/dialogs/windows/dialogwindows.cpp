#include "common/dialogs/windows/dialogwindows.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QSocketNotifier>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include <poll.h>

namespace {

// Where every dialogue window opens, in screen coordinates.
constexpr int kDialogX = 200, kDialogY = 300;
// The resizable dialogues keep these distances from their edges.
constexpr int kCancelFromRight = 150, kOkFromRight = 75, kButtonsFromBottom = 50;
constexpr int kContentX = 15, kContentY = 40, kContentWidthLess = 40, kContentHeightLess = 150;
constexpr int kButtonWidth = 60;
// The input box's prompt: one line of its own width.
constexpr int kPromptWidth = 300, kPromptHeight = 20;
// The balloon stands this far into the window it points at.
constexpr int kBalloonX = 95, kBalloonY = 21;
constexpr int kPopupX = 300, kPopupY = 300, kPopupMargin = 50;

}  // namespace

namespace {
int stopDescriptor = -1;
}  // namespace

void SetStopDescriptor(int fd) { stopDescriptor = fd; }

int ExecUnlessStopped(QDialog& d) {
  const int fd = stopDescriptor;
  if (fd < 0) return d.exec();
  pollfd ready{fd, POLLIN, 0};
  if (poll(&ready, 1, 0) > 0) return QDialog::Rejected;
  QSocketNotifier stop(static_cast<qintptr>(fd), QSocketNotifier::Read);
  QObject::connect(&stop, &QSocketNotifier::activated, &d, [&d, &stop] {
    // The descriptor stays readable: one close is enough.
    stop.setEnabled(false);
    d.reject();
  });
  return d.exec();
}

QFont DialogFont() { return QFontDatabase::systemFont(QFontDatabase::GeneralFont); }

TLayoutUnit LayoutUnitOf(const QFont& font) {
  const QFontMetrics m(font);
  TLayoutUnit u;
  const int cx = m.horizontalAdvance(QLatin1Char('H'));
  const int cy = m.height();
  u.cx = cx > 0 ? cx : 8;
  u.cy = cy > 0 ? cy : 12;
  return u;
}

QString CapAnswer(QString text) {
  if (text.size() <= kMaxAnswerUnits) return text;
  qsizetype n = kMaxAnswerUnits;
  if (text.at(n - 1).isHighSurrogate()) --n;
  text.truncate(n);
  return text;
}

QStringList SplitLines(const QString& text) {
  QString normal = text;
  normal.replace(QLatin1String("\r\n"), QLatin1String("\n"));
  normal.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  return normal.split(QLatin1Char('\n'));
}

TCallerLock::TCallerLock() {
  QWidget* active = QApplication::activeWindow();
  // A window that was disabled already stays as its owner left it.
  if (active && active->isEnabled()) {
    caller_ = active;
    active->setEnabled(false);
  }
}

TCallerLock::~TCallerLock() {
  if (caller_) caller_->setEnabled(true);
}

// ---- input box ------------------------------------------------------------------

TInputBox::TInputBox(const QString& caption, const QString& promptText, const QString& defaultText,
                     TLayoutUnit u)
    : QDialog(nullptr, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      answer_(defaultText) {
  setObjectName(kInputBoxName);
  setWindowTitle(caption);
  setFont(DialogFont());
  // The prompt's place holds one line; a prompt of more lines (the mark-up's
  // question has two) or one that wraps in its width gets the height it
  // needs, and everything below it moves down by as much, so none of it is
  // cut off.
  const int promptHeight =
      std::max(kPromptHeight, QFontMetrics(DialogFont())
                                  .boundingRect(QRect(0, 0, kPromptWidth, 100 * u.cy),
                                                Qt::AlignLeft | Qt::TextWordWrap, promptText)
                                  .height());
  const int room = (u.cy / 2) * 5 - u.cy;  // from the prompt's top to the edit's
  const int below = promptHeight > kPromptHeight ? std::max(0, promptHeight - room) : 0;
  setFixedSize(50 * u.cx, 10 * u.cy + below);
  const int buttonsY = (u.cy / 2) * 10 + below;
  ok = new QPushButton(QStringLiteral("OK"), this);
  ok->setGeometry(15 * u.cx, buttonsY, kButtonWidth, u.cy + 7);
  ok->setDefault(true);
  cancel = new QPushButton(QStringLiteral("Cancel"), this);
  cancel->setGeometry(25 * u.cx, buttonsY, kButtonWidth, u.cy + 7);
  cancel->setAutoDefault(false);
  prompt = new QLabel(promptText, this);
  prompt->setWordWrap(true);
  prompt->setGeometry(2 * u.cx, u.cy, kPromptWidth, promptHeight);
  prompt->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  edit = new QLineEdit(defaultText, this);
  edit->setGeometry(2 * u.cx, (u.cy / 2) * 5 + below, 45 * u.cx, u.cy + 7);
  edit->selectAll();
  // The typing goes to the edit from the start, not to the first button.
  edit->setFocus();
  connect(ok, &QPushButton::clicked, this, [this] {
    answer_ = CapAnswer(edit->text());
    accept();
  });
  // Cancel and the close button leave the default as the answer.
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(edit, &QLineEdit::returnPressed, ok, &QPushButton::click);
}

void TInputBox::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_Escape) {
    cancel->click();
    return;
  }
  QDialog::keyPressEvent(e);
}

// ---- memo and chooser -------------------------------------------------------------

TSizableDialog::TSizableDialog(const QString& caption, const QString& promptText, int promptHeight, TLayoutUnit u)
    : QDialog(nullptr, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint |
                           Qt::WindowCloseButtonHint) {
  setWindowTitle(caption);
  setFont(DialogFont());
  resize(50 * u.cx, 30 * u.cy);
  // The buttons come in the order OK, Cancel, for the keyboard as on screen.
  ok = new QPushButton(QStringLiteral("&OK"), this);
  ok->resize(kButtonWidth, u.cy + 7);
  ok->setDefault(true);
  cancel = new QPushButton(QStringLiteral("Cancel"), this);
  cancel->resize(kButtonWidth, u.cy + 7);
  cancel->setAutoDefault(false);
  prompt = new QLabel(promptText, this);
  prompt->setGeometry(2 * u.cx, u.cy, 900, promptHeight);
  prompt->setAlignment(Qt::AlignLeft | Qt::AlignTop);
}

void TSizableDialog::Arrange() {
  const int w = width(), h = height();
  cancel->move(w - kCancelFromRight, h - kButtonsFromBottom);
  ok->move(w - kOkFromRight, h - kButtonsFromBottom);
  // The content follows the window's outer size, frame included, as the
  // buttons follow its inside.
  const QRect outer = frameGeometry();
  const int outerW = outer.width() > 0 ? outer.width() : w;
  const int outerH = outer.height() > 0 ? outer.height() : h;
  if (content_)
    content_->setGeometry(kContentX, kContentY, std::max(0, outerW - kContentWidthLess),
                          std::max(0, outerH - kContentHeightLess));
  update();
}

void TSizableDialog::resizeEvent(QResizeEvent* e) {
  QDialog::resizeEvent(e);
  Arrange();
}

void TSizableDialog::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_Escape) return;
  QDialog::keyPressEvent(e);
}

TMemoDialog::TMemoDialog(const QString& caption, const QString& promptText, const QString& text, TLayoutUnit u)
    : TSizableDialog(caption, promptText, u.cy, u), answer_(text) {
  setObjectName(kMemoName);
  edit = new QPlainTextEdit(this);
  edit->setLineWrapMode(QPlainTextEdit::NoWrap);
  edit->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  edit->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  edit->setPlainText(SplitLines(text).join(QLatin1Char('\n')));
  content_ = edit;
  edit->setFocus();
  Arrange();
  connect(ok, &QPushButton::clicked, this, [this] {
    QString lines = edit->toPlainText();
    lines.replace(QLatin1Char('\n'), QLatin1String("\r\n"));
    answer_ = CapAnswer(lines);
    accept();
  });
  connect(cancel, &QPushButton::clicked, this, [this] {
    answer_.clear();
    reject();
  });
}

TChooserDialog::TChooserDialog(const QString& caption, const QString& promptText, const QString& items,
                               TLayoutUnit u)
    : TSizableDialog(caption, promptText, 2 * u.cy, u) {
  setObjectName(kChooserName);
  ok->setEnabled(false);
  list = new QListWidget(this);
  list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  list->setSelectionMode(QAbstractItemView::SingleSelection);
  list->addItems(SplitLines(items));
  content_ = list;
  list->setFocus();
  Arrange();
  connect(list, &QListWidget::itemSelectionChanged, this, [this] { Selected(); });
  connect(list, &QListWidget::itemDoubleClicked, this, [this] { Selected(); });
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel, &QPushButton::clicked, this, [this] {
    answer_ = -1;
    reject();
  });
}

void TChooserDialog::Selected() {
  const QList<QListWidgetItem*> chosen = list->selectedItems();
  answer_ = chosen.isEmpty() ? -1 : list->row(chosen.first());
  ok->setEnabled(answer_ != -1);
}

namespace {

template <class TDialog>
void RunDialogue(TDialog& d) {
  TCallerLock lock;
  d.move(kDialogX, kDialogY);
  ExecUnlessStopped(d);
}

}  // namespace

QString RunInputBox(const QString& caption, const QString& prompt, const QString& defaultText, TLayoutUnit unit) {
  TInputBox d(caption, prompt, defaultText, unit);
  RunDialogue(d);
  return d.answer();
}

QString RunMemoDialog(const QString& caption, const QString& prompt, const QString& text, TLayoutUnit unit) {
  TMemoDialog d(caption, prompt, text, unit);
  RunDialogue(d);
  return d.answer();
}

int RunChooserDialog(const QString& caption, const QString& prompt, const QString& items, TLayoutUnit unit) {
  TChooserDialog d(caption, prompt, items, unit);
  RunDialogue(d);
  return d.answer();
}

// ---- file pickers -------------------------------------------------------------

namespace {

constexpr const char* kBrowseCaption = "Browse for file";

// A file dialog whose OK takes files only: a folder opens, and the caption
// shows the full path of the file that is selected.
class TFilePicker : public QFileDialog {
 public:
  TFilePicker(const QString& prompt, const QString& start) : QFileDialog(nullptr) {
    setObjectName(kFilePickerName);
    setOption(QFileDialog::DontUseNativeDialog, true);
    // A picker, not a file manager: no new folder, no renaming or deleting.
    setOption(QFileDialog::ReadOnly, true);
    setFileMode(QFileDialog::ExistingFile);
    setAcceptMode(QFileDialog::AcceptOpen);
    setWindowTitle(QString::fromLatin1(kBrowseCaption));
    // The prompt stands above the folder view.
    if (!prompt.isEmpty()) setLabelText(QFileDialog::LookIn, prompt);
    const QFileInfo info(start.isEmpty() ? QDir::currentPath() : start);
    if (info.isDir()) {
      setDirectory(info.absoluteFilePath());
    } else {
      setDirectory(info.absolutePath());
      if (info.isFile()) selectFile(info.absoluteFilePath());
    }
    // After the dialog's own update of the button, which would enable it
    // for a folder.
    const auto later = [this] { QTimer::singleShot(0, this, [this] { UpdateOk(); }); };
    connect(this, &QFileDialog::currentChanged, this, later);
    connect(this, &QFileDialog::directoryEntered, this, later);
    if (QLineEdit* name = findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
      connect(name, &QLineEdit::textChanged, this, later);
    UpdateOk();
  }

  QString Selected() const {
    const QStringList files = selectedFiles();
    return files.isEmpty() ? QString() : files.first();
  }

  QPushButton* OkButton() const {
    const auto* box = findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
    return box ? box->button(QDialogButtonBox::Open) : nullptr;
  }

  void UpdateOk() {
    const QString path = Selected();
    const bool file = !path.isEmpty() && QFileInfo(path).isFile();
    if (QPushButton* okButton = OkButton()) okButton->setEnabled(file);
    setWindowTitle(file ? QDir::toNativeSeparators(path) : QString::fromLatin1(kBrowseCaption));
  }

 protected:
  void accept() override {
    // A folder (typed or selected) is opened, never taken.
    if (QFileInfo(Selected()).isFile()) QFileDialog::accept();
    else if (QFileInfo(Selected()).isDir()) setDirectory(Selected());
  }
};

bool Pick(const QString& prompt, const QString& start, QString& path) {
  TFilePicker d(prompt, start);
  TCallerLock lock;
  if (ExecUnlessStopped(d) != QDialog::Accepted) return false;
  const QString picked = d.Selected();
  if (picked.isEmpty()) return false;
  path = picked;
  return true;
}

}  // namespace

QString RunBrowseForFile(const QString& prompt, const QString& startFolder) {
  QString path;
  return Pick(prompt, startFolder, path) ? path : QString();
}

bool RunBrowseForFileRoot(const QString& prompt, const QString& rootFolder, QString& path) {
  return Pick(prompt, path.isEmpty() ? rootFolder : path, path);
}

// ---- message boxes ------------------------------------------------------------

namespace {

// A message box that a timer may end. It stays on top as the system-modal
// box did; the yes/no box has no other way out than its two buttons.
class TTimedBox : public QMessageBox {
 public:
  TTimedBox(const QString& caption, const QString& text, QMessageBox::StandardButtons buttons)
      : QMessageBox(QMessageBox::Information, caption, text, buttons, nullptr,
                    Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowStaysOnTopHint) {
    setObjectName(kMessageName);
    closable_ = !(buttons & QMessageBox::No);
    if (closable_) setWindowFlag(Qt::WindowCloseButtonHint, true);
  }

  bool Run(int timeout) {
    TCallerLock lock;
    if (timeout > 0)
      QTimer::singleShot(timeout, this, [this] {
        timedOut_ = true;
        done(0);
      });
    ExecUnlessStopped(*this);
    return timedOut_;
  }

 protected:
  void closeEvent(QCloseEvent* e) override {
    if (closable_) QMessageBox::closeEvent(e);
    else e->ignore();
  }
  void keyPressEvent(QKeyEvent* e) override {
    if (!closable_ && e->key() == Qt::Key_Escape) return;
    QMessageBox::keyPressEvent(e);
  }

 private:
  bool closable_ = true;
  bool timedOut_ = false;
};

}  // namespace

void RunTimedMessage(const QString& text, const QString& caption, int timeout) {
  TTimedBox box(caption, text, QMessageBox::Ok);
  box.Run(timeout);
}

bool RunTimedYesNo(const QString& caption, const QString& text, int timeout, bool defaultAnswer) {
  TTimedBox box(caption, text, QMessageBox::Yes | QMessageBox::No);
  box.setDefaultButton(QMessageBox::Yes);
  box.Run(timeout);
  QAbstractButton* clicked = box.clickedButton();
  if (clicked && clicked == box.button(QMessageBox::Yes)) return true;
  if (clicked && clicked == box.button(QMessageBox::No)) return false;
  return defaultAnswer;
}

// ---- notices ----------------------------------------------------------------------

namespace {

// A tip with a title, a text and a close button, standing by a window.
class TBalloon : public QFrame {
 public:
  TBalloon() : QFrame(nullptr, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
    setObjectName(kBalloonName);
    setAttribute(Qt::WA_DeleteOnClose);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFrameShape(QFrame::Box);
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::ToolTipBase);
    setForegroundRole(QPalette::ToolTipText);
    title = new QLabel(this);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    text = new QLabel(this);
    text->setTextFormat(Qt::PlainText);
    title->setTextFormat(Qt::PlainText);
    auto* close = new QToolButton(this);
    close->setText(QStringLiteral("\u00d7"));
    close->setAutoRaise(true);
    connect(close, &QToolButton::clicked, this, &QWidget::close);
    auto* head = new QHBoxLayout;
    head->addWidget(title, 1);
    head->addWidget(close);
    auto* all = new QVBoxLayout(this);
    all->setContentsMargins(8, 4, 4, 8);
    all->addLayout(head);
    all->addWidget(text);
  }
  QLabel* title;
  QLabel* text;
};

// The help text popup: blue bold text with wide margins; a click or a key
// takes it away.
class THelpPopup : public QLabel {
 public:
  explicit THelpPopup(const QString& text)
      : QLabel(text, nullptr, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
    setObjectName(kHelpPopupName);
    setAttribute(Qt::WA_DeleteOnClose);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setTextFormat(Qt::PlainText);
    setFrameShape(QFrame::Box);
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::ToolTipBase);
    // Drawn in WindowText: on the tip background a label would take the tip's text colour.
    setForegroundRole(QPalette::WindowText);
    QPalette p = palette();
    p.setColor(QPalette::WindowText, QColor(0, 0, 255));
    setPalette(p);
    QFont f(QStringLiteral("Arial"));
    f.setPointSize(12);
    f.setBold(true);
    setFont(f);
    // Inside the frame, around the text.
    setMargin(kPopupMargin);
    adjustSize();
    move(kPopupX, kPopupY);
  }

 protected:
  void mousePressEvent(QMouseEvent*) override { close(); }
  void keyPressEvent(QKeyEvent*) override { close(); }
};

// Draws a notice now: the caller goes on at once and may not come back to
// the event loop for a while.
void Present(QWidget* w) {
  w->show();
  QCoreApplication::processEvents();
}

}  // namespace

void TNotices::ShowBalloon(const QString& title, const QString& text) {
  auto* balloon = dynamic_cast<TBalloon*>(notice_.data());
  if (!balloon) {
    if (notice_) notice_->close();
    balloon = new TBalloon;
    notice_ = balloon;
  }
  balloon->title->setText(title);
  balloon->text->setText(text);
  balloon->adjustSize();
  QPoint at(kBalloonX, kBalloonY);
  if (QWidget* active = QApplication::activeWindow()) at += active->frameGeometry().topLeft();
  balloon->move(at);
  Present(balloon);
}

void TNotices::HelpPopup(const QString& text) {
  if (notice_) notice_->close();
  auto* popup = new THelpPopup(text);
  notice_ = popup;
  Present(popup);
}
