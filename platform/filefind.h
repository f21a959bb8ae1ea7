// FindFirstFile as the file built-ins use it, and unique temporary files
// (GetTempFileName) made safely: in a folder of the user's own, created
// exclusively, nothing else left behind.
#pragma once

#include <string>
#include <string_view>

#include "platform/fileapi.h"

enum class SysMatch { kNone, kFile, kFolder };

// What the first match of a name stands for. The last part of the name may
// hold the wildcards "*" and "?"; of several matches the first by name counts
// (the order Windows' file systems list a folder in).
SysMatch SysFirstMatch(std::string_view pattern);

// The user's own temporary folder: $TMPDIR (else /tmp) followed by
// "corvelin-UID/tmp/", made with mode 0700 when missing and refused (empty
// result) unless it is a real folder of this user that nobody else may
// enter. Ends with "/".
std::string SysUserTempFolder();

// Creates a new empty file "<prefix><random><extension>" in the user's
// temporary folder, never opening an existing one; its name in `name`.
// kNoHandle (and an empty name) when no file could be made.
SysHandle SysCreateTempFile(std::string_view prefix, std::string_view extension, std::string& name);
