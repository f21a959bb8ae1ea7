// scriptdesk: the configuration editor that evaluate.LMP starts with a
// document's path and a field name. It ends with 77 after a save and 0 when
// its window is closed without one.
#include <QApplication>
#include <QSocketNotifier>

#include <cstdio>
#include <memory>
#include <string>

#include "common/dialogs/windows/application.h"
#include "common/host/paramstream.h"
#include "platform/stopsignals.h"
#include "scriptdesk/choosers.h"
#include "scriptdesk/configwindow.h"
#include "scriptdesk/wizardwindow.h"

int main(int argc, char** argv) {
  // Nothing else checks the arguments: missing ones are empty.
  const std::string documentPath = argc > 1 ? argv[1] : "";
  const std::string fieldName = argc > 2 ? argv[2] : "";
  // A name no field of a document can have, refused as the host refuses it:
  // saved, it would name a stream no host reads.
  if (const std::string fault = FieldNameFault(fieldName); !fault.empty()) {
    std::fprintf(stderr, "scriptdesk: the field name %s: no field can have it, so nothing can be configured\n",
                 fault.c_str());
    return 1;
  }
  // A window no one can see would wait for ever: without a display that
  // can be reached, say so and leave the configuration as it was (evaluate
  // takes only exit code 77).
  if (!DisplayUsable("scriptdesk")) {
    std::fprintf(stderr, "scriptdesk: the display cannot be opened (%s): the configuration window needs one\n",
                 DisplayNameText().c_str());
    return 1;
  }
  // kill, Ctrl-C or the end of the session (the host passes them on): every
  // window closes unsaved, a save under way first ends whole, the files the
  // windows made are removed, and the program then ends by the signal.
  const TStopSignals stopSignals;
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
  std::unique_ptr<QSocketNotifier> stop;
  if (SysStopWakeFd() >= 0) {
    stop = std::make_unique<QSocketNotifier>(static_cast<qintptr>(SysStopWakeFd()), QSocketNotifier::Read);
    QObject::connect(stop.get(), &QSocketNotifier::activated, [&stop] {
      // The descriptor stays readable: one exit ends every loop.
      stop->setEnabled(false);
      QCoreApplication::exit(1);
    });
  }
  form1.show();
  return QApplication::exec();
}
