// The remote debugger's side in the executor: the hook that holds a script
// before each node until the client connected to the debug server lets it
// go on, the commands that client sends, and their replies.
#pragma once

#include <string>
#include <string_view>

#include "engine/controlblock.h"

inline constexpr int kHeldRoundMs = 10;       // one held round of the hook
inline constexpr int kRestartPauseMs = 2000;  // after the reply to R

// Installed into Execute when the debug server starts. Returns when the
// script may run node; skipped while no debug server runs.
void DebugHook(TCB& block, const TProgramNode& node);

// Carries out one command line at node and sends its reply to the client;
// true when the script may go on. The caller holds CommandLock.
bool DebugCommand(TCB& block, const TProgramNode& node, std::string_view command);

// The value of a V reply for an upper-case name: the special names
// ..FILENAME, ..ERROR and ..LOCUS, else the variable of that name.
std::string DebugValueText(const TCB& block, std::string_view name);

// Starts the debug server for a script that names _DEBUG and puts the hook
// into Execute; false with errorText set when the server cannot start (the
// script then runs without the debugger).
bool StartDebugger(std::string& errorText);
// Takes the hook out of Execute and stops the server.
void StopDebugger();
