#include "common/host/paramstream.h"

#include <cerrno>

#include "common/host/shortstring.h"
#include "platform/codepage.h"
#include "platform/fileapi.h"

namespace {

constexpr std::string_view kParamMarker = ":param";
constexpr std::string_view kLineEnd = "\r\n";

}  // namespace

std::string ParamStreamName(std::string_view documentPath, std::string_view fieldName) {
  std::string whole(documentPath);
  whole += kParamMarker;
  const size_t fixedPart = whole.size();
  whole += fieldName;
  std::string name = CutShort(whole, kMaxShortString);
  if (documentPath.empty() || name.size() < fixedPart) return {};
  return name;
}

bool WriteParamStream(const std::string& streamName, const std::vector<std::string>& lines) {
  if (streamName.empty()) return false;
  std::string text;
  for (const std::string& line : lines) {
    text += line;
    text += kLineEnd;
  }
  // Whole or as it was: never a cut configuration.
  return SysReplaceFileText(streamName, text, true) == 0;
}

std::optional<std::string> ReadParamStreamText(const std::string& streamName, int* error) {
  int failed = ENOENT;
  std::string text;
  if (!streamName.empty()) failed = SysReadDataFile(streamName, text);
  if (error != nullptr) *error = failed;
  if (failed != 0) return std::nullopt;
  return text;
}

std::vector<std::string> ParamStreamLines(std::string_view text, size_t count) {
  std::vector<std::string> lines;
  size_t pos = 0;
  while (lines.size() < count) {
    if (pos >= text.size()) {
      lines.emplace_back();
      continue;
    }
    size_t end = text.find_first_of("\r\n", pos);
    if (end == std::string_view::npos) end = text.size();
    lines.push_back(CutShort(text.substr(pos, end - pos), kMaxShortString));
    pos = end;
    // CR LF, LF or CR ends a line.
    if (pos < text.size() && text[pos] == '\r') ++pos;
    if (pos < text.size() && text[pos] == '\n') ++pos;
  }
  return lines;
}
