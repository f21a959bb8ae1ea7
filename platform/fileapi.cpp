#include "platform/fileapi.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <climits>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "platform/paths.h"
#include "platform/stopsignals.h"
#include "platform/syserror.h"

namespace {

thread_local uint32_t lastError = 0;

bool Succeed() {
  lastError = kErrorSuccess;
  return true;
}

bool FailWith(uint32_t number) {
  lastError = number;
  return false;
}

int Descriptor(SysHandle h) {
  return static_cast<int>(h - 1);
}

// Reading a file opened only for writing (or the reverse) is "access denied"
// on Windows; here it is EBADF on a descriptor that is otherwise fine.
uint32_t TransferError(int err, SysHandle h) {
  if (err == EBADF && fcntl(Descriptor(h), F_GETFD) != -1) return kErrorAccessDenied;
  return WindowsErrorFromErrno(err);
}

bool FolderExists(const std::string& path) {
  std::string_view folder = FolderOf(path);
  if (folder.empty()) return true;  // the current folder
  struct stat st {};
  return stat(std::string(folder).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Windows tells a missing file (2) from a missing folder on its way (3).
bool FailFromErrno(int err, const std::string& path) {
  if (err == ENOENT && (path.empty() || !FolderExists(path))) return FailWith(kErrorPathNotFound);
  return FailWith(WindowsErrorFromErrno(err));
}

// The path as the OS takes it; a path that names no file (it holds a NUL)
// fails here as a missing file would, before anything is touched.
bool OsPath(std::string_view path, std::string& native) {
  if (ToNativePath(path, native)) return true;
  return FailWith(kErrorFileNotFound);
}

}  // namespace

uint32_t SysLastError() {
  return lastError;
}

SysHandle SysOpenFile(std::string_view path, SysAccess access, SysCreation creation) {
  std::string native;
  if (!OsPath(path, native)) return kNoHandle;
  int flags = O_CLOEXEC;
  switch (access) {
    case SysAccess::kRead:
      flags |= O_RDONLY;
      break;
    case SysAccess::kWrite:
      flags |= O_WRONLY;
      break;
    case SysAccess::kReadWrite:
      flags |= O_RDWR;
      break;
    case SysAccess::kAppend:
      flags |= O_WRONLY | O_APPEND;
      break;
  }
  switch (creation) {
    case SysCreation::kOpenExisting:
      break;
    case SysCreation::kCreateAlways:
      flags |= O_CREAT | O_TRUNC;
      break;
    case SysCreation::kCreateNew:
      flags |= O_CREAT | O_EXCL;
      break;
    case SysCreation::kOpenAlways:
      flags |= O_CREAT;
      break;
  }
  int fd;
  // A FIFO opens only when its other end does; a stop signal ends the wait.
  do {
    fd = open(native.c_str(), flags, 0666);
  } while (fd < 0 && errno == EINTR && SysStopSignal() == 0);
  if (fd < 0) {
    FailFromErrno(errno, native);
    return kNoHandle;
  }
  // A folder opens for reading here, never on Windows.
  struct stat st {};
  if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    close(fd);
    FailWith(kErrorAccessDenied);
    return kNoHandle;
  }
  Succeed();
  return static_cast<SysHandle>(fd) + 1;
}

bool SysCloseFile(SysHandle h) {
  if (h <= kNoHandle) return FailWith(kErrorInvalidHandle);
  // The descriptor is gone after close even when it reports EINTR.
  if (close(Descriptor(h)) != 0 && errno != EINTR) return FailWith(WindowsErrorFromErrno(errno));
  return Succeed();
}

bool SysReadFile(SysHandle h, void* data, uint32_t count, uint32_t& got) {
  got = 0;
  if (h <= kNoHandle) return FailWith(kErrorInvalidHandle);
  ssize_t n;
  do {
    // A pipe or a terminal may never deliver: a stop signal ends the wait.
    if (!SysReadyUnlessStopped(Descriptor(h), SysTransfer::kRead))
      return FailWith(kErrorOperationAborted);
    n = read(Descriptor(h), data, count);
  } while (n < 0 && errno == EINTR && SysStopSignal() == 0);
  if (n < 0) return FailWith(TransferError(errno, h));
  got = static_cast<uint32_t>(n);
  return Succeed();
}

bool SysWriteFile(SysHandle h, const void* data, uint32_t count, uint32_t& put) {
  put = 0;
  if (h <= kNoHandle) return FailWith(kErrorInvalidHandle);
  const auto* p = static_cast<const char*>(data);
  while (put < count) {
    // Nor may a pipe ever take the bytes; after a stop signal only what goes
    // out without waiting is written.
    if (!SysReadyUnlessStopped(Descriptor(h), SysTransfer::kWrite)) {
      if (put > 0) break;
      return FailWith(kErrorOperationAborted);
    }
    const ssize_t n = write(Descriptor(h), p + put, count - put);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Bytes that went out before the failure make it a short write, which
      // the caller sees in the count; a write that sent nothing failed.
      if (put > 0) break;
      return FailWith(n < 0 ? TransferError(errno, h) : kErrorDiskFull);
    }
    put += static_cast<uint32_t>(n);
  }
  return Succeed();
}

int64_t SysFileSize(SysHandle h) {
  if (h <= kNoHandle) return FailWith(kErrorInvalidHandle), -1;
  struct stat st {};
  if (fstat(Descriptor(h), &st) != 0) return FailWith(WindowsErrorFromErrno(errno)), -1;
  Succeed();
  return static_cast<int64_t>(st.st_size);
}

bool SysSeekFile(SysHandle h, int64_t position, bool fromEnd) {
  if (h <= kNoHandle) return FailWith(kErrorInvalidHandle);
  if (!fromEnd && position < 0) return FailWith(kErrorNegativeSeek);
  if (lseek(Descriptor(h), static_cast<off_t>(position), fromEnd ? SEEK_END : SEEK_SET) < 0)
    return FailWith(errno == EINVAL ? kErrorNegativeSeek : WindowsErrorFromErrno(errno));
  return Succeed();
}

bool SysDeleteFile(std::string_view path) {
  std::string native;
  if (!OsPath(path, native)) return false;
  if (unlink(native.c_str()) != 0) return FailFromErrno(errno, native);
  return Succeed();
}

namespace {

// errno of a move that must not replace, without RENAME_NOREPLACE: a hard
// link fails on an existing target just as the flag would; folders, and file
// systems without hard links, are checked first and then renamed plainly.
int MoveByLink(const std::string& from, const std::string& to, bool isFolder) {
  if (!isFolder) {
    if (link(from.c_str(), to.c_str()) == 0) {
      unlink(from.c_str());
      return 0;
    }
    if (errno != EPERM && errno != ENOTSUP && errno != EMLINK) return errno;
  }
  struct stat st {};
  if (lstat(to.c_str(), &st) == 0) return EEXIST;
  return rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

bool FinishMove(int err) {
  if (err == 0) return Succeed();
  if (err == EEXIST || err == ENOTEMPTY) return FailWith(kErrorAlreadyExists);
  if (err == ENOENT) return FailWith(kErrorPathNotFound);  // the source exists: the target's folder
  return FailWith(WindowsErrorFromErrno(err));
}

}  // namespace

bool SysMoveFile(std::string_view oldPath, std::string_view newPath) {
  std::string from, to;
  if (!OsPath(oldPath, from) || !OsPath(newPath, to)) return false;
  struct stat st {};
  if (lstat(from.c_str(), &st) != 0) return FailFromErrno(errno, from);
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
    return Succeed();
  const int err = errno;
  if (err == EINVAL || err == ENOSYS || err == ENOTSUP)
    return FinishMove(MoveByLink(from, to, S_ISDIR(st.st_mode)));
  return FinishMove(err);
}

bool SysMoveFileByLink(std::string_view oldPath, std::string_view newPath) {
  std::string from, to;
  if (!OsPath(oldPath, from) || !OsPath(newPath, to)) return false;
  struct stat st {};
  if (lstat(from.c_str(), &st) != 0) return FailFromErrno(errno, from);
  return FinishMove(MoveByLink(from, to, S_ISDIR(st.st_mode)));
}

namespace {

// What a copy keeps of the source's mode: the read, write and execute bits;
// a copy must not become a set-user or set-group program of its new owner.
constexpr mode_t kCopiedModeBits = 0777;
constexpr size_t kCopyChunk = 1 << 16;

// Closes a descriptor when it leaves scope.
struct TDescriptor {
  int fd;
  ~TDescriptor() {
    if (fd >= 0) close(fd);
  }
};

int OpenRetrying(const std::string& path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = open(path.c_str(), flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Copies everything from `in` to `out`; the Windows error number, 0 when all went.
uint32_t CopyData(int in, int out) {
  auto buffer = std::make_unique<char[]>(kCopyChunk);
  for (;;) {
    const ssize_t got = read(in, buffer.get(), kCopyChunk);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return WindowsErrorFromErrno(errno);
    if (got == 0) return kErrorSuccess;
    if (const int error = SysWriteAll(out, buffer.get(), static_cast<size_t>(got))) {
      return WindowsErrorFromErrno(error);
    }
  }
}

}  // namespace

bool SysCopyFile(std::string_view source, std::string_view target) {
  std::string from, to;
  if (!OsPath(source, from) || !OsPath(target, to)) return false;
  TDescriptor in{OpenRetrying(from, O_RDONLY)};
  if (in.fd < 0) return FailFromErrno(errno, from);
  struct stat st {};
  if (fstat(in.fd, &st) != 0) return FailWith(WindowsErrorFromErrno(errno));
  if (S_ISDIR(st.st_mode)) return FailWith(kErrorAccessDenied);
  const mode_t mode = st.st_mode & kCopiedModeBits;
  // Made with the source's mode at once (the umask can only narrow it), so
  // the copy is never open to more users than the source, not even while
  // it is being written.
  TDescriptor out{OpenRetrying(to, O_WRONLY | O_CREAT | O_EXCL, mode)};
  if (out.fd < 0) return FailFromErrno(errno, to);
  uint32_t error = CopyData(in.fd, out.fd);
  // The bits the umask took are given back. A file system without modes
  // may refuse; the copy then stays narrower than its source, never wider.
  if (error == kErrorSuccess) fchmod(out.fd, mode);
  const int closed = close(out.fd);
  out.fd = -1;
  if (error == kErrorSuccess && closed != 0 && errno != EINTR) error = WindowsErrorFromErrno(errno);
  if (error != kErrorSuccess) {
    unlink(to.c_str());  // ours alone: it did not exist before
    return FailWith(error);
  }
  return Succeed();
}

SysNodeKind SysNodeKindOf(std::string_view path) {
  std::string native;
  if (!OsPath(path, native)) return SysNodeKind::kNone;
  struct stat st {};
  if (lstat(native.c_str(), &st) != 0) {
    FailFromErrno(errno, native);
    return SysNodeKind::kNone;
  }
  Succeed();
  if (S_ISREG(st.st_mode)) return SysNodeKind::kFile;
  if (S_ISDIR(st.st_mode)) return SysNodeKind::kFolder;
  if (S_ISLNK(st.st_mode)) return SysNodeKind::kLink;
  return SysNodeKind::kOther;
}

bool SysCopyLink(std::string_view source, std::string_view target) {
  std::string from, to;
  if (!OsPath(source, from) || !OsPath(target, to)) return false;
  std::string text(PATH_MAX, '\0');
  const ssize_t n = readlink(from.c_str(), text.data(), text.size());
  if (n < 0) return FailFromErrno(errno, from);
  if (static_cast<size_t>(n) >= text.size()) return FailWith(WindowsErrorFromErrno(ENAMETOOLONG));
  text.resize(static_cast<size_t>(n));
  if (symlink(text.c_str(), to.c_str()) != 0)
    return errno == EEXIST ? FailWith(kErrorFileExists) : FailFromErrno(errno, to);
  return Succeed();
}

bool SysIsOpenFile(SysHandle h, std::string_view path, bool followLink) {
  std::string native;
  if (h <= kNoHandle || !ToNativePath(path, native)) return false;
  struct stat open {}, named {};
  const int found = followLink ? stat(native.c_str(), &named) : lstat(native.c_str(), &named);
  return fstat(Descriptor(h), &open) == 0 && found == 0 && open.st_dev == named.st_dev &&
         open.st_ino == named.st_ino;
}

std::string SysResolvedPath(const std::string& path) {
  std::unique_ptr<char, decltype(&std::free)> resolved(realpath(path.c_str(), nullptr), &std::free);
  return resolved ? std::string(resolved.get()) : path;
}

bool SysPathExists(std::string_view path) {
  std::string native;
  if (!OsPath(path, native)) return false;
  struct stat st {};
  if (stat(native.c_str(), &st) != 0) return FailFromErrno(errno, native);
  return Succeed();
}

int SysWriteAll(int fd, const void* data, size_t size) {
  const auto* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return ENOSPC;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return 0;
}

namespace {

// A replacement's fresh file is named kReplacePrefix, the id of the process
// that writes it, "-" and the six characters mkostemp picks; the writer
// holds it locked (flock) from its making until it is renamed or removed.
constexpr std::string_view kReplacePrefix = ".replace-";
constexpr size_t kReplaceUnique = 6;

// The writer's process id in a fresh file's name, 0 for a name of another kind.
pid_t ReplaceWriter(std::string_view name) {
  if (!name.starts_with(kReplacePrefix)) return 0;
  name.remove_prefix(kReplacePrefix.size());
  const size_t dash = name.find('-');
  if (dash == 0 || dash > 9 || dash == std::string_view::npos || name.size() != dash + 1 + kReplaceUnique) return 0;
  pid_t pid = 0;
  for (const char c : name.substr(0, dash)) {
    if (c < '0' || c > '9') return 0;
    pid = pid * 10 + (c - '0');
  }
  return pid;
}

// What a folder looked like just after this process last replaced a file
// in it. While it still looks so, no one else has made or removed a name
// there since, so nothing can have been left there since the last sweep:
// saves in a row into a folder of many files read it once, not once each.
class TSweptFolders {
 public:
  bool Unchanged(const struct stat& folder) {
    const std::lock_guard lock(mutex_);
    const auto it = seen_.find({folder.st_dev, folder.st_ino});
    return it != seen_.end() && Same(it->second, folder);
  }
  void Note(const struct stat& folder) {
    const std::lock_guard lock(mutex_);
    // A process that writes into ever new folders keeps no more than a few.
    if (seen_.size() >= 64) seen_.clear();
    seen_[{folder.st_dev, folder.st_ino}] = folder;
  }

 private:
  static bool Same(const struct stat& a, const struct stat& b) {
    return a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
           a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
  }
  std::mutex mutex_;
  std::map<std::pair<dev_t, ino_t>, struct stat> seen_;
};

TSweptFolders& SweptFolders() {
  static TSweptFolders folders;
  return folders;
}

std::string FolderOrCurrent(const std::string& folder) { return folder.empty() ? "." : folder; }

// Removes from `folder` ("" for the current one) the fresh files that a
// replacement of this user's left when its process was killed: a regular
// file of this user, named as ReplaceThroughTemp names them, whose process is
// gone and which no one holds locked. Nothing else is touched: a file of
// another user, of a process still running (or of a process id in use
// again), or locked stays.
void SweepLeftReplacements(const std::string& folder) {
  const int dirFd = ::open(FolderOrCurrent(folder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) return;
  struct stat seen {};
  if (::fstat(dirFd, &seen) == 0 && SweptFolders().Unchanged(seen)) {
    ::close(dirFd);
    return;
  }
  DIR* dir = ::fdopendir(dirFd);
  if (dir == nullptr) {
    ::close(dirFd);
    return;
  }
  const pid_t self = ::getpid();
  while (const dirent* entry = ::readdir(dir)) {
    const pid_t writer = ReplaceWriter(entry->d_name);
    if (writer <= 0 || writer == self || ::kill(writer, 0) == 0 || errno != ESRCH) continue;
    struct stat named {};
    if (::fstatat(dirFd, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(named.st_mode) ||
        named.st_uid != ::geteuid()) {
      continue;
    }
    const int fd = ::openat(dirFd, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    // One whose mode lets not even its owner read it is judged by its
    // process alone.
    if (fd < 0 && errno != EACCES) continue;
    struct stat held {};
    const bool free = fd < 0 || (::fstat(fd, &held) == 0 && held.st_dev == named.st_dev &&
                                 held.st_ino == named.st_ino && ::flock(fd, LOCK_EX | LOCK_NB) == 0);
    struct stat now {};
    if (free && ::fstatat(dirFd, entry->d_name, &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == named.st_dev &&
        now.st_ino == named.st_ino) {
      ::unlinkat(dirFd, entry->d_name, 0);
    }
    if (fd >= 0) ::close(fd);
  }
  ::closedir(dir);
}

// Writes `text` to a fresh file beside `target` (in the folder its name
// stands in), with the permission bits `mode`, synced; then, when `stillOk`
// agrees, renames it over `target`. The fresh file never outlives a failure,
// and is never open to more than `mode` allows; one that a killed process
// left in the folder goes first.
// 0, or the errno of the step that failed.
// With `owner` the fresh file first gets that file's owner and group (EPERM
// when it cannot).
template <class Check>
int ReplaceThroughTemp(const std::string& target, std::string_view text, mode_t mode, Check stillOk,
                       const struct stat* owner = nullptr) {
  // The OS path keeps a backslash as part of a name: only "/" separates here.
  const std::string folder = target.substr(0, target.rfind('/') + 1);
  SweepLeftReplacements(folder);
  std::string temp = folder + std::string(kReplacePrefix) + std::to_string(::getpid()) + "-" +
                     std::string(kReplaceUnique, 'X');
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return errno;
  // Until it takes the name, a copy of the text that no one else may read
  // or write beyond what `mode` allows its owner.
  int code = ::fchmod(fd, mode & 0600) == 0 ? 0 : errno;
  // A sweep of another process leaves alone what is locked (a lock that
  // fails leaves the process id to tell).
  ::flock(fd, LOCK_EX | LOCK_NB);
  // Before the mode: a change of owner clears the set-user and set-group bits.
  if (code == 0 && owner != nullptr && ::fchown(fd, owner->st_uid, owner->st_gid) != 0) code = errno;
  if (code == 0) code = SysWriteAll(fd, text.data(), text.size());
  if (code == 0 && ::fchmod(fd, mode & 07777) != 0) code = errno;
  if (code == 0 && ::fsync(fd) != 0) code = errno;
  if (code == 0) code = stillOk();
  if (code == 0 && ::rename(temp.c_str(), target.c_str()) != 0) code = errno;
  if (code != 0) ::unlink(temp.c_str());
  // Only now does the lock go: until the file has the target's name or none,
  // a sweep that cannot tell this process by its id (one in another pid
  // namespace) still finds it held.
  if (::close(fd) != 0 && code == 0) code = errno;
  struct stat folderNow {};
  if (code == 0 && ::stat(FolderOrCurrent(folder).c_str(), &folderNow) == 0) SweptFolders().Note(folderNow);
  return code;
}

}  // namespace

int SysReplaceFileText(const std::string& path, std::string_view text, bool createMissing) {
  // The name itself is replaced: a link put there is never written through,
  // so whoever may write into the folder cannot lead the text to a file of
  // the writer's elsewhere.
  struct stat st {};
  mode_t mode = SysNewFileMode();
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno != ENOENT || !createMissing) return errno;
  } else if (S_ISLNK(st.st_mode)) {
    // What was read through the link stays as private as the file it led
    // to, and never wider than a plain create makes it.
    struct stat led {};
    if (::stat(path.c_str(), &led) == 0 && S_ISREG(led.st_mode)) mode &= led.st_mode;
  } else if (!S_ISREG(st.st_mode)) {
    // Renaming over a device or a fifo would replace the node itself.
    return S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
  }
  return SysReplaceFileKeepingOwner(path, text, mode);
}

mode_t SysNewFileMode() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

namespace {

// 0 when the name at `path` itself is still the entry `was` (or, for none,
// still names nothing), ESTALE when it is not, else the errno of the look.
int NamesSameEntry(const std::string& path, const struct stat* was) {
  struct stat now {};
  if (::lstat(path.c_str(), &now) != 0) return errno != ENOENT ? errno : was == nullptr ? 0 : ESTALE;
  return was != nullptr && now.st_dev == was->st_dev && now.st_ino == was->st_ino ? 0 : ESTALE;
}

// Writes `text` over the content of the regular file `path`, which must
// still be the file `was`: its owner, group and mode stay as they are. Room
// for a longer text is taken first, so a full disk leaves the old content.
int WriteInPlace(const std::string& path, std::string_view text, const struct stat& was) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return errno;
  struct stat st {};
  int code = ::fstat(fd, &st) == 0 ? 0 : errno;
  if (code == 0 && (st.st_dev != was.st_dev || st.st_ino != was.st_ino)) code = ESTALE;
  if (code == 0 && static_cast<off_t>(text.size()) > st.st_size) {
    const int room = ::posix_fallocate(fd, 0, static_cast<off_t>(text.size()));
    // A file system without preallocation still takes the write.
    if (room != 0 && room != EOPNOTSUPP && room != EINVAL) code = room;
  }
  if (code == 0) code = SysWriteAll(fd, text.data(), text.size());
  if (code == 0 && ::ftruncate(fd, static_cast<off_t>(text.size())) != 0) code = errno;
  if (code == 0 && ::fsync(fd) != 0) code = errno;
  if (::close(fd) != 0 && code == 0) code = errno;
  return code;
}

}  // namespace

int SysReplaceFileKeepingOwner(const std::string& path, std::string_view text, mode_t newMode) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno != ENOENT) return errno;
    return ReplaceThroughTemp(path, text, newMode, [&] { return NamesSameEntry(path, nullptr); });
  }
  if (S_ISLNK(st.st_mode)) return ReplaceThroughTemp(path, text, newMode, [&] { return NamesSameEntry(path, &st); });
  if (!S_ISREG(st.st_mode)) return S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
  // A file with other names: a fresh file renamed over this one would leave
  // them with the old text, so the file itself takes the text.
  if (st.st_nlink > 1) return WriteInPlace(path, text, st);
  const int code =
      ReplaceThroughTemp(path, text, st.st_mode, [&] { return NamesSameEntry(path, &st); }, &st);
  // Another user's file (or one in a folder whose sticky bit keeps it
  // theirs): a renamed file would change hands; or a folder that refuses a
  // new file: the file itself takes the text, as far as its mode lets this
  // user write it.
  return code == EPERM || code == EACCES ? WriteInPlace(path, text, st) : code;
}

namespace {
SysFileIdentity IdentityOf(const struct stat& st);
}  // namespace

TFileStamp SysFileStamp(const std::string& path) {
  TFileStamp stamp;
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return stamp;
  stamp.exists = true;
  stamp.link = S_ISLNK(st.st_mode);
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
  if (!resolved || ::stat(resolved.get(), &st) != 0) return stamp;
  stamp.resolved = resolved.get();
  stamp.file = IdentityOf(st);
  stamp.mode = st.st_mode;
  return stamp;
}

bool TFileStamp::operator==(const TFileStamp& other) const {
  // The status change time is left out: it moves with the mode alone.
  return exists == other.exists && link == other.link && resolved == other.resolved &&
         file.device == other.file.device && file.inode == other.file.inode && file.size == other.file.size &&
         file.modified == other.file.modified;
}

int SysOpenDataFd(const std::string& path, bool followLink) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (followLink ? 0 : O_NOFOLLOW));
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    // A socket, or a device without its driver, does not open at all: that
    // is the rule's refusal too, not a fault of the device.
    struct stat named {};
    if ((errno == ENXIO || errno == ENODEV) && ::stat(path.c_str(), &named) == 0 && !S_ISREG(named.st_mode))
      errno = S_ISDIR(named.st_mode) ? EISDIR : EINVAL;
    return -1;
  }
  struct stat st {};
  int err = 0;
  if (::fstat(fd, &st) != 0) {
    err = errno;
  } else if (!S_ISREG(st.st_mode)) {
    err = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
  } else {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags == -1 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == -1) err = errno;
  }
  if (err != 0) {
    ::close(fd);
    errno = err;
    return -1;
  }
  return fd;
}

SysHandle SysOpenDataFile(std::string_view path, int& refusal, size_t limit) {
  refusal = 0;
  std::string native;
  if (!OsPath(path, native)) return kNoHandle;
  const int fd = SysOpenDataFd(native);
  if (fd < 0) {
    const int err = errno;
    if (err == EISDIR || err == EINVAL) {
      refusal = err;
      FailWith(WindowsErrorFromErrno(err));
    } else {
      FailFromErrno(err, native);
    }
    return kNoHandle;
  }
  struct stat st {};
  int err = 0;
  if (::fstat(fd, &st) != 0) {
    err = errno;
  } else if (static_cast<uint64_t>(st.st_size) > limit) {
    err = EFBIG;
  }
  if (err != 0) {
    ::close(fd);
    if (err == EFBIG) refusal = err;
    FailWith(WindowsErrorFromErrno(err));
    return kNoHandle;
  }
  Succeed();
  return static_cast<SysHandle>(fd) + 1;
}

TDataFile::~TDataFile() {
  if (fd_ >= 0) ::close(fd_);
}

int TDataFile::Open(const std::string& path, bool followLink) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = SysOpenDataFd(path, followLink);
  return fd_ < 0 ? errno : 0;
}

int TDataFile::OpenLocked(const std::string& path, int waitMs) {
  constexpr int kPollMs = 5;
  for (int waited = 0;;) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = SysOpenDataFd(path, false);
    if (fd_ < 0) return errno;
    if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) {
      const int err = NamesHeldFile(path);
      if (err != ESTALE) return err;
      // Replaced while we waited: the new file is locked next, within the
      // same wait, so a name replaced without end cannot hold this one.
    } else if (errno != EWOULDBLOCK && errno != EINTR) {
      return errno;
    }
    if (waited >= waitMs) return ETIMEDOUT;
    ::usleep(kPollMs * 1000);
    waited += kPollMs;
  }
}

int TDataFile::NamesHeldFile(const std::string& path) const {
  struct stat held {}, named {};
  if (::fstat(fd_, &held) != 0) return errno;
  // The name itself, not where a link there would lead.
  if (::lstat(path.c_str(), &named) != 0) return errno == ENOENT ? ESTALE : errno;
  return named.st_dev == held.st_dev && named.st_ino == held.st_ino ? 0 : ESTALE;
}

int TDataFile::ReplaceLocked(const std::string& path, std::string_view text) {
  struct stat held {};
  if (fd_ < 0) return EBADF;
  if (::fstat(fd_, &held) != 0) return errno;
  return ReplaceThroughTemp(path, text, held.st_mode, [&] { return NamesHeldFile(path); });
}

int TDataFile::Read(std::string& out, size_t limit, size_t count) {
  out.clear();
  struct stat st {};
  int err = ::fstat(fd_, &st) == 0 ? 0 : errno;
  if (err == 0 && static_cast<uint64_t>(st.st_size) > limit) err = EFBIG;
  if (err == 0) out.reserve(std::min(static_cast<size_t>(st.st_size), count));
  // The size may change while reading; the limit holds for what is read.
  char buffer[65536];
  for (off_t at = 0; err == 0 && out.size() < count;) {
    const ssize_t n = ::pread(fd_, buffer, std::min(sizeof buffer, count - out.size()), at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) err = errno;
    if (n <= 0) break;
    at += n;
    if (out.size() + static_cast<size_t>(n) > limit) err = EFBIG;
    else out.append(buffer, static_cast<size_t>(n));
  }
  if (err != 0) {
    out.clear();
    out.shrink_to_fit();
  }
  return err;
}

int SysReadDataFile(const std::string& path, std::string& out, size_t limit, size_t count) {
  out.clear();
  TDataFile file;
  if (const int err = file.Open(path)) return err;
  return file.Read(out, limit, count);
}

namespace {

SysFileIdentity IdentityOf(const struct stat& st) {
  const auto nanoseconds = [](const timespec& t) { return int64_t{t.tv_sec} * 1000000000 + t.tv_nsec; };
  return SysFileIdentity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
                         static_cast<int64_t>(st.st_size), nanoseconds(st.st_mtim), nanoseconds(st.st_ctim)};
}

}  // namespace

bool SysFileIdentityOf(int fd, SysFileIdentity& out) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return false;
  out = IdentityOf(st);
  return true;
}

bool SysFileIdentityOf(const std::string& path, SysFileIdentity& out) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  out = IdentityOf(st);
  return true;
}

bool SysMayWriteFile(const std::string& path) {
  struct stat st {};
  return ::access(path.c_str(), W_OK) == 0 && ::stat(path.c_str(), &st) == 0 && (st.st_mode & 0222) != 0;
}

std::string SysDataFileErrorText(int err, size_t limit) {
  switch (err) {
    case EINVAL:
      return "Not a regular file";
    case EISDIR:
      return "Is a directory";
    case EFBIG:
      return "File larger than " + std::to_string(limit) + " bytes";
    default:
      return std::strerror(err);
  }
}
