// Settings and file-name parts. A setting is looked up in WIN.INI's section
// "CORVELIN" ($XDG_CONFIG_HOME/corvelin/win.ini), then in the environment
// variable of the same name, then in section "CORVELIN" of the settings file:
// the file the setting "CORVELIN" names, else CV.INI in the host program's
// folder. Every setting of the system (CVLANG, QV3DEBUGADDR, QV3DEBUGPORT)
// goes through LookupSetting.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

inline constexpr char kSettingsSection[] = "CORVELIN";
inline constexpr char kSettingsFileName[] = "CV.INI";
// A setting key: only its first characters count.
inline constexpr size_t kMaxSettingKey = 15;
// A setting value; empty means "not set".
inline constexpr size_t kMaxSettingValue = 254;

// The value from WIN.INI's section, else from the environment. An
// environment value longer than kMaxSettingValue does not fit a setting and
// counts as not set, so the next place is asked.
void ProfileValue(std::string_view key, std::string& value);
// The settings file's path; true when the setting "CORVELIN" named it.
bool SettingsFileName(std::string& fileName);
// ProfileValue, else the settings file.
void LookupSetting(std::string_view key, std::string& value);
std::string LookupSetting(std::string_view key);

// The path of the module (program or shared object) this code is linked
// into: 0 when found, 3 when not.
int ModuleFileName(std::string& name);

// Position (from 1) of the first "?" or "*", or of an earlier doubled "\"
// after the first character; 0 when there is none.
size_t WildcardPos(std::string_view name);

struct TFileNameParts {
  std::string drive;      // with its ":", at most 31
  std::string folder;     // ending with its separator, at most 255
  std::string name;       // at most 63
  std::string extension;  // with its ".", at most 31
  bool valid = false;
  bool hasWildcards = false;
  bool hasName = false;
};

// Splits a name, trimmed and upper-cased, into drive, folder, name and
// extension. "\" and "/" both separate folders.
void SplitFileName(std::string_view name, TFileNameParts& parts);
// SplitFileName's name field: /usr/bin/lumeta and C:\X\LUMETA.EXE give LUMETA.
std::string FileNamePart(std::string_view name);
