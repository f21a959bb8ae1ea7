#include "installwindow.h"

#include <QApplication>
#include <QColor>
#include <QEvent>
#include <QFileDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QRegularExpression>
#include <QTextCursor>
#include <QTextEdit>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>

#include "installer/installfolder.h"
#include "platform/codepage.h"
#include "platform/fileapi.h"
#include "platform/spawn.h"
#include "platform/stopsignals.h"

namespace {

const QColor kBlue(0, 0, 255);
const QColor kRed(255, 0, 0);
const QColor kBlack(0, 0, 0);
const char* const kUi = "Segoe UI";
const char* const kMono = "Courier New";

const char* const kTitle = "Corvelin Lumeta Scripting and OCR\r\n";
const char* const kProduct = "Corvelin Lumeta QV3 EVALUATE Plugin version 3.4\r\n\r\n";
// No public page exists yet: a neutral placeholder, as the wizard uses.
const char* const kInfo = "Product information: https://example.org/lumeta\r\n\r\n";
const char* const kNotice =
    "This package contains the Tesseract OCR engine version 3.1. The engine was first "
    "developed at Hewlett-Packard Laboratories and is licensed under the Apache License, "
    "Version 2.0.\r\n\r\n"
    "Licensed under the Apache License, Version 2.0 (the \"License\"); you may not use this "
    "file except in compliance with the License. You may obtain a copy of the License at "
    "http://www.apache.org/licenses/LICENSE-2.0 . Unless required by applicable law or agreed "
    "to in writing, software distributed under the License is distributed on an \"AS IS\" "
    "BASIS, WITHOUT WARRANTIES OR CONDITIONS OF ANY KIND, either express or implied. See the "
    "License for the specific language governing permissions and limitations under the "
    "License.\r\n";

// pkexec's answers: the authorisation was dismissed or refused; it could
// not be obtained (not authorised, or pkexec itself cannot work).
constexpr int kPkexecRefused = 126;
constexpr int kPkexecNotObtained = 127;
// What is kept of pkexec's standard error for the page.
constexpr size_t kMessageLimit = 4096;

// Reads what is waiting on the non-blocking descriptor: kept up to the
// limit, all of it passed on to our own standard error.
void TakeErrors(int fd, std::string& kept) {
  char buffer[4096];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    kept.append(buffer, std::min(static_cast<size_t>(n), kMessageLimit - std::min(kMessageLimit, kept.size())));
    (void)SysWriteAll(2, buffer, static_cast<size_t>(n));
  }
}

// Web and mail addresses, as the rich-text box's URL detection shows them.
const QRegularExpression& LinkPattern() {
  static const QRegularExpression pattern(
      R"((?:https?://|www\.)[^\s]+|[A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\.[A-Za-z]{2,})");
  return pattern;
}

QString Href(const QString& link) {
  if (link.startsWith("www.")) return "http://" + link;
  if (!link.contains("://") && link.contains('@')) return "mailto:" + link;
  return link;
}

}  // namespace

TElevatedRun PkexecLauncher(const std::string& program, const std::string& folder) {
  TElevatedRun run;
  std::string pkexec = FindInSearchPath("pkexec");
  if (pkexec.empty()) return run;
  pkexec += "pkexec";
  std::vector<std::string> args;
  // pkexec starts the program with a bare environment, where its window
  // could not open: env, started by pkexec, hands the display and its
  // cookie on. A program path holding "=" would read as one more variable to
  // env, so such a program is started plainly.
  const char* display = std::getenv("DISPLAY");
  if (display && *display && program.find('=') == std::string::npos) {
    args.push_back("/usr/bin/env");
    args.push_back(std::string("DISPLAY=") + display);
    const char* cookie = std::getenv("XAUTHORITY");
    const char* home = std::getenv("HOME");
    if (cookie && *cookie)
      args.push_back(std::string("XAUTHORITY=") + cookie);
    else if (home && *home && access((std::string(home) + "/.Xauthority").c_str(), R_OK) == 0)
      args.push_back(std::string("XAUTHORITY=") + home + "/.Xauthority");
  }
  args.push_back(program);
  if (!folder.empty()) args.push_back(folder);
  int errors[2];
  // Only our end waits for nothing: pkexec and the run it starts write to
  // theirs as to any standard error.
  if (pipe2(errors, O_CLOEXEC) != 0) return run;
  fcntl(errors[0], F_SETFL, O_NONBLOCK);
  StartedProgram started;
  run.started = StartProgram(pkexec, args, started, errors[1]);
  close(errors[1]);
  // Waits without a time limit; the page keeps repainting meanwhile, but
  // takes no clicks.
  while (run.started && SysStopSignal() == 0) {
    TakeErrors(errors[0], run.message);
    int code = ProgramExitCode(started);
    if (code != kStillActive) {
      run.exitCode = code;
      TakeErrors(errors[0], run.message);
      break;
    }
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    QThread::msleep(50);
  }
  close(errors[0]);
  return run;
}

bool BrowseInstallFolder(std::string& folder, const std::string& title) {
  QString chosen = QFileDialog::getExistingDirectory(QApplication::activeWindow(),
                                                     QString::fromStdString(title), QString(),
                                                     QFileDialog::ShowDirsOnly);
  if (chosen.isEmpty()) return false;
  folder = chosen.toStdString();
  if (folder.back() != '/') folder += '/';
  return true;
}

void OpenWithDesktop(const std::string& link) {
  std::string opener = FindInSearchPath("xdg-open");
  if (opener.empty()) return;
  opener += "xdg-open";
  StartDetachedProgram(opener, {link});
}

TForm1::TForm1(std::span<const uint8_t> package, std::string lmlocation, std::string program,
               QWidget* parent)
    : QWidget(parent),
      lmlocation_(std::move(lmlocation)),
      program_(std::move(program)),
      launcher_(PkexecLauncher),
      picker_(BrowseInstallFolder),
      opener_(OpenWithDesktop),
      folderCheck_([this](const std::string& folder) { return PackageFoldersWritable(zippy_, folder); }),
      cancelQuestion_([this] { return AskToCancel(); }) {
  setWindowTitle("Corvelin UPDATE  - QV3/OCR");
  resize(901, 644);
  setAutoFillBackground(true);
  QPalette white = palette();
  white.setColor(QPalette::Window, Qt::white);
  setPalette(white);

  auto* left = new QFrame(this);
  left->setFixedWidth(170);
  left->setStyleSheet("background-color: rgb(0, 0, 160);");
  richEdit1_ = new QTextEdit(this);
  richEdit1_->setReadOnly(true);
  richEdit1_->setFrameShape(QFrame::NoFrame);
  richEdit1_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  richEdit1_->viewport()->installEventFilter(this);
  auto* right = new QFrame(this);
  right->setFixedWidth(170);
  bitBtn1_ = new QPushButton("Next", right);
  auto* rightLayout = new QVBoxLayout(right);
  rightLayout->addStretch();
  rightLayout->addWidget(bitBtn1_);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(left);
  layout->addWidget(richEdit1_, 1);
  layout->addWidget(right);

  timer1_ = new QTimer(this);
  // The copying is paced by time, not by entry: each tick copies for a
  // slice, and the next comes once the window has repainted.
  timer1_->setInterval(1);
  connect(timer1_, &QTimer::timeout, this, [this] { Timer1Timer(); });
  // A stop signal (kill, Ctrl-C, a closed session) is caught by the program
  // and seen here: the copy at hand is discarded before the program ends.
  auto* stopWatch = new QTimer(this);
  stopWatch->setInterval(50);
  connect(stopWatch, &QTimer::timeout, this, [this] {
    if (SysStopSignal() != 0 && !ended_) Stop();
  });
  stopWatch->start();
  connect(bitBtn1_, &QPushButton::clicked, this, [this] { BitBtn1Click(); });

  packageOpen_ = !package.empty() && zippy_.Open(package);
}

TForm1::~TForm1() = default;

void TForm1::SetTickInterval(int ms) { timer1_->setInterval(ms); }

void TForm1::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (!shown_) {
    shown_ = true;
    FormShow();
  }
}

void TForm1::FormShow() {
  if (!packageOpen_) {
    // Without its package there is nothing to install: said on the page,
    // and the program ends with a failure.
    richEdit1_->clear();
    Write("The package could not be read: " + (zippy_.Error().empty() ? std::string("no data")
                                                                       : zippy_.Error()) +
              "\r\nNothing was installed.\r\n",
          kUi, 13, kRed);
    state_ = 50;
    exitCode_ = 1;
    bitBtn1_->setText("Finish");
    return;
  }
  if (lmlocation_.empty()) {
    state_ = 10;
  } else {
    if (lmlocation_.back() != '/') lmlocation_ += '/';
    if (std::string absolute = AbsoluteFolder(lmlocation_); !absolute.empty()) lmlocation_ = absolute;
    bitBtn1_->hide();
    richEdit1_->clear();
    Write("Corvelin Lumeta update installation\r\n\r\n", kUi, 13, kBlue);
    Write(lmlocation_ + "\r\n\r\n", kMono, 8, kBlack);
    copier_ = std::make_unique<TPackageCopier>(zippy_, lmlocation_);
    timer1_->start();
  }
  BitBtn1Click();
}

void TForm1::BitBtn1Click() {
  switch (state_) {
    case 10:
      richEdit1_->clear();
      Write(kTitle, kUi, 13, kBlue);
      Write("\r\n", kUi, 13, kBlue);
      Write(kProduct, kUi, 10, kBlue);
      Write(kInfo, kUi, 10, kBlue);
      Write(kNotice, kUi, 10, kBlack);
      state_ = 20;
      break;
    case 20:
      richEdit1_->clear();
      Write(kTitle, kUi, 13, kBlue);
      Write("\r\n", kUi, 13, kBlue);
      if (lmlocation_.empty()) lmlocation_ = FindInSearchPath("lumeta");
      if (lmlocation_.empty()) {
        Write("WARNING - Lumeta.exe could not be found in search path. Click NEXT to specify the "
              "install folder.\r\n",
              kUi, 13, kRed);
        state_ = 25;
      } else {
        Write("Software will be installed in folder \r\n\r\n", kUi, 13, kBlue);
        Write(lmlocation_ + "\r\n\r\n", kMono, 13, kBlack);
        Write("Close all Corvelin programs and click NEXT\r\n\r\n", kUi, 13, kBlue);
        state_ = 30;
      }
      break;
    case 25:
      richEdit1_->clear();
      Write("Corvelin Lumeta Optical Character Recognition plugin install\r\n\r\n", kUi, 13,
            kBlue);
      if (!picker_(lmlocation_, "Choose installation folder")) End(1);
      // The folder goes to the check and to the elevated run, which starts
      // in another folder: a relative one is made absolute here.
      if (!lmlocation_.empty() && lmlocation_.front() != '/') {
        lmlocation_ = AbsoluteFolder(lmlocation_);
        if (lmlocation_.empty()) End(1);
      }
      Write("\r\n\r\n", kUi, 13, kBlue);
      Write("Software will be installed in \r\n\r\n", kUi, 13, kBlue);
      Write(lmlocation_ + "\r\n\r\n", kMono, 13, kBlack);
      state_ = 30;
      break;
    case 30:
      // What no rights can mend (a missing folder, a link on the way) is
      // told before any elevation is asked for.
      {
        bool rightsMayMend = false;
        const std::string problem = InstallFolderProblem(zippy_, lmlocation_, &rightsMayMend);
        if (!problem.empty() && !rightsMayMend) {
          richEdit1_->clear();
          Write(problem + ". Nothing was installed.\r\n", kUi, 13, kRed);
          exitCode_ = 1;
          state_ = 50;
          bitBtn1_->setText("Finish");
          bitBtn1_->setFocus();
          break;
        }
      }
      // Every folder the package writes is probed before anything is
      // replaced: one that refuses asks for elevation for the whole install.
      if (!folderCheck_(lmlocation_)) {
        RunElevated();
        break;
      }
      richEdit1_->clear();
      Write("Copying files to folder \r\n\r\n", kUi, 13, kBlue);
      Write(lmlocation_ + "\r\n\r\n", kMono, 13, kBlack);
      bitBtn1_->setText("Cancel");
      copier_ = std::make_unique<TPackageCopier>(zippy_, lmlocation_);
      timer1_->start();
      state_ = 50;
      break;
    case 50:
      if (copier_ && !copier_->Finished()) {
        // A click meant for "Next" must not stop the copying half-way, with
        // some deliverables new and others old: the user is asked, and the
        // copying waits for the answer.
        timer1_->stop();
        if (!cancelQuestion_()) {
          timer1_->start();
          break;
        }
      }
      // Cancelled while copying: nothing is replaced.
      if (!copier_ || !copier_->Finished()) exitCode_ = 1;
      timer1_->stop();
      if (copier_) copier_->Discard();
      End(exitCode_);
      break;
    default:
      break;
  }
}

void TForm1::Timer1Timer() {
  timer1_->stop();
  if (!copier_ || copier_->Finished()) return;
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(sliceMs_);
  do {
    TCopyResult result = copier_->CopyNext();
    if (!result.notice.empty()) Write(result.notice, kUi, 10, kRed);
    Write(result.line, kMono, 8, result.failed ? kRed : kBlack);
    if (!result.failures.empty()) Write(result.failures, kMono, 8, kRed);
    if (!result.warnings.empty()) Write(result.warnings, kUi, 10, kRed);
    // A stop signal is seen between two slices: the slice ends with it.
  } while (!copier_->Finished() && SysStopSignal() == 0 && std::chrono::steady_clock::now() < until);
  if (!copier_->Finished()) {
    timer1_->start();
    return;
  }
  bitBtn1_->show();
  int errors = copier_->Errors();
  Write("\r\n\r\n", kUi, 13, errors > 0 ? kRed : kBlue);
  Write(SummaryText(errors), kUi, 13, errors > 0 ? kRed : kBlue);
  exitCode_ = errors > 0 ? 1 : 0;
  state_ = 50;
  bitBtn1_->setText("Finish");
  bitBtn1_->setFocus();
}

bool TForm1::AskToCancel() {
  return QMessageBox::question(this, windowTitle(),
                               "The files are still being copied. Cancel the installation?\n\n"
                               "Nothing is installed then: the files in the folder stay as they were.",
                               QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
}

void TForm1::Stop() {
  timer1_->stop();
  if (copier_) copier_->Discard();
  End(1);
}

void TForm1::RunElevated() {
  TElevatedRun run = launcher_(program_, lmlocation_);
  // Stopped while waiting: the elevated run goes its own way.
  if (SysStopSignal() != 0) return Stop();
  if (run.started && run.exitCode != kPkexecRefused && run.exitCode != kPkexecNotObtained) {
    End(run.exitCode);
    return;
  }
  // Nothing was installed: the page tells why before the program ends.
  richEdit1_->clear();
  if (!run.started) {
    Write("pkexec could not be started. Nothing was installed.\r\n", kUi, 13, kRed);
  } else if (run.exitCode == kPkexecRefused) {
    Write("The elevation was refused. Nothing was installed.\r\n", kUi, 13, kRed);
  } else {
    std::string said = run.message;
    while (!said.empty() && std::isspace(static_cast<unsigned char>(said.back()))) said.pop_back();
    said = WideToAnsi(OsToWide(said));
    Write("The elevation could not be obtained. Nothing was installed.\r\n", kUi, 13, kRed);
    Write(said.empty() ? "pkexec gave no reason.\r\n" : "pkexec said: " + said + "\r\n", kUi, 10, kBlack);
  }
  exitCode_ = 1;
  state_ = 50;
  bitBtn1_->setText("Finish");
  bitBtn1_->setFocus();
}

void TForm1::End(int exitCode) {
  ended_ = true;
  exitCode_ = exitCode;
  QCoreApplication::exit(exitCode);
}

void TForm1::Write(const std::string& text, const char* family, int points, const QColor& color) {
  QTextCursor cursor(richEdit1_->document());
  cursor.movePosition(QTextCursor::End);
  QTextCharFormat plain;
  QFont font(family);
  font.setPointSize(points);
  plain.setFont(font);
  plain.setForeground(color);
  // The box holds lines, not carriage returns.
  QString insert = QString::fromStdString(text).remove('\r');
  qsizetype at = 0;
  QRegularExpressionMatchIterator links = LinkPattern().globalMatch(insert);
  while (links.hasNext()) {
    QRegularExpressionMatch link = links.next();
    cursor.insertText(insert.mid(at, link.capturedStart() - at), plain);
    QTextCharFormat linked = plain;
    linked.setAnchor(true);
    linked.setAnchorHref(Href(link.captured()));
    linked.setFontUnderline(true);
    cursor.insertText(link.captured(), linked);
    at = link.capturedEnd();
  }
  cursor.insertText(insert.mid(at), plain);
}

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
  if (watched == richEdit1_->viewport() && event->type() == QEvent::MouseButtonPress) {
    QString href = richEdit1_->anchorAt(static_cast<QMouseEvent*>(event)->position().toPoint());
    if (!href.trimmed().isEmpty()) {
      opener_(href.trimmed().left(256).toStdString());
      bitBtn1_->setFocus();
    }
  }
  return QWidget::eventFilter(watched, event);
}
