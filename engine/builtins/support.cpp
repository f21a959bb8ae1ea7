/*
 * Carries the helpers the built-in handlers share: result setters, a linear-time text search, the
 * text and list length limits, argument checks that try two forms, and access to the lists behind
 * LIST values. Lists live in the control block's lists vector, and a variable holds a 16-bit index
 * into it, set when its list is first made. Errors go to the control block through RaiseError.
 * CheckEither depends on CheckerFailed recognizing the checker's own messages so it can clear one
 * and retry.
 */
#include "engine/builtins/support.h"

#include <algorithm>

#include "common/files/errortext.h"

void SetString(TWorkState& w, TText text) { w.result = TValue::String(std::move(text)); }
void SetNumber(TWorkState& w, double value) { w.result = TValue::Number(value); }
void SetBoolean(TWorkState& w, bool value) { w.result = TValue::Boolean(value); }

TTextSearch::TTextSearch(std::u16string_view pattern) : pattern_(pattern) {
  // Patterns of up to 16 units leave border_ empty, which sends Find to the library's search;
  // pattern_ is a view, so its text must outlive this object.
  if (pattern.size() <= kShortPattern) return;
  border_.assign(pattern.size(), 0);
  uint32_t k = 0;
  // border_[i] is the length of the longest proper prefix that is also a suffix of pattern[0..i]:
  // for "abab", 0, 0, 1, 2.
  for (size_t i = 1; i < pattern.size(); ++i) {
    while (k > 0 && pattern[i] != pattern[k]) k = border_[k - 1];
    if (pattern[i] == pattern[k]) ++k;
    border_[i] = k;
  }
}

size_t TTextSearch::Find(std::u16string_view text, size_t from) const {
  if (border_.empty()) return text.find(pattern_, from);
  const size_t m = pattern_.size();
  if (from > text.size() || text.size() - from < m) return std::u16string_view::npos;
  size_t k = 0;  // pattern units matched so far
  for (size_t i = from; i < text.size(); ++i) {
    if (k == 0) {
      // Nothing matched: skip straight to the pattern's first unit.
      i = text.find(pattern_[0], i);
      // A first unit with fewer than m units from it cannot start a match. Otherwise one unit
      // counts as matched and the loop tests pattern_[1] at i + 1.
      if (i == std::u16string_view::npos || text.size() - i < m) return std::u16string_view::npos;
      k = 1;
      continue;
    }
    while (k > 0 && text[i] != pattern_[k]) k = border_[k - 1];
    if (text[i] == pattern_[k]) ++k;
    if (k == m) return i + 1 - m;
  }
  return std::u16string_view::npos;
}

bool TextFits(TWorkState& w, size_t length) {
  if (length <= kMaxTextLength) return true;
  RaiseError(w.cb, "String too long");
  return false;
}

bool ListFits(TCB& block, std::string_view builtin, uint64_t length) {
  if (length <= kMaxListLength) return true;
  RaiseError(block, std::string(builtin) + " length " + std::to_string(length) +
                        " is beyond the limit of " + std::to_string(kMaxListLength));
  return false;
}

bool ListFits(TWorkState& w, uint64_t length) {
  return ListFits(w.cb, BuiltinName(w), length);
}

bool CheckEither(TWorkState& w, std::string_view first, std::string_view second) {
  const bool hasList = w.callNode && w.callNode->child;
  const int count = hasList ? ArgumentCount(w) : -1;
  const int firstCount = static_cast<int>(first.size()),
            secondCount = static_cast<int>(second.size());
  // A call without parentheses fits a form of no arguments only.
  const auto fits = [&](int n) { return hasList ? count == n : n == 0; };
  // A form's argument count is its string's length: forms of 2 and 3 called with 4 arguments raise
  // a count error naming "2 or 3".
  if (!fits(firstCount) && !fits(secondCount)) {
    RaiseCountError(w, std::to_string(std::min(firstCount, secondCount)) + " or " +
                           std::to_string(std::max(firstCount, secondCount)));
    return false;
  }
  if (!fits(firstCount)) return CheckArguments(w, second);
  if (CheckArguments(w, first)) return true;
  // Only the checker's own kind messages lead to a second form of the same
  // count; an error inside an argument stands (and the argument is not run
  // again), and so does a kind the one form of this count does not take.
  if (!fits(secondCount) || !CheckerFailed(w)) return false;
  ClearError(w);
  return CheckArguments(w, second);
}

bool CheckerFailed(const TWorkState& w) {
  const std::string name(BuiltinName(w));
  const std::string& error = w.cb.errorText;
  // rfind from position 0 matches a prefix only.
  return error.rfind(name + " parameter ", 0) == 0 || error.rfind(name + " function requires ", 0) == 0;
}

void ClearError(TWorkState& w) {
  w.cb.errorText.clear();
  w.cb.errorLine = 0;
}

bool RequireVariable(TWorkState& w, int i, std::string_view message) {
  if (ArgumentVariable(w, i) >= 0) return true;
  RaiseError(w.cb, message);
  return false;
}

TValueArray* ListForWriting(TWorkState& w, int i) {
  int32_t sym = ArgumentVariable(w, i);
  if (sym < 0 || static_cast<size_t>(sym) >= w.cb.values.size() ||
      w.cb.values[sym].kind != vkList) {
    // not a variable: the list the argument's value names, when it has one
    const TValue& arg = w.args[i - 1];
    // Beyond kMaxCheckedArguments, or not a LIST value, the argument names no list: nil.
    if (i > kMaxCheckedArguments || arg.kind != vkList) return nullptr;
    return FindList(w.cb, arg);
  }
  return VariableList(w.cb, sym);
}

TValueArray* VariableList(TCB& block, int32_t symbol) {
  TValue& var = block.values[symbol];
  // A negative or out-of-range index means no list yet: an empty one is appended and its index
  // stored.
  if (var.listIndex < 0 || static_cast<size_t>(var.listIndex) >= block.lists.size()) {
    // Slots are 16-bit; a script that needs more lists than that gets none.
    if (block.lists.size() >= static_cast<size_t>(INT16_MAX)) {
      RaiseError(block, "Too many lists");
      return nullptr;
    }
    var.listIndex = static_cast<int16_t>(block.lists.size());
    block.lists.emplace_back();
  }
  return &block.lists[var.listIndex];
}

bool RequireLoneVariable(TWorkState& w, int i, std::string_view message) {
  const PProgram args = w.callNode ? w.callNode->child : nullptr;
  if (args && i >= 1 && static_cast<size_t>(i) <= args->size()) {
    const PProgram expr = (*args)[i - 1].child;
    if (expr && expr->size() == 1 && (*expr)[0].opcode == opIdentifier) return true;
  }
  RaiseError(w.cb, message);
  return false;
}

std::string FileFailure(std::string_view builtin, uint32_t error, std::string_view fileName) {
  return std::string(builtin) + ": " + FileErrorText(static_cast<int32_t>(error), fileName);
}

bool CheckKindsByPosition(TWorkState& w, const TValueKind* kinds, const std::string_view* messages) {
  std::string_view wrong;
  // Every argument is evaluated even after a mismatch, so the last mismatch's message wins; kinds
  // and messages need an entry per argument. A failed evaluation has raised its own error, which
  // stands.
  for (int i = 1; i <= ArgumentCount(w); ++i) {
    const TValue* v = EvaluateArgument(w, i);
    if (!v) return false;
    if (v->kind != kinds[i - 1]) wrong = messages[i - 1];
  }
  if (wrong.empty()) return true;
  RaiseError(w.cb, std::string(BuiltinName(w)) + std::string(wrong));
  return false;
}
