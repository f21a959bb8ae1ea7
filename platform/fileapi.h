// The Windows file calls the system makes (CreateFile, ReadFile, WriteFile,
// SetFilePointer, GetFileSize, DeleteFile, MoveFile, CopyFile, FindFirstFile), over
// POSIX. Like their Windows models they answer success as a boolean and leave
// the reason of a failure as a Windows error number in SysLastError().
// Paths may use "\" or "/"; "\" becomes "/" before the path reaches the OS.
// A path that holds a NUL character names no file: every call fails on it as
// on a missing file (2) and touches nothing.
#pragma once

#include <sys/types.h>

#include <compare>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// An open file. 0 means "no file"; a descriptor d is kept as d + 1, so that
// descriptor 0 (standard input) is never mistaken for "none".
using SysHandle = intptr_t;
inline constexpr SysHandle kNoHandle = 0;

// kAppend writes every write at the file's end as it is then, in one piece
// with what another process appends at once (FILE_APPEND_DATA alone).
enum class SysAccess { kRead, kWrite, kReadWrite, kAppend };
enum class SysCreation { kOpenExisting, kCreateAlways, kCreateNew, kOpenAlways };

// The Windows error number of the calling thread's last failed call (0 after
// a successful one), as GetLastError would give it.
uint32_t SysLastError();

// kNoHandle on failure. Windows share modes have no POSIX counterpart and are
// not modelled: files are not locked against other openers.
SysHandle SysOpenFile(std::string_view path, SysAccess access, SysCreation creation);
bool SysCloseFile(SysHandle h);
// Reads up to count bytes; fewer at the end of the file is success.
bool SysReadFile(SysHandle h, void* data, uint32_t count, uint32_t& got);
// Writes up to count bytes; got tells how many went out (a full disk or a
// size limit can stop it short without a failure).
bool SysWriteFile(SysHandle h, const void* data, uint32_t count, uint32_t& put);
// -1 on failure.
int64_t SysFileSize(SysHandle h);
bool SysSeekFile(SysHandle h, int64_t position, bool fromEnd);
bool SysDeleteFile(std::string_view path);
// Never replaces an existing target: an existing new path fails with 183.
bool SysMoveFile(std::string_view oldPath, std::string_view newPath);
// SysMoveFile's way on file systems that do not know RENAME_NOREPLACE.
bool SysMoveFileByLink(std::string_view oldPath, std::string_view newPath);
// What the name itself stands for: a symbolic link is not followed.
enum class SysNodeKind { kNone, kFile, kFolder, kLink, kOther };
SysNodeKind SysNodeKindOf(std::string_view path);
// Makes at target a symbolic link that leads where the link at source leads
// (its text copied as it is); never replaces: an existing target fails with 80.
bool SysCopyLink(std::string_view source, std::string_view target);
// True when the open file h is the file at path. A link at path is another
// file, unless followLink: then it is the file the link leads to.
bool SysIsOpenFile(SysHandle h, std::string_view path, bool followLink = false);
// CopyFile that never replaces: the target is made exclusively (an existing
// one, or a link of that name, fails with 80) and gets the source's
// permission bits, without set-user, set-group or sticky bits, whatever the
// umask says: a copy of a private file stays private. A target this call made
// is removed again when the copy fails. A folder is not copied (5).
bool SysCopyFile(std::string_view source, std::string_view target);
// Writes all `size` bytes to an open descriptor, again after an
// interruption: 0, or the errno of the failure (ENOSPC for a write that
// made no progress).
int SysWriteAll(int fd, const void* data, size_t size);
// Replaces the whole content of the existing file at the native path `path`
// as SysReplaceFileKeepingOwner does: a link at the name is replaced, never
// followed, and no other file is touched; a failure or a crash never leaves
// a cut file. 0, or the errno of the step that failed (the old file then
// stands as it was). A link at the name gives a file with the mode a plain
// create would give it, narrowed to that of the file the link led to. ENOENT
// when nothing is at the name, unless `createMissing`: then the file is made
// as a plain create would make it.
int SysReplaceFileText(const std::string& path, std::string_view text, bool createMissing = false);
// The permission bits a plain create gives a new file under the umask.
mode_t SysNewFileMode();
// Replaces the whole content of the file named `path` itself, keeping its
// owner, group and permission bits: the text goes to a fresh file beside it
// that gets them, and is renamed over the name while the name still stands
// for the same entry (ESTALE when it does not, and nothing is changed). A
// symbolic link at the name is replaced, never followed; it, or no entry,
// gives a fresh file with the bits `newMode`. When the file has more than
// one link, the fresh file cannot be made (a folder this user may not write)
// or given the owner or group, or the folder keeps the name its owner's
// (sticky bit), the file is written in place, its room reserved first, which
// takes write permission on it. A
// folder (EISDIR) or another node that is not a regular file (EINVAL) is not
// replaced. 0, or the errno of the step that failed.
int SysReplaceFileKeepingOwner(const std::string& path, std::string_view text, mode_t newMode);
// True when a file or folder of that name exists (the error 2 or 3 otherwise).
bool SysPathExists(std::string_view path);
// The native path with every symbolic link on the way resolved; the path as
// it came when it cannot be resolved (then whatever uses it says why).
std::string SysResolvedPath(const std::string& path);

// Files the system reads as data (documents, page images, resources,
// catalogues, settings files, pattern databases, param streams, MRU files)
// are regular files of bounded size. A FIFO would block the reader for ever
// and a device such as /dev/zero never ends, so anything else is refused as
// a file that cannot be read, and a whole-file read stops at a limit.
inline constexpr size_t kMaxDataFileSize = size_t{512} << 20;

// Opens the native path for reading as data: without blocking (a FIFO with no
// writer opens at once), then only when fstat shows a regular file; the
// descriptor is returned in blocking mode with O_CLOEXEC. -1 on failure, with
// errno set: EISDIR for a folder, EINVAL for anything else that is not a
// regular file, or the error of the open. Without `followLink` a symbolic
// link at the path is refused (ELOOP) rather than followed.
int SysOpenDataFd(const std::string& path, bool followLink = true);
// SysOpenDataFd as a handle of this layer, for a data file read a piece at a
// time (a control file compiled from it), which also may hold at most
// `limit` bytes. kNoHandle on failure, with SysLastError() set as
// SysOpenFile sets it; `refusal` is then the errno of the rule's own
// refusal (EISDIR, EINVAL, EFBIG: SysDataFileErrorText tells it), else 0.
SysHandle SysOpenDataFile(std::string_view path, int& refusal, size_t limit = kMaxDataFileSize);
// Reads the whole data file at the native path into `out` (replacing it): 0,
// or an errno as SysOpenDataFd gives it, EFBIG when the file holds more than
// `limit` bytes (nothing is kept then). With `count`, only the first `count`
// bytes (fewer when the file is shorter): what a reader that decides by a
// file's first line needs, however large the file.
int SysReadDataFile(const std::string& path, std::string& out, size_t limit = kMaxDataFileSize,
                    size_t count = SIZE_MAX);
// A data file held open for reading, closed with the object.
class TDataFile {
 public:
  TDataFile() = default;
  ~TDataFile();
  TDataFile(const TDataFile&) = delete;
  TDataFile& operator=(const TDataFile&) = delete;

  // SysOpenDataFd of the native path: 0, or its errno.
  int Open(const std::string& path, bool followLink = true);
  // Opens the file and locks it against other updaters for a read, change
  // and replace. A replacement renames a new file over the name, so a lock
  // got on the file it replaced guards nothing: after locking, the name must
  // still lead to the locked file, else the new one is opened and locked.
  // The name must be the file itself: a symbolic link there is refused
  // (ELOOP), so that nothing it leads to is ever changed through it.
  // Waits at most waitMs for a holder to let go (ETIMEDOUT), so a process
  // that never does cannot stop this one. 0, or an errno as Open gives it.
  int OpenLocked(const std::string& path, int waitMs);
  // Replaces the file OpenLocked holds by `text`: a fresh file beside the
  // name, with the held file's permission bits, renamed over the name only
  // while the name still is the held file (ESTALE when it is not, and nothing
  // is changed). 0, or the errno of the step that failed.
  int ReplaceLocked(const std::string& path, std::string_view text);
  // The whole open file from its start (or its first `count` bytes), as
  // SysReadDataFile reads it.
  int Read(std::string& out, size_t limit = kMaxDataFileSize, size_t count = SIZE_MAX);

 private:
  // 0 when the name at path is the open file itself, ESTALE when it is
  // another file or none, else the errno of the look.
  int NamesHeldFile(const std::string& path) const;

  int fd_ = -1;
};

// What tells a file's content apart without reading it: the file itself
// (device and inode), its size, and when its data and its status last
// changed. A file rewritten in place or replaced by another under its name
// has another identity.
struct SysFileIdentity {
  uint64_t device = 0, inode = 0;
  int64_t size = 0;
  int64_t modified = 0, changed = 0;  // nanoseconds since the epoch
  bool operator==(const SysFileIdentity&) const = default;
  auto operator<=>(const SysFileIdentity&) const = default;
};
// Of an open descriptor, and of what the native path leads to (a link
// followed). False, with errno set, when it cannot be looked at.
bool SysFileIdentityOf(int fd, SysFileIdentity& out);
bool SysFileIdentityOf(const std::string& path, SysFileIdentity& out);
// What the name `path` leads to at one moment, to tell later whether it
// still leads to the same file, unchanged: two stamps are equal when the
// name is the same kind of entry, leads to the same place and there to the
// same file of the same size and modification time (a change of mode or
// owner alone is no change).
struct TFileStamp {
  // Something stands at the name, if only a link that leads nowhere.
  bool exists = false;
  // The name itself is a symbolic link.
  bool link = false;
  // The file the name leads to, every link resolved; empty when none, and
  // then the fields below are 0.
  std::string resolved;
  SysFileIdentity file;
  // Its permission bits; not compared.
  mode_t mode = 0;

  bool operator==(const TFileStamp& other) const;
};
TFileStamp SysFileStamp(const std::string& path);

// True when the file at the native path may be written: the system allows it
// and the file's mode has a write bit. A user the system allows everything
// (root) so still keeps a file whose every write bit is off as read-only.
bool SysMayWriteFile(const std::string& path);

// The text for an errno of the two calls above ("Not a regular file", "Is a
// directory", "File larger than 536870912 bytes", else the system's text).
std::string SysDataFileErrorText(int err, size_t limit = kMaxDataFileSize);
