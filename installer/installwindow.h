// The installer's window: one page of rich text at a time and a "Next"
// button that walks the pages (welcome, the host's folder, the folder
// check, the copying). The copying runs in slices of a timer tick each, a
// few entries per slice, so the window keeps repainting without a second
// thread and without waiting between entries.
#pragma once

#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "installer/package.h"

class QColor;
class QPushButton;
class QTextEdit;
class QTimer;

// What came of the elevated restart: whether it could be started at all and,
// when it could, the exit code it ended with.
struct TElevatedRun {
  bool started = false;
  int exitCode = 0;
  std::string message;  // what the elevation tool said on its standard error
};

// Starts program with the folder as its only argument with elevated rights
// and waits until it ends.
using TElevatedLauncher =
    std::function<TElevatedRun(const std::string& program, const std::string& folder)>;
// The folder dialog: true with the chosen folder (trailing separator), false
// and folder unchanged when cancelled.
using TFolderPicker = std::function<bool(std::string& folder, const std::string& title)>;
// Opens a clicked link with the desktop's opener.
using TLinkOpener = std::function<void(const std::string& link)>;
// Whether the folder, and every folder of the package in it, can really be
// written (PackageFoldersWritable).
using TFolderCheck = std::function<bool(const std::string& folder)>;
// Asked when "Cancel" is pressed while the copying runs: true to stop it.
using TCancelQuestion = std::function<bool()>;

// pkexec, by its full path from the search path, with the program's full
// path and the folder, through env with DISPLAY and XAUTHORITY when there is
// a display; waits for it. pkexec's own answers come back as its exit code
// (126: the authorisation was dismissed or refused; 127: it could not be
// obtained, or pkexec cannot work), with what pkexec said on its standard
// error (also passed on to ours).
TElevatedRun PkexecLauncher(const std::string& program, const std::string& folder);
// The desktop's folder dialog.
bool BrowseInstallFolder(std::string& folder, const std::string& title);
// xdg-open, detached.
void OpenWithDesktop(const std::string& link);

class TForm1 : public QWidget {
 public:
  // package: the archive's bytes (empty when it could not be read);
  // lmlocation: the folder of the elevated second run, else empty;
  // program: this program's full path, for the elevated restart.
  TForm1(std::span<const uint8_t> package, std::string lmlocation, std::string program,
         QWidget* parent = nullptr);
  ~TForm1() override;

  // Replaceable for tests; the defaults are the ones above, a tick as soon
  // as the window has repainted, and 50 ms of copying per tick (0: one entry
  // per tick).
  void SetTickInterval(int ms);
  void SetTimeSlice(int ms) { sliceMs_ = ms; }
  void SetElevatedLauncher(TElevatedLauncher launcher) { launcher_ = std::move(launcher); }
  void SetFolderPicker(TFolderPicker picker) { picker_ = std::move(picker); }
  void SetLinkOpener(TLinkOpener opener) { opener_ = std::move(opener); }
  void SetFolderCheck(TFolderCheck check) { folderCheck_ = std::move(check); }
  void SetCancelQuestion(TCancelQuestion question) { cancelQuestion_ = std::move(question); }

  void FormShow();
  void BitBtn1Click();
  void Timer1Timer();

  int State() const { return state_; }
  const std::string& Lmlocation() const { return lmlocation_; }
  int Errors() const { return copier_ ? copier_->Errors() : 0; }
  // The copying under way, once it has begun.
  TPackageCopier* Copier() const { return copier_.get(); }
  // The application was told to end, and with which exit code.
  bool Ended() const { return ended_; }
  int ExitCode() const { return exitCode_; }

  QTextEdit* RichEdit1() const { return richEdit1_; }
  QPushButton* BitBtn1() const { return bitBtn1_; }
  QTimer* Timer1() const { return timer1_; }

 protected:
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Write(const std::string& text, const char* family, int points, const QColor& color);
  void RunElevated();
  // A stop signal came: the copy is discarded and the program ends.
  void Stop();
  bool AskToCancel();
  void End(int exitCode);

  TPackage zippy_;
  bool packageOpen_ = false;
  std::unique_ptr<TPackageCopier> copier_;
  std::string lmlocation_;
  std::string program_;
  int state_ = 0;
  bool shown_ = false;
  bool ended_ = false;
  int exitCode_ = 0;
  int sliceMs_ = 50;
  TElevatedLauncher launcher_;
  TFolderPicker picker_;
  TLinkOpener opener_;
  TFolderCheck folderCheck_;
  TCancelQuestion cancelQuestion_;
  QTextEdit* richEdit1_ = nullptr;
  QPushButton* bitBtn1_ = nullptr;
  QTimer* timer1_ = nullptr;
};
