// What a name that a program reads from leads to, following links: a file
// has an end, a pipe or a terminal ends when its writer says so, and the
// others hold no text to read.
#pragma once

#include <string_view>

enum class SysStreamKind { kNone, kFile, kFolder, kFifo, kTerminal, kSocket, kDevice };

// Opens nothing that could wait: a FIFO without a writer is told as a FIFO.
SysStreamKind SysStreamKindOf(std::string_view path);
