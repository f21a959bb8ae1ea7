#include "plugins/evaluate/userdialogue.h"

#include <signal.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "common/host/paramstream.h"
#include "common/host/textchannel.h"
#include "common/text/lexical.h"
#include "platform/paths.h"
#include "platform/spawn.h"
#include "platform/stopsignals.h"

namespace {

std::string ObjectName(const PluginInstance& inst, HostHandle object) {
  ShortString name{};
  inst.Callbacks->HostGetObjectName(object, &name);
  return ShortText(name);
}

// Every field of the document, depth first: a field, its children, then its
// next sibling.
void CollectFieldNames(const PluginInstance& inst, HostHandle field, std::vector<std::string>& names) {
  for (; field != 0; field = inst.Callbacks->HostNextField(field)) {
    names.push_back(ObjectName(inst, field));
    CollectFieldNames(inst, inst.Callbacks->HostFirstChildField(field), names);
  }
}

// A value as one line of the stream: a line break in a field's name or in
// the expression would add a line of its own ("expression=..." before the
// field's own), so each becomes a blank.
std::string OneLine(std::string value) {
  for (char& c : value) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  return value;
}

std::vector<std::string> ParamLines(const PluginInstance& inst, const HostRect& rect) {
  std::vector<std::string> lines;
  lines.push_back("x=" + std::to_string(rect.left));
  lines.push_back("y=" + std::to_string(rect.top));
  std::vector<std::string> names;
  CollectFieldNames(inst, inst.Callbacks->HostFirstField(0), names);
  for (size_t i = 0; i < names.size(); ++i)
    lines.push_back("field" + std::to_string(i + 1) + "=" + OneLine(names[i]));
  lines.push_back("expression=" + OneLine((inst.IsScriptFile ? "^" : "") + ShortText(inst.Expression)));
  lines.push_back("flags=" + std::to_string(inst.Flags));
  return lines;
}

// The editor hangs the param stream on the document file: create it empty
// when it is missing. Only where nothing stands ("x": exclusive), so an
// existing file is never truncated, and a link left at the name that leads
// nowhere never makes a file where it leads.
bool EnsureDocumentFile(const std::string& path) {
  if (path.empty()) return false;
  std::error_code ec;
  if (std::filesystem::exists(path, ec)) return true;
  if (std::FILE* made = std::fopen(path.c_str(), "wbx")) std::fclose(made);
  return std::filesystem::exists(path, ec);
}

// Runs the editor and waits for it while the host keeps serving its window.
int RunEditor(const PluginInstance& inst, const std::string& documentPath, const std::string& fieldName) {
  const std::string program = ProgramFolder() + kEditorProgram;
  const std::string shown = program + " \"" + documentPath + "\" " + fieldName;
  // Ctrl-C or kill while the editor is open ends the editor by that signal
  // too; the signal then goes on to the host, which ends as it would
  // without the editor.
  const TStopSignals stopSignals;
  StartedProgram started;
  if (!StartProgram(program, {documentPath, fieldName}, started)) {
    WriteStandardLine("?Could not execute SCRIPTDESK " + shown);
    return 0;
  }
  WriteStandardLine("%executing SCRIPTDESK " + shown);
  bool stopPassedOn = false;
  int code;
  while (true) {
    inst.Callbacks->HostIdle(inst.Host);
    code = ProgramExitCode(started);
    if (code != kStillActive) break;
    if (const int stop = SysStopSignal(); stop != 0 && !stopPassedOn) {
      kill(started.pid, stop);
      stopPassedOn = true;
    }
  }
  // An editor that failed (no display, killed, crashed) is told as one that
  // never started, so the host can tell it from a window closed unsaved.
  if (started.signal != 0) {
    const std::string name = SysSignalName(started.signal);
    WriteStandardLine("?SCRIPTDESK " + shown + " ended by signal " + std::to_string(started.signal) +
                      (name.starts_with("SIG") ? " (" + name + ")" : std::string()));
  } else if (code != 0 && code != kEditorSaved) {
    WriteStandardLine("?SCRIPTDESK " + shown + " failed with exit code " + std::to_string(code));
  }
  return code;
}

// A whole decimal integer between the blanks, else 0.
int32_t FlagsOf(const std::string& line) {
  const std::optional<int64_t> flags =
      ParseInteger(TrimBlanks(line), TSigns::kPlusOrMinus, -INT32_MAX, INT32_MAX);
  return static_cast<int32_t>(flags.value_or(0));
}

}  // namespace

bool RunUserDialogue(PluginInstance& inst) {
  if (!inst.Callbacks) return false;
  const std::string fieldName = ObjectName(inst, inst.ObjectHandle);
  HostRect rect{};
  inst.Callbacks->HostGetFieldRect(inst.ObjectHandle, &rect);
  const std::string documentPath = ObjectName(inst, 0);
  if (!EnsureDocumentFile(documentPath)) return false;

  const std::string stream = ParamStreamName(documentPath, fieldName);
  const std::vector<std::string> written = ParamLines(inst, rect);
  if (stream.empty()) {
    WriteStandardLine("?Could not write the param stream of " + documentPath + " for the field " +
                      OneLine(fieldName) + ": " + ParamStreamNameFault(documentPath, fieldName));
    return false;
  }
  int error = 0;
  if (!WriteParamStream(stream, written, &error)) {
    WriteStandardLine("?Could not write the param stream " + stream + ": " + std::strerror(error));
    return false;
  }
  const std::optional<std::string> before = ReadParamStreamText(stream);

  const int exitCode = RunEditor(inst, documentPath, fieldName);

  const std::optional<std::string> after = ReadParamStreamText(stream);
  // A stream the editor did not rewrite still holds our own lines: its first
  // line is "x=...", never a saved expression.
  if (exitCode != kEditorSaved || !after || after == before) return false;
  // Read whole: a value the configuration cannot hold is refused, not cut.
  const std::vector<std::string> lines = ParamStreamLines(*after, 2, SIZE_MAX);
  if (lines[0].empty()) return false;

  const int32_t flags = FlagsOf(lines[1]);
  const std::string value(TrimBlanks(lines[0]));
  const bool scriptFile = !value.empty() && value[0] == '^';
  const std::string expression = scriptFile ? lines[0].substr(lines[0].find('^') + 1) : value;
  // The "^" of a program file takes its place in the configuration too.
  const size_t room = ConfigValueRoom(flags, inst.Debug) - (scriptFile ? 1 : 0);
  if (expression.size() > room) {
    WriteStandardLine("?The saved " + std::string(scriptFile ? "program file's path" : "expression") + " is " +
                      std::to_string(expression.size()) + " bytes long, but the field's configuration holds at most " +
                      std::to_string(room) + " bytes of it");
    return false;
  }
  inst.Flags = flags;
  inst.IsScriptFile = scriptFile ? 1 : 0;
  SetShort(inst.Expression, expression);
  WriteStandardLine((scriptFile ? "QV/3 filename: " : "QV/3 expression: ") + ShortText(inst.Expression));
  return true;
}
