// The source shown with a compile error of a control file: the error's line
// and the two before it, from the start of the first of them up to (not
// including) the last byte the compiler read, line breaks as they stand.
#pragma once

#include <cstddef>
#include <string>

#include "engine/controlblock.h"

class TFileSource;

// Lines echoed before the one where compilation stopped.
constexpr int32_t kEchoLinesBefore = 2;

// Reads the source again from its start up to where compilation stopped and
// returns the echo, at most maxLength bytes. Leaves the block's line and
// column at the last byte the compiler read, the position the error report
// names. A reader that cannot go back to its start gives no echo and leaves
// them as they were.
std::string CompileErrorEcho(TCB& block, TFileSource& reader, size_t maxLength = std::string::npos);
