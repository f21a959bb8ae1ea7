/*
 * Keeps the module's two channel records as mutable statics, bound at first to stdin and stdout,
 * and sends each write and read through whatever functions they hold when it is called.
 */
#include "common/host/textchannel.h"

#include <cstdio>

namespace {

void ConsoleWrite(void*, const char* text, size_t length) {
  std::fwrite(text, 1, length, stdout);
  // Flushed on every write, so each piece reaches stdout at once rather than waiting in the
  // buffer.
  std::fflush(stdout);
}

size_t ConsoleRead(void*, char* buffer, size_t capacity) { return std::fread(buffer, 1, capacity, stdin); }

size_t NoInput(void*, char*, size_t) { return 0; }

void NoOutput(void*, const char*, size_t) {}

TextChannel stdInChannel{nullptr, NoOutput, ConsoleRead};
TextChannel stdOutChannel{nullptr, ConsoleWrite, NoInput};

}  // namespace

TextChannel* StandardInputChannel() { return &stdInChannel; }
TextChannel* StandardOutputChannel() { return &stdOutChannel; }

void WriteStandardOutput(std::string_view text) {
  TextChannel* c = StandardOutputChannel();
  if (c->Write && !text.empty()) c->Write(c->Context, text.data(), text.size());
}

void WriteStandardLine(std::string_view line) {
  WriteStandardOutput(line);
  WriteStandardOutput("\n");
}

size_t ReadStandardInput(char* buffer, size_t capacity) {
  TextChannel* c = StandardInputChannel();
  return c->Read ? c->Read(c->Context, buffer, capacity) : 0;
}
