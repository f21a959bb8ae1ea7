// LoadLibrary/GetProcAddress/FreeLibrary: dlopen with RTLD_NOW | RTLD_LOCAL,
// only ever by a full path, so no library is picked up from a search path.
#pragma once

#include <string>
#include <string_view>

using ModuleHandle = void*;  // nullptr = not loaded

// nullptr when the path is not absolute or the library does not load;
// ModuleLoadError then says why.
ModuleHandle LoadModule(std::string_view fullPath);
std::string ModuleLoadError();
void* ModuleSymbol(ModuleHandle module, const char* name);
void FreeModule(ModuleHandle module);

// Frees the module when it leaves scope.
class TModule {
 public:
  explicit TModule(std::string_view fullPath) : handle_(LoadModule(fullPath)) {}
  ~TModule() { FreeModule(handle_); }
  TModule(const TModule&) = delete;
  TModule& operator=(const TModule&) = delete;

  explicit operator bool() const { return handle_ != nullptr; }
  void* Symbol(const char* name) const { return ModuleSymbol(handle_, name); }

 private:
  ModuleHandle handle_;
};
