// Works out a field: compiles and runs its expression or control file with
// the host attached and stores the result when the flags ask for it.
#pragma once

#include <string>

#include "common/host/plugininterface.h"

class TFileSource;
struct TCB;

// True when the script compiled (and therefore ran).
bool RunFieldScript(PluginInstance& inst);

// Sends the compile-error report to the host: with a reader (file mode) the
// source up to where compilation stopped, then the error, then its line and
// column; without one only the error. Nothing when there is no error.
void ReportScriptError(TCB& block, TFileSource* reader, const PluginInstance& inst);

// A number as a field value: fixed-point with four decimals, trailing zeros
// and a trailing point removed ("2.5", "100", "0").
std::string FormatRealResult(double value);
