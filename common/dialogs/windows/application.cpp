#include "common/dialogs/windows/application.h"

#include <unistd.h>

#include <QApplication>
#include <cstdlib>
#include <string>

#include "common/dialogs/dialogs.h"

namespace {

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

bool DrawsOffscreen() {
  const QString platform = QGuiApplication::platformName();
  return platform == QLatin1String("offscreen") || platform == QLatin1String("minimal");
}

}  // namespace

bool EnsureApplication(const char* program) {
  if (QCoreApplication::instance()) return true;
  // The application object belongs to the thread that makes it; a helper
  // thread cannot be the one.
  if (!OnProcessMainThread()) return false;
  // The platform the environment asks for, else the one its display is;
  // offscreen behind it, so a display that cannot be reached ends in no
  // windows and not in an abort. Said on the command line, not in the
  // environment, which the programs this process starts inherit unchanged.
  static std::string platforms;
  const char* asked = std::getenv("QT_QPA_PLATFORM");
  if (asked && *asked) platforms = asked;
  else if (!DisplayNamed()) platforms = "offscreen";
  else if (const char* wayland = std::getenv("WAYLAND_DISPLAY"); wayland && *wayland) platforms = "wayland;xcb";
  else platforms = "xcb";
  platforms += ";offscreen";
  static std::string name;
  name = program;
  static int argc = 3;
  static char platformSwitch[] = "-platform";
  static char* argv[] = {name.data(), platformSwitch, platforms.data(), nullptr};
  previousHandler = qInstallMessageHandler(QuietStartMessages);
  // Lives for the rest of the process: windows and the notices outlast any
  // one call.
  static QApplication* app = new QApplication(argc, argv);
  (void)app;
  return QCoreApplication::instance() != nullptr;
}

bool DisplayUsable(const char* program) {
  if (!DisplayNamed() || !EnsureApplication(program)) return false;
  return qobject_cast<QApplication*>(QCoreApplication::instance()) && !DrawsOffscreen();
}

std::string DisplayNameText() {
  std::string text;
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
    const char* value = std::getenv(name);
    if (!value) continue;
    if (!text.empty()) text += ", ";
    text += std::string(name) + "=" + value;
  }
  return text.empty() ? "DISPLAY is not set" : text;
}
