// Text, number and conversion built-ins, and the program's clock, pause,
// random numbers and log file.
#include <algorithm>
#include <cmath>
#include <limits>

#include "common/text/lexical.h"
#include "engine/builtins/builtinstate.h"
#include "engine/builtins/support.h"
#include "engine/builtins/numbertext.h"
#include "engine/builtins/textfile.h"
#include "platform/fileapi.h"
#include "platform/stopsignals.h"
#include "platform/syserror.h"

namespace {

// Upper case as the code page has it for REPLACE's search: ASCII and the
// Latin-1 letters (the Western code page's accented letters).
char16_t UpperLatin(char16_t c) {
  if (c < 0x80) return AsciiUpper(c);
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return c - 32;
  if (c == 0xFF) return 0x178;
  // A stray byte of a Windows-1252 text folds as the letter it shows.
  if (c >= 0xDCE0 && c <= 0xDCFE && c != 0xDCF7) return c - 32;
  if (c == 0xDCFF) return 0xDC9F;
  return c;
}

// Argument 1 rounded, where the built-in needs it as a 64-bit integer: a
// number beyond that range (NaN and the infinities too) has none, and
// saturating it would give another number's answer.
bool IntegerArg(TWorkState& w, int64_t& value) {
  if (RoundedInt64(ArgNumber(w, 1), value)) return true;
  RaiseError(w.cb, std::string(BuiltinName(w)) + " parameter 1 is outside the 64-bit integer range");
  return false;
}

void ReportLogFailure(TWorkState& w, uint32_t error, std::string_view name) {
  // A write that a stop signal cut short is no fault of the file.
  if (!EndOnStopSignal(w.cb)) RaiseError(w.cb, FileFailure("LOG", error, name));
}

// A rounded result as a NUMBER: never negative zero.
double Whole(double d) { return d + 0.0; }

}  // namespace

void BuiltinCopy(TWorkState& w) {
  if (!CheckArguments(w, "~")) return;
  SetString(w, TText());
  if (!Running(w)) return;
  std::u16string_view s = ArgText(w, 1);
  int64_t index = RoundToInt64(ArgNumber(w, 2));
  int64_t count = RoundToInt64(ArgNumber(w, 3));
  if (index < 1) index = 1;
  if (count <= 0 || index > static_cast<int64_t>(s.size())) return;
  SetString(w, TText(s.substr(static_cast<size_t>(index - 1), static_cast<size_t>(count))));
}

void BuiltinPos(TWorkState& w) {
  if (!CheckArguments(w, "~")) return;
  SetNumber(w, 0);
  if (!Running(w)) return;
  std::u16string_view sub = ArgText(w, 1), text = ArgText(w, 2);
  if (sub.empty() || text.empty()) return;
  size_t at = TTextSearch(sub).Find(text);
  if (at != std::u16string_view::npos) SetNumber(w, static_cast<double>(at + 1));
}

void BuiltinDelete(TWorkState& w) {
  if (!CheckArguments(w, "~")) return;
  if (!RequireVariable(w, 1, "DELETE parameter 1 must be an string variable")) return;
  SetKind(w, vkNone);
  if (!Running(w)) return;
  // The characters from index on, count of them, as Pascal's Delete removes
  // them; outside the string nothing changes.
  TValue& var = w.cb.values[ArgumentVariable(w, 1)];
  if (var.kind != vkString) return;
  int64_t index = RoundToInt64(ArgNumber(w, 2));
  int64_t count = RoundToInt64(ArgNumber(w, 3));
  int64_t size = static_cast<int64_t>(var.text.size());
  if (index < 1 || index > size || count <= 0) return;
  var.text.Mutable().erase(static_cast<size_t>(index - 1),
                           static_cast<size_t>(std::min(count, size - index + 1)));
}

void BuiltinTrim(TWorkState& w) {
  if (!CheckArguments(w, "~")) return;
  SetString(w, TText());
  if (Running(w)) SetString(w, TText(TrimControls(ArgText(w, 1))));
}

void BuiltinOrd(TWorkState& w) {
  if (!CheckArguments(w, "~")) return;
  SetNumber(w, 0);
  if (Running(w) && !ArgText(w, 1).empty()) SetNumber(w, ArgText(w, 1)[0]);
}

void BuiltinChar(TWorkState& w) {
  if (!CheckArguments(w, "~")) return;
  SetString(w, TText());
  if (!Running(w)) return;
  char16_t c = static_cast<char16_t>(static_cast<uint64_t>(RoundToInt64(ArgNumber(w, 1))) & 0xFFFF);
  SetString(w, TText(std::u16string_view(&c, 1)));
}

void BuiltinCase(TWorkState& w) {
  if (!CheckArguments(w, "~")) return;
  SetString(w, TText());
  if (!Running(w)) return;
  std::u16string s = RoundTrip8(ArgText(w, 1));
  bool upper = w.builtinIndex == biUpperCase;
  for (char16_t& c : s) c = upper ? AsciiUpper(c) : AsciiLower(c);
  SetString(w, TText(std::move(s)));
}

void BuiltinReplace(TWorkState& w) {
  if (!CheckArguments(w, "~")) return;
  SetString(w, TText());
  if (!Running(w)) return;
  std::u16string text = RoundTrip8(ArgText(w, 1));
  std::u16string old = RoundTrip8(ArgText(w, 2));
  std::u16string by = RoundTrip8(ArgText(w, 3));
  if (old.empty()) {
    SetString(w, TText(std::move(text)));
    return;
  }
  std::u16string upperText = text, upperOld = old;
  for (char16_t& c : upperText) c = UpperLatin(c);
  for (char16_t& c : upperOld) c = UpperLatin(c);
  std::u16string out;
  out.reserve(text.size());
  size_t from = 0;
  const TTextSearch search(upperOld);
  for (size_t at; (at = search.Find(upperText, from)) != std::u16string::npos;) {
    if (!TextFits(w, out.size() + (at - from) + by.size())) return;
    out.append(text, from, at - from).append(by);
    from = at + old.size();
  }
  if (!TextFits(w, out.size() + (text.size() - from))) return;
  out.append(text, from);
  SetString(w, TText(std::move(out)));
}

void BuiltinQuote(TWorkState& w) {
  if (!CheckArguments(w, "~")) return;
  SetString(w, TText());
  if (!Running(w)) return;
  std::u16string s = RoundTrip8(ArgText(w, 1));
  const size_t quotes = static_cast<size_t>(std::count(s.begin(), s.end(), u'\''));
  if (!TextFits(w, s.size() + quotes + 2)) return;
  std::u16string out = u"'";
  out.reserve(s.size() + quotes + 2);
  for (char16_t c : s) {
    out += c;
    if (c == u'\'') out += c;
  }
  out += u'\'';
  SetString(w, TText(std::move(out)));
}

void BuiltinStrToIntDef(TWorkState& w) {
  if (!CheckArguments(w, "~")) return;
  SetNumber(w, 0);
  if (!Running(w)) return;
  auto v = TextToInt(ArgAnsi(w, 1));
  SetNumber(w, v ? *v : ArgInt(w, 2));
}

void BuiltinStrToFloatDef(TWorkState& w) {
  if (!CheckArguments(w, "~")) return;
  SetNumber(w, 0);
  if (!Running(w)) return;
  auto v = TextToFloat(ArgAnsi(w, 1));
  SetNumber(w, v ? *v : ArgNumber(w, 2));
}

void BuiltinIntToStr(TWorkState& w) {
  if (!CheckArguments(w, "~")) return;
  SetString(w, TText());
  if (!Running(w)) return;
  int64_t v;
  if (IntegerArg(w, v)) SetString(w, TText(AnsiToWide(std::to_string(v))));
}

void BuiltinFormatFloat(TWorkState& w) {
  if (!CheckArguments(w, "~")) return;
  SetString(w, TText());
  if (Running(w)) SetString(w, TText(AnsiToWide(FormatFloat(ArgAnsi(w, 1), ArgNumber(w, 2)))));
}

// The number results work on the double itself: beyond 2^53 every double is
// whole already, so a value outside the 64-bit range keeps its value (and
// NaN and the infinities stay what they are) instead of saturating.
void BuiltinRound(TWorkState& w) {
  if (!CheckArguments(w, "~")) return;
  SetNumber(w, 0);
  if (Running(w)) SetNumber(w, Whole(std::nearbyint(ArgNumber(w, 1))));
}

void BuiltinTrunc(TWorkState& w) {
  if (!CheckArguments(w, "~")) return;
  SetNumber(w, 0);
  if (Running(w)) SetNumber(w, Whole(std::trunc(ArgNumber(w, 1))));
}

// The sum is rounded once, as the exact integer sum converted back would be.
void BuiltinPredSucc(TWorkState& w) {
  if (!CheckArguments(w, "~")) return;
  SetNumber(w, 0);
  if (Running(w)) SetNumber(w, Whole(std::nearbyint(ArgNumber(w, 1)) + (w.builtinIndex == biSucc ? 1.0 : -1.0)));
}

void BuiltinEven(TWorkState& w) {
  if (!CheckArguments(w, "~")) return;
  SetBoolean(w, false);
  int64_t v;
  if (Running(w) && IntegerArg(w, v)) SetBoolean(w, v % 2 == 0);
}

void BuiltinOdd(TWorkState& w) {
  if (!CheckArguments(w, "~")) return;
  SetBoolean(w, false);
  int64_t v;
  if (Running(w) && IntegerArg(w, v)) SetBoolean(w, v % 2 != 0);
}

void BuiltinMinMax(TWorkState& w) {
  if (!CheckArguments(w, "~")) return;
  SetNumber(w, 0);
  if (!Running(w)) return;
  double a = ArgNumber(w, 1), b = ArgNumber(w, 2);
  bool min = w.builtinIndex == biMin;
  SetNumber(w, min ? (a < b ? a : b) : (a > b ? a : b));
}

void BuiltinRandom(TWorkState& w) {
  if (!CheckArguments(w, "~")) return;
  SetNumber(w, 0);
  if (!Running(w)) return;
  // The platform's generator: seed := seed * 134775813 + 1, and the high half
  // of seed * n.
  // A range the generator cannot give (below 0, or beyond 32 bits where the
  // low bits would wrap it) is the script's fault: the answer would lie
  // outside 0 .. n - 1.
  const int64_t range = RoundToInt64(ArgNumber(w, 1));
  if (range < 0 || range > std::numeric_limits<int32_t>::max()) {
    RaiseError(w.cb, "RANDOM range must be between 0 and 2147483647");
    return;
  }
  uint32_t& seed = BuiltinState(w.cb).randomSeed;
  seed = seed * 134775813u + 1u;
  const auto n = static_cast<uint32_t>(range);
  uint32_t r = static_cast<uint32_t>((static_cast<uint64_t>(seed) * n) >> 32);
  SetNumber(w, static_cast<int32_t>(r));
}

void BuiltinNow(TWorkState& w) {
  if (!CheckArguments(w, "~")) return;
  SetString(w, TText());
  if (!Running(w)) return;
  // A pattern may ask for more than a text may hold: that stops the making.
  std::string text;
  const bool fits = FormatDateTime(ArgAnsi(w, 1), LocalNow(), kMaxTextLength, text);
  std::u16string wide = fits ? AnsiToWide(text) : std::u16string();
  if (TextFits(w, fits ? wide.size() : kMaxTextLength + 1)) SetString(w, TText(std::move(wide)));
}

void BuiltinSleep(TWorkState& w) {
  if (!CheckArguments(w, "~")) return;
  SetKind(w, vkNone);
  if (!Running(w)) return;
  // Zero or less returns at once: a negative time must not turn into a
  // near-endless wait. A stop signal ends the wait and the run.
  int32_t ms = ArgInt(w, 1);
  if (ms > 0 && !SysSleepUnlessStopped(ms)) EndOnStopSignal(w.cb);
}

void BuiltinLog(TWorkState& w) {
  if (!CheckArguments(w, "~")) return;
  SetKind(w, vkNone);
  if (!Running(w)) return;
  std::string name = ArgOs(w, 1);
  std::string line = ArgOs(w, 2) + "\r\n";
  // A file the script holds open for writing keeps its lines and LOG's in
  // the order they were written: what the handle buffers goes out first,
  // and its next lines go after LOG's.
  std::vector<TTextFile*> writers;
  if (const TTextFile* failed = WriteOutWritersOf(w.cb, name, true, writers))
    return ReportLogFailure(w, failed->errorCode(), failed->name());
  // Appended, not written after a seek to the end: other processes logging
  // to the file at once would overwrite the line between the two. The line
  // goes out in one write, which the system appends whole.
  SysHandle h = SysOpenFile(name, SysAccess::kAppend, SysCreation::kOpenAlways);
  bool ok = h != kNoHandle;
  uint32_t put = 0;
  ok = ok && SysWriteFile(h, line.data(), static_cast<uint32_t>(line.size()), put) &&
       put == line.size();
  uint32_t error = ok ? 0 : SysLastError();
  if (!ok && error == 0) error = kErrorDiskFull;
  if (h != kNoHandle && !SysCloseFile(h) && ok) {
    ok = false;
    error = SysLastError();
  }
  if (!ok) return ReportLogFailure(w, error, name);
  for (TTextFile* file : writers)
    if (!file->MoveToEnd()) return ReportLogFailure(w, file->errorCode(), file->name());
}
