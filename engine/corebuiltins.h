// The built-ins the engine core provides itself: console output, the
// counters, LENGTH, the truth values, the script parameters and HALT.
#pragma once

#include "engine/executor.h"

void BuiltinWrite(TWorkState& w);  // WRITE and WRITELN
void BuiltinIncDec(TWorkState& w);  // INC and DEC
void BuiltinLength(TWorkState& w);
void BuiltinTrueFalse(TWorkState& w);  // TRUE and FALSE
void BuiltinParamCount(TWorkState& w);
void BuiltinParamStr(TWorkState& w);
void BuiltinHalt(TWorkState& w);
