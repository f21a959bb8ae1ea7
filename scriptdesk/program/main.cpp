// scriptdesk: the configuration editor that evaluate.LMP starts with a
// document's path and a field name. It ends with 77 after a save and 0 when
// its window is closed without one.
#include <QApplication>

#include <cstdio>
#include <string>

#include "common/dialogs/windows/application.h"
#include "scriptdesk/choosers.h"
#include "scriptdesk/configwindow.h"
#include "scriptdesk/wizardwindow.h"

int main(int argc, char** argv) {
  // A window no one can see would wait for ever: without a display that
  // can be reached, say so and leave the configuration as it was (evaluate
  // takes only exit code 77).
  if (!DisplayUsable("scriptdesk")) {
    std::fprintf(stderr, "scriptdesk: the display cannot be opened (%s): the configuration window needs one\n",
                 DisplayNameText().c_str());
    return 1;
  }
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
  return QApplication::exec();
}
