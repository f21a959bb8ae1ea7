#include "scriptdesk/filetext.h"

#include <algorithm>
#include <iterator>

#include "platform/codepage.h"

QString ShownBytes(std::string_view bytes) {
  return QString::fromStdU16String(ShownText(OsToWide(bytes)));
}

namespace {

// The memo's stand-ins, one for each character its document takes for its
// own. ORDER: kMemoOwn and kMemoStandIn pair up.
constexpr char16_t kMemoOwn[] = {0x2029, 0xFDD0, 0xFDD1, 0xFEFF, 0x2028};
constexpr char16_t kMemoStandIn[] = {0xF8E0, 0xF8E1, 0xF8E2, 0xF8E3, 0xF8E4};

bool IsLoneSurrogate(std::u16string_view s, size_t i) {
  const char16_t u = s[i];
  if (u >= 0xD800 && u <= 0xDBFF) return !(i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF);
  if (u >= 0xDC00 && u <= 0xDFFF) return !(i > 0 && s[i - 1] >= 0xD800 && s[i - 1] <= 0xDBFF);
  return false;
}


}  // namespace

std::u16string MemoShownText(std::u16string_view s) {
  std::u16string shown = ShownText(s);
  for (char16_t& u : shown) {
    for (size_t k = 0; k < std::size(kMemoOwn); ++k) {
      if (u == kMemoOwn[k]) u = kMemoStandIn[k];
    }
  }
  return shown;
}

char16_t MemoWrittenUnit(char16_t shown) {
  for (size_t k = 0; k < std::size(kMemoStandIn); ++k) {
    if (shown == kMemoStandIn[k]) return kMemoOwn[k];
  }
  return shown;
}

std::string UpperBytes(std::string_view bytes) {
  // Case is changed run by run between the escaped stray bytes: the case
  // mapping would take an escape for a broken character and replace it. A
  // stray byte stays the byte it is, so the name still names the field.
  const std::u16string wide = OsToWide(bytes);
  std::u16string upper;
  size_t run = 0;
  for (size_t i = 0; i <= wide.size(); ++i) {
    if (i < wide.size() && !IsLoneSurrogate(wide, i)) continue;
    upper += QString::fromUtf16(wide.data() + run, static_cast<qsizetype>(i - run)).toUpper().toStdU16String();
    if (i < wide.size()) upper += wide[i];
    run = i + 1;
  }
  return WideToOs(upper);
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
