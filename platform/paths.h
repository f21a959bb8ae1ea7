// Path rules and the folders Windows would name: "\" and "/" are both folder
// separators in the system's path routines; "\" becomes "/" where a path
// reaches the OS. There are no drive letters.
#pragma once

#include <string>
#include <string_view>

inline bool IsPathSeparator(char c) {
  return c == '\\' || c == '/';
}

// The separator to put between a folder and a name: the one the folder
// already uses last, so Windows-style and native paths each stay whole; "/"
// when it has none.
char SeparatorFor(std::string_view folder);

// The path as the OS takes it: every "\" becomes "/".
std::string NativePath(std::string_view path);

// NativePath for a path that is about to reach the OS; false for a path that
// holds a NUL character. The OS would read such a path only up to the NUL
// and so reach another file ("c.txt", NUL, ".bak" would be c.txt): it names
// no file at all.
bool ToNativePath(std::string_view path, std::string& native);

// The folder part of a path, up to and including its last separator; empty
// when it has none.
std::string_view FolderOf(std::string_view path);

// The running program's full path (/proc/self/exe); empty when unknown.
std::string ProgramPath();
// Its folder, ending with "/".
std::string ProgramFolder();
// The full path of the module (program or shared object) that holds the
// given address: the main program's from /proc/self/exe, whatever name it
// was started by; a library's as it was loaded, or from its own mapping.
// Empty when unknown.
std::string ModulePath(const void* addressInModule);

// $XDG_DATA_HOME, else ~/.local/share; ends with "/". Empty when neither the
// variable nor a home folder is known.
std::string AppDataFolder();
// $XDG_CONFIG_HOME, else ~/.config; ends with "/".
std::string ConfigFolder();

// Makes a folder that only its owner may enter: every missing folder on the
// way is made with mode 0700, and the folder itself, when it is ours, is set
// to 0700 whoever made it before. False when it cannot be made or is not a
// folder. (The SQL service's database folder: the service and the
// configuration editor's wizard both make it this way.)
bool MakePrivateFolder(const std::string& folder);
