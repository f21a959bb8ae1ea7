// Where a script's WRITE, WRITELN and the listing go: the process's standard
// output, unless a creator installs its own (the plug-ins hand their output to
// the host's text channels; tests capture it).
#pragma once

#include <string>
#include <string_view>

#include "engine/controlblock.h"

class TScriptOutput {
 public:
  virtual ~TScriptOutput() = default;
  virtual void Write(std::string_view bytes) = 0;
  virtual void Flush() {}
  // The errno of the first write or flush that failed, 0 while all worked.
  virtual int Error() const { return 0; }
};

TScriptOutput& ScriptOutput();
// 0 while every write and flush of the process's standard output through
// the default output has worked; else the errno of the first that failed
// (its bytes are lost, and the program must say so).
int StandardOutputError();
// Installs an output for the whole process (nullptr: standard output again)
// and returns the one it replaces.
TScriptOutput* SetScriptOutput(TScriptOutput* output);

// "Standard output could not be written: " and the reason for the errno.
std::string OutputFailureText(int error);
// True, with the run's error raised, once a write to the script output has
// failed: a reader that has gone away takes nothing more, and a script that
// writes on would never end.
bool EndOnLostOutput(TCB& block);
