// Page set-up and field built-ins: they pass the output's page set-up to the
// host and read and set the named fields of the host's document. The host is
// called only in run mode and only when the control block has one; the
// result kind is set in every mode, so the compiler's check learns it.
#include <algorithm>
#include <climits>
#include <string>

#include "common/host/hostcallbacks.h"
#include "common/text/lexical.h"
#include "engine/builtins/support.h"

namespace {

// The most bytes one character takes in UTF-8.
constexpr size_t kMaxUtf8Sequence = 4;

constexpr int32_t kOrientationBase = 16;
constexpr int32_t kOrientationStep = 4;
constexpr int32_t kDuplexBase = 12;
constexpr int32_t kRefused = -1;

ShortString Short(std::u16string_view text) { return MakeShort(CutShort(WideToAnsi(text))); }

// "P" portrait 0, "L" landscape 1, "I" inverted 2 (3 with " L" in the word as
// written: inverted landscape), "J" 3.
int32_t OrientationCode(const std::string& word) {
  if (word.empty()) return kRefused;
  switch (AsciiUpperCase(word.substr(0, 1))[0]) {
    case 'P':
      return 0;
    case 'L':
      return 1;
    case 'I':
      return word.find(" L") != std::string::npos ? 3 : 2;
    case 'J':
      return 3;
    default:
      return kRefused;
  }
}

// 0 simplex, 1 long edge, 2 short edge.
int32_t DuplexCode(const std::string& word) {
  const std::string w = AsciiUpperCase(word);
  if (w == "SIMPLEX") return 0;
  if (w.find("DUPLEX") == std::string::npos) return kRefused;
  if (w.find("LONG") != std::string::npos) return 1;
  if (w.find("SHORT") != std::string::npos) return 2;
  return kRefused;
}

// The field of that name, or 0; its rectangle in `rect`.
HostHandle FindField(HostRecord* host, std::u16string_view name, HostRect& rect) {
  const ShortString n = Short(name);
  const HostHandle field = host->Callbacks->HostFindField(&n);
  if (field != 0) host->Callbacks->HostGetFieldRect(field, &rect);
  return field;
}

}  // namespace

void BuiltinPageFlag(TWorkState& w) {
  if (!CheckArguments(w, "~")) return;
  SetKind(w, vkBoolean);
  HostRecord* host = RunningHost(w);
  if (!host) return;
  const std::string word = ArgAnsi(w, 1);
  const bool orient = w.builtinIndex == biOrient;
  const int32_t code = orient ? OrientationCode(word) : DuplexCode(word);
  SetBoolean(w, code != kRefused);
  if (code == kRefused) return;
  if (orient) host->Callbacks->HostSetOrientation(host, kOrientationBase + kOrientationStep * code);
  else host->Callbacks->HostSetDuplex(host, kDuplexBase + code);
}

void BuiltinPageNoValue(TWorkState& w) {
  if (!CheckArguments(w, "~")) return;
  SetKind(w, vkNone);
  HostRecord* host = RunningHost(w);
  if (!host) return;
  HostCallbacks& t = *host->Callbacks;
  switch (w.builtinIndex) {
    case biCopies:
      t.HostSetCopies(host, ArgInt(w, 1));
      break;
    case biPaper: {
      const ShortString name = MakeShort(CutShort(AsciiUpperCase(ArgAnsi(w, 1))));
      t.HostSetPaper(host, &name, Arg(w, 2).Bool() ? 1 : 0);
      break;
    }
    case biCustom: {
      t.HostSetCustomPaper(host, ArgInt(w, 1), ArgInt(w, 2));
      const ShortString name = MakeShort("CUSTOM");
      t.HostSetPaper(host, &name, 1);
      break;
    }
    case biSetTrays:
      t.HostSetTrays(host, ArgInt(w, 1), ArgInt(w, 2));
      break;
    case biNewFile:
      t.HostNewFile(host);
      break;
    default:
      break;
  }
}

void BuiltinProperties(TWorkState& w) {
  if (!CheckArguments(w, "~")) return;
  SetKind(w, vkNumber);
  if (HostRecord* host = RunningHost(w)) SetNumber(w, host->Callbacks->HostGetProperty(host, 0, 0, ArgInt(w, 1)));
}

void BuiltinFieldValue(TWorkState& w) {
  if (!CheckArguments(w, "~")) return;
  SetKind(w, vkString);
  if (!Running(w)) return;
  HostRecord* host = RunningHost(w);
  if (!host) {
    SetString(w, TText());
    return;
  }
  const ShortString name = Short(ArgText(w, 1));
  ShortString value{};
  host->Callbacks->HostGetFieldValue(&name, &value);
  // The host has no way to give more than a short string of a value, and
  // cuts a longer one where a character ends: a value that comes back
  // within a character of the full 255 bytes may be a part, and a part is
  // not taken for the whole.
  if (value.len + kMaxUtf8Sequence > kMaxShortString) {
    RaiseError(w.cb, "FIELDVALUE: the value of field " + std::string(ShortView(name)) + " fills the host's " +
                         std::to_string(kMaxShortString) + " bytes and may have been cut");
    return;
  }
  SetString(w, AnsiToWide(ShortView(value)));
}

void BuiltinFieldBounds(TWorkState& w) {
  if (!CheckArguments(w, "~")) return;
  if (!RequireLoneVariable(w, 2, "FieldBounds parameter 2 must be a LIST identifier")) return;
  SetKind(w, vkBoolean);
  HostRecord* host = RunningHost(w);
  if (!host) return;
  HostRect r{};
  if (FindField(host, ArgText(w, 1), r) == 0) {
    SetBoolean(w, false);
    return;
  }
  SetBoolean(w, true);
  if (TValueArray* list = ListForWriting(w, 2)) {
    *list = {TValue::Number(r.left), TValue::Number(r.top), TValue::Number(r.right), TValue::Number(r.bottom)};
  }
}

void BuiltinFieldSet(TWorkState& w) {
  if (!CheckEither(w, "SS", "SL")) return;
  SetKind(w, vkNone);
  HostRecord* host = RunningHost(w);
  if (!host) return;
  std::u16string text;
  const TValue& second = Arg(w, 2);
  // The host takes the text with its length: it goes whole.
  if (second.kind == vkString) {
    text = second.text.view();
  } else {
    if (const TValueArray* list = ListForReading(w.cb, second)) {
      for (const TValue& e : *list) {
        if (e.kind != vkString) continue;
        text += u"\r\n";
        text += e.text.view();
      }
    }
    text = std::u16string(TrimControls(text));
  }
  const ShortString name = Short(ArgText(w, 1));
  text = ShownText(text);
  const HostCallbacks& t = *host->Callbacks;
  if (HostTakesFieldText(t)) {
    t.HostSetFieldText(0, &name, text.data(), static_cast<int32_t>(std::min<size_t>(text.size(), INT32_MAX)));
    return;
  }
  // A host without the field-text entry takes a short string: a longer
  // text is refused, not cut.
  const std::string ansi = WideToAnsi(text);
  if (ansi.size() > kMaxShortString) {
    RaiseError(w.cb, "FIELDSET: the text of " + std::to_string(ansi.size()) + " bytes for field " +
                         std::string(ShortView(name)) + " is longer than the " + std::to_string(kMaxShortString) +
                         " the host's field value holds");
    return;
  }
  const ShortString value = MakeShort(ansi);
  t.HostSetFieldValue(0, &name, &value);
}

void BuiltinFieldSide(TWorkState& w) {
  if (!CheckArguments(w, "~")) return;
  SetKind(w, vkNumber);
  HostRecord* host = RunningHost(w);
  if (!host) return;
  HostRect r{};
  if (FindField(host, ArgText(w, 1), r) == 0) {
    SetNumber(w, 0);
    return;
  }
  switch (w.builtinIndex) {
    case biFieldLeft:
      SetNumber(w, r.left);
      break;
    case biFieldTop:
      SetNumber(w, r.top);
      break;
    case biFieldWidth:
      SetNumber(w, static_cast<double>(r.right) - r.left);
      break;
    default:  // biFieldHeight
      SetNumber(w, static_cast<double>(r.bottom) - r.top);
      break;
  }
}

void BuiltinFields(TWorkState& w) {
  SetNumber(w, 0);
  if (!CheckArguments(w, "~")) return;
  if (!RequireLoneVariable(w, 1, "FIELDS parameter 1 must be a LIST identifier")) return;
  HostRecord* host = RunningHost(w);
  // Only the document plug-in has a document whose fields a script may list.
  if (!host || w.cb.hostKind != hkPlugin) return;
  HostCallbacks& t = *host->Callbacks;
  const ShortString none = MakeShort("");
  TValueArray names;
  for (HostHandle f = t.HostFindField(&none); (f = t.HostNextField(f)) != 0;) {
    ShortString name{};
    t.HostGetObjectName(f, &name);
    names.push_back(TValue::String(AnsiToWide(ShortView(name))));
  }
  const double count = static_cast<double>(names.size());
  if (TValueArray* list = ListForWriting(w, 1)) *list = std::move(names);
  SetNumber(w, count);
}
