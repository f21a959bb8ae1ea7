#include "platform/dynlib.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include "platform/paths.h"

namespace {
thread_local std::string lastLoadError;
}  // namespace

ModuleHandle LoadModule(std::string_view fullPath) {
  std::string path;
  if (!ToNativePath(fullPath, path)) {
    lastLoadError = "no such file";
    return nullptr;
  }
  if (path.empty() || path[0] != '/') {
    lastLoadError = "not a full path";
    return nullptr;
  }
  // The loader opens what it is given and waits there: a FIFO by a
  // library's name would hold the caller until a writer comes.
  struct stat st {};
  if (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    lastLoadError = "not a regular file";
    return nullptr;
  }
  ModuleHandle module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    const char* why = dlerror();
    lastLoadError = why != nullptr ? why : "unknown reason";
  }
  return module;
}

std::string ModuleLoadError() { return lastLoadError; }

void* ModuleSymbol(ModuleHandle module, const char* name) {
  return module != nullptr ? dlsym(module, name) : nullptr;
}

void FreeModule(ModuleHandle module) {
  if (module != nullptr) dlclose(module);
}
