// The dialogs and messages a script shows the user.
#include "engine/builtins/support.h"

void BuiltinInputBox(TWorkState& w) {
  if (!CheckEither(w, "SSSB", "SSS")) return;
  SetString(w, TText());
  // Without a display the dialog answers as cancelled: the default.
  if (Running(w) && !(ArgumentCount(w) == 4 && Arg(w, 4).Bool())) SetString(w, Arg(w, 3).text);
}

void BuiltinShowMessage(TWorkState& w) {
  if (!CheckEither(w, "SI", "S")) return;
  SetKind(w, vkNone);
}

void BuiltinQuery(TWorkState& w) {
  if (!CheckEither(w, "SIB", "S")) return;
  // An unanswered question gives its default.
  SetBoolean(w, ArgumentCount(w) == 3 ? Arg(w, 3).Bool() : true);
}

void BuiltinBrowse(TWorkState& w) {
  if (ArgumentCount(w) > 3) {
    RaiseError(w.cb, "BROWSE(Prompt,Dir,Filters:String) requires between 1 and 3 parameters");
    return;
  }
  for (int i = 1; i <= ArgumentCount(w); ++i) {
    const TValue* v = EvaluateArgument(w, i);
    if (!v) return;
    if (v->kind != vkString) {
      RaiseError(w.cb, "BROWSE(Prompt,Dir,Filters:String) Parameter error");
      return;
    }
  }
  SetString(w, TText());
}

void BuiltinFlash(TWorkState& w) {
  if (!CheckArguments(w, "~")) return;
  SetKind(w, vkNone);
}

void BuiltinChoose(TWorkState& w) {
  if (!CheckArguments(w, "~")) return;
  SetNumber(w, -1);
}

