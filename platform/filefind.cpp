#include "platform/filefind.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <random>

#include "platform/paths.h"
#include "platform/syserror.h"

namespace {

// Attempts at a fresh random name before giving up.
constexpr int kTempNameTries = 100;

SysMatch KindOf(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return SysMatch::kNone;
  return S_ISDIR(st.st_mode) ? SysMatch::kFolder : SysMatch::kFile;
}

}  // namespace

SysMatch SysFirstMatch(std::string_view pattern) {
  std::string native;
  if (!ToNativePath(pattern, native)) return SysMatch::kNone;  // names no file
  const std::string_view folder = FolderOf(native);
  const std::string name(std::string_view(native).substr(folder.size()));
  if (name.empty()) return SysMatch::kNone;
  if (name.find_first_of("*?") == std::string::npos) return KindOf(native);
  // Only "*" and "?" are wildcards: "[" stands for itself, as every other
  // character ("\\" cannot occur, it is a separator).
  std::string wildcards;
  for (char c : name) wildcards += c == '[' ? std::string("[[]") : std::string(1, c);
  const std::string dirName = folder.empty() ? std::string(".") : std::string(folder);
  DIR* dir = opendir(dirName.c_str());
  if (!dir) return SysMatch::kNone;
  std::string first;
  bool found = false;
  while (dirent* e = readdir(dir)) {
    std::string entry = e->d_name;
    if (entry == "." || entry == "..") continue;
    if (fnmatch(wildcards.c_str(), entry.c_str(), FNM_PERIOD) != 0) continue;
    if (!found || entry < first) first = entry;
    found = true;
  }
  closedir(dir);
  return found ? KindOf(std::string(folder) + first) : SysMatch::kNone;
}

namespace {

// A folder of this user's that nobody else may change (mode bits `forbidden`
// clear), made with mode 0700 when missing. lstat: a link planted under the
// name must not redirect the files.
bool OwnFolder(const std::string& folder, mode_t forbidden) {
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st {};
  return lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == getuid() &&
         (st.st_mode & forbidden) == 0;
}

}  // namespace

std::string SysUserTempFolder() {
  const char* base = std::getenv("TMPDIR");
  std::string folder = base && *base ? base : "/tmp";
  if (folder.back() != '/') folder += '/';
  folder += "corvelin-" + std::to_string(getuid()) + "/";
  // The user's folder may be shared with the system's other per-user files;
  // the temporary files get one that only the user can even list.
  if (!OwnFolder(folder, 022)) return {};
  folder += "tmp/";
  if (!OwnFolder(folder, 077)) return {};
  return folder;
}

SysHandle SysCreateTempFile(std::string_view prefix, std::string_view extension, std::string& name) {
  name.clear();
  const std::string folder = SysUserTempFolder();
  if (folder.empty()) return kNoHandle;
  std::random_device seed;
  std::mt19937 gen(seed());
  for (int i = 0; i < kTempNameTries; ++i) {
    char digits[9];
    snprintf(digits, sizeof digits, "%08X", static_cast<unsigned>(gen()));
    std::string candidate = folder + std::string(prefix) + digits + std::string(extension);
    SysHandle h = SysOpenFile(candidate, SysAccess::kReadWrite, SysCreation::kCreateNew);
    if (h != kNoHandle) {
      name = candidate;
      return h;
    }
    if (SysLastError() != kErrorFileExists) return kNoHandle;  // only a taken name is worth a retry
  }
  return kNoHandle;
}
