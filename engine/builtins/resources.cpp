// Overlays and resource pages: recorded drawings stamped on pages, and pages of
// image and PDF files drawn on them.
#include "engine/builtins/support.h"

void BuiltinResource(TWorkState& w) {
  const int n = ArgumentCount(w);
  if (n < 1 || n > 10) {
    RaiseError(w.cb, std::string(BuiltinName(w)) + " requires between 1 and 10 parameters");
    return;
  }
  static constexpr TValueKind kKinds[10] = {vkString, vkNumber,  vkNumber, vkNumber, vkNumber,
                                            vkBoolean, vkNumber, vkNumber, vkNumber, vkNumber};
  static constexpr std::string_view kError = " Parameter error";
  static constexpr std::string_view kMessages[10] = {kError, kError, kError, kError, kError,
                                                     kError, kError, kError, kError, kError};
  if (!CheckKindsByPosition(w, kKinds, kMessages)) return;
  SetKind(w, vkBoolean);
}

void BuiltinOverlayCreate(TWorkState& w) {
  if (!CheckArguments(w, "~")) return;
  w.result.kind = vkOverlay;
  w.result.number = -1;
}

void BuiltinOverlayNotSet(TWorkState& w) { CheckArguments(w, "~"); }

void BuiltinOverlayFree(TWorkState& w) {
  if (!CheckArguments(w, "~")) return;
  SetKind(w, vkNone);
}

