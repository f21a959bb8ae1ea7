/*
 * Thin wrappers over the platform file calls that open by a mode byte, read, write, seek, size,
 * delete and rename, each naming its file by joining a folder and a name. Most routines pass their
 * outcome through TakeOutcome, so FileErrorCode then holds 0 or the system's last error.
 * OpenHandle and WriteHandle set it themselves so they can map some outcomes to this layer's
 * codes.
 */
#include "common/files/filehandles.h"

#include <array>

#include "platform/paths.h"
#include "platform/syserror.h"

int32_t FileErrorCode = 0;

namespace {

// One open mode: whether the mode byte is usable, and the access and creation that the platform
// open gets for it.
struct OpenModeRow {
  bool valid;
  SysAccess access;
  SysCreation creation;
};

// ORDER OPEN MODES: indexed by the mode byte; 4 is the buffered object's
// "closed" and not a mode here.
constexpr std::array<OpenModeRow, 8> kOpenModes = {{
    {true, SysAccess::kRead, SysCreation::kOpenExisting},       // 0 read
    {true, SysAccess::kWrite, SysCreation::kCreateAlways},      // 1 write
    {true, SysAccess::kReadWrite, SysCreation::kOpenExisting},  // 2 update
    {true, SysAccess::kReadWrite, SysCreation::kCreateAlways},  // 3 create
    {false, SysAccess::kRead, SysCreation::kOpenExisting},      // 4 closed
    {true, SysAccess::kWrite, SysCreation::kCreateNew},         // 5 write new
    {true, SysAccess::kReadWrite, SysCreation::kCreateNew},     // 6 create new
    {true, SysAccess::kReadWrite, SysCreation::kOpenAlways},    // 7 append
}};

// Records the outcome and hands it back, so each wrapper can return the platform's result in one
// expression.
bool TakeOutcome(bool ok) {
  FileErrorCode = ok ? 0 : static_cast<int32_t>(SysLastError());
  return ok;
}

}  // namespace

std::string JoinFolderName(std::string_view folder, std::string_view name) {
  // An empty folder, a name that starts with a separator, or any colon in the name keeps the name
  // as given. Otherwise "data" and "a.txt" become "data", a separator, "a.txt". The folder is
  // non-empty past this test, so path.back() is valid.
  if (folder.empty() || (!name.empty() && IsPathSeparator(name[0])) ||
      name.find(':') != std::string_view::npos)
    return std::string(name);
  std::string path(folder);
  if (!IsPathSeparator(path.back())) path += SeparatorFor(folder);
  path += name;
  return path;
}

// Used by delete and rename. For example, "dir/" with an empty name joins to "dir/" and comes back
// as "dir".
std::string JoinPathZ(std::string_view folder, std::string_view name) {
  std::string path = JoinFolderName(folder, name);
  // The root alone keeps its separator: dropping it would name the current folder.
  if (path.size() > 1 && IsPathSeparator(path.back())) path.pop_back();
  return path;
}

bool OpenHandle(FileHandle& handle, std::string_view folder, std::string_view name, uint8_t mode) {
  // An out-of-range or closed mode fails without opening and leaves both handle and FileErrorCode
  // untouched.
  if (mode >= kOpenModes.size() || !kOpenModes[mode].valid) return false;
  const OpenModeRow& row = kOpenModes[mode];
  handle = SysOpenFile(JoinFolderName(folder, name), row.access, row.creation);
  if (handle == kNoHandle) {
    FileErrorCode = static_cast<int32_t>(SysLastError());
    // A write open whose file was not found reports code 1 in place of the system's number.
    if (mode == kModeWrite && FileErrorCode == static_cast<int32_t>(kErrorFileNotFound))
      FileErrorCode = 1;
    return false;
  }
  // After an append open, the seek's outcome replaces this 0, so FileErrorCode can be non-zero on
  // a true return.
  FileErrorCode = 0;
  // An append open succeeds whatever the seek to the end gives.
  if (mode == kModeAppend) SeekHandleEnd(handle);
  return true;
}

bool OpenDataHandle(FileHandle& handle, std::string_view folder, std::string_view name, int& refusal) {
  handle = SysOpenDataFile(JoinFolderName(folder, name), refusal);
  return TakeOutcome(handle != kNoHandle);
}

bool CloseFileHandle(FileHandle handle) {
  return TakeOutcome(SysCloseFile(handle));
}

bool ReadHandle(FileHandle handle, void* data, uint16_t count, uint16_t& got) {
  uint32_t n = 0;
  const bool ok = TakeOutcome(SysReadFile(handle, data, count, n));
  // On failure got is 0, whatever count the platform reported.
  got = ok ? static_cast<uint16_t>(n) : 0;
  return ok;
}

bool WriteHandle(FileHandle handle, const void* data, uint16_t count, uint16_t& put) {
  uint32_t n = 0;
  if (!TakeOutcome(SysWriteFile(handle, data, count, n))) return false;
  put = static_cast<uint16_t>(n);
  // A short write still reports its bytes but counts as a failure: asking for 100 and writing 60
  // gives put 60, FileErrorCode 101 and false. A failed call leaves put untouched.
  if (n < count) FileErrorCode = kErrorShortWrite;
  return FileErrorCode == 0;
}

int64_t FileHandleSize(FileHandle handle) {
  const int64_t size = SysFileSize(handle);
  TakeOutcome(size >= 0);
  return size;
}

bool SeekHandle(FileHandle handle, int64_t position) {
  return TakeOutcome(SysSeekFile(handle, position, false));
}

bool SeekHandleEnd(FileHandle handle) {
  return TakeOutcome(SysSeekFile(handle, 0, true));
}

bool DeleteFileIn(std::string_view folder, std::string_view name) {
  return TakeOutcome(SysDeleteFile(JoinPathZ(folder, name)));
}

bool RenameFileIn(std::string_view oldFolder, std::string_view oldName, std::string_view newFolder,
                  std::string_view newName) {
  return TakeOutcome(SysMoveFile(JoinPathZ(oldFolder, oldName), JoinPathZ(newFolder, newName)));
}
