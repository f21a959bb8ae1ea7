#include "engine/builtins/filesupport.h"

#include "platform/fileapi.h"
#include "platform/filefind.h"
#include "platform/paths.h"
#include "platform/syserror.h"

bool CopyFileNoReplace(std::string_view source, std::string_view target, uint32_t& error) {
  const bool ok = SysCopyFile(source, target);
  error = ok ? 0 : SysLastError();
  return ok;
}

bool MoveFileNoReplace(std::string_view oldName, std::string_view newName) {
  if (SysMoveFile(oldName, newName)) return true;
  // Another file system: copy and delete, as MoveFile does for files. The
  // copy refuses a folder and keeps the file's permission bits.
  if (SysLastError() != kErrorNotSameDevice) return false;
  if (!SysCopyFile(oldName, newName)) return false;
  if (SysDeleteFile(oldName)) return true;
  SysDeleteFile(newName);  // a move that leaves two files is no move
  return false;
}

std::string TempFileName(std::string_view extension) {
  std::string name;
  SysHandle h = SysCreateTempFile("TMP", extension, name);
  if (h != kNoHandle) SysCloseFile(h);
  return name;
}

std::string EngineModulePath() {
  static const int anchor = 0;
  return ModulePath(&anchor);
}

std::string StreamToString(const std::vector<uint8_t>* stream) {
  if (!stream) return {};
  return std::string(stream->begin(), stream->end());
}
