/*
 * Reads settings from the profile, then the environment, then a settings file, and splits file
 * names into drive, folder, name and extension under fixed length limits. LookupSetting opens the
 * settings file, found through SettingsFileName, only when ProfileValue gives nothing.
 * SplitFileName upper-cases its input before splitting and uses WildcardPos to set hasWildcards.
 */
#include "common/settings/settings.h"

#include <cstdlib>

#include "common/files/errortext.h"
#include "platform/paths.h"
#include "platform/profile.h"

namespace {

constexpr size_t kMaxDrive = 31;
constexpr size_t kMaxFolder = 255;
constexpr size_t kMaxName = 63;
constexpr size_t kMaxExtensionPart = 31;
constexpr int kNoModuleName = 3;

std::string SettingKey(std::string_view key) {
  // Keys are cut to kMaxSettingKey characters first, so two keys sharing their first 15 characters
  // read the same setting.
  std::string k(key.substr(0, kMaxSettingKey));
  // A zero-terminated key ends at its first NUL.
  const size_t nul = k.find('\0');
  if (nul != std::string::npos) k.resize(nul);
  return k;
}

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

std::string Upper(std::string_view s) {
  std::string u(s);
  for (char& c : u)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return u;
}

}  // namespace

void ProfileValue(std::string_view key, std::string& value) {
  const std::string k = SettingKey(key);
  // An empty key reads nothing from any place and returns an empty value.
  value = k.empty() ? std::string() : SysProfileString(kSettingsSection, k);
  if (!value.empty() || k.empty()) return;
  // The environment is asked only when the profile gave nothing for a non-empty key.
  const char* env = std::getenv(k.c_str());
  if (env != nullptr && std::string_view(env).size() <= kMaxSettingValue) value = env;
}

bool SettingsFileName(std::string& fileName) {
  // The settings file's own name is read only from the profile and environment, never from a
  // settings file.
  ProfileValue(kSettingsSection, fileName);
  if (!fileName.empty()) return true;
  fileName = ExeFolder() + kSettingsFileName;
  return false;
}

void LookupSetting(std::string_view key, std::string& value) {
  ProfileValue(key, value);
  if (!value.empty()) return;
  const std::string k = SettingKey(key);
  if (k.empty()) return;
  std::string file;
  SettingsFileName(file);
  value = SysPrivateProfileString(kSettingsSection, k, file);
}

std::string LookupSetting(std::string_view key) {
  std::string value;
  LookupSetting(key, value);
  return value;
}

int ModuleFileName(std::string& name) {
  // The address of this very function identifies the module it is linked into.
  name = ModulePath(reinterpret_cast<const void*>(&ModuleFileName)).substr(0, kMaxSettingValue);
  return name.empty() ? kNoModuleName : 0;
}

size_t WildcardPos(std::string_view name) {
  size_t r = 0;
  for (size_t i = 0; i < name.size(); ++i) {
    if (name[i] == '?' || name[i] == '*') {
      r = i + 1;
      break;
    }
  }
  // The doubled-separator search stops at the first wildcard; starting at index 2 skips the first
  // character, so a leading "\\" never counts. With A, backslash, backslash, B the result is 2.
  const size_t stop = r == 0 ? name.size() : r;
  // A doubled separator at the very start is a network path, not a fault.
  for (size_t i = 2; i < stop; ++i) {
    if (name[i - 1] == '\\' && i < name.size() && name[i] == '\\') return i;
  }
  return r;
}

void SplitFileName(std::string_view name, TFileNameParts& parts) {
  parts = TFileNameParts();
  while (!name.empty() && name.front() == ' ') name.remove_prefix(1);
  while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
  const std::string s = Upper(name);
  // A leading "/" begins an absolute path here, not a switch: it stays valid.
  parts.valid = !s.empty();
  // For C:\X\LUMETA.EXE, p is the dot, giving extension ".EXE"; q is the last backslash, giving
  // name "LUMETA"; r is the colon, giving folder "\X\" and drive "C:".
  const size_t p = s.find_last_of(".\\/:");
  if (p == std::string::npos) {
    parts.name = s.substr(0, kMaxName);
  } else if (s == "." || s == "..") {
    parts.folder = s + "\\";
  } else {
    size_t nameEnd = s.size();
    if (s[p] == '.') {
      parts.extension = s.substr(p, kMaxExtensionPart);
      nameEnd = p;
    }
    // The search starts at p itself, so when p is a separator rather than a dot, q equals p and
    // the name runs from p + 1 to the end.
    const size_t q = s.find_last_of("\\/:", p);
    const size_t nameStart = q == std::string::npos ? 0 : q + 1;
    parts.name = s.substr(nameStart, nameEnd - nameStart).substr(0, kMaxName);
    if (q != std::string::npos) {
      const size_t r = s.rfind(':', q);
      const size_t folderStart = r == std::string::npos ? 0 : r + 1;
      parts.folder = s.substr(folderStart, q + 1 - folderStart).substr(0, kMaxFolder);
      if (!parts.folder.empty() && !IsSeparator(parts.folder.back()))
        parts.folder = (parts.folder + "\\").substr(0, kMaxFolder);
      if (r != std::string::npos) parts.drive = s.substr(0, r + 1).substr(0, kMaxDrive);
    }
  }
  parts.hasWildcards = WildcardPos(s) > 0;
  parts.hasName = !parts.name.empty();
  // A two-character drive must be a letter and its colon; any longer drive not starting with "/"
  // is treated as a device.
  if (parts.drive.size() == 2) {
    if (parts.drive[0] < 'A' || parts.drive[0] > 'Z') parts.valid = false;
  } else if (!parts.drive.empty() && parts.drive[0] != '/') {
    // A device such as LPT1: is a name by itself and takes nothing more.
    if (!parts.folder.empty() || !parts.name.empty() || !parts.extension.empty()) parts.valid = false;
    // A device counts as a name only when it stands alone; when validity was lost the final check
    // clears hasName again.
    parts.hasName = parts.name.empty();
  }
  // An extension with no name before it, such as ".TXT", makes the whole name invalid.
  if (parts.name.empty() && !parts.extension.empty()) parts.valid = false;
  if (parts.hasWildcards || !parts.valid) parts.hasName = false;
}

std::string FileNamePart(std::string_view name) {
  TFileNameParts parts;
  SplitFileName(name, parts);
  return parts.name;
}
