/*
 * Names the param stream, writes and reads it whole, and splits its text into lines.
 * ParamStreamNameFault runs the same checks as ParamStreamName, in order, to say why a name is
 * refused. ConfigValueRoom sizes a saved value against the 255-byte configuration text.
 */
#include "common/host/paramstream.h"

#include <cerrno>

#include "common/host/shortstring.h"
#include "platform/codepage.h"
#include "platform/fileapi.h"

namespace {

constexpr std::string_view kParamMarker = ":param";
constexpr std::string_view kLineEnd = "\r\n";

}  // namespace

std::string FieldNameFault(std::string_view fieldName) {
  if (fieldName.find_first_of("\r\n") != std::string_view::npos) return "holds a line break";
  if (fieldName.find('\0') != std::string_view::npos) return "holds a NUL character";
  return {};
}

std::string ParamStreamNameFault(std::string_view documentPath, std::string_view fieldName) {
  if (documentPath.empty()) return "no document was named";
  if (fieldName.find('/') != std::string_view::npos) return "the field name holds a \"/\"";
  if (const std::string fault = FieldNameFault(fieldName); !fault.empty()) return "the field name " + fault;
  if (documentPath.find('\0') != std::string_view::npos) return "the document's path holds a NUL character";
  // The other causes were ruled out above, so an empty name here can only mean the cut reached
  // into the path or the marker.
  if (ParamStreamName(documentPath, fieldName).empty()) return "its name would be longer than 255 bytes";
  return {};
}

std::string ParamStreamName(std::string_view documentPath, std::string_view fieldName) {
  if (fieldName.find('/') != std::string_view::npos || !FieldNameFault(fieldName).empty() ||
      documentPath.find('\0') != std::string_view::npos)
    return {};
  std::string whole(documentPath);
  whole += kParamMarker;
  const size_t fixedPart = whole.size();
  whole += fieldName;
  std::string name = CutShort(whole, kMaxShortString);
  // fixedPart is the path plus ":param", so a shorter name was cut inside them. Example: a
  // 250-byte path gives a fixed part of 256, so every name is empty; a 240-byte path leaves at
  // most 9 bytes of the field name.
  if (documentPath.empty() || name.size() < fixedPart) return {};
  return name;
}

bool WriteParamStream(const std::string& streamName, const std::vector<std::string>& lines, int* error) {
  std::string text;
  // An empty list of lines writes an empty text.
  for (const std::string& line : lines) {
    text += line;
    text += kLineEnd;
  }
  // Whole or as it was: never a cut configuration.
  const int failed = streamName.empty() ? ENOENT : SysReplaceFileText(streamName, text, true);
  if (error != nullptr) *error = failed;
  return failed == 0;
}

std::optional<std::string> ReadParamStreamText(const std::string& streamName, int* error) {
  // Starting at ENOENT reports an empty name without opening anything; on success error is set to
  // 0.
  int failed = ENOENT;
  std::string text;
  // Only the file itself, as it is written: a link at its name (ELOOP)
  // would show another file's text and save it as the stream's.
  TDataFile file;
  if (!streamName.empty()) failed = file.Open(streamName, false);
  if (failed == 0) failed = file.Read(text);
  if (error != nullptr) *error = failed;
  if (failed != 0) return std::nullopt;
  return text;
}

size_t ConfigValueRoom(int32_t flags, bool debug) {
  // ORDER: the marks of evaluate's configuration text (pluginconfig.cpp).
  constexpr size_t kMarks = std::string_view("FLAGS: EXPR: ").size();
  constexpr size_t kDebugMark = std::string_view("DEBUG: Y").size();
  // Example: flags 9 without debug leave 255 - 13 - 1 = 241 bytes, and 233 with debug; a negative
  // flag value's minus sign counts too.
  return kMaxShortString - kMarks - std::to_string(flags).size() - (debug ? kDebugMark : 0);
}

std::vector<std::string> ParamStreamLines(std::string_view text, size_t count, size_t cut) {
  std::vector<std::string> lines;
  size_t pos = 0;
  while (lines.size() < count) {
    // Once the text runs out, every remaining line up to count is empty; count 0 gives no lines.
    if (pos >= text.size()) {
      lines.emplace_back();
      continue;
    }
    size_t end = text.find_first_of("\r\n", pos);
    if (end == std::string_view::npos) end = text.size();
    lines.push_back(CutShort(text.substr(pos, end - pos), cut));
    pos = end;
    // CR LF, LF or CR ends a line.
    if (pos < text.size() && text[pos] == '\r') ++pos;
    if (pos < text.size() && text[pos] == '\n') ++pos;
  }
  return lines;
}
