#include "platform/paths.h"

#include <dlfcn.h>
#include <inttypes.h>
#include <link.h>
#include <limits.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>

#include <vector>

std::string NativePath(std::string_view path) {
  std::string out(path);
  for (char& c : out)
    if (c == '\\') c = '/';
  return out;
}

bool ToNativePath(std::string_view path, std::string& native) {
  if (path.find('\0') != std::string_view::npos) return false;
  native = NativePath(path);
  return true;
}

char SeparatorFor(std::string_view folder) {
  for (size_t i = folder.size(); i > 0; --i)
    if (IsPathSeparator(folder[i - 1])) return folder[i - 1];
  return '/';
}

std::string_view FolderOf(std::string_view path) {
  for (size_t i = path.size(); i > 0; --i)
    if (IsPathSeparator(path[i - 1])) return path.substr(0, i);
  return {};
}

std::string ProgramPath() {
  std::vector<char> buf(PATH_MAX);
  for (;;) {
    const ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return {};
    if (static_cast<size_t>(n) < buf.size()) return std::string(buf.data(), n);
    buf.resize(buf.size() * 2);  // the link may be longer than PATH_MAX
  }
}

std::string ProgramFolder() {
  return std::string(FolderOf(ProgramPath()));
}

namespace {

// The path of the file mapped at `address`, from the process's own map; empty
// when no file is.
std::string MappedFile(uintptr_t address) {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    // "start-end perms offset dev inode   path"
    uintptr_t start = 0, end = 0;
    if (std::sscanf(line.c_str(), "%" SCNxPTR "-%" SCNxPTR, &start, &end) != 2) continue;
    if (address < start || address >= end) continue;
    const size_t path = line.find('/');
    return path == std::string::npos ? std::string() : line.substr(path);
  }
  return {};
}

}  // namespace

std::string ModulePath(const void* addressInModule) {
  Dl_info info{};
  link_map* module = nullptr;
  if (dladdr1(addressInModule, &info, reinterpret_cast<void**>(&module), RTLD_DL_LINKMAP) == 0) return {};
  // The main program has no name of its own in the loader's list: dladdr
  // reports the name it was started by ("qv3"), which names a file of the
  // current folder, if any, and not the program.
  if (module != nullptr && module->l_name != nullptr && module->l_name[0] == '\0') return ProgramPath();
  if (info.dli_fname != nullptr && info.dli_fname[0] == '/') return info.dli_fname;
  // A library loaded by a relative name: the file of its own mapping.
  return MappedFile(reinterpret_cast<uintptr_t>(info.dli_fbase));
}

namespace {

std::string XdgFolder(const char* variable, const char* fallbackUnderHome) {
  std::string folder;
  const char* value = getenv(variable);
  // The XDG rules ignore relative values.
  if (value != nullptr && value[0] == '/') {
    folder = value;
  } else {
    const char* home = getenv("HOME");
    if (home == nullptr || home[0] == '\0') {
      const passwd* pw = getpwuid(getuid());
      home = pw != nullptr ? pw->pw_dir : nullptr;
    }
    if (home == nullptr || home[0] == '\0') return {};
    folder = std::string(home) + "/" + fallbackUnderHome;
  }
  if (folder.back() != '/') folder += '/';
  return folder;
}

}  // namespace

std::string AppDataFolder() {
  return XdgFolder("XDG_DATA_HOME", ".local/share");
}
std::string ConfigFolder() {
  return XdgFolder("XDG_CONFIG_HOME", ".config");
}

bool MakePrivateFolder(const std::string& folder) {
  if (folder.empty()) return false;
  for (size_t i = 1; i <= folder.size(); ++i) {
    if (i == folder.size() || folder[i] == '/') {
      const std::string part = folder.substr(0, i);
      if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
  }
  struct stat st {};
  if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  if (st.st_uid == geteuid() && (st.st_mode & 077) != 0) return chmod(folder.c_str(), 0700) == 0;
  return true;
}
