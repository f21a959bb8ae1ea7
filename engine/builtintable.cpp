#include "engine/builtintable.h"

#include <string>

namespace {

// The messages of a kind that does not fit a signature letter: the wrong
// kind, and the right kind passed through something other than its variable.
struct TLetterRule {
  char letter;
  TValueKind kind;
  const char* wrongKind;
  const char* notVariable;  // nil: any expression will do
};

// ORDER: the signature letters of TBuiltinEntry.
constexpr TLetterRule kLetterRules[] = {
    {'S', vkString, " must be a string expression", nullptr},
    {'I', vkNumber, " must be a numeric expression", nullptr},
    {'B', vkBoolean, " must be a boolean expression", nullptr},
    {'L', vkList, " must be a type LIST", nullptr},
    {'H', vkComposer, " not a COL_CREATE handle type",
     " must be an identifier name assigned with COL_CREATE"},
    {'F', vkTextFile, " not a OPENFILE handle type", " must be an identifier name assigned with OPENFILE"},
    {'T', vkTable, " not a Table handle type",
     " must be an identifier name assigned with function TABLE"},
    {'R', vkSqlTable, " not a SQL Table handle type",
     " must be an identifier name assigned with function SQL_TABLE"},
    {'Q', vkSqlDatabase, " not an SQL database handle type",
     " must be an identifier name assigned with SQL"},
    {'O', vkOverlay, " not an Overlay handle type",
     " must be an Overlay handle returned by Overlay_create"},
};

const TLetterRule* RuleOf(char letter) {
  for (const TLetterRule& r : kLetterRules)
    if (r.letter == letter) return &r;
  return nullptr;
}

}  // namespace

int ArgumentCount(const TWorkState& w) {
  const PProgram args = w.callNode ? w.callNode->child : nullptr;
  return args ? static_cast<int>(args->size()) : 0;
}

const TValue* EvaluateArgument(TWorkState& w, int i) {
  if (i < 1 || i > ArgumentCount(w)) return nullptr;
  TValue& slot = i <= kMaxCheckedArguments ? w.args[i - 1] : w.extraArg;
  const uint32_t bit = i <= kMaxCheckedArguments ? 1u << (i - 1) : 0;
  if (bit & w.argsEvaluated) return &slot;
  if (!w.cb.errorText.empty()) return nullptr;
  slot = TValue();
  Execute((*w.callNode->child)[i - 1].child, w.cb, w.mode, w.prefix, slot);
  // After a stop inside it the argument holds whatever its evaluation got
  // to: the built-in does no work on it and reports nothing.
  if (!w.cb.errorText.empty() || (w.cb.runState & rsStop)) return nullptr;
  w.argsEvaluated |= bit;
  return &slot;
}

int32_t ArgumentVariable(const TWorkState& w, int i) {
  if (i < 1 || i > ArgumentCount(w)) return -1;
  const PProgram expr = (*w.callNode->child)[i - 1].child;
  if (!expr || expr->empty() || expr->front().opcode != opIdentifier) return -1;
  return static_cast<int32_t>(expr->front().operand);
}

bool CheckArguments(TWorkState& w, std::string_view signature) {
  const TBuiltinEntry& entry = kBuiltins[w.builtinIndex];
  if (signature == "~") signature = entry.signature;
  const int n = static_cast<int>(signature.size());
  const bool hasList = w.callNode && w.callNode->child;
  if ((!hasList && n != 0) || (hasList && ArgumentCount(w) != n)) {
    RaiseError(w.cb, std::string(entry.name) + " function requires " + std::to_string(n) +
                         " parameters");
    return false;
  }
  for (int i = 1; i <= n; ++i) {
    const TValue* v = EvaluateArgument(w, i);
    if (v == nullptr) return false;
    const TLetterRule* rule = RuleOf(signature[i - 1]);
    if (rule == nullptr) continue;
    const char* message = nullptr;
    if (v->kind != rule->kind) message = rule->wrongKind;
    else if (rule->notVariable && ArgumentVariable(w, i) < 0) message = rule->notVariable;
    if (message) {
      RaiseError(w.cb, std::string(entry.name) + " parameter " + std::to_string(i) + message);
      return false;
    }
  }
  return w.cb.errorText.empty();
}

void BuiltinPending(TWorkState& w) { CheckArguments(w, "~"); }
