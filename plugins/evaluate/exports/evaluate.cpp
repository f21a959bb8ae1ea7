// The exports of evaluate.LMP. Each export catches everything: no C++
// exception may reach the host.
#include <new>
#include <type_traits>

#include "plugins/evaluate/pluginconfig.h"
#include "plugins/evaluate/runfield.h"
#include "plugins/evaluate/userdialogue.h"
#include "common/catalogue/catalogue.h"
#include "common/host/plugininterface.h"
#include "common/settings/settings.h"
#include "platform/paths.h"
#include "platform/stopsignals.h"

#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {
PluginInstance* Inst(void* p) { return static_cast<PluginInstance*>(p); }

// Memory that ran out where the run's own report could not catch it (the
// report itself needed memory) is still told, with a text that needs none.
void ReportOutOfMemory(const PluginInstance& inst) noexcept {
  try {
    if (!inst.Callbacks || !inst.Callbacks->HostReportMessage) return;
    const ShortString text = MakeShort("*** ? Out of memory");
    inst.Callbacks->HostReportMessage(inst.Host, 0, &text);
  } catch (...) {
    // The host itself cannot take it.
  }
}

// When the library is loaded: the host program's name (LUMETA for
// .../lumeta) names the first message catalogue.
struct TLoadStep {
  TLoadStep() {
    try {
      SetHostCatalogueName(FileNamePart(ProgramPath()));
    } catch (...) {
    }
  }
} loadStep;
}  // namespace

EXPORT int32_t CORVELIN_LUMETA_PLUGIN(void* instance, int32_t query) {
  if (query == kQueryFlags) return instance ? Inst(instance)->Flags : 0;
  return AnswerCommonQuery(instance, query, sizeof(PluginInstance));
}

EXPORT void PLUGIN_DLLINTERFACE(void* instance, HostRecord* host) {
  BindInstance(static_cast<PluginInstanceHead*>(instance), host);
}

EXPORT int32_t LMP_SETCONFIG(void* instance, const ShortString* text) {
  try {
    if (instance && text) ParseConfigText(*Inst(instance), ShortText(*text));
  } catch (...) {
  }
  return 0;
}

EXPORT void LMP_GETCONFIG(ShortString* text, void* instance) {
  try {
    if (text && instance) SetShort(*text, BuildConfigText(*Inst(instance)));
  } catch (...) {
    if (text) text->len = 0;
  }
}

EXPORT bool LMP_USER_DIALOGUE(void* instance, int32_t) {
  try {
    return instance && RunUserDialogue(*Inst(instance));
  } catch (...) {
    return false;
  }
}

EXPORT void PLUGIN_ACTION(ShortString* status, int32_t statusCapacity, void* instance, int32_t, int32_t, int32_t,
                          int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                          int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) {
  try {
    if (!instance || Inst(instance)->ObjectHandle == 0) {
      SetIncompatibleStatus(status, statusCapacity);
      return;
    }
    // Ctrl-C or kill while the script runs ends it as HALT does; the signal
    // goes on to the host once the script's files are written.
    const TStopSignals stopSignals;
    RunFieldScript(*Inst(instance));
  } catch (const std::bad_alloc&) {
    ReportOutOfMemory(*Inst(instance));
  } catch (...) {
  }
}

EXPORT int32_t CORVELIN_LMIN_TEXTFILES(TextChannel** input, TextChannel** output) {
  if (input) *input = StandardInputChannel();
  if (output) *output = StandardOutputChannel();
  return 0;
}

// The exports must keep the types the host calls them with.
static_assert(std::is_same_v<decltype(&CORVELIN_LUMETA_PLUGIN), CorvelinLumetaPluginFn>);
static_assert(std::is_same_v<decltype(&PLUGIN_DLLINTERFACE), PluginDllInterfaceFn>);
static_assert(std::is_same_v<decltype(&LMP_SETCONFIG), LmpSetConfigFn>);
static_assert(std::is_same_v<decltype(&LMP_GETCONFIG), LmpGetConfigFn>);
static_assert(std::is_same_v<decltype(&LMP_USER_DIALOGUE), LmpUserDialogueFn>);
static_assert(std::is_same_v<decltype(&PLUGIN_ACTION), PluginActionFn>);
static_assert(std::is_same_v<decltype(&CORVELIN_LMIN_TEXTFILES), CorvelinLminTextFilesFn>);
