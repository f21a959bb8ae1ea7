#include "engine/corebuiltins.h"

#include <string>

#include "engine/builtintable.h"
#include "engine/generalformat.h"
#include "engine/output.h"

namespace {

void NoValue(TWorkState& w) { w.result = TValue(); }

// Strings leave as the bytes they stand for: a name or argument that came
// from the operating system is echoed exactly as it came.
void AppendValueText(TCB& cb, const TValue& v, std::string& out) {
  switch (v.kind) {
    case vkBoolean: out += v.Bool() ? "TRUE" : "FALSE"; break;
    case vkString: out += WideToOs(v.text.view()); break;
    case vkList: {
      out += '[';
      if (const TValueArray* list = FindList(cb, v)) {
        for (const TValue& e : *list) {
          switch (e.kind) {
            case vkBoolean: out += e.Bool() ? "TRUE" : "FALSE"; break;
            case vkString: out += "\n%  " + WideToOs(e.text.view()); break;
            case vkNumber: out += NumberText(e.number); break;
            default: out += '?'; break;
          }
        }
      }
      out += ']';
      break;
    }
    default: out += NumberText(v.number); break;  // numbers and handles
  }
}

std::string ParamName(int64_t n) { return "..PARAMSTR" + std::to_string(n); }

// What a non-zero HALT value whose low 32 bits are 0 leaves as the exit
// code; qv3's process exits with it as it is.
constexpr int32_t kNonZeroHaltCode = 255;

// The exit code a HALT value leaves: its low 32 bits, and 255 when those are
// 0 but the value is not (a multiple of 2^32, one beyond the 64-bit range,
// an infinity, NaN), so that no failure a script reports reads as HALT(0).
int32_t HaltCode(double value) {
  int64_t whole = 0;
  if (!RoundedInt64(value, whole)) return kNonZeroHaltCode;
  const int32_t low = LowInt32(whole);
  return low != 0 || whole == 0 ? low : kNonZeroHaltCode;
}

}  // namespace

void BuiltinWrite(TWorkState& w) {
  const int n = ArgumentCount(w);
  std::string text;
  for (int i = 1; i <= n; ++i) {
    TValue v;
    Execute((*w.callNode->child)[i - 1].child, w.cb, w.mode, w.prefix, v);
    // A stop inside the argument cuts it short: nothing more is written.
    if (!w.cb.errorText.empty() || (w.cb.runState & rsStop)) return;
    if (v.kind == vkNone || v.kind == vkOverlay) {
      RaiseError(w.cb, "Could not evaluate WRITE parameter");
      return;
    }
    if (w.mode == emRun) {
      text.clear();
      AppendValueText(w.cb, v, text);
      ScriptOutput().Write(text);
    }
  }
  if (w.mode == emRun) {
    if (w.builtinIndex == biWriteln) ScriptOutput().Write("\n");
    else ScriptOutput().Flush();
    if (EndOnLostOutput(w.cb)) return;
  }
  NoValue(w);
}

void BuiltinIncDec(TWorkState& w) {
  const int n = ArgumentCount(w);
  const TValue* v = n >= 1 ? EvaluateArgument(w, 1) : nullptr;
  // An error inside the argument stands; a stop inside it ends the call.
  if (n >= 1 && v == nullptr) return;
  const int32_t symbol = ArgumentVariable(w, 1);
  if (v == nullptr || v->kind != vkNumber || symbol < 0) {
    RaiseError(w.cb, "Parameter 1 must be an integer variable");
    return;
  }
  if (n > 2) {
    RaiseError(w.cb, "Too many parameters");
    return;
  }
  int32_t step = 1;
  if (n == 2) {
    const TValue* s = EvaluateArgument(w, 2);
    if (s == nullptr) return;
    if (s->kind != vkNumber) {
      RaiseError(w.cb, "INC parameter 2 must be an integer expression");
      return;
    }
    step = RoundToInt32(s->number);
  }
  TValue& var = w.cb.values[symbol];
  const uint32_t old = static_cast<uint32_t>(RoundToInt32(var.number));
  const uint32_t delta = static_cast<uint32_t>(step);
  const uint32_t now = w.builtinIndex == biDec ? old - delta : old + delta;
  var.number = static_cast<int32_t>(now);
  NoValue(w);
}

void BuiltinLength(TWorkState& w) {
  if (ArgumentCount(w) != 1) {
    RaiseError(w.cb, "LENGTH must have a single parameter");
    return;
  }
  const TValue* v = EvaluateArgument(w, 1);
  if (v == nullptr) return;
  double length = 0;
  if (v->kind == vkString) {
    length = static_cast<double>(v->text.size());
  } else if (v->kind == vkList) {
    const TValueArray* list = FindList(w.cb, *v);
    length = list ? static_cast<double>(list->size()) : 0;
  } else if (w.mode == emRun) {
    RaiseError(w.cb, "LENGTH parameter must be STRING or LIST type");
    return;
  }
  w.result = TValue::Number(length);
}

void BuiltinTrueFalse(TWorkState& w) {
  if (!CheckArguments(w, "~")) return;
  w.result = TValue::Boolean(w.builtinIndex == biTrue);
}

void BuiltinParamCount(TWorkState& w) {
  if (!CheckArguments(w, "~")) return;
  w.result.kind = vkNumber;
  if (w.mode != emRun) return;
  int64_t n = 1;
  while (w.cb.symbols.IndexOf(ParamName(n)) >= 0) ++n;
  w.result = TValue::Number(static_cast<double>(n));
}

void BuiltinParamStr(TWorkState& w) {
  if (!CheckArguments(w, "~")) return;
  w.result.kind = vkString;
  if (w.mode != emRun) return;
  const double arg = w.args[0].number;
  TValue r = TValue::String(TText());
  if (arg == 0) {
    r.text = TText(OsToWide(w.cb.scriptPath));
  } else {
    const int32_t symbol = w.cb.symbols.IndexOf(ParamName(RoundToInt64(arg)));
    if (symbol >= 0 && w.cb.values[symbol].kind == vkString) r.text = w.cb.values[symbol].text;
  }
  w.result = std::move(r);
}

void BuiltinHalt(TWorkState& w) {
  if (!CheckArguments(w, "~")) return;
  NoValue(w);
  if (w.mode != emRun) return;
  w.cb.exitCode = HaltCode(w.args[0].number);
  w.cb.runState = rsStop;
}
