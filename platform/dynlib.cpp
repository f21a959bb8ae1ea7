#include "platform/dynlib.h"

#include <dlfcn.h>

#include "platform/paths.h"

ModuleHandle LoadModule(std::string_view fullPath) {
  const std::string path = NativePath(fullPath);
  if (path.empty() || path[0] != '/') return nullptr;
  return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
}

void* ModuleSymbol(ModuleHandle module, const char* name) {
  return module != nullptr ? dlsym(module, name) : nullptr;
}

void FreeModule(ModuleHandle module) {
  if (module != nullptr) dlclose(module);
}
