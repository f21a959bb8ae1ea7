// The standard text channels of a module. A plug-in or the input filter hands
// the host its two channel records (CORVELIN_LMIN_TEXTFILES); the host may then
// replace a record's context and functions with its own, so every line the
// module writes to its standard output (log lines, a script's WRITE and
// WRITELN) reaches the host. Until a host takes a channel over, it is the
// process's standard input or output.
//
// Each module that links the common library has its own pair of records:
// a plug-in's output is taken over without touching the host's own console.
#pragma once

#include <cstddef>
#include <string_view>

struct TextChannel {
  void* Context;
  // Writes `length` bytes of 8-bit text; a line ends with "\n".
  void (*Write)(void* context, const char* text, size_t length);
  // Reads at most `capacity` bytes into `buffer`; 0 at the end of the input.
  size_t (*Read)(void* context, char* buffer, size_t capacity);
};

TextChannel* StandardInputChannel();
TextChannel* StandardOutputChannel();

// Writes through the module's standard output channel.
void WriteStandardOutput(std::string_view text);
// The same, followed by the line end.
void WriteStandardLine(std::string_view line);
// Reads through the module's standard input channel; 0 at the end.
size_t ReadStandardInput(char* buffer, size_t capacity);
