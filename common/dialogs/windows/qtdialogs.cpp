#include "common/dialogs/windows/qtdialogs.h"

#include <unistd.h>

#include <QApplication>
#include <QFile>
#include <QThread>
#include <cstdlib>

namespace {

QString FromUtf8(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }
std::string ToUtf8(const QString& s) { return s.toUtf8().toStdString(); }
QString FromUtf16(std::u16string_view s) {
  return QString(reinterpret_cast<const QChar*>(s.data()), static_cast<qsizetype>(s.size()));
}
// File names: the bytes the operating system takes.
QString FromOs(std::string_view s) { return QFile::decodeName(QByteArray(s.data(), static_cast<qsizetype>(s.size()))); }
std::string ToOs(const QString& s) { return QFile::encodeName(s).toStdString(); }

QtMessageHandler previousHandler = nullptr;

// What Qt says while it looks for a display that is not there is ours to
// answer (the dialogs then answer without windows), not the user's to read.
void QuietStartMessages(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (type == QtWarningMsg || type == QtInfoMsg) {
    const QLatin1String category(context.category ? context.category : "");
    if (category.startsWith(QLatin1String("qt.qpa"))) return;
    if (message.startsWith(QLatin1String("QStandardPaths: XDG_RUNTIME_DIR not set"))) return;
  }
  if (previousHandler) previousHandler(type, context, message);
}

bool OnProcessMainThread() { return gettid() == getpid(); }

}  // namespace

bool EnsureApplication() {
  if (QCoreApplication::instance()) return true;
  // The application object belongs to the thread that makes it; a helper
  // thread cannot be the one.
  if (!OnProcessMainThread()) return false;
  // The platform the environment asks for, else the one its display is;
  // offscreen behind it, so a display that cannot be reached ends in no
  // windows and not in an abort.
  static std::string platforms;
  const char* asked = std::getenv("QT_QPA_PLATFORM");
  if (asked && *asked) platforms = asked;
  else if (const char* wayland = std::getenv("WAYLAND_DISPLAY"); wayland && *wayland) platforms = "wayland;xcb";
  else platforms = "xcb";
  platforms += ";offscreen";
  static int argc = 3;
  static char name[] = "qv3";
  static char platformSwitch[] = "-platform";
  static char* argv[] = {name, platformSwitch, platforms.data(), nullptr};
  previousHandler = qInstallMessageHandler(QuietStartMessages);
  // Lives for the rest of the process: windows and the notices outlast any
  // one call.
  static QApplication* app = new QApplication(argc, argv);
  (void)app;
  return true;
}

bool TQtDialogs::Available() {
  if (!EnsureApplication()) return false;
  auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
  if (!app || QThread::currentThread() != app->thread()) return false;
  const QString platform = QGuiApplication::platformName();
  return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
}

TLayoutUnit TQtDialogs::Unit() const { return unit_ ? *unit_ : LayoutUnitOf(DialogFont()); }

std::string TQtDialogs::InputBoxW(std::string_view caption, std::string_view prompt, std::string_view defaultText) {
  return ToUtf8(RunInputBox(FromUtf8(caption), FromUtf8(prompt), FromUtf8(defaultText), Unit()));
}

std::string TQtDialogs::MemoDialog(std::string_view caption, std::string_view prompt, std::string_view text) {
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
