#include "scriptdesk/filetext.h"

#include <algorithm>

#include "platform/codepage.h"

QString ShownBytes(std::string_view bytes) {
  return QString::fromStdU16String(ShownText(OsToWide(bytes)));
}

std::u16string KeptText(std::u16string_view original, std::u16string_view current) {
  // Each escaped byte is shown as one character, so the shown form lines up
  // with the original unit by unit.
  const std::u16string shown = ShownText(original);
  const size_t most = std::min(shown.size(), current.size());
  size_t start = 0;
  while (start < most && shown[start] == current[start]) ++start;
  size_t end = 0;
  while (end < most - start && shown[shown.size() - 1 - end] == current[current.size() - 1 - end]) ++end;
  std::u16string kept(original.substr(0, start));
  kept += current.substr(start, current.size() - start - end);
  kept += original.substr(original.size() - end);
  return kept;
}

std::string KeptBytes(std::string_view original, const QString& current) {
  return WideToOs(KeptText(OsToWide(original), current.toStdU16String()));
}

int UnitsInBytes(std::u16string_view text, size_t bytes) {
  size_t units = 0;
  size_t used = 0;
  while (units < text.size()) {
    const bool pair = units + 1 < text.size() && text[units] >= 0xD800 && text[units] <= 0xDBFF &&
                      text[units + 1] >= 0xDC00 && text[units + 1] <= 0xDFFF;
    const size_t width = pair ? 2 : 1;
    const size_t length = WideToOs(text.substr(units, width)).size();
    if (used + length > bytes) return static_cast<int>(units);
    used += length;
    units += width;
  }
  return static_cast<int>(units + (bytes - used));
}

std::vector<TFileLine> FileLines(std::string_view bytes) {
  std::vector<TFileLine> lines;
  size_t pos = 0;
  while (pos < bytes.size()) {
    size_t end = bytes.find_first_of("\r\n", pos);
    if (end == std::string_view::npos) end = bytes.size();
    TFileLine line{OsToWide(bytes.substr(pos, end - pos)), {}};
    pos = end;
    if (pos < bytes.size() && bytes[pos] == '\r') ++pos;
    if (pos < bytes.size() && bytes[pos] == '\n') ++pos;
    line.ending = std::string(bytes.substr(end, pos - end));
    lines.push_back(std::move(line));
  }
  return lines;
}
