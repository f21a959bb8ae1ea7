// What Windows keeps as the process's command line: here the argument
// vector, read back from /proc/self/cmdline.
#pragma once

#include <string>
#include <vector>

// The process's arguments, program name first; empty when unknown.
std::vector<std::string> ProcessArguments();
