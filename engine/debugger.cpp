#include "engine/debugger.h"

#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>

#include "common/sockets/debugserver.h"
#include "common/sockets/socketerrors.h"
#include "common/text/lexical.h"
#include "engine/executor.h"
#include "engine/generalformat.h"
#include "engine/quoteliteral.h"
#include "platform/codepage.h"

namespace {

void Pause(int ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void Reply(const std::string& text) {
  // A reply nobody can take is dropped: the script must not wait on a
  // client that has gone.
  const TSocket client = ClientSocket;
  if (client == kInvalidSocket || SendText(text + "\r\n", client)) return;
  // Part of the reply may have gone out: the client could tell neither it
  // from a whole one nor the next reply from its rest, so it is let go.
  const int error = WsaGetLastError();
  DropClient();
  const std::string why =
      error == kWsaEWouldBlock ? "it does not read its replies" : SocketErrorText(error);
  std::fprintf(stderr, "The debugger client is let go: a reply of %zu bytes could not be sent whole (%s)\n",
               text.size() + 2, why.c_str());
  std::fflush(stderr);
}

// The stop line of B: a decimal number, 0 when the argument is not one.
int32_t StopLineOf(std::string_view argument) {
  const std::string_view number = TrimBlanks(argument, TTrimEnds::kLeading);
  const std::optional<int64_t> line = ParseInteger(number, TSigns::kMinusOnly, INT32_MIN, INT32_MAX);
  return static_cast<int32_t>(line.value_or(0));
}

}  // namespace

std::string DebugValueText(const TCB& block, std::string_view name) {
  if (name == "..FILENAME") return block.scriptPath;
  if (name == "..ERROR") return block.errorText;
  if (name == "..LOCUS") return std::to_string(block.line) + ":" + std::to_string(block.column);
  const int32_t symbol = block.symbols.IndexOf(name);
  if (symbol < 0 || static_cast<size_t>(symbol) >= block.values.size()) return "";
  const TValue& value = block.values[static_cast<size_t>(symbol)];
  switch (value.kind) {
    case vkBoolean:
      return value.Bool() ? "TRUE" : "FALSE";
    case vkString:
      return QuoteLiteral(WideToAnsi(value.text.view()));
    case vkNumber:
      return NumberText(value.number);
    default:
      return "";
  }
}

bool DebugCommand(TCB& block, const TProgramNode& node, std::string_view command) {
  const std::string line = std::to_string(node.srcLine);
  const std::string_view argument = command.substr(1);
  switch (command.front()) {
    case 'S':
    case 's':
      Reply("S" + line);
      return true;
    case 'L':
    case 'l':
      Reply("L" + line);
      return false;
    case 'P':
    case 'p':
      Reply("P" + line);
      return false;
    case 'B':
    case 'b':
      StopLine = StopLineOf(argument);
      Reply("B" + line);
      return false;
    case 'V':
    case 'v': {
      // The name without the blanks that may set it off.
      const std::string name = AsciiUpperCase(argument);
      Reply("V" + name + "=" + DebugValueText(block, TrimBlanks(name)));
      return false;
    }
    case 'X':
    case 'x':
      block.errorText.clear();
      block.runState = block.debugRunState = rsStop;
      return true;
    case 'R':
    case 'r':
      block.runState = block.debugRunState = rsStop | rsRestart;
      Reply("R");
      Pause(kRestartPauseMs);
      return true;
    default:
      Reply("?" + line);
      return false;
  }
}

void DebugHook(TCB& block, const TProgramNode& node) {
  // A stopping run runs no further node: holding it would only keep it from
  // ending, and nobody may be left to let it go.
  while (ServerRunning && !(block.runState & rsStop)) {
    // Ctrl-C or kill ends a held script too: nobody may be there to let it go.
    if (EndOnStopSignal(block)) {
      block.runState = block.debugRunState = rsStop;
      return;
    }
    bool goOn = false;
    {
      std::lock_guard<std::mutex> hold(CommandLock);
      if (!CommandBuffer.empty()) {
        std::string command;
        command.swap(CommandBuffer);
        goOn = DebugCommand(block, node, command);
      } else if (StopLine != 0) {
        if (node.srcLine != StopLine)
          goOn = true;
        else
          StopLine = 0;  // arrived: held here
      }
      // After a run-time error only X and R move the script on.
      if (!block.errorText.empty() && block.runState == 0) goOn = false;
    }
    if (goOn) return;
    Pause(kHeldRoundMs);
  }
}

bool StartDebugger(std::string& errorText) {
  if (!OpenDataServer(errorText)) return false;
  // Port 0 lets the system choose one; the client must be told which.
  const std::string port = DebugServerSetting(kDebugPortSetting);
  if (!port.empty() && ParseInteger(port, TSigns::kMinusOnly, 0, UINT16_MAX) == std::optional<int64_t>(0)) {
    std::fprintf(stderr, "The debug server listens on %s\n", DataServerPlace().c_str());
    std::fflush(stderr);
  }
  SetDebugHook(DebugHook);
  return true;
}

void StopDebugger() {
  SetDebugHook(nullptr);
  StopDataServer();
}
