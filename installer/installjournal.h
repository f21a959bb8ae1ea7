// The record of an install in progress, kept in the install folder under
// the name ".packinstall-journal". It lists the folders the install made
// and the files it copied under temporary names; before the first old file
// is replaced it lists every swap to come and is forced to disk. A run
// killed at any moment leaves the record behind, and the next run settles
// it before it installs anything: the killed install is finished when all
// its files are in place, else undone, and never is the only copy of a file
// that may have to be put back removed.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

inline constexpr std::string_view kJournalName = ".packinstall-journal";
inline constexpr std::string_view kTemporaryPrefix = ".packinstall-";
inline constexpr size_t kTemporaryLetters = 6;

// The name of the copier's temporary files: ".packinstall-" and six letters
// or digits.
bool IsInstallerTemporaryName(std::string_view name);
// A name of the installer's own (its temporary files, its record), which
// no entry of a package may take.
bool IsInstallerName(std::string_view name);

// A folder below the install folder (root, an open descriptor), reached one
// step at a time and never through a symbolic link.
struct TFolderWay {
  int fd = -1;                    // the folder, open; -1 when not reached
  bool throughLink = false;       // a step was a symbolic link
  bool madeLast = false;          // the folder itself was made
  std::vector<std::string> made;  // folders made on the way, relative, in order
};
// relative: components separated by "/" ("" the install folder itself);
// missing ones are made when make is true, the last with lastMode.
TFolderWay OpenInside(int root, std::string_view relative, bool make = false, mode_t lastMode = 0);

// One file of the install as the swaps put it in place: the new file was
// copied to temp; the old one at name (oldIno 0: none) is swapped to temp,
// or on a file system that cannot swap moved aside to `aside` first.
struct TJournalFile {
  std::string folder;  // relative, plain
  std::string name;
  std::string temp;
  std::string aside;
  ino_t newIno = 0;
  ino_t oldIno = 0;
};

class TInstallJournal {
 public:
  TInstallJournal() = default;
  TInstallJournal(const TInstallJournal&) = delete;
  TInstallJournal& operator=(const TInstallJournal&) = delete;
  ~TInstallJournal();

  // Makes the record in the install folder; 0 or the errno of the failure
  // (one that is there already is not replaced).
  int Create(int root);
  bool Open() const { return fd_ >= 0; }
  // Each returns 0 or the errno of a failed write.
  int NoteFolder(std::string_view relative);
  int NoteTemporary(std::string_view folder, std::string_view temp);
  // Lists the swaps and forces the record, the copied files and the folder
  // to disk: only then may the first old file be replaced.
  int Begin(const std::vector<TJournalFile>& files);
  // The install is settled: the record goes.
  void Remove();

 private:
  int Append(const std::string& line);

  int root_ = -1;
  int fd_ = -1;
};

// What settling a record left by an interrupted install found and did.
struct TJournalSettling {
  bool found = false;    // a record was there
  bool settled = true;   // false: it could not be settled and stays; nothing may be installed
  std::string text;      // what was found and done, lines ending in "\r\n"
};

// Settles the record in the install folder (root), if there is one: a
// killed install that had not begun replacing files loses its copies and
// the folders it made; one that had is finished when every new file is in
// place (or an old copy is missing), else undone. shownFolder names the
// install folder in the text.
TJournalSettling SettleInterruptedInstall(int root, const std::string& shownFolder);
