/*
 * Turns an error number and a subject into one short line of text, asking the message library in
 * the program folder first and falling back to built-in English texts. FormatErrorText drives both
 * steps and restores FileErrorCode afterwards, because the library lookup goes through
 * FileExistsShort, which overwrites it.
 */
#include "common/files/errortext.h"

#include <cstring>

#include "common/files/filehandles.h"
#include "common/text/lexical.h"
#include "platform/codepage.h"
#include "platform/dynlib.h"
#include "platform/fileapi.h"
#include "platform/paths.h"
#include "platform/syserror.h"

namespace {

// The layer's numbers that name a routine: 1800.. "calling", 1900..1911 "from".
constexpr int32_t kCallingBase = 1800;
constexpr int32_t kFromBase = 1900;
constexpr int32_t kFromLast = 1911;
constexpr int32_t kIoErrorLast = 199;

// A length byte followed by up to kMaxShortString text bytes.
constexpr size_t kShortBufferSize = kMaxShortString + 1;

// Writes s as a short string: the cut text's length in the first byte and its bytes after it, with
// no terminator.
void PutShort(unsigned char* buffer, std::string_view s) {
  const std::string cut = CutShort(s);
  buffer[0] = static_cast<unsigned char>(cut.size());
  std::memcpy(buffer + 1, cut.data(), cut.size());
}

// The message library's text, or empty when it is missing, not ready or has none.
std::string LibraryMessage(int32_t number, std::string_view subject, uint16_t flag) {
  const std::string path = ExeFolder() + kMessageLibraryName;
  if (!FileExistsShort(path)) return {};
  TModule library(path);
  if (!library) return {};
  auto ready = reinterpret_cast<TCvErrReady>(library.Symbol(kMessageLibraryReady));
  if (ready == nullptr || ready() == 0) return {};
  auto message = reinterpret_cast<TCvErrMessage>(library.Symbol(kMessageLibraryMessage));
  if (message == nullptr) return {};
  unsigned char subjectShort[kShortBufferSize];
  unsigned char text[kShortBufferSize];
  PutShort(subjectShort, subject);
  PutShort(text, path);
  message(number, subjectShort, flag, text);
  // The reply is read back from the same buffer by its length byte, so an empty reply comes out as
  // an empty string.
  return std::string(reinterpret_cast<const char*>(text + 1), text[0]);
}

std::string BuiltInText(int32_t number, std::string_view subject) {
  const std::string n = std::to_string(number);
  const std::string s(subject);
  // With a subject, 1805 and the subject Foo give "Error 5 calling Foo", and 1903 gives "Error 3
  // from Foo". Without a subject these numbers fall through to the later cases.
  if (!subject.empty() && number >= kCallingBase && number < kFromBase)
    return "Error " + std::to_string(number - kCallingBase) + " calling " + s;
  if (!subject.empty() && number >= kFromBase && number <= kFromLast)
    return "Error " + std::to_string(number - kFromBase) + " from " + s;
  if (number >= 0) {
    // Any non-negative number is first offered to the system's message table. Trailing control
    // characters are trimmed and the text is cut to the short-string limit before the subject is
    // appended.
    std::string_view system = SystemMessage(static_cast<uint32_t>(number));
    if (!system.empty()) {
      system = TrimControls(system, TTrimEnds::kTrailing);
      std::string text(system.substr(0, kMaxShortString));
      if (!subject.empty()) text += " " + s;
      return text;
    }
  }
  // Numbers 1..199 that have no system text read as I/O errors, even with an empty subject.
  if (number > 0 && number <= kIoErrorLast) return "I/O error " + n + " on " + s;
  if (!subject.empty()) return "Error " + n + " concerning " + s;
  return "Runtime Error " + n;
}

}  // namespace

std::string ExeFolder() {
  return ProgramFolder();
}

std::string FormatErrorText(int32_t number, std::string_view subject, uint16_t flag) {
  const int32_t saved = FileErrorCode;
  std::string text = LibraryMessage(number, subject, flag);
  if (text.empty()) text = BuiltInText(number, subject);
  FileErrorCode = saved;
  return CutShort(text);
}

std::string FileErrorText(int32_t number, std::string_view subject) {
  return FormatErrorText(number, subject, 1);
}

bool FileExistsShort(std::string_view name) {
  if (TrimBlanks(name).empty()) return false;
  const bool found = SysPathExists(name);
  FileErrorCode = static_cast<int32_t>(SysLastError());
  return found;
}
