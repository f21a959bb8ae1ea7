/*
 * A null stream is no terminal; otherwise isatty decides on its descriptor.
 */
#include "platform/terminal.h"

#include <unistd.h>

bool IsTerminal(std::FILE* stream) { return stream && isatty(fileno(stream)) == 1; }
