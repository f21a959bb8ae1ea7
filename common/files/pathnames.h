// Short-string routines on file names: joining, extensions. "\" and
// "/" are both folder separators; results are at most 255 bytes, cut without
// splitting a character.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Limit of an extension given to ForceExtension, its dot included.
inline constexpr size_t kMaxExtension = 31;

// s without leading and trailing blanks (character 32 only), upper-cased in ASCII.
std::string TrimUpper(std::string_view s);

// The name alone when it begins with a separator or contains ":", or when the
// folder is empty; the folder followed by the name when the folder ends in a
// separator; else folder, separator (the folder's own kind), name.
std::string JoinPath(std::string_view folder, std::string_view name);

// Position, counted from 1, of the dot that starts the extension: the first
// ".", "\" or "/" found scanning back from the end, when it is a "."; 0 when
// it is a separator or there is none.
size_t ExtensionDotPos(std::string_view name);
// The characters after that dot, upper-cased in ASCII; empty without one.
std::string FileExtension(std::string_view name);
// The trimmed name with its extension replaced by ext (a dot put in front
// when ext has none; at most kMaxExtension characters), trimmed and
// upper-cased, e.g. memo.txt and bak give MEMO.BAK.
std::string ForceExtension(std::string_view name, std::string_view ext);
