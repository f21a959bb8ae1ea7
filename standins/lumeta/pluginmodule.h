// A document plug-in loaded by the host, and the per-field instance the host
// allocates for it. The host drives an instance in the order the plug-ins
// rely on: interface number and instance size, the zero-filled instance,
// binding to the host record, the stored configuration, then dialogue or
// action.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "common/host/plugininterface.h"

class LumetaHost;

class PluginModule {
 public:
  // Loads the shared object at `path` (a full path). Null with `error` set
  // when it cannot be loaded or lacks an export every plug-in has.
  static std::unique_ptr<PluginModule> Load(const std::string& path, std::string& error);
  ~PluginModule();
  PluginModule(const PluginModule&) = delete;
  PluginModule& operator=(const PluginModule&) = delete;

  const std::string& Path() const { return path_; }

  CorvelinLumetaPluginFn Query = nullptr;
  PluginDllInterfaceFn DllInterface = nullptr;
  LmpSetConfigFn SetConfig = nullptr;
  LmpGetConfigFn GetConfig = nullptr;
  LmpUserDialogueFn UserDialogue = nullptr;
  PluginActionFn Action = nullptr;
  CorvelinLminTextFilesFn TextFiles = nullptr;  // optional

 private:
  PluginModule() = default;
  std::string path_;
  void* handle_ = nullptr;
};

// One field's instance record, allocated with the size the plug-in asks for.
class PluginField {
 public:
  // Steps 1 to 4 of the calling order for the field `field` of the host.
  // Null with `error` set when the plug-in's interface number is wrong or
  // its instance size is unusable.
  static std::unique_ptr<PluginField> Create(PluginModule& module, LumetaHost& host, HostHandle field,
                                             std::string& error);

  void* Instance() { return instance_.data(); }
  // PLUGIN_ACTION with a status text of `statusCapacity` characters; the
  // status text the plug-in leaves.
  std::string Act(int32_t statusCapacity = 255);
  bool Dialogue();
  std::string Config();

 private:
  PluginField(PluginModule& module, LumetaHost& host, HostHandle field) : module_(module), host_(host), field_(field) {}
  PluginModule& module_;
  LumetaHost& host_;
  HostHandle field_;
  std::vector<std::max_align_t> instance_;
};

// Plug-in instances are at most this large; a bigger answer to the size
// query is not a plug-in of this interface.
inline constexpr int32_t kMaxInstanceSize = 1 << 16;
