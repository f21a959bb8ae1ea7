// Whether a standard stream is a terminal (a console window) rather than a
// file or a pipe.
#pragma once

#include <cstdio>

bool IsTerminal(std::FILE* stream);
