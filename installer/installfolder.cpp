/*
 * Locates a folder on $PATH that holds a given file, turns a relative folder into an absolute one
 * from the current folder, and tests whether a folder accepts a new file. FindInSearchPath tests
 * each entry with IsFile and hands a hit to AbsoluteFolder. FolderIsWritable builds a probe name
 * from the local time, creates it exclusively, looks for it and then unlinks it.
 */
#include "installfolder.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/paths.h"

namespace {

bool IsFile(const std::string& path) {
  // stat follows symbolic links, so a link to a regular file counts, and so does anything that is
  // not a folder, such as a pipe or a device.
  struct stat st;
  return stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool Exists(const std::string& path) {
  // lstat does not follow links: a dangling link still counts as existing, so the probe name is
  // never one that a link already holds.
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// "hh_nn_ss_zzz__ddd_mmm_yyyy.zod" of the local time now.
std::string ProbeName() {
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  tm t;
  localtime_r(&now.tv_sec, &t);
  char name[64];
  // tv_nsec / 1000000 gives the milliseconds 0..999, printed as three digits; tm_wday and tm_mon
  // index the tables from 0, and tm_year counts from 1900.
  std::snprintf(name, sizeof name, "%02d_%02d_%02d_%03ld__%s_%s_%04d.zod", t.tm_hour, t.tm_min,
                t.tm_sec, now.tv_nsec / 1000000, kDays[t.tm_wday], kMonths[t.tm_mon],
                t.tm_year + 1900);
  return name;
}

}  // namespace

std::string FindInSearchPath(std::string_view fileName) {
  const char* path = std::getenv("PATH");
  if (!path) return {};
  std::string_view rest = path;
  for (;;) {
    size_t colon = rest.find(':');
    // With colon at npos, substr takes the rest, so the last or only entry goes through the same
    // code; an empty entry is skipped below.
    std::string entry(rest.substr(0, colon));
    if (entry.size() >= 2 && entry.front() == '"' && entry.back() == '"')
      entry = entry.substr(1, entry.size() - 2);
    if (!entry.empty()) {
      // The slash is added so that the probe path is well formed and the folder handed back ends
      // in "/".
      if (entry.back() != '/') entry += '/';
      if (IsFile(entry + std::string(fileName))) {
        std::string absolute = AbsoluteFolder(entry);
        if (!absolute.empty()) return absolute;
      }
    }
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return {};
}

std::string AbsoluteFolder(std::string_view folder) {
  if (folder.empty()) return {};
  if (folder.front() == '/') return std::string(folder);
  char* here = getcwd(nullptr, 0);
  if (!here) return {};
  std::string absolute = here;
  free(here);
  size_t start = 0;
  while (start < folder.size()) {
    size_t slash = folder.find('/', start);
    if (slash == std::string_view::npos) slash = folder.size();
    std::string_view step = folder.substr(start, slash - start);
    start = slash + 1;
    if (step.empty() || step == ".") continue;
    if (absolute.back() != '/') absolute += '/';
    absolute += step;
  }
  if (folder.back() == '/' && absolute.back() != '/') absolute += '/';
  return absolute;
}

bool FolderIsWritable(std::string_view folder) {
  std::string base = NativePath(folder);
  struct stat st;
  if (base.empty() || stat(base.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  if (base.back() != '/') base += '/';
  std::string probe;
  for (;;) {
    probe = base + ProbeName();
    // A name a millisecond apart from the last, never an existing file's.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    if (!Exists(probe)) break;
  }
  // O_EXCL makes the open fail if the name appeared after the check above, so a file that is
  // already there is never written or unlinked.
  int fd = open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  static const char kHello[] = "hello\n";
  (void)!write(fd, kHello, sizeof kHello - 1);
  close(fd);
  // Only a probe that is seen there counts; ours is removed either way.
  bool seen = IsFile(probe);
  unlink(probe.c_str());
  return seen;
}
