#include "common/files/pathnames.h"

#include "common/files/filehandles.h"
#include "platform/codepage.h"
#include "platform/paths.h"

namespace {

char AsciiUpper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

std::string_view StripBlanks(std::string_view s) {
  const size_t first = s.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(' ') - first + 1);
}

std::string Upper(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = AsciiUpper(c);
  return r;
}

}  // namespace

std::string TrimUpper(std::string_view s) {
  return Upper(StripBlanks(s));
}

std::string TrimBlanks(std::string_view s) {
  return std::string(StripBlanks(s));
}

std::string JoinPath(std::string_view folder, std::string_view name) {
  return CutShort(JoinFolderName(folder, name));
}

size_t ExtensionDotPos(std::string_view name) {
  for (size_t i = name.size(); i > 0; --i) {
    const char c = name[i - 1];
    if (c == '.') return i;
    if (IsPathSeparator(c)) return 0;
  }
  return 0;
}

std::string FileExtension(std::string_view name) {
  const size_t dot = ExtensionDotPos(name);
  return dot == 0 ? std::string() : Upper(name.substr(dot));
}

std::string ForceExtension(std::string_view name, std::string_view ext) {
  std::string dotted(ext.substr(0, kMaxExtension));
  if (dotted.empty() || dotted[0] != '.') dotted = CutShort("." + dotted, kMaxExtension);
  std::string_view base = StripBlanks(name);
  if (const size_t dot = ExtensionDotPos(base); dot != 0) base = base.substr(0, dot - 1);
  return CutShort(TrimUpper(std::string(base) + dotted));
}
