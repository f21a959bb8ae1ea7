/*
 * Adapts the dialog service interface to Qt: each method turns its arguments into QString, runs a
 * dialog helper, and turns the answer back. Text arrives as UTF-8 or UTF-16, as each method's
 * interface gives it, while file names and prompts for file browsing use the operating system's
 * file-name encoding through QFile. Dialogs that lay out widgets take Unit(), which is the unit
 * set through SetLayoutUnit or else one measured from the dialog font. Available makes the
 * application object when there is none and reports whether this thread and display can show
 * windows.
 */
#include "common/dialogs/windows/qtdialogs.h"

#include "common/dialogs/windows/application.h"

#include <QApplication>
#include <QFile>
#include <QThread>

namespace {

QString FromUtf8(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }
std::string ToUtf8(const QString& s) { return s.toUtf8().toStdString(); }
QString FromUtf16(std::u16string_view s) {
  // The UTF-16 units are reinterpreted as QChar, which is also one 16-bit UTF-16 unit, so nothing
  // is converted; the length counts units.
  return QString(reinterpret_cast<const QChar*>(s.data()), static_cast<qsizetype>(s.size()));
}
// File names: the bytes the operating system takes.
QString FromOs(std::string_view s) { return QFile::decodeName(QByteArray(s.data(), static_cast<qsizetype>(s.size()))); }
std::string ToOs(const QString& s) { return QFile::encodeName(s).toStdString(); }

}  // namespace

bool TQtDialogs::Available() {
  // Off the window thread no window may be made, whatever the display.
  if (!EnsureApplication()) return false;
  // Qt widgets may only be made on the thread that owns the application object, so calls from any
  // other thread are refused.
  if (QThread::currentThread() != QCoreApplication::instance()->thread()) return false;
  return DisplayUsable();
}

TLayoutUnit TQtDialogs::Unit() const { return unit_ ? *unit_ : LayoutUnitOf(DialogFont()); }

std::string TQtDialogs::InputBoxW(std::string_view caption, std::string_view prompt, std::string_view defaultText) {
  return ToUtf8(RunInputBox(FromUtf8(caption), FromUtf8(prompt), FromUtf8(defaultText), Unit()));
}

std::string TQtDialogs::MemoDialog(std::string_view caption, std::string_view prompt, std::string_view text) {
  // The comparison is made on QString, and an unchanged answer gives back the caller's original
  // bytes, so input that is not valid UTF-8 is not altered by a decode and encode round trip.
  const QString answer = RunMemoDialog(FromUtf8(caption), FromUtf8(prompt), FromUtf8(text), Unit());
  // Closed by its window button: the text as it came, byte for byte.
  return answer == FromUtf8(text) ? std::string(text) : ToUtf8(answer);
}

int32_t TQtDialogs::ChooserDialog(std::string_view caption, std::string_view prompt, std::string_view items) {
  return RunChooserDialog(FromUtf8(caption), FromUtf8(prompt), FromUtf8(items), Unit());
}

std::string TQtDialogs::BrowseForFile(std::string_view prompt, std::string_view startFolder) {
  return ToOs(RunBrowseForFile(FromOs(prompt), FromOs(startFolder)));
}

bool TQtDialogs::BrowseForFileRoot(std::string_view prompt, std::string_view rootFolder, std::string& path) {
  // `path` is both input and output: its old value seeds the dialog, and it is overwritten only
  // when the dialog reports a pick, so on false it stays as given.
  QString picked = FromOs(path);
  if (!RunBrowseForFileRoot(FromOs(prompt), FromOs(rootFolder), picked)) return false;
  path = ToOs(picked);
  return true;
}

void TQtDialogs::TimedMessage(std::u16string_view text, std::u16string_view caption, int32_t timeout) {
  RunTimedMessage(FromUtf16(text), FromUtf16(caption), timeout);
}

bool TQtDialogs::TimedYesNo(std::u16string_view caption, std::u16string_view text, int32_t timeout,
                            bool defaultAnswer) {
  return RunTimedYesNo(FromUtf16(caption), FromUtf16(text), timeout, defaultAnswer);
}

void TQtDialogs::ShowBalloon(std::u16string_view title, std::u16string_view text, int32_t) {
  notices_.ShowBalloon(FromUtf16(title), FromUtf16(text));
}

void TQtDialogs::HelpPopup(std::u16string_view text) { notices_.HelpPopup(FromUtf16(text)); }
