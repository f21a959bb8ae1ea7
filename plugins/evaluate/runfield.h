// Works out a field: compiles and runs its expression or control file with
// the host attached and stores the result when the flags ask for it.
#pragma once

#include "plugins/lmPlugIn.h"

// True when the script compiled (and therefore ran).
bool RunFieldScript(PluginInstance& inst);
