/*
 * Holds the process-wide console state: the message hook, the command tail with its read position,
 * and one console device over a stdio stream. InitConsoleUnit joins the process arguments into a
 * command line, and InitCommandTail drops the program name, keeps the rest as the tail and binds
 * the device to standard output. NextTailChar and NextTailToken then read the tail left to right
 * through TokenIndex, counted from 1, so each call resumes where the last stopped.
 */
#include "common/console/console.h"

#include "platform/codepage.h"
#include "platform/process.h"

TMessageHook MessageHook = DefaultMessageHook;
std::string CommandTail;
std::string ShortTail;
int32_t TokenIndex = 1;

std::string DefaultMessageHook(std::string_view text) {
  return CutShort(text);
}

std::string TranslatedText(std::string_view key) {
  return MessageHook(key);
}

// ---- command tail ----

std::string JoinCommandLine(const std::vector<std::string>& args) {
  std::string line;
  for (const std::string& arg : args) {
    if (!line.empty()) line += ' ';
    if (!arg.empty() && arg.find(' ') == std::string::npos) {
      line += arg;
    } else {
      // An argument holding a double quote goes in single quotes, because NextTailToken ends a
      // quoted token at the next copy of its opening quote.
      const char quote = arg.find('"') == std::string::npos ? '"' : '\'';
      line += quote;
      line += arg;
      line += quote;
    }
  }
  return line;
}

std::string ProcessCommandLine() {
  return JoinCommandLine(ProcessArguments());
}

char NextTailChar() {
  while (TokenIndex >= 1 && static_cast<size_t>(TokenIndex) <= CommandTail.size()) {
    const char ch = CommandTail[TokenIndex - 1];
    ++TokenIndex;
    if (ch != ' ') return ch;
  }
  return ' ';
}

std::string NextTailToken() {
  const char ch = NextTailChar();
  if (ch == ' ') return {};
  // Example: for the tail "ab cd", ch is 'a' and TokenIndex is 2, so start is 1 and stop is 2. The
  // token is "ab", and TokenIndex becomes 4, the 'c'.
  const size_t start = static_cast<size_t>(TokenIndex) - 1;  // just past ch
  const bool quoted = ch == '\'' || ch == '"';
  const char end = quoted ? ch : ' ';
  size_t stop = CommandTail.find(end, start);
  if (stop == std::string::npos) {
    // No ending character: the token takes the rest of the tail.
    std::string token = (quoted ? "" : std::string(1, ch)) + CommandTail.substr(start);
    TokenIndex = static_cast<int32_t>(CommandTail.size()) + 1;
    return token;
  }
  std::string token = (quoted ? "" : std::string(1, ch)) + CommandTail.substr(start, stop - start);
  TokenIndex = static_cast<int32_t>(stop) + 2;  // past the ending character
  return token;
}

void InitCommandTail(std::string_view commandLine) {
  CommandTail.clear();
  if (!commandLine.empty()) {
    CommandTail = CutShort(commandLine);
    TokenIndex = 1;
    NextTailToken();  // the program name
    // TokenIndex now sits past the blank that ended the program name, and any further blanks are
    // skipped before the rest becomes the tail.
    size_t from = static_cast<size_t>(TokenIndex) - 1;
    while (from < commandLine.size() && commandLine[from] == ' ') ++from;
    CommandTail = from < commandLine.size() ? CutShort(commandLine.substr(from)) : std::string();
  }
  ShortTail = CutShort(CommandTail, kShortTailLength);
  TokenIndex = 1;
  ConsoleDevice().Assign(stdout);
}

void InitConsoleUnit() {
  InitCommandTail(ProcessCommandLine());
  MessageHook = DefaultMessageHook;
}

// ---- console device ----

int TConsoleDevice::Write(std::string_view text) {
  if (target_ == nullptr) return kConsoleNotOpen;
  int result = kConsoleOk;
  for (const char c : text) {
    if (std::fputc(static_cast<unsigned char>(c), target_) == EOF) return kConsoleWriteFailed;
    if (static_cast<unsigned char>(c) < ' ')
      result = std::fflush(target_) == 0 ? kConsoleOk : kConsoleWriteFailed;
  }
  return result;
}

int TConsoleDevice::Read(std::string& out, size_t max) {
  out.clear();
  if (target_ == nullptr) return kConsoleNotOpen;
  out.resize(max);
  // Shrinks the buffer to the bytes fread delivered. A short or empty read still returns
  // kConsoleOk.
  out.resize(std::fread(out.data(), 1, max, target_));
  return kConsoleOk;
}

int TConsoleDevice::Close() {
  if (target_ == nullptr) return kConsoleOk;
  const int result = std::fflush(target_) == 0 ? kConsoleOk : kConsoleWriteFailed;
  // Once cleared, Write and Read return kConsoleNotOpen until Assign binds a stream again.
  target_ = nullptr;
  return result;
}

TConsoleDevice& ConsoleDevice() {
  static TConsoleDevice device;
  return device;
}
