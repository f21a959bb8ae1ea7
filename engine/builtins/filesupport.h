// File support routines of the engine that built-ins of several families use.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Copies source to target (SysCopyFile): fails when the target exists (it is
// never replaced), gives the copy the source's permission bits and removes a
// partial target it made. The Windows error number of a failure in `error`.
bool CopyFileNoReplace(std::string_view source, std::string_view target, uint32_t& error);

// Moves oldName to newName, never replacing an existing file; a file moves
// to another file system by copy (keeping its permission bits) and delete,
// as MoveFile does, and a symbolic link there as a link. Anything else that
// is no regular file (a FIFO, a device, a folder) does not move there.
// `copied` (when given) tells whether newName is a new copy of the file.
bool MoveFileNoReplace(std::string_view oldName, std::string_view newName, bool* copied = nullptr);

// A new, empty, uniquely named file "TMP...<extension>" (the extension with
// its dot) in the user's own temporary folder, made exclusively; its name, or
// empty when none could be made. The caller owns the file.
std::string TempFileName(std::string_view extension);

// The full file name of the module that holds the engine: qv3, or the
// plug-in or input-filter library inside the host.
std::string EngineModulePath();

// A memory stream's bytes from its start; empty without a stream.
std::string StreamToString(const std::vector<uint8_t>* stream);
