// The one application object of the scriptdesk test program, whichever test
// needs it first.
#pragma once

#include <QApplication>

// It is never destroyed: the input devices that synthesized events bring up
// are torn down with it, and at exit their registry is already gone.
inline void EnsureApp() {
  if (QApplication::instance() != nullptr) return;
  static int argc = 1;
  static char name[] = "scriptdesk_tests";
  static char* argv[] = {name, nullptr};
  static QApplication* const app = new QApplication(argc, argv);
  (void)app;
}
