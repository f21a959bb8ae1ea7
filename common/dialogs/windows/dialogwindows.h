// The script dialogs as Qt windows. Each dialogue routine returns only when
// its window is gone, keeps the caller's active window disabled meanwhile and
// serves every other window of the thread while it waits; the balloon and the
// help popup return at once.
#pragma once

#include <QDialog>
#include <QPointer>
#include <QString>
#include <QWidget>

class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;

// The layout unit: the size of the letter "H" in the dialog font.
struct TLayoutUnit {
  int cx = 8, cy = 12;
};
QFont DialogFont();
// 8 x 12 where the font measures nothing.
TLayoutUnit LayoutUnitOf(const QFont& font);

// A text box hands back at most this many UTF-16 units.
inline constexpr int kMaxAnswerUnits = 1023;
// `text` cut to kMaxAnswerUnits, never between the halves of a surrogate pair.
QString CapAnswer(QString text);

// Disables the window that is active when a dialogue opens and enables it
// again when the dialogue goes, whichever way it goes.
class TCallerLock {
 public:
  TCallerLock();
  ~TCallerLock();
  TCallerLock(const TCallerLock&) = delete;
  TCallerLock& operator=(const TCallerLock&) = delete;

 private:
  QPointer<QWidget> caller_;
};

// The one-line input box: Enter is OK, Esc and the close button cancel.
class TInputBox : public QDialog {
 public:
  TInputBox(const QString& caption, const QString& prompt, const QString& defaultText, TLayoutUnit unit);
  QString answer() const { return answer_; }

  QPushButton* ok;
  QPushButton* cancel;
  QLabel* prompt;
  QLineEdit* edit;

 protected:
  void keyPressEvent(QKeyEvent* e) override;

 private:
  QString answer_;
};

// The resizable frame the memo and the chooser share: buttons 150 and 75
// from the right and 50 from the bottom, the content at (15, 40).
class TSizableDialog : public QDialog {
 public:
  QPushButton* ok;
  QPushButton* cancel;
  QLabel* prompt;

 protected:
  TSizableDialog(const QString& caption, const QString& prompt, int promptHeight, TLayoutUnit unit);
  void Arrange();
  void resizeEvent(QResizeEvent* e) override;
  // Esc means nothing here: only the buttons and the close button end it.
  void keyPressEvent(QKeyEvent* e) override;
  QWidget* content_ = nullptr;
};

// The memo dialogue: OK gives the text (lines joined by CR LF), Cancel the
// empty text, the close button the text it was given.
class TMemoDialog : public TSizableDialog {
 public:
  TMemoDialog(const QString& caption, const QString& prompt, const QString& text, TLayoutUnit unit);
  QString answer() const { return answer_; }
  QPlainTextEdit* edit;

 private:
  QString answer_;
};

// The chooser: one entry per line; OK only with a selection; Cancel gives
// -1, the close button the last selection.
class TChooserDialog : public TSizableDialog {
 public:
  TChooserDialog(const QString& caption, const QString& prompt, const QString& items, TLayoutUnit unit);
  int answer() const { return answer_; }
  QListWidget* list;

 private:
  void Selected();
  int answer_ = -1;
};

// The lines of a text, its breaks CR LF, CR or LF; a text that ends with a
// break has a last empty line, the empty text one empty line.
QStringList SplitLines(const QString& text);

// While set (not -1), a readable `fd` closes the open dialogue as its close
// button would (rejected), and one that would open then is not shown: a stop
// signal came.
void SetStopDescriptor(int fd);
// d.exec() unless the stop has come: QDialog::Rejected then.
int ExecUnlessStopped(QDialog& d);

// The routines; the dialogues run until their window is gone.
QString RunInputBox(const QString& caption, const QString& prompt, const QString& defaultText, TLayoutUnit unit);
QString RunMemoDialog(const QString& caption, const QString& prompt, const QString& text, TLayoutUnit unit);
int RunChooserDialog(const QString& caption, const QString& prompt, const QString& items, TLayoutUnit unit);
// The file pickers: OK only for a file. Empty / false when nothing was picked.
QString RunBrowseForFile(const QString& prompt, const QString& startFolder);
bool RunBrowseForFileRoot(const QString& prompt, const QString& rootFolder, QString& path);
// Timeouts in milliseconds; 0 or less waits for the user.
void RunTimedMessage(const QString& text, const QString& caption, int timeout);
bool RunTimedYesNo(const QString& caption, const QString& text, int timeout, bool defaultAnswer);

// The object names tests and screenshots find the windows by.
inline constexpr const char* kInputBoxName = "QV3 Inputbox";
inline constexpr const char* kMemoName = "QV3 Memo dialogue";
inline constexpr const char* kChooserName = "QV3 Chooser dialogue";
inline constexpr const char* kMessageName = "QV3 Message";
inline constexpr const char* kFilePickerName = "QV3 File picker";
inline constexpr const char* kBalloonName = "QV3 Balloon";
inline constexpr const char* kHelpPopupName = "QV3 Help popup";

// The notices: a balloon by the active window, reused by the next balloon,
// and the help popup. Both return at once; the latest is the shared notice.
class TNotices {
 public:
  void ShowBalloon(const QString& title, const QString& text);
  void HelpPopup(const QString& text);
  QWidget* current() const { return notice_; }

 private:
  QPointer<QWidget> notice_;
};
