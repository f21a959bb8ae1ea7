// The SQL service and named pipes.
#include "engine/builtins/support.h"

namespace {

void SetHandleKind(TWorkState& w, TValueKind kind, double number) {
  TValue v;
  v.kind = kind;
  v.number = number;
  w.result = v;
}

}  // namespace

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
  if (!RequireVariable(w, 1, std::string(BuiltinName(w)) + " parameter 1 must be a HANDLE identifier"))
    return;
  SetNumber(w, -1);
}

void BuiltinSqlPath(TWorkState& w) {
  if (!CheckArguments(w, "~")) return;
  SetString(w, TText());
}
