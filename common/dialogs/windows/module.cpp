// The window module's one export: the dialog service of this process.
#include <new>

#include "common/dialogs/windows/qtdialogs.h"

extern "C" __attribute__((visibility("default"))) TDialogService* QV3DialogService() {
  // No exception leaves the module: a failure is no service, and the caller
  // answers without windows.
  try {
    static TQtDialogs service;
    return &service;
  } catch (...) {
    return nullptr;
  }
}
