// Tables and mark-up formatting on the page.
#include "engine/builtins/support.h"

void BuiltinTab(TWorkState& w) {
  if (!CheckArguments(w, "~")) return;
  SetKind(w, vkTable);
}

void BuiltinTabCell(TWorkState& w) {
  if (!CheckEither(w, "TS", "TL")) {
    if (!CheckerFailed(w)) return;
    ClearError(w);
    RaiseError(w.cb, "TAB_CELL parameters are TABLE HANDLE, String\u00A6List");
    return;
  }
  SetKind(w, vkNone);
}

void BuiltinTabNoValue(TWorkState& w) {
  if (!CheckArguments(w, "~")) return;
  SetKind(w, vkNone);
}

void BuiltinTabNextRow(TWorkState& w) {
  if (!CheckEither(w, "TB", "T")) {
    if (!CheckerFailed(w)) return;
    ClearError(w);
    RaiseError(w.cb, "Function TAB_NEXTROW(TH:TableHandle;[Rulings:boolean=true]):integer");
    return;
  }
  SetKind(w, vkNumber);
}

void BuiltinTabHome(TWorkState& w) {
  if (!CheckArguments(w, "~")) return;
  SetKind(w, vkNumber);
}

void BuiltinFormat(TWorkState& w) {
  if (!CheckArguments(w, "~")) return;
  SetKind(w, vkNumber);
}

