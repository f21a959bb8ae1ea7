// The dialogs and messages a script shows the user. Each sets its result kind
// in every mode and opens its dialog only in run mode.
#include <chrono>
#include <thread>
#include <vector>

#include "common/dialogs/dialogs.h"
#include "common/host/hostcallbacks.h"
#include "common/host/hostrecord.h"
#include "engine/builtins/support.h"

namespace {

// Lets the host serve its pending messages before a dialog takes over.
void HostIdle(TWorkState& w) {
  HostRecord* host = w.cb.host;
  if (host && host->Callbacks && host->Callbacks->HostIdle) host->Callbacks->HostIdle(host);
}

// The caption of the messages: the script's file name without folder and
// extension; an expression of the document plug-in (path ":") has none.
std::u16string ScriptName(const TCB& cb) {
  std::string_view path = cb.scriptPath;
  if (path == ":") return {};
  const size_t slash = path.find_last_of("/\\");
  if (slash != std::string_view::npos) path.remove_prefix(slash + 1);
  const size_t dot = path.rfind('.');
  if (dot != std::string_view::npos) path = path.substr(0, dot);
  return OsToWide(path);
}

std::u16string_view Trimmed(const TWorkState& w, int i) { return TrimControls(ArgText(w, i)); }

// A stop signal closes the dialog it came during; the run then ends here, as
// it ends in SLEEP, and the answer goes nowhere.
void EndIfStopped(TWorkState& w) { EndOnStopSignal(w.cb); }

// Argument i as a timeout, 0 (no limit) when the call has no such argument.
int32_t TimeoutArg(const TWorkState& w, int i) { return ArgumentCount(w) >= i ? ArgInt(w, i) : 0; }

}  // namespace

void BuiltinInputBox(TWorkState& w) {
  if (!CheckEither(w, "SSSB", "SSS")) return;
  SetString(w, TText());
  if (!Running(w)) return;
  HostIdle(w);
  const bool memo = ArgumentCount(w) == 4 && Arg(w, 4).Bool();
  const std::string caption = ArgAnsi(w, 1), prompt = ArgAnsi(w, 2), text = ArgAnsi(w, 3);
  const std::string answer =
      memo ? Dialogs().MemoDialog(caption, prompt, text) : Dialogs().InputBoxW(caption, prompt, text);
  SetString(w, TText(AnsiToWide(answer)));
  EndIfStopped(w);
}

void BuiltinShowMessage(TWorkState& w) {
  if (!CheckEither(w, "SI", "S")) return;
  SetKind(w, vkNone);
  if (!Running(w)) return;
  Dialogs().TimedMessage(Trimmed(w, 1), ScriptName(w.cb), TimeoutArg(w, 2));
  EndIfStopped(w);
}

void BuiltinQuery(TWorkState& w) {
  if (!CheckEither(w, "SIB", "S")) return;
  const bool defaultAnswer = ArgumentCount(w) == 3 ? Arg(w, 3).Bool() : true;
  SetBoolean(w, defaultAnswer);
  if (!Running(w)) return;
  HostIdle(w);
  SetBoolean(w, Dialogs().TimedYesNo(ScriptName(w.cb), Trimmed(w, 1), TimeoutArg(w, 2), defaultAnswer));
  EndIfStopped(w);
}

void BuiltinBrowse(TWorkState& w) {
  const int count = ArgumentCount(w);
  if (count > 3) {
    RaiseError(w.cb, "BROWSE(Prompt,Dir,Filters:String) requires between 1 and 3 parameters");
    return;
  }
  for (int i = 1; i <= count; ++i) {
    const TValue* v = EvaluateArgument(w, i);
    if (!v) return;
    if (v->kind != vkString) {
      RaiseError(w.cb, "BROWSE(Prompt,Dir,Filters:String) Parameter error");
      return;
    }
  }
  SetString(w, TText());
  if (!Running(w)) return;
  std::string path;
  if (count == 0) {
    path = Dialogs().BrowseForFile("Select File", "");
  } else if (count == 1) {
    path = Dialogs().BrowseForFile(ArgOs(w, 1), "");
  } else {
    // The filters are checked and have no further effect.
    path = ArgOs(w, 2);
    if (!Dialogs().BrowseForFileRoot(ArgOs(w, 1), "", path)) path.clear();
  }
  SetString(w, TText(OsToWide(path)));
  EndIfStopped(w);
}

void BuiltinFlash(TWorkState& w) {
  if (!CheckArguments(w, "~")) return;
  SetKind(w, vkNone);
  if (!Running(w)) return;
  if (!w.cb.host) {
    Dialogs().HelpPopup(ArgText(w, 1));
    return;
  }
  Dialogs().ShowBalloon(ScriptName(w.cb), ArgText(w, 1), 0);
  HostIdle(w);
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  HostIdle(w);
}

void BuiltinChoose(TWorkState& w) {
  if (!CheckArguments(w, "~")) return;
  SetNumber(w, -1);
  if (!Running(w)) return;
  // One line per line of every STRING element, each line knowing the
  // element's list position: the answer is that position, so that
  // LIST_STRINGS(L, CHOOSE(...)) is the chosen text. Other kinds are not
  // shown; empty strings stay, as entries of their own.
  std::u16string items;
  std::vector<int32_t> positionOfLine;
  const TValueArray* elements = ListForReading(w.cb, Arg(w, 3));
  const size_t n = elements ? elements->size() : 0;
  for (size_t i = 0; i < n; ++i) {
    const TValue& e = (*elements)[i];
    if (e.kind != vkString) continue;
    if (!positionOfLine.empty()) items += u'\n';
    positionOfLine.push_back(static_cast<int32_t>(i));
    const std::u16string_view text = e.text.view();
    for (size_t k = 0; k < text.size(); ++k) {
      const char16_t c = text[k];
      if (c == u'\r' || c == u'\n') {
        if (c == u'\r' && k + 1 < text.size() && text[k + 1] == u'\n') ++k;
        items += u'\n';
        positionOfLine.push_back(static_cast<int32_t>(i));
      } else {
        items += c;
      }
    }
  }
  const int32_t line = Dialogs().ChooserDialog(ArgAnsi(w, 1), ArgAnsi(w, 2), WideToAnsi(items));
  const bool known = line >= 0 && static_cast<size_t>(line) < positionOfLine.size();
  SetNumber(w, known ? positionOfLine[static_cast<size_t>(line)] : -1);
  EndIfStopped(w);
}
