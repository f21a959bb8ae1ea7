// The package: a zip archive held in memory, and the copying of its entries
// into the install folder one entry at a time, each file verified by its
// CRC-32. The window calls CopyNext once per timer tick and writes the line
// it gets back; nothing here keeps time.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct zip;

// One entry as the archive's central directory records it.
struct TPackageEntry {
  std::string path;       // "/" separators, a folder ends with "/"; the raw bytes
  uint16_t flags = 0;     // the general-purpose flag word
  uint16_t dosTime = 0;
  uint16_t dosDate = 0;
  uint32_t crc = 0;
  uint32_t size = 0;      // the declared size of the data
  bool hasUnixMode = false;  // made on Unix: mode holds st_mode bits
  uint32_t mode = 0;

  bool IsFolder() const { return !path.empty() && path.back() == '/'; }
  bool IsSymLink() const;
};

class TPackage {
 public:
  TPackage() = default;
  TPackage(const TPackage&) = delete;
  TPackage& operator=(const TPackage&) = delete;
  ~TPackage();

  // Opens the archive held in bytes (copied: the caller's buffer may go).
  // False with Error() telling why for anything that is not a whole,
  // readable zip archive.
  bool Open(std::span<const uint8_t> bytes);
  const std::string& Error() const { return error_; }

  size_t Count() const { return entries_.size(); }
  const TPackageEntry& Entry(size_t i) const { return entries_[i]; }

  // Extracts entry i's data into the open file descriptor fd; false when
  // the data cannot be read or written whole. crcMismatch tells that
  // everything was written but the archive's own check failed: the caller's
  // verification then judges the file. written: the bytes written.
  bool ExtractTo(size_t i, int fd, bool& crcMismatch, uint64_t& written) const;

 private:
  bool ReadDirectory();

  std::vector<uint8_t> bytes_;
  zip* archive_ = nullptr;
  std::vector<TPackageEntry> entries_;
  std::string error_;
};

// Why an entry name must not be written: absolute, a ".." step, a drive
// letter, a backslash or a NUL. Such a name could reach outside the install
// folder.
bool IsUnsafeEntryPath(std::string_view path);

// The entry's line on the page: "    dd/mm/yy hh:nn " then " .\" and the path
// with "\" separators, the note and the line end.
std::string EntryLine(const TPackageEntry& entry, std::string_view note);

// The closing line for the count of failed entries.
std::string SummaryText(int errors);

struct TCopyResult {
  std::string line;  // EntryLine of the entry with its note
  bool failed = false;  // counted: the page writes the line in red
};

// The name of the copier's temporary files: ".packinstall-" and six letters
// or digits.
bool IsInstallerTemporaryName(std::string_view name);

// The copying of the package into the install folder, one entry per call.
// Every file is written under a temporary name in its own folder, checked
// against the archive's CRC-32 and its declared size and only then given its
// mode and renamed into place: a failed or interrupted copy never leaves a
// cut file, and a file that does not verify leaves the old one as it was.
// Temporary files an earlier, interrupted copy left in a folder are removed
// when a file is first installed there.
//
// Folders inside the install folder are reached one step at a time and never
// through a symbolic link: an entry whose way leads through a link is refused
// like a name with "..". The folders made for an entry that fails are removed
// again. A folder entry's date, and a mode that would keep its owner from
// writing into it, are applied after the last entry, deepest folder first.
class TPackageCopier {
 public:
  // lmlocation: the install folder, with or without its trailing separator.
  TPackageCopier(const TPackage& zippy, std::string lmlocation);
  ~TPackageCopier();
  TPackageCopier(const TPackageCopier&) = delete;
  TPackageCopier& operator=(const TPackageCopier&) = delete;

  bool Finished() const { return zipindex_ >= zippy_.Count(); }
  // Copies the next entry; only while !Finished(). The last call also
  // settles the folders; a folder that then cannot be settled adds its own
  // line with " (creation error)" (not counted, as folder entries are not).
  TCopyResult CopyNext();

  size_t ZipIndex() const { return zipindex_; }
  int Errors() const { return errors_; }

 private:
  struct TFolderWay {
    int fd = -1;                     // the entry's folder, open; -1 when not reached
    bool throughLink = false;        // a step was a symbolic link
    bool madeLast = false;           // the folder itself was made
    std::vector<std::string> made;   // folders made on the way, relative, in order
  };
  struct TPendingFolder {
    size_t index;  // the folder entry
    bool setMode;
    mode_t mode;
  };

  // Opens the folder `relative` (components separated by "/") below the
  // install folder, making missing ones when make is true.
  // The last folder is made with lastMode.
  TFolderWay OpenFolder(std::string_view relative, bool make, mode_t lastMode);
  // Removes the folders made on the way (each only while empty) and closes it.
  void Abandon(TFolderWay& way);
  // The note for a folder entry: empty or " (creation error)"; failed when
  // the entry's way leads through a link.
  std::string MakeFolder(size_t i, bool& failed);
  // The note for a file entry; failed when it counts.
  std::string CopyFile(size_t i, bool& failed);
  void SweepTemporaries(int folderFd, const std::string& relative);
  // The folders' dates and modes; the lines of those that fail.
  std::string SettleFolders();

  const TPackage& zippy_;
  std::string lmlocation_;
  int root_ = -1;
  size_t zipindex_ = 0;
  int errors_ = 0;
  std::vector<TPendingFolder> pending_;
  std::set<std::string> swept_;  // folders cleared of old temporaries
};
