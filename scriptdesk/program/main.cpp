// scriptdesk: the configuration editor that evaluate.LMP starts with a
// document's path and a field name. It ends with 77 after a save and 0 when
// its window is closed without one.
#include <QApplication>

#include <string>

#include "scriptdesk/form1.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  // Nothing checks the arguments: missing ones are empty.
  const std::string documentPath = argc > 1 ? argv[1] : "";
  const std::string fieldName = argc > 2 ? argv[2] : "";
  // The main window first; the wizard and the choosers join it here.
  TForm1 form1(documentPath, fieldName);
  form1.show();
  return app.exec();
}
