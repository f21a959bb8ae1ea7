// The process-wide message hook, the command tail and the console text
// device. Every program of the system but the installer initialises them at
// start-up (InitConsoleUnit).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

// ---- message hook ----

// Turns a message text into the text to show, at most 255 bytes. The message
// catalogue replaces it with its translation.
using TMessageHook = std::string (*)(std::string_view text);
extern TMessageHook MessageHook;
// The text unchanged, cut to 255 bytes.
std::string DefaultMessageHook(std::string_view text);
// The key passed through the installed hook.
std::string TranslatedText(std::string_view key);

// ---- command tail ----

inline constexpr size_t kShortTailLength = 80;

// The command line after the program name and the blanks that follow it (at
// most 255 bytes), its first 80 bytes, and the position (from 1) in the tail
// of the next character NextTailChar reads.
extern std::string CommandTail;
extern std::string ShortTail;
extern int32_t TokenIndex;

// The command line Windows would give: the arguments joined by blanks, one
// that contains a blank (or is empty) in double quotes, or in single quotes
// when it holds a double quote, so that NextTailToken reads it back whole.
std::string JoinCommandLine(const std::vector<std::string>& args);
// The running process's command line, from its arguments.
std::string ProcessCommandLine();

// Sets the command tail and short tail from a command line and binds the
// console device to the standard output.
void InitCommandTail(std::string_view commandLine);
// Once per process: InitCommandTail with the process's command line, then
// the default message hook.
void InitConsoleUnit();

// The next character of the tail that is not a blank; a blank when the tail
// is used up. TokenIndex moves past it.
char NextTailChar();
// The next token: quoted ('...' or "...", quotes not kept; an unclosed quote
// takes the rest of the tail) or up to the next blank; empty when the tail is
// used up.
std::string NextTailToken();

// ---- console device ----

// Result codes of the device routines.
inline constexpr int kConsoleOk = 0;
inline constexpr int kConsoleWriteFailed = 101;
inline constexpr int kConsoleNotOpen = 103;

// A pass-through text device over a stdio stream: what is written goes into
// the target's buffer and is written out at every control character (a line
// break shows at once, not only when the target's buffer fills).
class TConsoleDevice {
 public:
  TConsoleDevice() = default;
  // AssignConsoleDevice: the device passes through to target from now on.
  void Assign(std::FILE* target) { target_ = target; }
  std::FILE* Target() const { return target_; }

  int Write(std::string_view text);
  // Reads what the target has, up to max bytes.
  int Read(std::string& out, size_t max);
  // Passes on what is left; the device is closed afterwards.
  int Close();

 private:
  std::FILE* target_ = nullptr;
};

// The process's console device, bound to the standard output by InitCommandTail.
TConsoleDevice& ConsoleDevice();
