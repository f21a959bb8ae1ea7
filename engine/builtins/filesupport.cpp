#include "engine/builtins/filesupport.h"

#include <memory>

#include "platform/fileapi.h"
#include "platform/filefind.h"
#include "platform/paths.h"
#include "platform/syserror.h"

namespace {

constexpr uint32_t kCopyChunk = 1 << 16;

// Closes a handle when it leaves scope.
struct THandleGuard {
  SysHandle h;
  ~THandleGuard() {
    if (h != kNoHandle) SysCloseFile(h);
  }
};

}  // namespace

bool CopyFileNoReplace(std::string_view source, std::string_view target, uint32_t& error) {
  THandleGuard in{SysOpenFile(source, SysAccess::kRead, SysCreation::kOpenExisting)};
  if (in.h == kNoHandle) {
    error = SysLastError();
    return false;
  }
  THandleGuard out{SysOpenFile(target, SysAccess::kWrite, SysCreation::kCreateNew)};
  if (out.h == kNoHandle) {
    error = SysLastError();
    return false;
  }
  auto buffer = std::make_unique<char[]>(kCopyChunk);
  bool ok = true;
  error = 0;
  for (;;) {
    uint32_t got = 0, put = 0;
    if (!SysReadFile(in.h, buffer.get(), kCopyChunk, got)) {
      ok = false;
      break;
    }
    if (got == 0) break;
    if (!SysWriteFile(out.h, buffer.get(), got, put) || put != got) {
      ok = false;
      break;
    }
  }
  if (ok && !SysCloseFile(out.h)) ok = false;
  out.h = kNoHandle;
  if (!ok) {
    error = SysLastError();
    if (error == 0) error = kErrorDiskFull;
    SysDeleteFile(target);  // ours alone: it did not exist before
  }
  return ok;
}

bool MoveFileNoReplace(std::string_view oldName, std::string_view newName) {
  if (SysMoveFile(oldName, newName)) return true;
  if (SysLastError() != kErrorNotSameDevice || SysFirstMatch(oldName) != SysMatch::kFile)
    return false;
  uint32_t error = 0;
  if (!CopyFileNoReplace(oldName, newName, error)) return false;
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
