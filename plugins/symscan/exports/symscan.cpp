// The exports of symscan.LMP: a plug-in without configuration that reads a QR
// code from its field's region of the page. Each export catches everything:
// no C++ exception may reach the host.
#include <type_traits>

#include "common/host/plugininterface.h"
#include "plugins/symscan/exports/fieldsymbol.h"

#define EXPORT extern "C" __attribute__((visibility("default")))

EXPORT int32_t CORVELIN_LUMETA_PLUGIN(void* instance, int32_t query) {
  if (query == kQueryFlags) return kFlagKeepsPage;
  return AnswerCommonQuery(instance, query, sizeof(PluginInstanceHead));
}

EXPORT void PLUGIN_DLLINTERFACE(void* instance, HostRecord* host) {
  BindInstance(static_cast<PluginInstanceHead*>(instance), host);
}

EXPORT int32_t LMP_SETCONFIG(void*, const ShortString*) { return 0; }

EXPORT void LMP_GETCONFIG(ShortString* text, void*) {
  if (text) text->len = 0;
}

EXPORT bool LMP_USER_DIALOGUE(void*, int32_t) { return true; }

EXPORT void PLUGIN_ACTION(ShortString* status, int32_t statusCapacity, void* instance, int32_t, int32_t, int32_t,
                          int32_t, int32_t, int32_t, int32_t, int32_t left, int32_t top, int32_t right,
                          int32_t bottom, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                          int32_t) {
  try {
    auto* inst = static_cast<PluginInstanceHead*>(instance);
    if (!inst || inst->ObjectHandle == 0 || !HostHasPageImages(inst->Host)) {
      SetIncompatibleStatus(status, statusCapacity);
      return;
    }
    if (status) status->len = 0;
    ReadFieldSymbol(*inst, HostRect{left, top, right, bottom}, status, statusCapacity);
  } catch (...) {
  }
}

// The exports must keep the types the host calls them with.
static_assert(std::is_same_v<decltype(&CORVELIN_LUMETA_PLUGIN), CorvelinLumetaPluginFn>);
static_assert(std::is_same_v<decltype(&PLUGIN_DLLINTERFACE), PluginDllInterfaceFn>);
static_assert(std::is_same_v<decltype(&LMP_SETCONFIG), LmpSetConfigFn>);
static_assert(std::is_same_v<decltype(&LMP_GETCONFIG), LmpGetConfigFn>);
static_assert(std::is_same_v<decltype(&LMP_USER_DIALOGUE), LmpUserDialogueFn>);
static_assert(std::is_same_v<decltype(&PLUGIN_ACTION), PluginActionFn>);
