/*
 * Writes, and later reads back, the record of an install in progress, and settles a record left by
 * a killed run. TInstallJournal appends tab-separated lines to a file opened in the install
 * folder: a header, "made" and "temp" notes, the planned "file" swaps and a "begin" line, which
 * Begin forces to disk together with the copied files. SettleInterruptedInstall parses such a
 * record and rejects it when any line names something outside the install folder. It then finds
 * each journalled file by inode, at its name, its temporary name or its aside name, and rolls
 * forward, rolls back or leaves everything alone. All folder access goes through OpenInside, one
 * component at a time and never through a link.
 */
#include "installjournal.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/fileapi.h"

namespace {

constexpr std::string_view kHeader = "packinstall journal 1";
// A record is a few lines per file; anything larger is not one of ours.
constexpr off_t kLargestRecord = 64L << 20;

// Fields are separated by tabs and lines end in a line feed: both, and the
// escape character itself, are escaped in the names.
std::string Escape(std::string_view text) {
  // Example: "a\tb%" becomes "a%09b%25", the two hex digits being the byte's high and low nibble.
  std::string out;
  for (char c : text) {
    if (c == '%' || c == '\t' || c == '\n') {
      static const char kHex[] = "0123456789ABCDEF";
      out += '%';
      out += kHex[static_cast<unsigned char>(c) >> 4];
      out += kHex[static_cast<unsigned char>(c) & 15];
    } else {
      out += c;
    }
  }
  return out;
}

std::string Unescape(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // std::stoi throws when the pair does not begin with a hex digit; SettleInterruptedInstall
    // catches that and treats the text as no record.
    if (text[i] == '%' && i + 2 < text.size()) {
      out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::vector<std::string> Fields(std::string_view line) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (;;) {
    size_t tab = line.find('\t', start);
    // A line with n tabs gives n+1 fields, each unescaped after the split, so an escaped tab
    // inside a name never splits a field.
    fields.push_back(Unescape(line.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start)));
    if (tab == std::string_view::npos) return fields;
    start = tab + 1;
  }
}

std::string Path(const std::string& shownFolder, const std::string& folder, const std::string& name) {
  // Used only for messages: shownFolder is joined without a separator, and an empty folder puts
  // the name straight under it.
  return shownFolder + (folder.empty() ? "" : folder + "/") + name;
}

bool IsLetterOrDigit(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// A record names only folders inside the install folder, plain names in
// them and temporary names of the installer's own: whoever wrote it, it
// cannot make the settling touch anything else.
bool PlainFolder(const std::string& folder) {
  // Example: "a/b" passes, while "/a" and "a/../b" fail; empty and "." components pass, because
  // OpenInside skips them.
  if (folder.starts_with('/')) return false;
  size_t start = 0;
  for (;;) {
    const size_t slash = folder.find('/', start);
    if (folder.substr(start, slash == std::string::npos ? std::string::npos : slash - start) == "..") return false;
    if (slash == std::string::npos) return true;
    start = slash + 1;
  }
}
bool PlainName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

// The parsed record: folders made, in the order they were made, temporaries noted while copying,
// the planned swaps, and whether the "begin" line was reached.
struct TRecord {
  std::vector<std::string> made;
  std::vector<std::pair<std::string, std::string>> temps;  // folder, name
  std::vector<TJournalFile> files;
  bool begun = false;
};

// Only whole lines count: a line cut by the kill was never acted on.
bool ParseRecord(const std::string& text, TRecord& record) {
  size_t start = 0;
  bool first = true;
  // Text after the last line feed is never looked at, because find fails there.
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    const std::string_view line(text.data() + start, end - start);
    if (first) {
      if (line != kHeader) return false;
      first = false;
      continue;
    }
    // Fields always gives at least one element, so f[0] exists even for an empty line, which
    // matches no kind and rejects the record.
    const std::vector<std::string> f = Fields(line);
    if (f[0] == "made" && f.size() == 2 && PlainFolder(f[1])) {
      record.made.push_back(f[1]);
    } else if (f[0] == "temp" && f.size() == 3 && PlainFolder(f[1]) && IsInstallerTemporaryName(f[2])) {
      record.temps.emplace_back(f[1], f[2]);
    } else if (f[0] == "file" && f.size() == 7 && PlainFolder(f[1]) && PlainName(f[2]) &&
               IsInstallerTemporaryName(f[3]) && IsInstallerTemporaryName(f[4])) {
      // The aside name must be an installer temporary name as well. std::stoull throws on a field
      // with no leading digits, and the caller treats that as no record.
      TJournalFile file{f[1], f[2], f[3], f[4]};
      file.newIno = static_cast<ino_t>(std::stoull(f[5]));
      file.oldIno = static_cast<ino_t>(std::stoull(f[6]));
      record.files.push_back(file);
    } else if (f[0] == "begin" && f.size() == 1) {
      record.begun = true;
    } else {
      return false;
    }
  }
  // Killed (or the power cut) before its first line reached the disk: the
  // record was begun with nothing in it yet, so nothing was replaced.
  if (first) return std::string_view(kHeader).starts_with(text);
  return true;
}

// Where a journalled file's new and old copies stand now: 0 at its name,
// 1 at the temporary name, 2 at the aside name, -1 nowhere.
struct TWhere {
  int newAt = -1;
  int oldAt = -1;
};

const std::string& NameAt(const TJournalFile& file, int at) {
  // Any value other than 0 or 1 gives the aside name, so callers pass only 0, 1 or 2.
  return at == 0 ? file.name : at == 1 ? file.temp : file.aside;
}

TWhere Locate(int root, const TJournalFile& file) {
  TWhere where;
  TFolderWay way = OpenInside(root, file.folder);
  if (way.fd < 0) return where;
  // Each name is looked up without following links and matched by inode, so a copy is found
  // wherever a swap or rename left it. When two names hold the same inode, the later one is kept.
  // An oldIno of 0 is never matched, and an unreachable folder leaves both values at -1.
  for (int at = 0; at < 3; ++at) {
    struct stat st;
    if (NameAt(file, at).empty() || fstatat(way.fd, NameAt(file, at).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
      continue;
    if (st.st_ino == file.newIno) where.newAt = at;
    if (file.oldIno != 0 && st.st_ino == file.oldIno) where.oldAt = at;
  }
  close(way.fd);
  return where;
}

}  // namespace

bool IsInstallerTemporaryName(std::string_view name) {
  // Example: ".packinstall-" is 13 characters, so a match has 19: the prefix followed by six ASCII
  // letters or digits.
  return name.size() == kTemporaryPrefix.size() + kTemporaryLetters && name.starts_with(kTemporaryPrefix) &&
         std::all_of(name.begin() + static_cast<long>(kTemporaryPrefix.size()), name.end(), IsLetterOrDigit);
}

bool IsInstallerName(std::string_view name) {
  return name == kJournalName || IsInstallerTemporaryName(name);
}

// Each component is opened relative to the one before with O_NOFOLLOW and O_DIRECTORY, so a link
// or a non-folder at any step ends the walk with fd -1. The root is duplicated first, so closing a
// step never closes the caller's root.
TFolderWay OpenInside(int root, std::string_view relative, bool make, mode_t lastMode) {
  TFolderWay way;
  if (root < 0) return way;
  std::vector<std::string> steps;
  for (size_t start = 0; start < relative.size();) {
    const size_t slash = std::min(relative.find('/', start), relative.size());
    std::string step(relative.substr(start, slash - start));
    start = slash + 1;
    // Empty and "." components are dropped: "a//./b" takes two steps, and "" takes none and gives
    // back a duplicate of root.
    if (!step.empty() && step != ".") steps.push_back(std::move(step));
  }
  int fd = fcntl(root, F_DUPFD_CLOEXEC, 0);
  std::string plain;
  for (size_t k = 0; fd >= 0 && k < steps.size(); ++k) {
    const std::string& step = steps[k];
    const bool last = k + 1 == steps.size();
    plain += (plain.empty() ? "" : "/") + step;
    constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int next = openat(fd, step.c_str(), kFlags);
    // Only a missing step is made. The open is retried even when mkdirat fails, so a folder made
    // meanwhile by someone else is still reached, but it is not listed in made.
    if (next < 0 && errno == ENOENT && make) {
      if (mkdirat(fd, step.c_str(), last ? lastMode : 0777) == 0) {
        way.made.push_back(plain);
        way.madeLast = last;
      }
      next = openat(fd, step.c_str(), kFlags);
    }
    struct stat st;
    // When a step cannot be opened, lstat tells whether it is a link, so callers can tell a link
    // on the way from a missing folder; errno is restored for them.
    if (next < 0) {
      const int error = errno;
      if (fstatat(fd, step.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) way.throughLink = true;
      errno = error;
    }
    // The previous step is closed once the next one is tried, so at most two descriptors are held
    // at a time.
    close(fd);
    fd = next;
  }
  way.fd = fd;
  return way;
}

TInstallJournal::~TInstallJournal() {
  if (fd_ >= 0) close(fd_);
}

int TInstallJournal::Create(int root) {
  root_ = root;
  // O_EXCL together with O_NOFOLLOW makes Create fail, rather than replace, when a record or a
  // link already stands at that name. A record that cannot take its header is removed again.
  fd_ = openat(root, std::string(kJournalName).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd_ < 0) return errno;
  if (const int error = Append(std::string(kHeader) + "\n"); error != 0) {
    Remove();
    return error;
  }
  return 0;
}

int TInstallJournal::Append(const std::string& line) {
  if (fd_ < 0) return EBADF;
  return SysWriteAll(fd_, line.data(), line.size());
}

int TInstallJournal::NoteFolder(std::string_view relative) {
  return Append("made\t" + Escape(relative) + "\n");
}

int TInstallJournal::NoteTemporary(std::string_view folder, std::string_view temp) {
  return Append("temp\t" + Escape(folder) + "\t" + Escape(temp) + "\n");
}

// The file lines and "begin" are appended in one piece, after the notes. Since ParseRecord counts
// only whole lines, a record that shows "begin" also holds the whole plan.
int TInstallJournal::Begin(const std::vector<TJournalFile>& files) {
  std::string plan;
  for (const TJournalFile& f : files)
    plan += "file\t" + Escape(f.folder) + "\t" + Escape(f.name) + "\t" + Escape(f.temp) + "\t" + Escape(f.aside) +
            "\t" + std::to_string(f.newIno) + "\t" + std::to_string(f.oldIno) + "\n";
  plan += "begin\n";
  if (const int error = Append(plan); error != 0) return error;
  // The copied files' data and names reach the disk before any old file
  // gives way to them, and the record with them.
  if (syncfs(root_) != 0 || fsync(fd_) != 0 || fsync(root_) != 0) return errno;
  return 0;
}

void TInstallJournal::Remove() {
  // The record is closed before it is unlinked, and the folder is synced so that the removal
  // reaches the disk; fd_ at -1 makes a second call do nothing.
  if (fd_ < 0) return;
  close(fd_);
  fd_ = -1;
  unlinkat(root_, std::string(kJournalName).c_str(), 0);
  fsync(root_);
}

// No record gives found false and settled true. Every other outcome sets found, and settled
// becomes true only once the record has been unlinked.
TJournalSettling SettleInterruptedInstall(int root, const std::string& shownFolder) {
  TJournalSettling s;
  const std::string recordPath = shownFolder + std::string(kJournalName);
  // O_NONBLOCK keeps the open from waiting on a pipe at that name; fstat then rejects anything
  // that is not a regular file.
  int fd = openat(root, std::string(kJournalName).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT) return s;
  s.found = true;
  s.settled = false;
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kLargestRecord) {
    const int error = fd < 0 ? errno : 0;
    if (fd >= 0) close(fd);
    s.text = "The record of an interrupted install, " + recordPath + ", cannot be read" +
             (error != 0 ? std::string(" (") + std::strerror(error) + ")" : std::string(": it is no record")) + ".";
    return s;
  }
  std::string text(static_cast<size_t>(st.st_size), '\0');
  const ssize_t got = read(fd, text.data(), text.size());
  close(fd);
  TRecord record;
  bool parsed = false;
  try {
    // A short read makes got differ from st_size, so the record counts as unreadable.
    parsed = got == st.st_size && ParseRecord(text, record);
  } catch (const std::exception&) {
    parsed = false;
  }
  if (!parsed) {
    s.text = "The record of an interrupted install, " + recordPath + ", cannot be read: it is no record.";
    return s;
  }

  std::vector<std::string> failures;
  auto act = [&](int result, const TJournalFile& file, const std::string& name) {
    // ENOENT counts as done, because the name is already gone; any other failure is kept for the
    // message and keeps the record.
    if (result != 0 && errno != ENOENT)
      failures.push_back(Path(shownFolder, file.folder, name) + " (" + std::strerror(errno) + ")");
  };
  // Removed newest first, so a child goes before its parent; AT_REMOVEDIR removes only an empty
  // folder, so one that holds other files stays.
  auto removeMadeFolders = [&] {
    // Reached a step at a time: a link now on the way leads elsewhere.
    for (auto made = record.made.rbegin(); made != record.made.rend(); ++made) {
      const size_t slash = made->find_last_of('/');
      TFolderWay way = OpenInside(root, slash == std::string::npos ? std::string_view() : std::string_view(*made).substr(0, slash));
      if (way.fd < 0) continue;
      unlinkat(way.fd, made->substr(slash == std::string::npos ? 0 : slash + 1).c_str(), AT_REMOVEDIR);
      close(way.fd);
    }
  };
  // Copies that never took part in a swap are only ever temporary files.
  auto removeTemporaries = [&] {
    for (const auto& [folder, temp] : record.temps) {
      // A temporary that is also some file's temp is skipped here, because the swap handling
      // decides its fate by inode; only a regular file is unlinked.
      if (std::any_of(record.files.begin(), record.files.end(),
                      [&](const TJournalFile& f) { return f.folder == folder && f.temp == temp; }))
        continue;
      TFolderWay way = OpenInside(root, folder);
      if (way.fd < 0) continue;
      struct stat t;
      if (fstatat(way.fd, temp.c_str(), &t, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(t.st_mode))
        act(unlinkat(way.fd, temp.c_str(), 0), TJournalFile{folder}, temp);
      close(way.fd);
    }
  };

  const std::string start = "An install into " + shownFolder + " was stopped";
  if (!record.begun) {
    removeTemporaries();
    removeMadeFolders();
    s.text = start + " before it replaced any file: the files it had copied were removed.";
  } else {
    std::vector<TWhere> where;
    size_t placed = 0;
    for (const TJournalFile& file : record.files) {
      where.push_back(Locate(root, file));
      // placed counts the files whose new copy already stands at its name.
      if (where.back().newAt == 0) ++placed;
    }
    auto all = [&](auto holds) {
      for (size_t i = 0; i < record.files.size(); ++i)
        if (!holds(record.files[i], where[i])) return false;
      return true;
    };
    // Example: with three files, two new copies at their names and the third's new copy at its
    // temporary name but its old copy gone, oldsThere is false and newsThere is true, so the
    // install is carried forward.
    const bool finished = placed == record.files.size();
    const bool oldsThere = all([](const TJournalFile& f, const TWhere& w) { return f.oldIno == 0 || w.oldAt >= 0; });
    const bool newsThere = all([](const TJournalFile&, const TWhere& w) { return w.newAt >= 0; });
    const std::string count = std::to_string(placed) + " of its " + std::to_string(record.files.size()) + " files";
    // Going forward needs every new copy and going back needs every old one. When neither is
    // whole, nothing is touched and the record is kept.
    if (finished || (!oldsThere && newsThere)) {
      // Forward: every new file to its name, the old copies removed.
      for (size_t i = 0; i < record.files.size(); ++i) {
        const TJournalFile& f = record.files[i];
        TFolderWay way = OpenInside(root, f.folder);
        if (way.fd < 0) continue;
        // A newAt above 0 means the new copy is at temp or aside; renameat replaces whatever holds
        // the name, including the old copy.
        if (where[i].newAt > 0)
          act(renameat(way.fd, NameAt(f, where[i].newAt).c_str(), way.fd, f.name.c_str()), f, f.name);
        if (where[i].oldAt > 0) act(unlinkat(way.fd, NameAt(f, where[i].oldAt).c_str(), 0), f, NameAt(f, where[i].oldAt));
        close(way.fd);
      }
      removeTemporaries();
      s.text = finished ? start + " after it had put its files in place: it was finished."
                        : start + " while it put its files in place, with " + count +
                              " in place: it was finished, as old copies it would need to put back are gone.";
    } else if (oldsThere) {
      // Back: every old file to its name, the new copies removed.
      for (size_t i = 0; i < record.files.size(); ++i) {
        const TJournalFile& f = record.files[i];
        TFolderWay way = OpenInside(root, f.folder);
        if (way.fd < 0) continue;
        // An old copy that stands elsewhere is renamed back over the name. A file that had no old
        // one has its new copy at the name unlinked, since nothing is to be restored.
        if (where[i].oldAt > 0)
          act(renameat(way.fd, NameAt(f, where[i].oldAt).c_str(), way.fd, f.name.c_str()), f, f.name);
        else if (where[i].newAt == 0 && f.oldIno == 0)
          act(unlinkat(way.fd, f.name.c_str(), 0), f, f.name);
        if (where[i].newAt > 0) act(unlinkat(way.fd, NameAt(f, where[i].newAt).c_str(), 0), f, NameAt(f, where[i].newAt));
        close(way.fd);
      }
      removeTemporaries();
      removeMadeFolders();
      s.text = start + " while it put its files in place, with " + count +
               " in place: it was undone, the old files are back.";
    } else {
      std::string noNew, noOld;
      for (size_t i = 0; i < record.files.size(); ++i) {
        const std::string path = Path(shownFolder, record.files[i].folder, record.files[i].name);
        // Only the first file missing its new copy and the first missing its old copy are named in
        // the text.
        if (where[i].newAt < 0 && noNew.empty()) noNew = path;
        if (record.files[i].oldIno != 0 && where[i].oldAt < 0 && noOld.empty()) noOld = path;
      }
      s.text = start + " while it put its files in place and cannot be settled: the new copy of " + noNew +
               " and the old copy of " + noOld + " are gone. Its record " + recordPath + " is kept.";
      return s;
    }
  }
  // Any failed step keeps the record, so a later run meets the same record again.
  if (!failures.empty()) {
    s.text = start + " and what it left cannot be settled: " + failures.front() + ". Its record " + recordPath +
             " is kept.";
    return s;
  }
  // A record that stays would be settled again by every run, and no new
  // one could be made: the install cannot go on.
  if (unlinkat(root, std::string(kJournalName).c_str(), 0) != 0) {
    s.text += " Its record " + recordPath + " cannot be removed (" + std::strerror(errno) + ").";
    return s;
  }
  // The folder is synced so that the removal of the record reaches the disk before settled is
  // reported.
  fsync(root);
  s.settled = true;
  return s;
}
