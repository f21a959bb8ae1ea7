// Finding and checking the install folder: the host program's folder on the
// search path, and whether a folder can really be written.
#pragma once

#include <string>
#include <string_view>

// The first folder of $PATH that holds fileName, ending with "/"; empty when
// none does. Entries are split at ":"; an entry in double quotes loses them;
// otherwise an entry is used as it stands (blanks and "~" are characters of
// the name, nothing is expanded). A relative entry is found from the current
// folder and given back as an absolute folder (AbsoluteFolder).
std::string FindInSearchPath(std::string_view fileName);

// A folder as an absolute path: a relative one is taken from the current
// folder, without its "." steps; a trailing "/" is kept. The folder is
// handed to the elevated run, which starts elsewhere. Empty when the current
// folder cannot be told (or folder is empty).
std::string AbsoluteFolder(std::string_view folder);

// True when a probe file can be created in the folder and is seen there;
// the probe is removed again. False when the folder does not exist.
bool FolderIsWritable(std::string_view folder);
