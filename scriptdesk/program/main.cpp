// scriptdesk: the configuration editor that evaluate.LMP starts with a
// document's path and a field name. It ends with 77 after a save and 0 when
// its window is closed without one.
#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "scriptdesk/choosers.h"
#include "scriptdesk/configwindow.h"
#include "scriptdesk/wizardwindow.h"

namespace {

bool Set(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

}  // namespace

int main(int argc, char** argv) {
  // Without any display Qt would abort; say why and leave the configuration
  // as it was (evaluate takes only exit code 77).
  if (!Set("DISPLAY") && !Set("WAYLAND_DISPLAY") && !Set("QT_QPA_PLATFORM")) {
    std::fputs("scriptdesk: no display to show the configuration window on (DISPLAY is not set)\n", stderr);
    return 1;
  }
  QApplication app(argc, argv);
  // Nothing checks the arguments: missing ones are empty.
  const std::string documentPath = argc > 1 ? argv[1] : "";
  const std::string fieldName = argc > 2 ? argv[2] : "";
  // Every window is made once, the main window first; the others stay
  // hidden until they are needed and live until the program ends.
  TForm1 form1(documentPath, fieldName);
  TForm4 form4(form1);
  Tmchooser mchooser;
  TFChooser fchooser;
  mchooser.configurationWindow = &form1;
  form4.sqlChooser = &mchooser;
  form4.ocrChooser = &fchooser;
  form1.openWizard = [&form4] { form4.OpenWizard(); };
  form1.show();
  return app.exec();
}
