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

bool MoveFileNoReplace(std::string_view oldName, std::string_view newName, bool* copied) {
  if (copied) *copied = false;
  if (SysMoveFile(oldName, newName)) return true;
  // Another file system: copy and delete, as MoveFile does for files. The
  // copy keeps the file's permission bits. A link is moved as a link, not
  // turned into a copy of what it leads to; a FIFO would hold the copy until
  // a writer comes and a device may never end, so they stay where they are.
  if (SysLastError() != kErrorNotSameDevice) return false;
  const SysNodeKind kind = SysNodeKindOf(oldName);
  switch (kind) {
    case SysNodeKind::kFile:
      if (!SysCopyFile(oldName, newName)) return false;
      break;
    case SysNodeKind::kLink:
      if (!SysCopyLink(oldName, newName)) return false;
      break;
    default:
      return false;
  }
  if (SysDeleteFile(oldName)) {
    if (copied) *copied = kind == SysNodeKind::kFile;
    return true;
  }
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
