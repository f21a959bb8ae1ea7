// qv3: compiles and runs one QV3 control file from the console.
//
//   qv3 FILE [ARGUMENTS...]
//
// FILE falls back to the same name with the extension ".qv3". The arguments
// become ..PARAMSTR 1, 2, ... (..PARAMSTR 0 is the script's full path). The
// exit code is the script's HALT value (its low 8 bits, 255 when those are 0
// but the value is not); 1 after a compile or run-time error; 2 when the
// control file is missing; not 0 when standard output could not be written.
// A script that names _DEBUG runs under the remote debugger: it is held until
// a client of the debug server lets it go on, the client may ask for a fresh
// run, and the exit code is then 0.
#include <signal.h>

#include <clocale>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <new>
#include <string>
#include <string_view>

#include "common/files/filesource.h"
#include "common/sockets/debugserver.h"
#include "engine/builtins/numbertext.h"
#include "engine/builtins/textfile.h"
#include "engine/debugger.h"
#include "engine/engine.h"
#include "engine/errorecho.h"
#include "engine/output.h"
#include "platform/filefind.h"
#include "platform/paths.h"
#include "platform/stopsignals.h"
#include "platform/streamkind.h"
#include "platform/syserror.h"
#include "platform/terminal.h"

namespace {

constexpr int kExitMissingFile = 2;
constexpr int kExitBadCommandLine = 2;
constexpr int kExitScriptError = 1;
// How long a compile error stays readable before a console window closes.
constexpr int kCompileErrorPauseMs = 5000;

// The process keeps 8 bits of its exit code: a HALT value whose low 8 bits
// are 0 (256, -2147483648) would read as success, so it exits 255 instead.
int ProcessExitCode(int32_t code) {
  if (code == 0) return 0;
  const int low = static_cast<int>(static_cast<uint32_t>(code) & 0xFF);
  return low != 0 ? low : 255;
}

constexpr char kUsage[] =
    "usage: qv3 FILE [ARGUMENTS...]\n"
    "Compiles and runs the QV3 control file FILE (FILE.qv3 when there is no FILE).\n"
    "The ARGUMENTS become the script's ..PARAMSTR 1, 2, ...; ..PARAMSTR 0 is its full path.\n"
    "Exit code: the script's HALT value; 1 after a compile or run-time error; 2 when\n"
    "the control file is missing or the command line is wrong.\n";

void WriteOut(std::string_view s) { ScriptOutput().Write(s); }

void WriteLineOut(std::string_view s) {
  ScriptOutput().Write(s);
  ScriptOutput().Write("\n");
}

// The control file: FILE as given (in the current folder when it names
// none), else with its extension replaced by, or extended with, ".qv3".
// Empty when it names none: a relative name in a current folder that has
// been deleted names no file.
std::string ControlFilePath(const std::string& argument) {
  std::string path = argument;
  if (FolderOf(path).empty()) {
    std::error_code lost;
    const std::filesystem::path here = std::filesystem::current_path(lost);
    if (lost) return {};
    path = here.string() + "/" + path;
  }
  if (SysFirstMatch(path) == SysMatch::kFile) return path;
  size_t folderEnd = FolderOf(path).size();
  size_t dot = path.rfind('.');
  if (dot != std::string::npos && dot >= folderEnd) path.erase(dot);
  return path + ".qv3";
}

// Why the control file at `path` cannot be read as one, nullptr when it
// can: a file, or a pipe, FIFO or terminal that the script is written into
// (read to its end, as Ctrl-D ends a terminal's).
const char* ControlFileRefusal(const std::string& path) {
  switch (SysStreamKindOf(path)) {
    case SysStreamKind::kNone:
      return "not found";
    case SysStreamKind::kFolder:
      return "is a folder";
    case SysStreamKind::kSocket:
      return "is a socket, not a control file";
    case SysStreamKind::kDevice:
      return "is a device, not a control file";
    default:
      return nullptr;
  }
}

// The source up to where compilation stopped: the error's line and the two
// before it, then the error text and the position.
void ShowCompileError(TCB& block, TFileSource& reader) {
  if (block.errorText.empty()) return;
  const std::string echo = CompileErrorEcho(block, reader);
  WriteOut(echo);
  WriteLineOut(" <-- ");
  WriteLineOut("*** ? " + block.errorText);
  WriteLineOut("*** Line: " + std::to_string(block.line) + " Column: " + std::to_string(block.column));
  ScriptOutput().Flush();
}

// A run-time error, reported like a compile error.
void ShowRunError(const TCB& block) {
  WriteLineOut("*** ? " + block.errorText);
  WriteLineOut("*** Line: " + std::to_string(block.errorLine));
  ScriptOutput().Flush();
}

struct TRunOutcome {
  uint8_t runState = 0;
  int exitCode = 0;
};

TRunOutcome RunScript(int argc, char** argv) {
  TRunOutcome outcome;
  const std::string argument = argc > 1 ? argv[1] : "";
  const std::string path = ControlFilePath(argument);

  // A control file from a pipe cannot be positioned; the error echo reads
  // the source again from its start.
  auto reader = std::make_unique<TRereadSource>();
  const char* refusal = path.empty() ? nullptr : ControlFileRefusal(path);
  // FILE is a folder, and no FILE.qv3 is there.
  if ((path.empty() || SysStreamKindOf(path) == SysStreamKind::kNone) && !argument.empty() &&
      SysStreamKindOf(argument) == SysStreamKind::kFolder)
    refusal = "is a folder";
  if (path.empty() && refusal == nullptr) refusal = "not found";
  // A FIFO opens when a program opens it for writing: the wait is said.
  if (refusal == nullptr && SysStreamKindOf(path) == SysStreamKind::kFifo && IsTerminal(stderr))
    std::fprintf(stderr, "?File \"%s\" is a FIFO: waiting for a program to write into it\n",
                 argument.c_str());
  // A file that is there and does not open says why: no descriptor left,
  // no right to read it.
  std::string openFailure;
  if (refusal == nullptr && !reader->OpenRead("", path)) {
    const auto why = static_cast<uint32_t>(reader->error);
    if (why == kErrorFileNotFound || why == kErrorPathNotFound) {
      refusal = "not found";
    } else {
      const std::string_view text = SystemMessage(why);
      openFailure = why == kErrorTooManyOpenFiles ? "cannot be opened: no file descriptor is left"
                    : text.empty()                 ? "cannot be opened (error " + std::to_string(why) + ")"
                                                   : "cannot be opened: " + std::string(text);
      refusal = openFailure.c_str();
    }
  }
  if (refusal != nullptr) {
    // A wait for a FIFO's writer that a stop signal ended is no missing file.
    if (SysStopSignal() == 0) {
      std::fprintf(stderr, "?File \"%s\" %s\n", argument.c_str(), refusal);
      if (argc < 2) std::fputs(kUsage, stderr);
    }
    outcome.exitCode = kExitMissingFile;
    return outcome;
  }

  TCB block;
  InitControlBlock(block, reader.get());
  PProgram program = CompileBlock(block, "PROGRAM", "");
  const bool compileError = !block.errorText.empty();
  // A source cut short by a stop signal has no error of its own to show.
  if (compileError && SysStopSignal() == 0) {
    ShowCompileError(block, *reader);
    if (IsTerminal(stdout)) SysSleepUnlessStopped(kCompileErrorPauseMs);
  }

  std::error_code noFolder;
  const std::filesystem::path full = std::filesystem::absolute(path, noFolder);
  AddParamStr(block, (noFolder ? std::filesystem::path(path) : full).lexically_normal().string());
  for (int i = 2; i < argc; ++i) AddParamStr(block, argv[i], TParamOrigin::kSystem);

  // A restarted run finds the server of the first one still serving.
  if (block.debugOn && !ServerRunning) {
    std::string serverError;
    if (StartDebugger(serverError)) {
      WriteOut("STARTING DEBUG SYSTEM");
    } else {
      WriteLineOut(DebugServerFailure(serverError));
      block.debugOn = false;
    }
  }
  reader.reset();

  if (ServerRunning) WriteLineOut("EXECUTING");
  ScriptOutput().Flush();
  TValue result;
  Execute(program, block, emRun, "", result);
  if (ServerRunning)
    WriteLineOut("EXIT CODE " + std::to_string(block.exitCode) + " " +
                 FormatDateTime("hh:nn:ss.zzz", LocalNow()));
  ScriptOutput().Flush();
  // What the script left open reaches the disk, also after HALT.
  const bool filesClosed = CloseTextFiles(block);
  const bool runError = !compileError && !block.errorText.empty();
  // Standard output that failed or a stop signal ends the run with a line
  // on standard error instead (below, and in main).
  if (runError && StandardOutputError() == 0 && SysStopSignal() == 0) ShowRunError(block);
  if (!filesClosed && !runError && !compileError)
    std::fprintf(stderr, "?Files left open by the script could not be written completely\n");

  FreeProgram(program);
  outcome.runState = block.runState;
  if (compileError || runError || !filesClosed)
    outcome.exitCode = kExitScriptError;
  else
    outcome.exitCode = block.exitCode;
  // Under the debugger the exit code is only shown, and a restart is asked
  // for whatever the run left.
  if (ServerRunning) outcome.exitCode = 0;
  return outcome;
}

}  // namespace

int main(int argc, char** argv) {
  // A control file of that name goes first; a name that only looks like an
  // option is said to be one, not a missing file.
  if (argc > 1 && argv[1][0] == '-' && SysFirstMatch(ControlFilePath(argv[1])) != SysMatch::kFile &&
      SysFirstMatch(argv[1]) == SysMatch::kNone) {
    const std::string option = argv[1];
    if (option == "--help" || option == "-h") {
      std::fputs(kUsage, stdout);
      return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : kExitScriptError;
    }
    std::fprintf(stderr, "qv3: unknown option \"%s\"\n%s", option.c_str(), kUsage);
    return kExitBadCommandLine;
  }
  // A reader that goes away (qv3 ... | head) makes a failed write like any
  // other: the run ends, and the files the script has open still reach the disk.
  signal(SIGPIPE, SIG_IGN);
  // Ctrl-C, kill or a closed terminal end the run as HALT does; the process
  // then ends by the signal all the same, when this goes.
  const TStopSignals stopSignals;
  // Numbers show the user's decimal separator.
  std::setlocale(LC_NUMERIC, "");
  TRunOutcome outcome;
  // Scripts run on a stack of their own, so that their recursion is bound by
  // it and not by the process's first one; on this thread, which alone may
  // show the script's dialogs.
  RunOnScriptStack([&outcome, &stopSignals, argc, argv] {
    try {
      do {
        outcome = RunScript(argc, argv);
      } while ((outcome.runState & rsRestart) != 0 && outcome.exitCode == 0 &&
               stopSignals.Caught() == 0);
    } catch (const std::bad_alloc&) {
      // Out of memory outside the run (its compiling, its error echo): what
      // the script wrote so far is closed and flushed on the way out here.
      ScriptOutput().Flush();
      std::fprintf(stderr, "?Out of memory\n");
      outcome.exitCode = kExitScriptError;
    }
  });
  if (ServerRunning) StopDebugger();
  ScriptOutput().Flush();
  if (const int signal = stopSignals.Caught()) {
    std::fprintf(stderr, "?Run stopped by %s\n", SysSignalName(signal));
    return kExitScriptError;  // the signal, raised again on the way out, ends the process
  }
  // What the run wrote is lost: that is no success, whatever the script says.
  if (const int failed = StandardOutputError()) {
    std::fprintf(stderr, "?%s\n", OutputFailureText(failed).c_str());
    if (outcome.exitCode == 0) outcome.exitCode = kExitScriptError;
  }
  return ProcessExitCode(outcome.exitCode);
}
