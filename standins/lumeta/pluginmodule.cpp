/*
 * Loads a document plug-in's shared object and drives one instance per host field through its
 * exports. Load opens the module by absolute path and keeps it only when all six required exports
 * resolve; the text-file export is optional. Create checks the plug-in's interface number and
 * instance size, allocates a zero-filled aligned instance, lets the plug-in clear it, binds it to
 * the host record, takes over its text channels and passes the field's stored configuration.
 */
#include "standins/lumeta/pluginmodule.h"

#include <filesystem>

#include "platform/codepage.h"
#include "platform/dynlib.h"
#include "standins/lumeta/host.h"

namespace {

template <typename Fn>
Fn Symbol(void* handle, const char* name) {
  return reinterpret_cast<Fn>(ModuleSymbol(handle, name));
}

}  // namespace

std::unique_ptr<PluginModule> PluginModule::Load(const std::string& path, std::string& error) {
  ModuleHandle handle = LoadModule(std::filesystem::absolute(path).string());
  if (!handle) {
    error = path + ": cannot be loaded (" + ModuleLoadError() + ")";
    return nullptr;
  }
  std::unique_ptr<PluginModule> m(new PluginModule);
  m->path_ = path;
  m->handle_ = handle;
  // Symbols that fail to resolve are left null and checked together below.
  m->Query = Symbol<CorvelinLumetaPluginFn>(handle, "CORVELIN_LUMETA_PLUGIN");
  m->DllInterface = Symbol<PluginDllInterfaceFn>(handle, "PLUGIN_DLLINTERFACE");
  m->SetConfig = Symbol<LmpSetConfigFn>(handle, "LMP_SETCONFIG");
  m->GetConfig = Symbol<LmpGetConfigFn>(handle, "LMP_GETCONFIG");
  m->UserDialogue = Symbol<LmpUserDialogueFn>(handle, "LMP_USER_DIALOGUE");
  m->Action = Symbol<PluginActionFn>(handle, "PLUGIN_ACTION");
  m->TextFiles = Symbol<CorvelinLminTextFilesFn>(handle, "CORVELIN_LMIN_TEXTFILES");
  // TextFiles is not checked: a plug-in without it is still loaded.
  if (!m->Query || !m->DllInterface || !m->SetConfig || !m->GetConfig || !m->UserDialogue || !m->Action) {
    error = path + ": not a document plug-in (an export is missing)";
    return nullptr;
  }
  return m;
}

// When Load returns null after the handle is stored, destroying the partly built object frees the
// module here.
PluginModule::~PluginModule() {
  FreeModule(handle_);
}

std::unique_ptr<PluginField> PluginField::Create(PluginModule& module, LumetaHost& host, HostHandle field,
                                                 std::string& error) {
  const int32_t number = module.Query(nullptr, kQueryInterface);
  if (number != kPluginInterfaceNumber) {
    error = module.Path() + ": interface number " + std::to_string(number) + ", expected " +
            std::to_string(kPluginInterfaceNumber);
    return nullptr;
  }
  const int32_t size = module.Query(nullptr, kQueryInstanceSize);
  if (size <= 0 || size > kMaxInstanceSize) {
    error = module.Path() + ": unusable instance size " + std::to_string(size);
    return nullptr;
  }
  std::unique_ptr<PluginField> f(new PluginField(module, host, field));
  // Rounds the size up to whole max_align_t elements, which start zeroed: with 16-byte elements, a
  // size of 100 gives (100 + 15) / 16 = 7 elements, 112 bytes.
  f->instance_.resize((static_cast<size_t>(size) + sizeof(std::max_align_t) - 1) / sizeof(std::max_align_t));
  module.Query(f->Instance(), kQueryClearInstance);
  // The field is made current on the host before the plug-in is bound to the host record.
  host.SetCurrentField(field);
  module.DllInterface(f->Instance(), host.Record());
  if (module.TextFiles) {
    TextChannel* input = nullptr;
    TextChannel* output = nullptr;
    module.TextFiles(&input, &output);
    host.TakeOverChannels(input, output);
  }
  const LumetaField* lf = host.FieldOf(field);
  if (lf && lf->config) {
    const ShortString text = MakeShort(CutShort(*lf->config));
    module.SetConfig(f->Instance(), &text);
  }
  return f;
}

std::string PluginField::Act(int32_t statusCapacity) {
  host_.SetCurrentField(field_);
  const LumetaField* lf = host_.FieldOf(field_);
  // A field the host no longer knows gets an all-zero rectangle.
  const HostRect r = lf ? lf->rect : HostRect{};
  ShortString status{};
  module_.Action(&status, statusCapacity, Instance(), 0, 0, 0, 0, 0, 0, 0, r.left, r.top, r.right, r.bottom, 0, 0, 0,
                 0, 0, 0, 0, 0, 0);
  return ShortText(status);
}

bool PluginField::Dialogue() {
  host_.SetCurrentField(field_);
  return module_.UserDialogue(Instance(), 0);
}

std::string PluginField::Config() {
  ShortString text{};
  module_.GetConfig(&text, Instance());
  return ShortText(text);
}
