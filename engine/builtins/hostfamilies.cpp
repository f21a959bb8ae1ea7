// The built-ins of the families that work through the host, the dialogs, the
// OCR library or the SQL service. Their argument handling and result kinds
// are complete, so scripts using them compile (the check runs learn their
// types) and run in the console runner, where there is no host: here they do
// no work beyond what a run without a host gives.
#include "engine/builtins/support.h"
#include "engine/builtins/qrcodedrawing.h"

namespace {

// Replaces the whole result with a fresh value of the given kind and number, so no field of an
// earlier result carries over; the SQL built-ins below pass -1 as their handle.
void SetHandleKind(TWorkState& w, TValueKind kind, double number) {
  TValue v;
  v.kind = kind;
  v.number = number;
  w.result = v;
}

// Own argument handling by kind per position: every argument is evaluated
// once and tested; the message of the last mismatch stands.
bool CheckKindsByPosition(TWorkState& w, const TValueKind* kinds, const std::string_view* messages) {
  // Keeps the message of the last argument whose kind differs; an empty view after the loop means
  // every argument matched.
  std::string_view wrong;
  // kinds and messages are read at i - 1, so callers must first limit ArgumentCount to the length
  // of their arrays, as BuiltinResource and BuiltinQrCode do.
  for (int i = 1; i <= ArgumentCount(w); ++i) {
    const TValue* v = EvaluateArgument(w, i);
    // A failed evaluation ends the check at once, before later arguments are evaluated and without
    // raising a message of its own.
    if (!v) return false;
    if (v->kind != kinds[i - 1]) wrong = messages[i - 1];
  }
  if (wrong.empty()) return true;
  // The message is appended directly to the built-in's name, so every message starts with a space.
  RaiseError(w.cb, std::string(BuiltinName(w)) + std::string(wrong));
  return false;
}

}  // namespace

// ---- dialogs and messages ---------------------------------------------------------

void BuiltinInputBox(TWorkState& w) {
  if (!CheckEither(w, "SSSB", "SSS")) return;
  // The empty text stands when not running or when a fourth argument is true; otherwise the third
  // argument, the default, is the answer.
  SetString(w, TText());
  // Without a display the dialog answers as cancelled: the default.
  if (Running(w) && !(ArgumentCount(w) == 4 && Arg(w, 4).Bool())) SetString(w, Arg(w, 3).text);
}

void BuiltinShowMessage(TWorkState& w) {
  if (!CheckEither(w, "SI", "S")) return;
  SetKind(w, vkNone);
}

void BuiltinQuery(TWorkState& w) {
  // Only the three-argument and one-argument forms pass; the result is the third argument's truth
  // value, or true without it.
  if (!CheckEither(w, "SIB", "S")) return;
  // An unanswered question gives its default.
  SetBoolean(w, ArgumentCount(w) == 3 ? Arg(w, 3).Bool() : true);
}

void BuiltinBrowse(TWorkState& w) {
  if (ArgumentCount(w) > 3) {
    RaiseError(w.cb, "BROWSE(Prompt,Dir,Filters:String) requires between 1 and 3 parameters");
    return;
  }
  // Each argument is evaluated in order and the first one that is not a string ends the call with
  // the parameter error.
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

// ---- tables and mark-up ---------------------------------------------------------------

void BuiltinTab(TWorkState& w) {
  if (!CheckArguments(w, "~")) return;
  SetKind(w, vkTable);
}

void BuiltinTabCell(TWorkState& w) {
  // When CheckerFailed(w) holds, its message is cleared and replaced by one naming both accepted
  // forms; any other failure keeps its own error.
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
  // Same replacement as in BuiltinTabCell, with the function's signature as the message.
  if (!CheckEither(w, "TB", "T")) {
    if (!CheckerFailed(w)) return;
    ClearError(w);
    RaiseError(w.cb, "Function TAB_NEXTROW(TH:TableHandle;[Rulings:boolean=true]):integer");
    return;
  }
  // Only the result kind is set, so a check run learns the result is a number.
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

// ---- overlays and resource pages ---------------------------------------------------------

void BuiltinResource(TWorkState& w) {
  const int n = ArgumentCount(w);
  // The range test comes before CheckKindsByPosition, which reads up to ten entries of each array.
  if (n < 1 || n > 10) {
    RaiseError(w.cb, std::string(BuiltinName(w)) + " requires between 1 and 10 parameters");
    return;
  }
  // Position 6 must be a boolean, position 1 a string and every other position a number; every
  // mismatch gives the same message.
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
  // Unlike SetHandleKind, only kind and number are written, and the other fields of the result
  // keep what they held.
  w.result.kind = vkOverlay;
  w.result.number = -1;
}

// The check's outcome is ignored: a failed check has already raised its error and no result is set
// either way.
void BuiltinOverlayNotSet(TWorkState& w) { CheckArguments(w, "~"); }

void BuiltinOverlayFree(TWorkState& w) {
  if (!CheckArguments(w, "~")) return;
  SetKind(w, vkNone);
}

// ---- field images, OCR, dot-matrix and QR codes ------------------------------------------------

void BuiltinWriteTiff(TWorkState& w) {
  if (!CheckArguments(w, "~")) return;
  SetString(w, TText());
}

void BuiltinOcr(TWorkState& w) {
  if (!CheckArguments(w, "~")) return;
  if (!RequireVariable(w, 2, "OCR parameter 2 must be a LIST identifier")) return;
  SetNumber(w, -1);
}

void BuiltinDotMatrix(TWorkState& w) {
  if (!CheckArguments(w, "~")) return;
  if (!RequireVariable(w, 3, "DOTMATRIX parameter 3 must be a LIST identifier")) return;
  // The kind is set even when not running so that a check run learns a number; a run then gives
  // -1.
  SetKind(w, vkNumber);
  if (Running(w)) SetNumber(w, -1);  // no host: no field
}

void BuiltinQrCode(TWorkState& w) {
  const int n = ArgumentCount(w);
  // Three to five arguments, matched position by position against kKinds; the last two are
  // optional.
  if (n < 3 || n > 5) {
    RaiseError(w.cb, std::string(BuiltinName(w)) + " requires between 3 and 5 parameters");
    return;
  }
  static constexpr TValueKind kKinds[5] = {vkNumber, vkNumber, vkString, vkNumber, vkString};
  static constexpr std::string_view kMessages[5] = {
      " Coordinates error", " Coordinates error", " Payload parameter error",
      " Module size parameter error", " QUALITY parameter error"};
  if (!CheckKindsByPosition(w, kKinds, kMessages)) return;
  // -1 is set before drawing, so it is the result unless DrawQrCode sets another.
  SetNumber(w, -1);
  if (Running(w)) DrawQrCode(w);
}

// ---- SQL service and pipes ------------------------------------------------------------------

void BuiltinPipe(TWorkState& w) {
  if (!CheckArguments(w, "~")) return;
  SetString(w, TText());
}

void BuiltinSql(TWorkState& w) {
  if (!CheckArguments(w, "~")) return;
  SetHandleKind(w, vkSqlDatabase, -1);
}

void BuiltinSqlTable(TWorkState& w) {
  if (!CheckArguments(w, "~")) return;
  // The first two arguments are checked in order, so a bad first argument reports only its own
  // message.
  if (!RequireVariable(w, 1, "SQL parameter 1 must be a SQL HANDLE identifier")) return;
  if (!RequireVariable(w, 2, "SQL parameter 2 must be a LIST identifier")) return;
  SetHandleKind(w, vkSqlTable, -1);
}

void BuiltinSqlNext(TWorkState& w) {
  if (!CheckArguments(w, "~")) return;
  if (!RequireVariable(w, 1, "SQL_NEXT parameter 1 must be a HANDLE identifier")) return;
  if (!RequireVariable(w, 2, "SQL_NEXT parameter 2 must be a LIST identifier")) return;
  SetBoolean(w, false);
}

void BuiltinSqlFlag(TWorkState& w) {
  if (!CheckArguments(w, "~")) return;
  const std::string_view name = BuiltinName(w);
  // SQL_TABLE_EXISTS reports under the fixed prefix "SQL"; every other built-in here reports under
  // its own name.
  const std::string message = w.builtinIndex == biSqlTableExists
                                  ? "SQL parameter 1 must be a HANDLE identifier"
                                  : std::string(name) + " parameter 1 must be a HANDLE identifier";
  if (!RequireVariable(w, 1, message)) return;
  SetBoolean(w, false);
}

void BuiltinSqlNames(TWorkState& w) {
  if (!CheckArguments(w, "~")) return;
  if (!RequireVariable(w, 1, "SQL_NAMES|TYPES parameter 1 must be a HANDLE identifier")) return;
  if (!RequireVariable(w, 2, "SQL_NAMES|TYPES parameter 2 must be a LIST identifier")) return;
  SetKind(w, vkNone);
}

void BuiltinSqlCount(TWorkState& w) {
  if (!CheckArguments(w, "~")) return;
  // The message carries the calling built-in's name, so one function serves several counting
  // built-ins.
  if (!RequireVariable(w, 1, std::string(BuiltinName(w)) + " parameter 1 must be a HANDLE identifier"))
    return;
  SetNumber(w, -1);
}

void BuiltinSqlPath(TWorkState& w) {
  if (!CheckArguments(w, "~")) return;
  SetString(w, TText());
}
