// Plain routines over file handles. Every routine leaves its outcome in the
// process-wide FileErrorCode (0 on success, a Windows error number, or one of
// this layer's own codes below), on every call, success included.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/fileapi.h"

using FileHandle = SysHandle;  // 0 = none

// The layer's own codes; no system text belongs to them.
inline constexpr int32_t kErrorBadSeek = 100;     // negative target, short page read
inline constexpr int32_t kErrorShortWrite = 101;  // fewer bytes written than asked

// ORDER OPEN MODES: the rows of the open-mode table in filehandles.cpp.
inline constexpr uint8_t kModeRead = 0;
inline constexpr uint8_t kModeWrite = 1;
inline constexpr uint8_t kModeUpdate = 2;
inline constexpr uint8_t kModeCreate = 3;
inline constexpr uint8_t kModeClosed = 4;  // not a mode of this layer: TFileSource's "closed"
inline constexpr uint8_t kModeWriteNew = 5;
inline constexpr uint8_t kModeCreateNew = 6;
inline constexpr uint8_t kModeAppend = 7;

// Not guarded: all users run on one thread.
extern int32_t FileErrorCode;

// The join of OpenHandle, without a length limit: the name alone when it
// begins with "\" or "/" or contains ":", or when the folder is empty;
// otherwise the folder, a separator (the folder's own kind) when it ends in
// none, and the name.
std::string JoinFolderName(std::string_view folder, std::string_view name);

// JoinFolderName, then one trailing separator of the whole path dropped
// (unless the path is that separator alone).
std::string JoinPathZ(std::string_view folder, std::string_view name);

bool OpenHandle(FileHandle& handle, std::string_view folder, std::string_view name, uint8_t mode);
// Opens a file read as data (SysOpenDataFile): a regular file only, never
// waited on. `refusal` is the errno of the data-file rule's refusal, else 0.
bool OpenDataHandle(FileHandle& handle, std::string_view folder, std::string_view name, int& refusal);
bool CloseFileHandle(FileHandle handle);
bool ReadHandle(FileHandle handle, void* data, uint16_t count, uint16_t& got);
bool WriteHandle(FileHandle handle, const void* data, uint16_t count, uint16_t& put);
int64_t FileHandleSize(FileHandle handle);
bool SeekHandle(FileHandle handle, int64_t position);
bool SeekHandleEnd(FileHandle handle);
bool DeleteFileIn(std::string_view folder, std::string_view name);
// Never replaces an existing file of the new name.
bool RenameFileIn(std::string_view oldFolder, std::string_view oldName, std::string_view newFolder,
                  std::string_view newName);
