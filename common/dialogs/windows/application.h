// The process's Qt application object and whether it shows windows that
// someone can see. The dialog service, the host and the programs with
// windows of their own all decide "is there a display" here.
#pragma once

#include <string>

// Makes the process's application object when there is none, named
// `program`: on the display the environment names, falling back to drawing
// offscreen where that platform cannot start (Qt would end the process).
// False when no application object can be made here (off the process's
// main thread).
bool EnsureApplication(const char* program = "qv3");

// True when the process's application object (made as above when there is
// none) shows windows on a display: one is named (DisplayNamed) and Qt
// reached it. False without a display, on the offscreen and minimal
// platforms, and for an X server that cannot be reached.
bool DisplayUsable(const char* program = "qv3");

// What the environment names as the display, for messages: "DISPLAY=:99",
// "QT_QPA_PLATFORM=offscreen", "DISPLAY is not set".
std::string DisplayNameText();
