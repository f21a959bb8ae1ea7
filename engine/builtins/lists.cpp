// The list built-ins: reading elements, adding, searching, splitting and
// joining, and growing lists and strings.
#include "common/text/lexical.h"
#include "engine/builtins/support.h"
#include "engine/builtins/numbertext.h"
#include <algorithm>

namespace {

// Rounds the position with RoundToInt64 and gives null when the list cannot be read or the index
// falls outside it, so 2.4 reads element 2 and -1 reads nothing.
const TValue* ElementAt(TCB& block, const TValue& list, double position) {
  const TValueArray* elements = ListForReading(block, list);
  int64_t i = RoundToInt64(position);
  if (!elements || i < 0 || i >= static_cast<int64_t>(elements->size())) return nullptr;
  return &(*elements)[static_cast<size_t>(i)];
}

// Filler for the slots that ASSIGN and SETLENGTH create when they grow a list: a FALSE boolean.
TValue NewElement() { return TValue::Boolean(false); }

}  // namespace

// Reads one element of a list as text: the result is set to an empty string first, so it keeps the
// string kind in every mode and stays empty when the element is missing. A number becomes its
// NumberText, a boolean TRUE or FALSE, and any other kind "?".
void BuiltinListStrings(TWorkState& w) {
  if (!CheckArguments(w, "~")) return;
  SetString(w, TText());
  if (!Running(w)) return;
  const TValue* e = ElementAt(w.cb, Arg(w, 1), ArgNumber(w, 2));
  if (!e) return;
  switch (e->kind) {
    case vkString: SetString(w, e->text); break;
    case vkNumber: SetString(w, TText(AnsiToWide(NumberText(e->number)))); break;
    case vkBoolean: SetString(w, TText(std::u16string_view(e->Bool() ? u"TRUE" : u"FALSE"))); break;
    default: SetString(w, TText(std::u16string_view(u"?"))); break;
  }
}

void BuiltinListNumbers(TWorkState& w) {
  if (!CheckArguments(w, "~")) return;
  // Zero is the answer outside run mode and for a missing element.
  SetNumber(w, 0);
  if (!Running(w)) return;
  SetNumber(w, ListNumberAt(w.cb, Arg(w, 1), ArgNumber(w, 2)));
}

// Gives the element's number field whatever its kind, or 0 when there is no such element.
double ListNumberAt(TCB& block, const TValue& list, double position) {
  const TValue* e = ElementAt(block, list, position);
  return e ? e->number : 0;
}

// Appends a number to a variable's list, checked against the size limit under LIST_ADD's name;
// false when the variable has no list or the list would grow too large.
bool ListAddNumber(TCB& block, int32_t symbol, double value) {
  TValueArray* elements = VariableList(block, symbol);
  if (!elements || !ListFits(block, kBuiltins[biListAdd].name, elements->size() + 1)) return false;
  elements->push_back(TValue::Number(value));
  return true;
}

// The first argument must be a variable that holds a list, and the value must be a string or a
// number; the result is the new element's index, so adding to a list of three gives 3.
void BuiltinListAdd(TWorkState& w) {
  if (ArgumentCount(w) != 2) {
    RaiseError(w.cb, "LIST_ADD must have a two parameters");
    return;
  }
  const TValue* list = EvaluateArgument(w, 1);
  if (!list) return;
  if (ArgumentVariable(w, 1) < 0 || list->kind != vkList) {
    RaiseError(w.cb, "LIST_ADD first parameter must be LIST identifier");
    return;
  }
  const TValue* value = EvaluateArgument(w, 2);
  if (!value) return;
  if (value->kind != vkString && value->kind != vkNumber) {
    RaiseError(w.cb, "LIST_ADD - List may only contains numbers or string");
    return;
  }
  TValue element = *value;
  SetNumber(w, 0);
  if (!Running(w)) return;
  TValueArray* elements = ListForWriting(w, 1);
  if (!elements || !ListFits(w, elements->size() + 1)) return;
  element.flag = 0;
  element.listIndex = 0;
  // A string element also carries the number its text reads as, or -1 when it is not a number:
  // "2.5" stores 2.5, while "abc" stores -1. A number element drops any text.
  if (element.kind == vkString) {
    auto n = TextToFloat(WideToAnsi(element.text.view()));
    element.number = n ? *n : -1;
  } else {
    element.text.clear();
  }
  elements->push_back(std::move(element));
  // The size was already checked, so this is the index of the element just pushed.
  SetNumber(w, static_cast<double>(elements->size() - 1));
}

void BuiltinListClear(TWorkState& w) {
  if (!CheckArguments(w, "~")) return;
  SetKind(w, vkNone);
  if (!Running(w)) return;
  // The list is emptied in place, and there is no result value.
  if (TValueArray* elements = ListForWriting(w, 1)) elements->clear();
}

void BuiltinListIndexOf(TWorkState& w) {
  const int n = ArgumentCount(w);
  if (n < 2 || n > 4) {
    RaiseError(w.cb, "LIST_INDEXOF requires between 2 and 4 parameters");
    return;
  }
  // Each argument is evaluated once; every wrong kind is reported, the last
  // one standing.
  TValue values[4];
  for (int i = 1; i <= n; ++i) {
    const TValue* v = EvaluateArgument(w, i);
    if (!v) return;
    values[i - 1] = *v;
  }
  // The kinds follow argument order: list, search text, case flag, start index.
  static constexpr TValueKind kKinds[4] = {vkList, vkString, vkBoolean, vkNumber};
  static constexpr std::string_view kMessages[4] = {
      " LIST HANDLE Parameter error", " SEARCH ARGUMENT Parameter error",
      " CASEBLIND Parameter error", " STARTINDEX Parameter error"};
  std::string_view wrong;
  for (int i = 0; i < n; ++i)
    if (values[i].kind != kKinds[i]) wrong = kMessages[i];
  if (!wrong.empty()) {
    RaiseError(w.cb, std::string("LIST_INDEXOF") + std::string(wrong));
    return;
  }
  SetNumber(w, -1);
  if (!Running(w)) return;
  const TValueArray* elements = ListForReading(w.cb, values[0]);
  std::u16string_view search = values[1].text.view();
  // The search ignores case when the third argument is absent.
  bool caseBlind = n < 3 || values[2].Bool();
  // A start before the first element searches from it, as LIST_ASSIGN takes
  // a position below 0 as 0: "not found" is never the answer for an element
  // that is there.
  int64_t start = n < 4 ? 0 : std::max<int64_t>(RoundToInt64(values[3].number), 0);
  // The result stays -1 when the list cannot be read.
  if (!elements) return;
  std::u16string scratch;
  // Answers the first match at or after the start: searching "a" from 1 in ["a","b","a"] gives 2.
  for (size_t i = static_cast<size_t>(start); i < elements->size(); ++i) {
    std::u16string_view text = ElementText((*elements)[i], scratch);
    if (caseBlind ? EqualsNoCase(text, search) : text == search) {
      SetNumber(w, static_cast<double>(i));
      return;
    }
  }
}

void BuiltinSplit(TWorkState& w) {
  if (!CheckArguments(w, "~")) return;
  // The third argument must name a list variable, because the list is filled in place.
  if (!RequireVariable(w, 3, "Split - third parameter must be LIST identifier name")) return;
  SetKind(w, vkNone);
  if (!Running(w)) return;
  TValueArray* elements = ListForWriting(w, 3);
  if (!elements) return;
  TText text = Arg(w, 1).text;  // keeps the characters alive while the list changes
  std::u16string_view sep = ArgText(w, 2);
  // An empty separator splits at commas.
  if (sep.empty()) sep = u",";
  const TTextSearch search(sep);
  // The parts are counted before any is made: a text of too many leaves the
  // list as it was, and costs no memory.
  uint64_t parts = 1;
  // Matches are counted without overlap, stepping past each one as the splitting loop below does:
  // "a,,b" gives three parts.
  for (size_t at = 0; (at = search.Find(text.view(), at)) != std::u16string_view::npos;
       at += sep.size())
    ++parts;
  if (!ListFits(w, parts)) return;
  // The list is cleared only after the count has passed ListFits.
  elements->clear();
  elements->reserve(parts);
  std::u16string_view rest = text.view();
  for (;;) {
    size_t at = search.Find(rest);
    // When no separator is left, substr takes the whole rest, so an empty text still gives one
    // empty element.
    elements->push_back(TValue::String(TText(rest.substr(0, at))));
    if (at == std::u16string_view::npos) break;
    rest.remove_prefix(at + sep.size());
  }
}

// Joins the element texts with the separator between them, so ["a","b"] with "-" gives "a-b".
void BuiltinJoin(TWorkState& w) {
  if (!CheckArguments(w, "~")) return;
  SetString(w, TText());
  if (!Running(w)) return;
  const TValueArray* elements = ListForReading(w.cb, Arg(w, 1));
  if (!elements) return;
  std::u16string_view sep = ArgText(w, 2);
  std::u16string out, scratch;
  for (size_t i = 0; i < elements->size(); ++i) {
    const std::u16string_view element = ElementText((*elements)[i], scratch);
    // Each append is checked against the text limit first; when it fails, the result stays the
    // empty string set above.
    if (!TextFits(w, out.size() + (i > 0 ? sep.size() : 0) + element.size())) return;
    if (i > 0) out.append(sep);
    out.append(element);
  }
  SetString(w, TText(std::move(out)));
}

void BuiltinAssign(TWorkState& w) {
  if (ArgumentCount(w) != 3) {
    RaiseError(w.cb, "ASSIGN must have three parameters");
    return;
  }
  // The position is checked before the list, so a wrong position is reported even when the list
  // argument is also wrong.
  const TValue* position = EvaluateArgument(w, 2);
  if (!position) return;
  if (position->kind != vkNumber) {
    RaiseError(w.cb, "ASSIGN second parameter must be integer type");
    return;
  }
  int64_t p = RoundToInt64(position->number);
  if (ArgumentVariable(w, 1) < 0) {
    RaiseError(w.cb, "ASSIGN - first parameter must be LIST or STRING identifier name");
    return;
  }
  const TValue* list = EvaluateArgument(w, 1);
  if (!list) return;
  if (list->kind != vkList) {
    RaiseError(w.cb, "ASSIGN first parameter must be LIST type");
    return;
  }
  const TValue* value = EvaluateArgument(w, 3);
  if (!value) return;
  TValue element = *value;
  SetKind(w, vkNone);
  if (!Running(w)) return;
  // A position below 0 writes element 0.
  if (p < 0) p = 0;
  // The size limit is checked before the list is fetched for writing, so a position too far out
  // leaves the list untouched.
  if (!ListFits(w, static_cast<uint64_t>(p) + 1)) return;
  TValueArray* elements = ListForWriting(w, 1);
  if (!elements) return;
  // JOIN and LIST_INDEXOF see a NUMBER element through its number text.
  if (element.kind == vkNumber) element.text.clear();
  if (element.kind == vkString) element.number = 0;
  // Growing fills the gap with FALSE elements: with two elements and position 4, slots 2 and 3
  // become FALSE and slot 4 takes the value.
  if (static_cast<int64_t>(elements->size()) <= p)
    elements->resize(static_cast<size_t>(p + 1), NewElement());
  (*elements)[static_cast<size_t>(p)] = std::move(element);
}

// Sets the length of a list or string variable, cutting or padding it.
void BuiltinSetLength(TWorkState& w) {
  if (ArgumentCount(w) != 2) {
    RaiseError(w.cb, "SETLENGTH must have two parameters");
    return;
  }
  const TValue* length = EvaluateArgument(w, 2);
  if (!length) return;
  if (length->kind != vkNumber) {
    RaiseError(w.cb, "SETLENGTH second parameter must be integer type");
    return;
  }
  int64_t n = RoundToInt64(length->number);
  int32_t sym = ArgumentVariable(w, 1);
  if (sym < 0) {
    RaiseError(w.cb, "SETLENGTH - first parameter must be LIST or STRING identifier name");
    return;
  }
  const TValue* target = EvaluateArgument(w, 1);
  if (!target) return;
  if (target->kind != vkString && target->kind != vkList) {
    RaiseError(w.cb, "SETLENGTH first parameter must be STRING or LIST type");
    return;
  }
  bool isList = target->kind == vkList;
  SetKind(w, vkNone);
  if (!Running(w)) return;
  // A negative length empties the target.
  if (n < 0) n = 0;
  // A string grows no further than a list: a wrong number ends the run with
  // a message before it takes the memory.
  if (!ListFits(w, static_cast<uint64_t>(n))) return;
  if (isList) {
    if (TValueArray* elements = ListForWriting(w, 1))
      elements->resize(static_cast<size_t>(n), NewElement());
    return;
  }
  // The string is changed directly in the variable's storage, found by its symbol.
  TValue& var = w.cb.values[sym];
  if (var.kind != vkString) return;
  // Added characters are blanks: the text has to hold something readable.
  if (static_cast<int64_t>(var.text.size()) != n) var.text.Mutable().resize(static_cast<size_t>(n), u' ');
}
