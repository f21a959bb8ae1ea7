// The package: a zip archive held in memory, and the copying of its entries
// into the install folder one entry at a time, each file verified by its
// CRC-32. The window calls CopyNext for as long as a timer tick's slice
// lasts and writes the lines it gets back; nothing here keeps time.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "installer/installjournal.h"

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
  // verification then judges the file. written: the bytes written;
  // writeError: the errno of a write that failed (a full disk), else 0.
  bool ExtractTo(size_t i, int fd, bool& crcMismatch, uint64_t& written, int& writeError) const;

 private:
  bool ReadDirectory();

  std::vector<uint8_t> bytes_;
  zip* archive_ = nullptr;
  std::vector<TPackageEntry> entries_;
  std::string error_;
};

// Why an entry name must not be written: absolute, a ".." step, a drive
// letter, a backslash or a NUL. Such a name could reach outside the install
// folder. Empty for a name that may be written.
std::string UnsafeEntryReason(std::string_view path);
inline bool IsUnsafeEntryPath(std::string_view path) { return !UnsafeEntryReason(path).empty(); }

// The entry's line on the page: "    dd/mm/yy hh:nn " then " .\" and the path
// with "\" separators, the note and the line end.
std::string EntryLine(const TPackageEntry& entry, std::string_view note);

// The closing line for the count of failed entries.
std::string SummaryText(int errors);

struct TCopyResult {
  std::string notice;  // written before the line: what an interrupted install had left, and what became of it
  std::string line;  // EntryLine of the entry with its note
  bool failed = false;  // counted: the page writes the line in red
  std::string failures;  // counted lines of other entries (a file that could not be put in place), red
  std::string warnings;  // lines the page writes in red, not counted
};

// The folders the package writes into, relative to the install folder ("/"
// separators, no trailing one), every folder on each entry's way included;
// "" is the install folder itself. Entries that would be refused add none.
std::vector<std::string> PackageFolders(const TPackage& zippy);

// Why the package cannot be installed into lmlocation whatever the rights:
// the folder is missing or no folder, or one of the package's folders in it
// is a symbolic link or something other than a folder. Empty when nothing
// stands in the way. Checked before anything is written, so that it is said
// once and not as a failure of every entry. rightsMayMend tells a folder
// this user cannot reach (no search right on the way), which elevated
// rights may.
std::string InstallFolderProblem(const TPackage& zippy, std::string_view lmlocation, bool* rightsMayMend = nullptr);

// Whether every folder of the package that already exists in lmlocation can
// really be written (FolderIsWritable), and for one that does not exist yet,
// the folder it is to be made in. False names the first that refuses; also
// false for a record of an interrupted install this user cannot read.
bool PackageFoldersWritable(const TPackage& zippy, std::string_view lmlocation, std::string* refused = nullptr);


// The copying of the package into the install folder, one entry per call.
// Every file is written under a temporary name in its own folder, checked
// against the archive's CRC-32 and its declared size and given its mode;
// nothing is replaced until every entry has passed. Only then are the files
// put in place, each swapped with the old one, so that a failure on the way
// swaps the old ones back: an install is whole or leaves the old one as it
// was, also when the disk fills or a folder refuses. A failed, cancelled or
// stopped copy removes its temporary files and the folders it made; what it
// cannot remove it names.
//
// One install at a time: the install folder is locked from the first entry
// to the last, and a second copier into it is refused. The install keeps its
// record (TInstallJournal) from the first entry until it is settled; one that
// a killed copy left is settled at the next copy's first entry, which says
// what it found. Temporary files an earlier copy left in a folder without a
// record are removed when a file is first installed there.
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
  // Copies the next entry; only while !Finished(). The last call puts the
  // files in place when no entry failed (else it discards them) and settles
  // the folders; a folder that then cannot be settled adds its own line
  // with " (creation error)" (not counted, as folder entries are not), and
  // a folder the files went into that others may write adds a warning.
  TCopyResult CopyNext();
  // Ends a copy that has not finished: its temporary files and the folders
  // it made are removed, nothing is replaced.
  void Discard();
  // Called while the files are put in place, each time `placed` of them
  // are: with 0 once the record is on disk and before the first swap, and
  // with the count of all before the old copies are removed.
  void SetPlacingHook(std::function<void(size_t placed)> hook) { placingHook_ = std::move(hook); }

  size_t ZipIndex() const { return zipindex_; }
  int Errors() const { return errors_; }

 private:
  struct TPendingFolder {
    size_t index;  // the folder entry
    bool setMode;
    mode_t mode;
  };
  // A file verified under its temporary name, waiting to be put in place.
  struct TStagedFile {
    size_t index;        // the entry
    std::string folder;  // relative, plain
    std::string name;
    std::string temp;    // the new file until it is placed
    ino_t newIno = 0;
    std::string aside;   // the old file's name where it cannot be swapped
    ino_t oldIno = 0;
    std::string old;     // once placed: where the old file is, empty for none
    bool placed = false;
  };

  // Opens the folder `relative` (components separated by "/") below the
  // install folder, making missing ones when make is true.
  // The last folder is made with lastMode.
  TFolderWay OpenFolder(std::string_view relative, bool make, mode_t lastMode);
  // Removes the folders made on the way (each only while empty) and closes it.
  void Abandon(TFolderWay& way);
  // The folders made on the way become the copy's own; 0 or the errno of
  // the record that failed (then they are abandoned).
  int Adopt(TFolderWay& way);
  // Before the first entry: the folder checked and locked, a record left
  // by a killed copy settled (told in notice), this copy's record made.
  // Why nothing can be installed, or empty.
  std::string Start(std::string& notice);
  // Why the entry at path (plain) cannot be staged because of the files
  // staged before it; empty when it can.
  std::string StagedConflict(const std::string& path, bool isFolder) const;
  // Forces the names in the staged files' folders to disk.
  void SyncFolders();
  // What a failed copy left in the folder, for the page.
  std::string LeftText() const;
  std::string Shown(const std::string& folder, const std::string& name) const;
  // The note for a folder entry: empty or " (creation error)"; failed when
  // the entry's way leads through a link.
  std::string MakeFolder(size_t i, bool& failed);
  // The note for a file entry; failed when it counts.
  std::string CopyFile(size_t i, bool& failed);
  void SweepTemporaries(int folderFd, const std::string& relative);
  // Puts every staged file in place; on a failure puts the old ones back.
  // The line of the file that failed, empty when all are in place.
  std::string PlaceFiles();
  // The folders' dates and modes; the lines of those that fail.
  std::string SettleFolders();
  // Warnings for the folders the files went into that others may write.
  std::string OpenFolderWarnings();

  const TPackage& zippy_;
  std::string lmlocation_;
  int root_ = -1;
  size_t zipindex_ = 0;
  int errors_ = 0;
  std::vector<TPendingFolder> pending_;
  std::vector<TStagedFile> staged_;
  bool settled_ = false;  // the files placed, or the copy discarded
  std::vector<std::string> made_;  // folders made, relative, in the order made
  std::set<std::string> swept_;  // folders cleared of old temporaries
  std::set<std::string> stagedPaths_;  // files staged, relative, plain
  TInstallJournal journal_;
  bool locked_ = false;
  bool keepRecord_ = false;  // a failed copy left what only its record can settle
  std::vector<std::string> left_;  // what a failed copy could not remove or put back
  std::function<void(size_t)> placingHook_;
};
