#include "common/files/filesource.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "common/files/errortext.h"
#include "common/files/pathnames.h"
#include "platform/syserror.h"

TShowErrorProc FileSourceErrorSink = DefaultFileSourceErrorSink;

void DefaultFileSourceErrorSink(const std::string& text) {
  // The caption a message box would carry, then the text.
  std::fprintf(stderr, "Corvelin: %s\n", text.c_str());
  std::fflush(stderr);
}

namespace {

// The path with its extension replaced, the rest of it kept as it is: the
// file system here tells upper from lower case, so upper-casing the folder or
// the name (as ForceExtension does) would name another file.
std::string ReplaceExtension(std::string_view path, std::string_view ext) {
  const size_t dot = ExtensionDotPos(path);
  std::string r(dot == 0 ? path : path.substr(0, dot - 1));
  r += '.';
  r += ext;
  return r;
}

// The backup name: the extension becomes "~" and the first two characters of
// the old one, upper-cased (memo.txt keeps its old contents as memo.~TX).
std::string BackupName(std::string_view path) {
  // Appended, not "~" + ...: GCC 12 at -O3 reports a false overlap (-Wrestrict)
  // in the inlined operator+ of a literal and a temporary.
  std::string ext(1, '~');
  ext.append(FileExtension(path), 0, 2);
  return ReplaceExtension(path, ext);
}

}  // namespace

TFileSource::TFileSource() : TFileSource(kFileBufferSize) {}

TFileSource::TFileSource(uint16_t bufferSize) {
  ClearState(kModeClosed);
  bufSize = bufferSize;
  if (bufferSize != 0) {
    ownBuffer_ = std::make_unique<uint8_t[]>(bufferSize);
    buffer = ownBuffer_.get();
  }
}

TFileSource::~TFileSource() {
  if (mode != kModeClosed) TFileSource::Close();
  ClearState(kModeClosed);
}

void TFileSource::ClearState(uint8_t newMode) {
  readIndex = 1;
  valid = 0;
  position = 0;
  pending = 0;
  limit = 0;
  error = 0;
  handle = kNoHandle;
  inner = nullptr;
  mode = newMode;
}

// ---- reading ----

bool TFileSource::FillBuffer() {
  ReadBuf(buffer, bufSize, valid);
  if (error != 0) {
    if (readIndex != kReadFailed) {
      ReportError();
      readIndex = kReadFailed;
    }
    return false;
  }
  readIndex = 1;
  return valid != 0;
}

bool TFileSource::ReadBuf(uint8_t* data, uint16_t count, uint16_t& got) {
  valid = 0;
  if (inner != nullptr) {
    got = inner->ReadBlock(data, count);
    error = inner->error;
    return error == 0;
  }
  const bool ok = ReadHandle(handle, data, count, got);
  error = FileErrorCode;
  return ok;
}

uint8_t TFileSource::ReadByte() {
  if (readIndex < 1 || readIndex > valid) {
    if (!FillBuffer()) return 0;
  }
  const uint8_t b = buffer[readIndex - 1];
  ++readIndex;
  ++position;
  return b;
}

bool TFileSource::Eof() {
  if (readIndex >= 1 && readIndex <= valid) return false;
  if (readIndex == kReadFailed) return true;
  if (!FillBuffer()) return true;
  return valid == 0;
}

uint16_t TFileSource::ReadBlock(uint8_t* data, uint16_t count) {
  const bool wasFailed = readIndex == kReadFailed;
  uint16_t total = 0;
  if (readIndex >= 1 && readIndex <= valid) {
    total = static_cast<uint16_t>(std::min<int32_t>(valid - readIndex + 1, count));
    std::memcpy(data, buffer + readIndex - 1, total);
    readIndex += total;
    position += total;
  }
  const uint16_t rest = count - total;
  if (rest > bufSize) {
    uint16_t got = 0;
    ReadBuf(data + total, rest, got);
    valid = 0;
    readIndex = 1;
    if (error != 0) {
      if (!wasFailed) ReportError();
      readIndex = kReadFailed;
    }
    position += got;
    total += got;
  } else if (rest > 0 && FillBuffer()) {
    const uint16_t n = std::min(rest, valid);
    std::memcpy(data + total, buffer, n);
    readIndex += n;
    position += n;
    total += n;
  }
  return total;
}

void TFileSource::UnreadByte() {
  // Only a byte of the current buffer can be given back; a failed object
  // keeps its mark.
  if (readIndex > 1 && readIndex <= valid + 1) {
    --readIndex;
    --position;
  }
}

bool TFileSource::GotoByte(int32_t target) {
  const bool wasFailed = readIndex == kReadFailed;
  if (mode == kModeWrite || (mode == kModeCreate && pending > 0)) {
    // What was written stays readable from the buffer.
    const int32_t written = pending;
    FlushWrite();
    position = limit - written;
    readIndex = 1;
    valid = static_cast<uint16_t>(written);
  }
  const int64_t distance = static_cast<int64_t>(target) - position;
  if (distance > -kNearSeek && distance < kNearSeek)
    readIndex += static_cast<int32_t>(distance);
  else
    readIndex = -1;
  position = target;
  if (readIndex >= 1 && readIndex <= valid) return true;

  if (target < 0) {
    FileErrorCode = kErrorBadSeek;
    error = kErrorBadSeek;
  } else if (inner != nullptr) {
    inner->GotoByte(target);
    error = inner->error;
  } else {
    SeekHandle(handle, target);
    error = FileErrorCode;
  }
  if (error != 0) {
    if (!wasFailed) ReportError();
    readIndex = kReadFailed;
    valid = 0;
    return false;
  }
  FillBuffer();
  return true;
}

int32_t TFileSource::Size() {
  if (limit != 0) return limit;
  if (inner != nullptr) {
    const int32_t size = inner->Size();
    error = inner->error;
    return size;
  }
  if (handle != kNoHandle) return static_cast<int32_t>(FileHandleSize(handle) & 0xFFFFFFFF);
  return -1;
}

void TFileSource::SetLimit(int32_t p) {
  if (p < position) GotoByte(p);
  ApplyLimit(p);
}

void TFileSource::ApplyLimit(int32_t p) {
  if (position > p) position = p;
  limit = p;
  const int64_t end = static_cast<int64_t>(p) + readIndex - 1 - position;
  if (end < valid) valid = static_cast<uint16_t>(std::max<int64_t>(end, 0));
}

// ---- writing ----

bool TFileSource::WriteBuf(const uint8_t* data, int32_t count) {
  if (inner != nullptr) {
    inner->WriteBlock(data, count);
    error = inner->error;
    return error == 0;
  }
  if (count <= 0) {
    error = 0;
    return true;
  }
  do {
    const auto chunk = static_cast<uint16_t>(std::min(count, kWriteChunk));
    uint16_t put = 0;
    WriteHandle(handle, data, chunk, put);
    data += chunk;
    count -= chunk;
  } while (count > 0 && FileErrorCode == 0);
  if (FileErrorCode != error) {
    error = FileErrorCode;
    if (error != 0) ReportError();
  }
  return FileErrorCode == 0;
}

bool TFileSource::FlushWrite() {
  const bool ok = WriteBuf(buffer, pending);
  pending = 0;
  valid = 0;
  return ok;
}

void TFileSource::WriteByte(uint8_t b) {
  if (bufSize == 0) {  // a descendant without a buffer of its own
    ++limit;
    WriteBuf(&b, 1);
    return;
  }
  buffer[pending] = b;
  ++pending;
  ++limit;
  if (pending >= bufSize) {
    WriteBuf(buffer, pending);
    pending = 0;
  }
}

void TFileSource::WriteBlock(const uint8_t* data, int32_t count) {
  if (count <= 0) return;
  const int32_t room = bufSize - pending;
  // A block that fills the room of an empty buffer goes out without a copy.
  const int32_t buffered = (count >= room && pending == 0) ? 0 : std::min(count, room);
  if (buffered > 0) std::memcpy(buffer + pending, data, buffered);
  pending += buffered;
  limit += buffered;
  const int32_t rest = count - buffered;
  if (rest == 0) {
    if (pending == bufSize) {
      WriteBuf(buffer, pending);
      pending = 0;
    }
    return;
  }
  if (pending > 0) {
    WriteBuf(buffer, pending);
    pending = 0;
  }
  if (rest >= bufSize) {
    WriteBuf(data + buffered, rest);
    pending = 0;
  } else {
    std::memcpy(buffer, data + buffered, rest);
    pending = rest;
  }
  limit += rest;
}

bool TFileSource::GotoByteForWrite(int32_t target) {
  if (!WriteBuf(buffer, pending)) return false;
  pending = 0;
  limit = target;
  if (inner != nullptr) {
    const bool ok = inner->GotoByteForWrite(target);
    error = inner->error;
    return ok;
  }
  return SeekHandle(handle, target);
}

// ---- opening and closing ----

bool TFileSource::Open(std::string_view folder, std::string_view name, uint8_t openMode) {
  // An object that is still open is closed first, so its handle is not lost.
  if (mode != kModeClosed) Close();
  ClearState(kModeClosed);
  fileName = JoinPath(folder, name);
  nameCut_ = JoinFolderName(folder, name).size() > fileName.size();
  refusal_ = 0;
  const bool ok = OpenHandle(handle, folder, name, openMode);
  error = FileErrorCode;
  if (ok) {
    mode = openMode;
  } else if (error == 0) {
    error = kErrorInvalidParameter;  // a mode outside the table
  }
  backup = false;
  return ok;
}

bool TFileSource::OpenRead(std::string_view folder, std::string_view name) {
  return Open(folder, name, kModeRead);
}

bool TFileSource::OpenData(std::string_view folder, std::string_view name) {
  if (mode != kModeClosed) Close();
  ClearState(kModeClosed);
  fileName = JoinPath(folder, name);
  nameCut_ = JoinFolderName(folder, name).size() > fileName.size();
  const bool ok = OpenDataHandle(handle, folder, name, refusal_);
  error = FileErrorCode;
  if (ok) mode = kModeRead;
  backup = false;
  return ok;
}

std::string TFileSource::OpenFailureText() const {
  if (refusal_ != 0) return fileName + ": " + SysDataFileErrorText(refusal_);
  return FileErrorText(error, fileName);
}

bool TFileSource::OpenWrite(std::string_view folder, std::string_view name) {
  return Open(folder, name, kModeWrite);
}

bool TFileSource::Close() {
  if (mode == kModeClosed) {
    error = 0;
    return true;
  }
  mode = kModeClosed;
  bool ok = WriteBuf(buffer, pending);
  int32_t code = error;
  pending = 0;
  if (inner != nullptr) {
    ok = inner->Close() && ok;
    if (code == 0) code = inner->error;
  } else if (handle != kNoHandle) {
    ok = CloseFileHandle(handle) && ok;
    if (code == 0) code = FileErrorCode;
    handle = kNoHandle;
  }
  if (ok && !fileName.empty() && backup) {
    ok = SafeSave();
    code = FileErrorCode;
  }
  error = code;
  return ok;
}

// Puts the ".TMP" file in the place of fileName and keeps the file that was
// there under the backup name. Each step runs only when the one before left
// the data safe: without a ".TMP" file nothing is renamed, and a swap that
// fails moves the backup back, so the data never end up only under the
// backup name.
bool TFileSource::SafeSave() {
  if (nameCut_) {
    FileErrorCode = kErrorFilenameTooLong;
    return false;
  }
  const std::string backupName = BackupName(fileName);
  const std::string tmpName = ReplaceExtension(fileName, "TMP");
  if (!FileExistsShort(tmpName)) return false;
  DeleteFileIn("", backupName);
  RenameFileIn("", fileName, "", backupName);
  const int32_t moved = FileErrorCode;
  if (moved > static_cast<int32_t>(kErrorPathNotFound)) return false;
  if (RenameFileIn("", tmpName, "", fileName)) return true;
  const int32_t failure = FileErrorCode;
  if (moved == 0) RenameFileIn("", backupName, "", fileName);
  FileErrorCode = failure;
  return false;
}

void TFileSource::ReportError() {
  ShowError(FileErrorText(error, fileName));
}

void TFileSource::ShowError(const std::string& text) {
  if (FileSourceErrorSink != nullptr) FileSourceErrorSink(text);
}

// ---- TRereadSource ----

bool TRereadSource::Open(std::string_view folder, std::string_view name, uint8_t openMode) {
  keeping_ = false;
  kept_.clear();
  next_ = 0;
  const bool ok = TFileSource::Open(folder, name, openMode);
  if (ok && openMode == kModeRead) {
    // A fresh handle stands at 0: positioning it there only asks whether it
    // can be positioned at all. The answer is no error of the open.
    const int32_t code = FileErrorCode;
    keeping_ = !SeekHandle(handle, 0);
    FileErrorCode = code;
  }
  return ok;
}

bool TRereadSource::ReadBuf(uint8_t* data, uint16_t count, uint16_t& got) {
  if (!keeping_ || inner != nullptr) return TFileSource::ReadBuf(data, count, got);
  if (next_ < kept_.size()) {
    valid = 0;  // as the base does first; got may be valid itself
    const auto n = static_cast<uint16_t>(std::min<size_t>(count, kept_.size() - next_));
    std::memcpy(data, kept_.data() + next_, n);
    next_ += n;
    got = n;
    error = 0;
    return true;
  }
  const bool ok = TFileSource::ReadBuf(data, count, got);
  if (ok) kept_.append(reinterpret_cast<const char*>(data), got);
  next_ = kept_.size();
  return ok;
}

bool TRereadSource::GotoByte(int32_t target) {
  if (!keeping_ || inner != nullptr || mode != kModeRead || target < 0 ||
      static_cast<size_t>(target) > kept_.size())
    return TFileSource::GotoByte(target);
  const int64_t index = static_cast<int64_t>(readIndex) + target - position;
  if (readIndex != kReadFailed && index >= 1 && index <= valid) {
    readIndex = static_cast<int32_t>(index);
    position = target;
    return true;
  }
  // Everything before the handle's own position is in kept_; from its end
  // on the handle delivers again.
  next_ = static_cast<size_t>(target);
  position = target;
  valid = 0;
  readIndex = 1;
  FillBuffer();
  return true;
}
