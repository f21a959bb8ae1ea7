// The configuration dialogue of an evaluate field: the field's settings go to
// the param stream, the configuration editor runs on it, and a save (exit
// code 77) brings the new expression and flags back into the instance.
#pragma once

#include "common/host/plugininterface.h"

// The editor's exit code that reports a saved configuration.
inline constexpr int kEditorSaved = 77;

// The editor's program name in the host program's folder.
inline constexpr char kEditorProgram[] = "scriptdesk";

// True when the user saved a new configuration and the instance changed.
bool RunUserDialogue(PluginInstance& inst);
