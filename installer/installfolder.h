// Finding and checking the install folder: the host program's folder on the
// search path, and whether a folder can really be written.
#pragma once

#include <string>
#include <string_view>

// The first folder of $PATH that holds fileName, ending with "/"; empty when
// none does. Entries are split at ":"; an entry in double quotes loses them;
// otherwise an entry is used as it stands (blanks and "~" are characters of
// the name, nothing is expanded).
std::string FindInSearchPath(std::string_view fileName);

// True when a probe file can be created in the folder and is seen there;
// the probe is removed again. False when the folder does not exist.
bool FolderIsWritable(std::string_view folder);
