/*
 * Looks up INI values the way the Windows profile calls do: the whole file is read, a leading
 * UTF-8 byte order mark is dropped, and lines are scanned one at a time for the first section
 * whose name matches, then for the first matching key in it. TrimProfile and SameName give the
 * blank and case rules that section and key names both follow. WIN.INI lookups run the same scan
 * on a file under the configuration folder, and the user's language comes from the locale
 * variables rather than from any file.
 */
#include "platform/profile.h"

#include <cstdlib>

#include "platform/fileapi.h"
#include "platform/paths.h"

namespace {

std::string_view TrimProfile(std::string_view s) {
  // Newline is left out because lines are split at it first; the trailing carriage return of a
  // CRLF file is trimmed here.
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

// Compares ASCII letters without case; every other byte must be equal, so names with non-ASCII
// letters match only exactly.
bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
    if (x != y) return false;
  }
  return true;
}

}  // namespace

std::string SysPrivateProfileString(std::string_view section, std::string_view key, std::string_view path) {
  std::string native;
  if (!ToNativePath(path, native)) return {};
  // A settings file is data: one that is not a regular file (a FIFO would
  // hold every lookup up for ever, /dev/zero never ends) or cannot be read
  // gives no value, as a missing one does.
  std::string text;
  if (SysReadDataFile(native, text) != 0) return {};
  std::string_view rest(text);
  if (rest.substr(0, 3) == "\xEF\xBB\xBF") rest.remove_prefix(3);
  const std::string_view wantedSection = TrimProfile(section);
  const std::string_view wantedKey = TrimProfile(key);
  bool seenSection = false;
  bool inSection = false;
  while (!rest.empty()) {
    const size_t end = rest.find('\n');
    std::string_view line = TrimProfile(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (line.empty() || line.front() == ';') continue;
    if (line.front() == '[') {
      // Only the first section of a name counts, as in Windows.
      if (inSection) return {};
      const size_t close = line.find(']');
      // A header without a closing bracket takes the rest of the line as its name.
      const std::string_view name = TrimProfile(line.substr(1, close == std::string_view::npos ? line.npos : close - 1));
      inSection = !seenSection && SameName(name, wantedSection);
      seenSection = seenSection || inSection;
      continue;
    }
    if (!inSection) continue;
    const size_t eq = line.find('=');
    // A line without "=" is skipped; the first line whose key matches gives the value, even an
    // empty one.
    if (eq == std::string_view::npos || !SameName(TrimProfile(line.substr(0, eq)), wantedKey)) continue;
    std::string_view value = TrimProfile(line.substr(eq + 1));
    // Quotes are stripped only when the same quote ends the value: "abc" gives abc, while "abc'
    // stays as it is.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
      value = value.substr(1, value.size() - 2);
    return std::string(value.substr(0, kMaxProfileValue));
  }
  return {};
}

std::string WinIniPath() {
  const std::string folder = ConfigFolder();
  // Empty when no configuration folder is known, so SysProfileString gives no value rather than
  // reading a relative path.
  return folder.empty() ? std::string() : folder + "corvelin/win.ini";
}

std::string SysProfileString(std::string_view section, std::string_view key) {
  const std::string path = WinIniPath();
  return path.empty() ? std::string() : SysPrivateProfileString(section, key, path);
}

uint16_t SysUserDefaultLanguage() {
  const char* locale = nullptr;
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* v = std::getenv(name);
    if (v != nullptr && v[0] != '\0') {
      locale = v;
      break;
    }
  }
  if (locale == nullptr) return 9;
  std::string_view lang(locale);
  // The language part ends at the territory, codeset or modifier: "pt_BR.UTF-8" gives "pt", and so
  // 22.
  lang = lang.substr(0, lang.find_first_of("_.@"));
  if (lang == "C" || lang == "POSIX") return 9;
  // ISO 639-1 codes to Windows primary language numbers.
  static constexpr struct {
    const char* iso;
    uint16_t id;
  } kLanguages[] = {
      {"ar", 1},  {"bg", 2},  {"ca", 3},  {"zh", 4},  {"cs", 5},  {"da", 6},  {"de", 7},  {"el", 8},
      {"en", 9},  {"es", 10}, {"fi", 11}, {"fr", 12}, {"he", 13}, {"hu", 14}, {"is", 15}, {"it", 16},
      {"ja", 17}, {"ko", 18}, {"nl", 19}, {"nb", 20}, {"nn", 20}, {"no", 20}, {"pl", 21}, {"pt", 22},
      {"ro", 24}, {"ru", 25}, {"hr", 26}, {"sr", 26}, {"bs", 26}, {"sk", 27}, {"sq", 28}, {"sv", 29},
      {"th", 30}, {"tr", 31}, {"ur", 32}, {"id", 33}, {"uk", 34}, {"be", 35}, {"sl", 36}, {"et", 37},
      {"lv", 38}, {"lt", 39},
  };
  for (const auto& l : kLanguages)
    if (lang == l.iso) return l.id;
  return 0;
}
