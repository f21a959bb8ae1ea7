// The document plug-in interface: the exports the host looks up in a plug-in
// (extern "C", exactly these names), the per-field instance record the host
// allocates and the plug-in fills, and the answers to the host's queries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "common/host/hostcallbacks.h"
#include "common/host/hostrecord.h"
#include "common/host/shortstring.h"
#include "common/host/textchannel.h"

// Query codes of CORVELIN_LUMETA_PLUGIN.
inline constexpr int32_t kQueryInterface = 0;     // answers kPluginInterfaceNumber
inline constexpr int32_t kQueryInstanceSize = 1;  // answers sizeof the instance record
inline constexpr int32_t kQueryClearInstance = 2; // zero-fills the instance, answers 0
inline constexpr int32_t kQueryKind = 4;          // answers 1
inline constexpr int32_t kQueryFlags = 7;         // answers the instance's flags

inline constexpr int32_t kPluginInterfaceNumber = 0x50161;

// Configuration flag bits (shared with the configuration editor).
inline constexpr int32_t kFlagMayChangePage = 1;
inline constexpr int32_t kFlagKeepsPage = 2;
inline constexpr int32_t kFlagReturnsResult = 8;

inline constexpr char kIncompatibleVersion[] = "Incompatible version";

// The answers every plug-in gives alike to CORVELIN_LUMETA_PLUGIN: the
// interface number, the size of its instance record, clearing an instance
// and its kind; any other query (the flags are each plug-in's own) gets 0.
inline int32_t AnswerCommonQuery(void* instance, int32_t query, size_t instanceSize) {
  switch (query) {
    case kQueryInterface:
      return kPluginInterfaceNumber;
    case kQueryInstanceSize:
      return static_cast<int32_t>(instanceSize);
    case kQueryClearInstance:
      if (instance) std::memset(instance, 0, instanceSize);
      return 0;
    case kQueryKind:
      return 1;
    default:
      return 0;
  }
}

// The instance of evaluate.LMP; symscan.LMP uses the first three fields only
// (PluginInstanceHead). Host-allocated, zero-filled by query 2.
struct PluginInstance {
  HostRecord* Host;
  HostCallbacks* Callbacks;
  HostHandle ObjectHandle;
  int32_t Flags;
  uint8_t IsScriptFile;
  ShortString Expression;  // the expression, or the control-file path without "^"
  uint8_t Debug;           // only kept and written back
};

struct PluginInstanceHead {
  HostRecord* Host;
  HostCallbacks* Callbacks;
  HostHandle ObjectHandle;
};
static_assert(offsetof(PluginInstance, ObjectHandle) == offsetof(PluginInstanceHead, ObjectHandle));

// Binds an instance to the host record (PLUGIN_DLLINTERFACE of both plug-ins).
inline void BindInstance(PluginInstanceHead* inst, HostRecord* host) {
  if (!inst || !host) return;
  inst->Host = host;
  inst->Callbacks = host->Callbacks;
  inst->ObjectHandle = host->ObjectHandle;
}

// The exports. `instance` points at the plug-in's own record (PluginInstance
// or PluginInstanceHead). PLUGIN_ACTION takes 23 arguments; of them the
// plug-ins read the status text and its capacity (the low byte counts), the
// instance, and the field's rectangle.
extern "C" {
using CorvelinLumetaPluginFn = int32_t (*)(void* instance, int32_t query);
using PluginDllInterfaceFn = void (*)(void* instance, HostRecord* host);
using LmpSetConfigFn = int32_t (*)(void* instance, const ShortString* text);
using LmpGetConfigFn = void (*)(ShortString* text, void* instance);
using LmpUserDialogueFn = bool (*)(void* instance, int32_t unused);
using PluginActionFn = void (*)(ShortString* status, int32_t statusCapacity, void* instance, int32_t a4, int32_t a5,
                                int32_t a6, int32_t a7, int32_t a8, int32_t a9, int32_t a10, int32_t left,
                                int32_t top, int32_t right, int32_t bottom, int32_t a15, int32_t a16, int32_t a17,
                                int32_t a18, int32_t a19, int32_t a20, int32_t a21, int32_t a22, int32_t a23);
using CorvelinLminTextFilesFn = int32_t (*)(TextChannel** input, TextChannel** output);
}

// Writes "Incompatible version" into the status text, cut to the capacity's
// low byte (never beyond the 255 a short string holds).
inline void SetIncompatibleStatus(ShortString* status, int32_t capacity) {
  if (status) SetShort(*status, kIncompatibleVersion, static_cast<uint8_t>(capacity));
}
