// The Windows profile services the settings lookup calls: GetProfileString
// (WIN.INI), GetPrivateProfileString (any INI file) and the user's default
// language. WIN.INI is $XDG_CONFIG_HOME/corvelin/win.ini.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// The longest value a profile lookup gives, as the Windows call with a
// buffer of 255 bytes would.
inline constexpr size_t kMaxProfileValue = 254;

// The value of key in section of the INI file at path, read with the Windows
// profile rules: section and key names compare without regard to case and
// without the blanks around them, the first section of that name is the
// one searched, a line beginning with ";" is a comment, the value loses the
// blanks around it and one pair of matching quotes around it, and is cut
// to kMaxProfileValue bytes. Empty when the file, section or key is missing.
std::string SysPrivateProfileString(std::string_view section, std::string_view key, std::string_view path);

// The user's WIN.INI.
std::string WinIniPath();
// SysPrivateProfileString over WIN.INI.
std::string SysProfileString(std::string_view section, std::string_view key);

// GetUserDefaultLangID's primary language (the low 10 bits): the language of
// the user's message locale (LC_ALL, else LC_MESSAGES, else LANG) as its
// Windows number; 9 (English) for the C and POSIX locales and when none is
// set; 0 for a language Windows numbers are not known for here.
uint16_t SysUserDefaultLanguage();
