#include "package.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <random>
#include <set>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include "crc32.h"
#include "installfolder.h"
#include "platform/fileapi.h"
#include "platform/paths.h"

namespace {

uint16_t Get16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
uint32_t Get32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

constexpr uint32_t kEndOfDirectory = 0x06054b50;
constexpr uint32_t kDirectoryHeader = 0x02014b50;
constexpr size_t kEndSize = 22;
constexpr size_t kHeaderSize = 46;
constexpr unsigned kMadeOnUnix = 3;

// The bits the installer gives a file or folder of the package: never one
// that runs with another user's or group's rights, nor one that every user
// may replace or write into.
constexpr mode_t kKeptModeBits = 0775;

// The entry's DOS date and time as the local time it names.
timespec DosTimeToTimespec(uint16_t date, uint16_t time) {
  tm t{};
  t.tm_year = 80 + (date >> 9);
  t.tm_mon = ((date >> 5) & 15) - 1;
  t.tm_mday = date & 31;
  t.tm_hour = time >> 11;
  t.tm_min = (time >> 5) & 63;
  t.tm_sec = (time & 31) * 2;
  t.tm_isdst = -1;
  return timespec{mktime(&t), 0};
}


// A name of the copier's own kind: ".packinstall-" and six letters or
// digits, of fixed length, so that the longest file name still has room.
std::string TemporaryName() {
  static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  static std::mt19937 random{std::random_device{}()};
  std::uniform_int_distribution<size_t> pick(0, sizeof kLetters - 2);
  std::string name(kTemporaryPrefix);
  for (size_t k = 0; k < kTemporaryLetters; ++k) name += kLetters[pick(random)];
  return name;
}

// A new temporary file in the folder, open for reading and writing, made
// only by this call; -1 when none can be made.
int MakeTemporary(int folder, std::string& name) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    name = TemporaryName();
    int fd = openat(folder, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

// A temporary name nothing in the folder has.
std::string UnusedTemporaryName(int folder) {
  std::string name;
  struct stat st;
  do name = TemporaryName();
  while (fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0);
  return name;
}

// Puts the file `temp` in the place of the existing `name` in one step:
// afterwards `temp` names the old file, and `old` tells where it is. 0, or
// the errno of the failure. A folder at the name is never swapped away.
int SwapIn(int folder, const std::string& temp, const std::string& name, const std::string& aside,
           std::string& old) {
  struct stat st;
  if (fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) return EISDIR;
  if (renameat2(folder, temp.c_str(), folder, name.c_str(), RENAME_EXCHANGE) == 0) {
    old = temp;
    return 0;
  }
  if (errno != EINVAL) return errno;
  // A file system that cannot swap: the old file steps aside to the name
  // the record holds for it, and comes back when the new one cannot follow.
  if (renameat2(folder, name.c_str(), folder, aside.c_str(), RENAME_NOREPLACE) != 0) return errno;
  if (renameat2(folder, temp.c_str(), folder, name.c_str(), RENAME_NOREPLACE) != 0) {
    const int error = errno;
    renameat(folder, aside.c_str(), folder, name.c_str());
    return error;
  }
  old = aside;
  return 0;
}

// The entry's path without its trailing "/", empty steps and "." steps.
std::string PlainPath(std::string_view path) {
  std::string plain;
  size_t start = 0;
  while (start < path.size()) {
    size_t slash = std::min(path.find('/', start), path.size());
    std::string_view step = path.substr(start, slash - start);
    start = slash + 1;
    if (step.empty() || step == ".") continue;
    if (!plain.empty()) plain += '/';
    plain += step;
  }
  return plain;
}

// Whether a step of the path is a name of the installer's own: the page
// and the record must never mistake a file of the package for one.
bool HoldsInstallerName(std::string_view path) {
  size_t start = 0;
  for (;;) {
    const size_t slash = path.find('/', start);
    if (IsInstallerName(path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start)))
      return true;
    if (slash == std::string_view::npos) return false;
    start = slash + 1;
  }
}

}  // namespace

bool TPackageEntry::IsSymLink() const {
  return hasUnixMode && S_ISLNK(mode);
}

TPackage::~TPackage() {
  if (archive_) zip_discard(archive_);
}

bool TPackage::Open(std::span<const uint8_t> bytes) {
  if (archive_) zip_discard(archive_);
  archive_ = nullptr;
  entries_.clear();
  error_.clear();
  bytes_.assign(bytes.begin(), bytes.end());
  if (bytes_.empty()) {
    error_ = "the package is empty";
    return false;
  }
  zip_error_t zerr;
  zip_error_init(&zerr);
  zip_source_t* src = zip_source_buffer_create(bytes_.data(), bytes_.size(), 0, &zerr);
  if (src) {
    archive_ = zip_open_from_source(src, ZIP_RDONLY | ZIP_CHECKCONS, &zerr);
    if (!archive_) zip_source_free(src);
  }
  if (!archive_) {
    error_ = std::string("the package cannot be read: ") + zip_error_strerror(&zerr);
    // Two entries of one name: the name is told.
    const std::string said = error_;
    std::string doubled;
    if (zip_error_code_zip(&zerr) == ZIP_ER_EXISTS && ReadDirectory()) {
      std::set<std::string> seen;
      for (const TPackageEntry& e : entries_) {
        if (seen.insert(e.path).second) continue;
        doubled = e.path.substr(0, e.path.find('\0'));
        break;
      }
    }
    error_ = doubled.empty() ? said : "the package cannot be read: it holds two entries named " + doubled;
    entries_.clear();
    zip_error_fini(&zerr);
    return false;
  }
  zip_error_fini(&zerr);
  if (!ReadDirectory()) {
    zip_discard(archive_);
    archive_ = nullptr;
    entries_.clear();
    return false;
  }
  return true;
}

// The central directory read here as well as by the zip library: the page
// shows each entry's DOS date and time as recorded, the flag word and the
// raw name (a NUL in it included) are not given out by the library.
bool TPackage::ReadDirectory() {
  const uint8_t* b = bytes_.data();
  const size_t size = bytes_.size();
  if (size < kEndSize) return error_ = "the package is not a zip archive", false;
  size_t end = std::string::npos;
  size_t lowest = size - kEndSize > 0xFFFF ? size - kEndSize - 0xFFFF : 0;
  for (size_t pos = size - kEndSize + 1; pos-- > lowest;) {
    if (Get32(b + pos) == kEndOfDirectory) {
      end = pos;
      break;
    }
  }
  if (end == std::string::npos) return error_ = "the package is not a zip archive", false;
  const uint32_t count = Get16(b + end + 10);
  const uint32_t dirSize = Get32(b + end + 12);
  const uint32_t dirOffset = Get32(b + end + 16);
  if (count == 0xFFFF || dirSize == 0xFFFFFFFF || dirOffset == 0xFFFFFFFF)
    return error_ = "the package is a zip64 archive, which is not read here", false;
  if (static_cast<uint64_t>(dirOffset) + dirSize > end)
    return error_ = "the package's directory is cut", false;
  size_t pos = dirOffset;
  const size_t dirEnd = static_cast<size_t>(dirOffset) + dirSize;
  for (uint32_t i = 0; i < count; ++i) {
    if (pos + kHeaderSize > dirEnd || Get32(b + pos) != kDirectoryHeader)
      return error_ = "the package's directory is damaged", false;
    const uint8_t* h = b + pos;
    TPackageEntry e;
    const unsigned madeBy = h[5];
    e.flags = Get16(h + 8);
    e.dosTime = Get16(h + 12);
    e.dosDate = Get16(h + 14);
    e.crc = Get32(h + 16);
    e.size = Get32(h + 24);
    const size_t nameLen = Get16(h + 28);
    const size_t extra = Get16(h + 30) + static_cast<size_t>(Get16(h + 32));
    if (madeBy == kMadeOnUnix) {
      e.hasUnixMode = true;
      e.mode = Get32(h + 38) >> 16;
    }
    if (pos + kHeaderSize + nameLen + extra > dirEnd)
      return error_ = "the package's directory is damaged", false;
    e.path.assign(reinterpret_cast<const char*>(h + kHeaderSize), nameLen);
    entries_.push_back(std::move(e));
    pos += kHeaderSize + nameLen + extra;
  }
  if (archive_ && static_cast<zip_int64_t>(entries_.size()) != zip_get_num_entries(archive_, 0))
    return error_ = "the package's directory is damaged", false;
  return true;
}

bool TPackage::ExtractTo(size_t i, int fd, bool& crcMismatch, uint64_t& written, int& writeError) const {
  crcMismatch = false;
  written = 0;
  writeError = 0;
  zip_file_t* zf = zip_fopen_index(archive_, i, 0);
  if (!zf) return false;
  std::vector<char> buffer(1 << 16);
  bool ok = true;
  for (;;) {
    zip_int64_t n = zip_fread(zf, buffer.data(), buffer.size());
    if (n < 0) {
      // The library checks the CRC once the last byte has come: the data
      // is all written, and the verification names the fault.
      crcMismatch = zip_error_code_zip(zip_file_get_error(zf)) == ZIP_ER_CRC;
      ok = false;
      break;
    }
    if (n == 0) break;
    if ((writeError = SysWriteAll(fd, buffer.data(), static_cast<size_t>(n))) != 0) {
      ok = false;
      break;
    }
    written += static_cast<uint64_t>(n);
  }
  zip_fclose(zf);
  return ok;
}

std::string UnsafeEntryReason(std::string_view path) {
  if (path.empty()) return "the name is empty";
  if (path.find('\0') != std::string_view::npos) return "a NUL in the name";
  if (path.front() == '/') return "an absolute path, outside the folder";
  if (path.find('\\') != std::string_view::npos) return "a backslash in the name";
  if (path.size() >= 2 && path[1] == ':' &&
      ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')))
    return "a drive letter, outside the folder";
  size_t start = 0;
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    if (path.substr(start, slash - start) == "..") return "a \"..\" step, outside the folder";
    start = slash + 1;
  }
  return {};
}


std::string EntryLine(const TPackageEntry& entry, std::string_view note) {
  char date[32];
  std::snprintf(date, sizeof date, "    %02u/%02u/%02u %02u:%02u ", entry.dosDate & 31u,
                (entry.dosDate >> 5) & 15u, ((entry.dosDate >> 9) + 1980u) % 100u,
                static_cast<unsigned>(entry.dosTime >> 11), (entry.dosTime >> 5) & 63u);
  std::string line = date;
  line += " .\\";
  // The page shows a name only up to a NUL in it.
  for (char c : std::string_view(entry.path).substr(0, entry.path.find('\0')))
    line += c == '/' ? '\\' : c;
  line += note;
  line += "\r\n";
  return line;
}

std::string SummaryText(int errors) {
  if (errors == 0) return "Corvelin Lumeta update complete\r\n";
  if (errors == 1) return "Corvelin Lumeta update failed - 1 error detected\r\n";
  char text[80];
  std::snprintf(text, sizeof text, "Corvelin Lumeta update failed - %d errors detected\r\n", errors);
  return text;
}

std::vector<std::string> PackageFolders(const TPackage& zippy) {
  std::set<std::string> folders{""};
  for (size_t i = 0; i < zippy.Count(); ++i) {
    const TPackageEntry& entry = zippy.Entry(i);
    if (IsUnsafeEntryPath(entry.path) || entry.IsSymLink()) continue;
    std::string plain = PlainPath(entry.path);
    if (!entry.IsFolder()) plain = plain.substr(0, plain.rfind('/') == std::string::npos ? 0 : plain.rfind('/'));
    for (; !plain.empty(); plain = plain.substr(0, plain.rfind('/') == std::string::npos ? 0 : plain.rfind('/')))
      folders.insert(plain);
  }
  return {folders.begin(), folders.end()};
}

namespace {

std::string FolderWithSeparator(std::string_view folder) {
  std::string base = NativePath(folder);
  if (base.empty() || base.back() != '/') base += '/';
  return base;
}

}  // namespace

std::string InstallFolderProblem(const TPackage& zippy, std::string_view lmlocation, bool* rightsMayMend) {
  const std::string base = FolderWithSeparator(lmlocation);
  struct stat st;
  if (rightsMayMend) *rightsMayMend = false;
  if (stat(base.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return "The folder " + base + " does not exist";
    if (rightsMayMend) *rightsMayMend = errno == EACCES || errno == EPERM;
    return "The folder " + base + " cannot be reached (" + std::strerror(errno) + ")";
  }
  if (!S_ISDIR(st.st_mode)) return base + " is not a folder";
  for (const std::string& folder : PackageFolders(zippy)) {
    if (folder.empty() || lstat((base + folder).c_str(), &st) != 0) continue;
    if (S_ISLNK(st.st_mode)) return "The folder " + base + folder + " is a symbolic link, which is never written through";
    if (!S_ISDIR(st.st_mode)) return base + folder + " is not a folder";
  }
  return {};
}

bool PackageFoldersWritable(const TPackage& zippy, std::string_view lmlocation, std::string* refused) {
  const std::string base = FolderWithSeparator(lmlocation);
  // A record left by an elevated install that this user cannot read is
  // settled with the same rights.
  const std::string record = base + std::string(kJournalName);
  const int fd = open(record.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd >= 0) close(fd);
  if (fd < 0 && (errno == EACCES || errno == EPERM)) {
    if (refused) *refused = record;
    return false;
  }
  // Parents come before their folders: a folder that is not there yet is
  // made in one that was probed.
  for (const std::string& folder : PackageFolders(zippy)) {
    struct stat st;
    if (lstat((base + folder).c_str(), &st) != 0 && errno == ENOENT && !folder.empty()) continue;
    if (!FolderIsWritable(base + folder)) {
      if (refused) *refused = base + folder;
      return false;
    }
  }
  return true;
}

TPackageCopier::TPackageCopier(const TPackage& zippy, std::string lmlocation)
    : zippy_(zippy), lmlocation_(NativePath(lmlocation)) {
  if (lmlocation_.empty() || lmlocation_.back() != '/') lmlocation_ += '/';
  // The install folder itself is the one the user settled on: a link there
  // is followed. Everything inside is reached from this descriptor.
  root_ = open(lmlocation_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

TPackageCopier::~TPackageCopier() {
  Discard();
  if (root_ >= 0) close(root_);
}

std::string TPackageCopier::Shown(const std::string& folder, const std::string& name) const {
  return lmlocation_ + (folder.empty() ? "" : folder + "/") + name;
}

std::string TPackageCopier::Start(std::string& notice) {
  // A missing folder, or a link on the way, is said once: every entry
  // would fail for it.
  if (std::string problem = InstallFolderProblem(zippy_, lmlocation_); !problem.empty()) return problem + ".";
  if (root_ < 0) return "The folder " + lmlocation_ + " cannot be opened (" + std::strerror(errno) + ").";
  // The lock is the folder's own: it leaves nothing behind, and goes with
  // the process however that ends. A file system without locks installs
  // unlocked.
  if (flock(root_, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return "Another install into " + lmlocation_ + " is running.";
  } else {
    locked_ = true;
  }
  const TJournalSettling settling = SettleInterruptedInstall(root_, lmlocation_);
  if (!settling.settled) return settling.text;
  if (settling.found) notice = settling.text + "\r\n";
  if (const int error = journal_.Create(root_); error != 0)
    return "The record of the install cannot be made in " + lmlocation_ + " (" + std::strerror(error) + ").";
  return {};
}

TCopyResult TPackageCopier::CopyNext() {
  TCopyResult result;
  if (zipindex_ == 0) {
    if (const std::string refusal = Start(result.notice); !refusal.empty()) {
      result.line = refusal + " Nothing was installed.\r\n";
      result.failed = true;
      errors_ = 1;
      Discard();
      return result;
    }
  }
  const TPackageEntry& entry = zippy_.Entry(zipindex_);
  std::string note;
  if (const std::string unsafe = UnsafeEntryReason(entry.path); !unsafe.empty()) {
    // Nothing is written for a name that could reach outside the folder,
    // nor for a link that could point there, nor for a target no path can
    // name.
    note = " (write error: " + unsafe + ")";
    result.failed = true;
  } else if (HoldsInstallerName(entry.path)) {
    note = " (write error: a name of the installer's own)";
    result.failed = true;
  } else if (entry.IsSymLink()) {
    note = " (write error: a symbolic link, which is never installed)";
    result.failed = true;
  } else if (lmlocation_.size() + entry.path.size() >= PATH_MAX) {
    note = std::string(" (write error: ") + std::strerror(ENAMETOOLONG) + ")";
    result.failed = true;
  } else if (entry.IsFolder()) {
    note = MakeFolder(zipindex_, result.failed);
  } else {
    note = CopyFile(zipindex_, result.failed);
  }
  if (result.failed) ++errors_;
  result.line = EntryLine(entry, note);
  ++zipindex_;
  if (!Finished()) return result;
  if (errors_ == 0) {
    if (const std::string failure = PlaceFiles(); !failure.empty()) {
      result.failures = failure;
      ++errors_;
    }
  }
  if (errors_ != 0) {
    Discard();
    result.warnings = LeftText();
    return result;
  }
  settled_ = true;
  result.line += SettleFolders();
  result.warnings = OpenFolderWarnings();
  for (const std::string& old : left_)
    result.warnings += "The old copy " + old + " could not be removed; the next install removes it.\r\n";
  if (locked_) flock(root_, LOCK_UN);
  locked_ = false;
  return result;
}

std::string TPackageCopier::LeftText() const {
  if (left_.empty() && !keepRecord_) return "Nothing was replaced: the files in the folder are as they were.\r\n";
  std::string text = "The install failed and could not leave the folder as it was:";
  for (const std::string& left : left_) text += "\r\n  " + left;
  text += "\r\n";
  if (keepRecord_)
    text += "The record " + lmlocation_ + std::string(kJournalName) +
            " is kept: the next run of the installer puts the old files back.\r\n";
  return text;
}

void TPackageCopier::Discard() {
  if (settled_) return;
  settled_ = true;
  zipindex_ = zippy_.Count();
  for (const TStagedFile& file : staged_) {
    if (file.placed) continue;
    TFolderWay way = OpenFolder(file.folder, false, 0);
    if (way.fd < 0) continue;
    if (unlinkat(way.fd, file.temp.c_str(), 0) != 0 && errno != ENOENT)
      left_.push_back(Shown(file.folder, file.temp) + ", a copy of " + file.name + " (" + std::strerror(errno) + ")");
    close(way.fd);
  }
  if (!keepRecord_ && journal_.Open()) SyncFolders();
  staged_.clear();
  pending_.clear();
  // Innermost first; a folder something else has been put into stays, and
  // is named.
  for (auto made = made_.rbegin(); made != made_.rend(); ++made)
    if (unlinkat(root_, made->c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
      left_.push_back(Shown(*made, "") + ", a folder it made (" + std::strerror(errno) + ")");
  made_.clear();
  if (!keepRecord_) journal_.Remove();
  if (locked_) flock(root_, LOCK_UN);
  locked_ = false;
}

std::string TPackageCopier::PlaceFiles() {
  // The plan goes to the record, and the record to the disk, before the
  // first old file gives way.
  std::vector<TJournalFile> plan;
  for (TStagedFile& file : staged_) {
    TFolderWay way = OpenFolder(file.folder, false, 0);
    if (way.fd < 0) {
      return EntryLine(zippy_.Entry(file.index),
                       std::string(" (write error: its folder cannot be opened: ") + std::strerror(errno) + ")");
    }
    struct stat st;
    file.oldIno = fstatat(way.fd, file.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 ? st.st_ino : 0;
    file.aside = UnusedTemporaryName(way.fd);
    close(way.fd);
    plan.push_back({file.folder, file.name, file.temp, file.aside, file.newIno, file.oldIno});
  }
  if (const int error = journal_.Begin(plan); error != 0)
    return "The record of the install cannot be written in " + lmlocation_ + " (" + std::strerror(error) +
           "): nothing was replaced.\r\n";
  if (placingHook_) placingHook_(0);

  std::string failure;
  size_t placed = 0;
  for (; placed < staged_.size(); ++placed) {
    TStagedFile& file = staged_[placed];
    TFolderWay way = OpenFolder(file.folder, false, 0);
    int error = way.fd < 0 ? errno : 0;
    if (error == 0) {
      if (file.oldIno != 0) {
        // The old file takes the temporary name in the same step: it can be
        // put back, and nothing is ever missing at the name.
        error = SwapIn(way.fd, file.temp, file.name, file.aside, file.old);
      } else if (renameat2(way.fd, file.temp.c_str(), way.fd, file.name.c_str(), RENAME_NOREPLACE) != 0) {
        error = errno;
      }
    }
    if (way.fd >= 0) close(way.fd);
    if (error != 0) {
      failure = EntryLine(zippy_.Entry(file.index),
                          error == EISDIR ? std::string(" (write error: a folder stands at its name)")
                                          : std::string(" (write error: ") + std::strerror(error) + ")");
      break;
    }
    file.placed = true;
    if (placingHook_) placingHook_(placed + 1);
  }
  for (TStagedFile& file : staged_) {
    if (!file.placed) continue;
    TFolderWay way = OpenFolder(file.folder, false, 0);
    bool keptBack = false;
    if (failure.empty()) {
      // The old file goes; one that stays is removed by the next install.
      if (!file.old.empty() && (way.fd < 0 || unlinkat(way.fd, file.old.c_str(), 0) != 0) && errno != ENOENT)
        left_.push_back(Shown(file.folder, file.old) + " (" + std::strerror(errno) + ")");
    } else if (file.old.empty()) {
      // A new file goes again.
      if ((way.fd < 0 || unlinkat(way.fd, file.name.c_str(), 0) != 0) && errno != ENOENT) {
        left_.push_back(Shown(file.folder, file.name) + ", a new file (" + std::strerror(errno) + ")");
        keepRecord_ = keptBack = true;
      }
    } else if (way.fd < 0 || renameat(way.fd, file.old.c_str(), way.fd, file.name.c_str()) != 0) {
      // The old file back; where it cannot come back, the record stays.
      left_.push_back(Shown(file.folder, file.name) + " is the new file; the old one is " +
                      Shown(file.folder, file.old) + " (" + std::strerror(errno) + ")");
      keepRecord_ = keptBack = true;
    }
    if (way.fd >= 0) close(way.fd);
    // Still placed: its temporary name may hold the only old copy.
    file.placed = failure.empty() || keptBack;
  }
  if (failure.empty()) {
    SyncFolders();
    staged_.clear();
    made_.clear();
    journal_.Remove();
  }
  return failure;
}

void TPackageCopier::SyncFolders() {
  // The record may go only once what it guards has reached the disk: the
  // names in every folder a file went into.
  std::set<std::string> folders;
  for (const TStagedFile& file : staged_) folders.insert(file.folder);
  for (const std::string& folder : folders) {
    TFolderWay way = OpenFolder(folder, false, 0);
    if (way.fd < 0) continue;
    fsync(way.fd);
    close(way.fd);
  }
}

std::string TPackageCopier::OpenFolderWarnings() {
  std::set<std::string> folders;
  for (size_t i = 0; i < zippy_.Count(); ++i) {
    const TPackageEntry& entry = zippy_.Entry(i);
    if (entry.IsFolder() || IsUnsafeEntryPath(entry.path)) continue;
    const std::string plain = PlainPath(entry.path);
    folders.insert(plain.substr(0, plain.rfind('/') == std::string::npos ? 0 : plain.rfind('/')));
  }
  std::string lines;
  for (const std::string& folder : folders) {
    TFolderWay way = OpenFolder(folder, false, 0);
    struct stat st;
    const bool open = way.fd >= 0 && fstat(way.fd, &st) == 0 && (st.st_mode & S_IWOTH);
    if (way.fd >= 0) close(way.fd);
    if (!open) continue;
    std::string shown = folder.empty() ? lmlocation_ : ".\\" + folder + "\\";
    std::replace(shown.begin() + (folder.empty() ? static_cast<long>(shown.size()) : 0), shown.end(), '/', '\\');
    lines += "WARNING - the folder " + shown + " can be written by every user: anyone can replace the programs in it\r\n";
  }
  return lines;
}

TFolderWay TPackageCopier::OpenFolder(std::string_view relative, bool make, mode_t lastMode) {
  return OpenInside(root_, relative, make, lastMode);
}

void TPackageCopier::Abandon(TFolderWay& way) {
  if (way.fd >= 0) close(way.fd);
  way.fd = -1;
  // Innermost first; a folder something else has been put into stays.
  for (auto made = way.made.rbegin(); made != way.made.rend(); ++made)
    unlinkat(root_, made->c_str(), AT_REMOVEDIR);
  way.made.clear();
}

int TPackageCopier::Adopt(TFolderWay& way) {
  for (const std::string& made : way.made) {
    if (const int error = journal_.NoteFolder(made); error != 0) {
      Abandon(way);
      return error;
    }
  }
  made_.insert(made_.end(), way.made.begin(), way.made.end());
  way.made.clear();
  return 0;
}

std::string TPackageCopier::StagedConflict(const std::string& path, bool isFolder) const {
  // A file of the package on the entry's way would stand where its folder
  // must be once the files are in place.
  for (size_t slash = path.find('/'); ; slash = path.find('/', slash + 1)) {
    const std::string way = path.substr(0, slash);
    if ((slash != std::string::npos || isFolder) && stagedPaths_.count(way)) {
      std::string shown = ".\\" + way;
      std::replace(shown.begin(), shown.end(), '/', '\\');
      return " (write error: " + shown + " is a file of the package, not a folder)";
    }
    if (slash == std::string::npos) break;
  }
  if (!isFolder && stagedPaths_.count(path)) return " (write error: the package holds this file twice)";
  return {};
}

std::string TPackageCopier::MakeFolder(size_t i, bool& failed) {
  const TPackageEntry& entry = zippy_.Entry(i);
  failed = false;
  if (std::string conflict = StagedConflict(PlainPath(entry.path), true); !conflict.empty()) {
    failed = true;
    return conflict;
  }
  TFolderWay way = OpenFolder(entry.path, true, 0700);
  if (way.fd < 0) {
    failed = way.throughLink;
    Abandon(way);
    return failed ? " (write error: a folder on the way is a symbolic link)" : " (creation error)";
  }
  const mode_t mode = entry.hasUnixMode ? (entry.mode & kKeptModeBits) : 0755;
  // A new folder's owner keeps writing into it until the last entry; its
  // own mode comes then. A folder that was there keeps its mode.
  if (way.madeLast && fchmod(way.fd, mode | S_IRWXU) != 0) {
    Abandon(way);
    return " (creation error)";
  }
  close(way.fd);
  way.fd = -1;
  const bool madeLast = way.madeLast;
  if (const int error = Adopt(way); error != 0) {
    failed = true;
    return std::string(" (write error: the install's record: ") + std::strerror(error) + ")";
  }
  pending_.push_back({i, madeLast, mode});
  return "";
}

std::string TPackageCopier::CopyFile(size_t i, bool& failed) {
  const TPackageEntry& entry = zippy_.Entry(i);
  failed = true;
  const size_t slash = entry.path.rfind('/');
  const std::string folder = slash == std::string::npos ? "" : entry.path.substr(0, slash);
  const std::string name = entry.path.substr(slash == std::string::npos ? 0 : slash + 1);
  const std::string plain = PlainPath(entry.path);
  if (std::string conflict = StagedConflict(plain, false); !conflict.empty()) return conflict;
  TFolderWay way = OpenFolder(folder, true, 0777);
  if (way.fd < 0) {
    const int error = errno;
    const bool throughLink = way.throughLink;
    Abandon(way);
    if (throughLink) return " (write error: a folder on the way is a symbolic link)";
    return std::string(" (write error: ") + std::strerror(error) + ")";
  }
  struct stat old;
  const bool oldThere = fstatat(way.fd, name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0;
  if (oldThere && S_ISDIR(old.st_mode)) {
    Abandon(way);
    return " (write error: a folder stands at its name)";
  }
  // A name the folder cannot hold is told now, not when the files are put
  // in place.
  if (!oldThere && errno != ENOENT) {
    const int error = errno;
    Abandon(way);
    return std::string(" (write error: ") + std::strerror(error) + ")";
  }
  SweepTemporaries(way.fd, PlainPath(folder));
  std::string temp;
  int fd = MakeTemporary(way.fd, temp);
  int error = fd < 0 ? errno : journal_.NoteTemporary(PlainPath(folder), temp);
  if (error != 0) {
    if (fd >= 0) {
      close(fd);
      unlinkat(way.fd, temp.c_str(), 0);
    }
    Abandon(way);
    return std::string(" (write error: ") + std::strerror(error) + ")";
  }

  std::string note;
  bool crcMismatch = false;
  uint64_t written = 0;
  int writeError = 0;
  if (!zippy_.ExtractTo(i, fd, crcMismatch, written, writeError)) {
    if (writeError != 0) {
      // Not the archive's fault: the file could not be written (a full disk).
      close(fd);
      unlinkat(way.fd, temp.c_str(), 0);
      Abandon(way);
      return std::string(" (write error: ") + std::strerror(writeError) + ")";
    }
    note = " (creation error)";
  }
  // The verification judges what the extraction left under the temporary
  // name, before any mode is applied: only a file that matches the archive,
  // in its bytes and in its declared size, replaces the old one.
  uint32_t crc = 0;
  if (!DescriptorCrc32(fd, crc) || crc != entry.crc || written != entry.size) {
    close(fd);
    unlinkat(way.fd, temp.c_str(), 0);
    Abandon(way);
    return " (CRC verification error)";
  }
  mode_t mode = 0644;
  if (entry.hasUnixMode)
    mode = entry.mode & kKeptModeBits;
  else if (fstatat(way.fd, name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(old.st_mode))
    mode = old.st_mode & kKeptModeBits;
  if (fchmod(fd, mode) != 0) note = " (creation error)";
  timespec times[2] = {DosTimeToTimespec(entry.dosDate, entry.dosTime),
                       DosTimeToTimespec(entry.dosDate, entry.dosTime)};
  if (futimens(fd, times) != 0) note = " (creation error)";
  struct stat made;
  const ino_t ino = fstat(fd, &made) == 0 ? made.st_ino : 0;
  if (close(fd) != 0) {
    // The data may not have reached the disk.
    error = errno;
    unlinkat(way.fd, temp.c_str(), 0);
    Abandon(way);
    return std::string(" (write error: ") + std::strerror(error) + ")";
  }
  close(way.fd);
  way.fd = -1;
  if ((error = Adopt(way)) != 0) {
    TFolderWay again = OpenFolder(folder, false, 0);
    if (again.fd >= 0) {
      unlinkat(again.fd, temp.c_str(), 0);
      close(again.fd);
    }
    return std::string(" (write error: the install's record: ") + std::strerror(error) + ")";
  }
  staged_.push_back({i, PlainPath(folder), name, temp, ino});
  stagedPaths_.insert(plain);
  failed = false;
  return note;
}

// A copy that was killed leaves its temporary files behind; they are the
// copier's own by their name, and no other program's file is touched. The
// folder is locked and a record of a killed install settled: no temporary
// file here can still be needed.
void TPackageCopier::SweepTemporaries(int folderFd, const std::string& relative) {
  if (!swept_.insert(relative).second) return;
  int listing = openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* dir = listing >= 0 ? fdopendir(listing) : nullptr;
  if (!dir) {
    if (listing >= 0) close(listing);
    return;
  }
  std::vector<std::string> leftovers;
  while (dirent* e = readdir(dir))
    if (IsInstallerTemporaryName(e->d_name)) leftovers.push_back(e->d_name);
  closedir(dir);
  for (const std::string& name : leftovers) {
    struct stat st;
    if (fstatat(folderFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
      unlinkat(folderFd, name.c_str(), 0);
  }
}

std::string TPackageCopier::SettleFolders() {
  auto depth = [&](const TPendingFolder& f) {
    const std::string& path = zippy_.Entry(f.index).path;
    return std::count(path.begin(), path.end(), '/');
  };
  // Inner folders first: an outer folder's mode may close the way in.
  std::stable_sort(pending_.begin(), pending_.end(),
                   [&](const TPendingFolder& a, const TPendingFolder& b) { return depth(a) > depth(b); });
  std::string lines;
  for (const TPendingFolder& f : pending_) {
    const TPackageEntry& entry = zippy_.Entry(f.index);
    TFolderWay way = OpenFolder(entry.path, false, 0);
    timespec times[2] = {DosTimeToTimespec(entry.dosDate, entry.dosTime),
                         DosTimeToTimespec(entry.dosDate, entry.dosTime)};
    bool ok = way.fd >= 0 && futimens(way.fd, times) == 0 && (!f.setMode || fchmod(way.fd, f.mode) == 0);
    if (way.fd >= 0) close(way.fd);
    if (!ok) lines += EntryLine(entry, " (creation error)");
  }
  pending_.clear();
  return lines;
}
