#include "package.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include "crc32.h"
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

// Bits the installer never gives a file: a package must not make a program
// that runs with another user's or group's rights.
constexpr mode_t kKeptModeBits = 01777;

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

bool IsFolderOnDisk(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Makes every folder on the way from the install folder to the target's
// own folder; from is where the entry's path starts in target.
bool MakeParents(const std::string& target, size_t from) {
  for (size_t slash = target.find('/', from); slash != std::string::npos;
       slash = target.find('/', slash + 1)) {
    if (slash == from) continue;
    std::string folder = target.substr(0, slash);
    if (mkdir(folder.c_str(), 0777) != 0 && !(errno == EEXIST && IsFolderOnDisk(folder))) return false;
  }
  return true;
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
  if (static_cast<zip_int64_t>(entries_.size()) != zip_get_num_entries(archive_, 0))
    return error_ = "the package's directory is damaged", false;
  return true;
}

bool TPackage::ExtractTo(size_t i, int fd, bool& crcMismatch) const {
  crcMismatch = false;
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
    if (SysWriteAll(fd, buffer.data(), static_cast<size_t>(n)) != 0) {
      ok = false;
      break;
    }
  }
  zip_fclose(zf);
  return ok;
}

bool IsUnsafeEntryPath(std::string_view path) {
  if (path.empty() || path.front() == '/') return true;
  if (path.find('\\') != std::string_view::npos || path.find('\0') != std::string_view::npos) return true;
  if (path.size() >= 2 && path[1] == ':' &&
      ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')))
    return true;
  size_t start = 0;
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    if (path.substr(start, slash - start) == "..") return true;
    start = slash + 1;
  }
  return false;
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

TPackageCopier::TPackageCopier(const TPackage& zippy, std::string lmlocation)
    : zippy_(zippy), lmlocation_(NativePath(lmlocation)) {
  if (lmlocation_.empty() || lmlocation_.back() != '/') lmlocation_ += '/';
}

TCopyResult TPackageCopier::CopyNext() {
  const TPackageEntry& entry = zippy_.Entry(zipindex_);
  TCopyResult result;
  std::string note;
  if (IsUnsafeEntryPath(entry.path) || entry.IsSymLink()) {
    // Nothing is written for a name that could reach outside the folder,
    // nor for a link that could point there.
    note = " (write error)";
    result.failed = true;
  } else {
    std::string target = lmlocation_ + entry.path;
    if (entry.IsFolder())
      note = MakeFolder(entry, target);
    else
      note = CopyFile(zipindex_, target, result.failed);
  }
  if (result.failed) ++errors_;
  result.line = EntryLine(entry, note);
  ++zipindex_;
  return result;
}

std::string TPackageCopier::MakeFolder(const TPackageEntry& entry, const std::string& target) {
  std::string folder = target.substr(0, target.size() - 1);
  if (!MakeParents(folder, lmlocation_.size())) return " (creation error)";
  if (mkdir(folder.c_str(), 0700) == 0) {
    mode_t mode = entry.hasUnixMode ? (entry.mode & kKeptModeBits) : 0755;
    if (chmod(folder.c_str(), mode) != 0) return " (creation error)";
  } else if (!(errno == EEXIST && IsFolderOnDisk(folder))) {
    return " (creation error)";
  }
  timespec times[2] = {DosTimeToTimespec(entry.dosDate, entry.dosTime),
                       DosTimeToTimespec(entry.dosDate, entry.dosTime)};
  if (utimensat(AT_FDCWD, folder.c_str(), times, 0) != 0) return " (creation error)";
  return "";
}

std::string TPackageCopier::CopyFile(size_t i, const std::string& target, bool& failed) {
  const TPackageEntry& entry = zippy_.Entry(i);
  failed = true;
  if (!MakeParents(target, lmlocation_.size())) return " (write error)";
  std::string folder(FolderOf(target));
  // A hidden name of fixed length: the longest file name still has room.
  std::string temp = folder + ".packinstall-XXXXXX";
  int fd = mkstemp(temp.data());
  if (fd < 0) return " (write error)";

  std::string note;
  bool crcMismatch = false;
  if (!zippy_.ExtractTo(i, fd, crcMismatch)) note = " (creation error)";
  mode_t mode = 0644;
  struct stat old;
  if (entry.hasUnixMode)
    mode = entry.mode & kKeptModeBits;
  else if (stat(target.c_str(), &old) == 0)
    mode = old.st_mode & kKeptModeBits;
  if (fchmod(fd, mode) != 0) note = " (creation error)";
  timespec times[2] = {DosTimeToTimespec(entry.dosDate, entry.dosTime),
                       DosTimeToTimespec(entry.dosDate, entry.dosTime)};
  if (futimens(fd, times) != 0) note = " (creation error)";
  if (close(fd) != 0) note = " (creation error)";

  // The verification judges what the extraction left under the temporary
  // name; only a file that matches the archive replaces the old one.
  if (access(temp.c_str(), F_OK) != 0) return " (write error)";
  if (FileCrc32(temp) != entry.crc) {
    unlink(temp.c_str());
    return " (CRC verification error)";
  }
  if (rename(temp.c_str(), target.c_str()) != 0) {
    unlink(temp.c_str());
    return " (write error)";
  }
  failed = false;
  return note;
}
