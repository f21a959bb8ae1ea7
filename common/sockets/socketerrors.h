// Sockerr: Windows Sockets error numbers as the traditional BSD texts that
// the debug server reports.
#pragma once

#include <string>

// The text of a Windows Sockets error number; a number without a text gives
// "Error $" and the number in at least four upper-case hexadecimal digits.
std::string SocketErrorText(int error);
