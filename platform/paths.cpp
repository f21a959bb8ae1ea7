#include "platform/paths.h"

#include <dlfcn.h>
#include <limits.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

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

std::string ModulePath(const void* addressInModule) {
  Dl_info info{};
  if (dladdr(addressInModule, &info) == 0 || info.dli_fname == nullptr) return {};
  std::string path = info.dli_fname;
  // The main program may be reported by the name it was started with.
  if (path.empty() || path[0] != '/') {
    char real[PATH_MAX];
    if (realpath(path.c_str(), real) != nullptr) path = real;
  }
  return path;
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
