// packinstall: the installer window. Its package is linked into the
// program, so the program file alone installs.
#include <QApplication>
#include <QPushButton>
#include <QScreen>
#include <cstdio>

#include "common/dialogs/windows/application.h"
#include "embeddedpackage.h"
#include "installer/installwindow.h"
#include "platform/paths.h"
#include "platform/stopsignals.h"

int main(int argc, char** argv) {
  // A window no one can see would wait for ever: without a display that
  // can be reached, say so before anything is touched.
  if (!DisplayUsable("packinstall")) {
    std::fprintf(stderr, "packinstall: the display cannot be opened (%s): the installer window needs one\n",
                 DisplayNameText().c_str());
    return 1;
  }
  std::string program = ProgramPath();
  // The elevated second run gets the install folder as its only argument.
  std::string folder = argc > 1 ? argv[1] : "";
  // kill, Ctrl-C or the end of the session: the window discards the copy
  // at hand (its temporary files, the folders it made) and the program
  // then ends by the signal all the same.
  const TStopSignals stopSignals;
  TForm1 form(EmbeddedPackage(), folder, program);
  if (QScreen* screen = QGuiApplication::primaryScreen())
    form.move(screen->availableGeometry().center() - form.rect().center());
  form.show();
  QApplication::exec();
  // A window closed before the copying finished has installed nothing whole.
  if (form.Ended()) return form.ExitCode();
  return form.State() == 50 && form.BitBtn1()->text() == "Finish" ? form.ExitCode() : 1;
}
