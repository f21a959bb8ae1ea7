#include "common/sockets/debugserver.h"

#include <chrono>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "common/settings/settings.h"
#include "common/sockets/socketerrors.h"
#include "common/text/lexical.h"

std::atomic<bool> ServerRunning{false};
TSocket ListenSocket = kInvalidSocket;
std::mutex CommandLock;
TSocket ClientSocket = kInvalidSocket;
std::string CommandBuffer;
int32_t StopLine = 0;

namespace {

constexpr const char* kDataService = "dataserver";
constexpr int kAcceptWaitMs = 1000;  // one accept round without a client
constexpr int kAcceptSliceMs = 50;   // how soon a stop is noticed meanwhile

std::thread serverThread;
// Set by DropClient for the client being served; cleared for each new one.
std::atomic<bool> clientDropped{false};

void Pause(int ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// A new client (or none) starts with nothing waiting and no stop line.
void ResetForClient(TSocket client) {
  std::lock_guard<std::mutex> hold(CommandLock);
  ClientSocket = client;
  clientDropped = false;
  CommandBuffer.clear();
  StopLine = 0;
}

bool CommandWaiting() {
  std::lock_guard<std::mutex> hold(CommandLock);
  return !CommandBuffer.empty();
}

// Waits up to one accept round for a client; a connection that arrives
// meanwhile is taken at once.
TSocket AcceptClient() {
  for (int waited = 0; waited < kAcceptWaitMs && ServerRunning; waited += kAcceptSliceMs)
    if (WsWaitReadable(ListenSocket, kAcceptSliceMs)) break;
  return ServerRunning ? WsAccept(ListenSocket) : kInvalidSocket;
}

TReceive ReceiveByte(TSocket client, char& byte) {
  const int n = WsRecv(client, &byte, 1);
  if (n == 1) return TReceive::kByte;
  if (n < 0 && WsaGetLastError() == kWsaEWouldBlock) return TReceive::kNothingYet;
  return TReceive::kGone;
}

// The port setting as a number, or -1 when it is not a port.
int ParsePort(const std::string& text) {
  return static_cast<int>(ParseInteger(text, TSigns::kMinusOnly, 0, 65535).value_or(-1));
}

// A listening socket for the server's address, or kInvalidSocket with the
// reason in errorText. A bind that fails is reported here, not left to show
// as a server nobody can reach.
TSocket OpenListener(std::string& errorText) {
  TSocketAddress address;
  if (!DataServerAddress(address, errorText)) return kInvalidSocket;
  const TSocket s = WsStreamSocket(address.family);
  if (s == kInvalidSocket) {
    errorText = "Could not open socket";
    return kInvalidSocket;
  }
  if (!WsBind(s, address) || !WsSetNonBlocking(s) || !WsListen(s, kListenBacklog)) {
    errorText = SocketErrorText(WsaGetLastError());
    WsClose(s);
    return kInvalidSocket;
  }
  return s;
}

// Stops a server the process left running, so that its thread never
// outlives the state it uses.
struct TServerGuard {
  ~TServerGuard() { StopDataServer(); }
} serverGuard;

}  // namespace

std::string DebugServerSetting(const char* name) {
  return LookupSetting(name);
}

bool DataServerAddress(TSocketAddress& address, std::string& errorText) {
  int port = kDefaultServerPort;
  const std::string portText = DebugServerSetting(kDebugPortSetting);
  if (!portText.empty()) {
    port = ParsePort(portText);
    if (port < 0) {
      errorText = SocketErrorText(kWsaEInvalidArgument);
      return false;
    }
  } else if (const uint16_t service = WsServicePort(kDataService, "tcp")) {
    port = service;
  }
  std::string host = DebugServerSetting(kDebugAddressSetting);
  if (host.empty()) host = kDefaultDebugAddress;
  if (!WsMakeAddress(host, static_cast<uint16_t>(port), address)) {
    errorText = SocketErrorText(WsaGetLastError());
    return false;
  }
  return true;
}

std::string DebugServerFailure(const std::string& reason) {
  std::string host = DebugServerSetting(kDebugAddressSetting);
  if (host.empty()) host = kDefaultDebugAddress;
  std::string port = DebugServerSetting(kDebugPortSetting);
  if (port.empty()) {
    const uint16_t service = WsServicePort(kDataService, "tcp");
    port = std::to_string(service ? service : kDefaultServerPort);
  }
  return "The debug server could not be started on " + host + " port " + port + " (" + reason +
         "): the script runs without the debugger";
}

bool IsCommandByte(char c) {
  return c == ' ' || c == '.' || c == '_' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') ||
         (c >= 'a' && c <= 'z');
}

void ServeClient(const TByteSource& receive) {
  std::string line;
  while (ServerRunning && !clientDropped) {
    // The consumer has not taken the last command: the client's further
    // bytes wait in the socket.
    if (CommandWaiting()) {
      Pause(kCommandPollMs);
      continue;
    }
    char byte = 0;
    switch (receive(byte)) {
      case TReceive::kByte:
        if (byte == '\n') {
          {
            std::lock_guard<std::mutex> hold(CommandLock);
            CommandBuffer = line;
          }
          line.clear();
          Pause(kCommandPollMs);
        } else if (IsCommandByte(byte) && line.size() < kMaxCommandLine) {
          // Bytes past the longest line are dropped as they come, so a
          // client that never ends its line cannot grow it.
          line += byte;
        }
        break;
      case TReceive::kNothingYet:
        // Also with half a line assembled: the rest may be long in coming.
        Pause(kCommandPollMs);
        break;
      case TReceive::kGone:
        return;
    }
  }
}

void AcceptThread() {
  while (ServerRunning) {
    const TSocket client = AcceptClient();
    if (client != kInvalidSocket && !WsSetNonBlocking(client)) {
      WsClose(client);
      continue;
    }
    ResetForClient(client);
    if (client == kInvalidSocket) continue;
    ServeClient([client](char& byte) { return ReceiveByte(client, byte); });
    const bool dropped = clientDropped;
    // The debugger replies under the lock, so the socket cannot close
    // under a reply that is being sent.
    ResetForClient(kInvalidSocket);
    if (dropped)
      WsCloseAbortive(client);
    else
      WsClose(client);
  }
}

bool OpenDataServer(std::string& errorText) {
  errorText.clear();
  if (ServerRunning) return true;
  ListenSocket = OpenListener(errorText);
  if (ListenSocket == kInvalidSocket) return false;
  ResetForClient(kInvalidSocket);
  // Set before the thread starts, so that a stop that follows at once is
  // never undone by the thread.
  ServerRunning = true;
  try {
    serverThread = std::thread(AcceptThread);
  } catch (const std::system_error& e) {
    ServerRunning = false;
    WsClose(ListenSocket);
    ListenSocket = kInvalidSocket;
    errorText = e.what();
    return false;
  }
  return true;
}

bool SendText(std::string_view text, TSocket s) {
  if (s == kInvalidSocket) return false;
  while (!text.empty()) {
    const size_t piece = text.size() < kSendPieceSize ? text.size() : kSendPieceSize;
    const int sent = WsSend(s, text.data(), static_cast<int>(piece));
    if (sent > 0) {
      text.remove_prefix(static_cast<size_t>(sent));
    } else if (sent < 0 && WsaGetLastError() == kWsaEWouldBlock) {
      // A client slow to read has filled the queue; its reply is worth a
      // short wait rather than being lost.
      if (!WsWaitWritable(s, kSendWaitMs)) return false;
    } else {
      return false;
    }
  }
  return true;
}

void DropClient() {
  if (ClientSocket == kInvalidSocket) return;
  ClientSocket = kInvalidSocket;
  clientDropped = true;
}

std::string DataServerPlace() {
  return WsLocalAddress(ListenSocket) + " port " + std::to_string(WsLocalPort(ListenSocket));
}

void StopDataServer() {
  ServerRunning = false;
  if (serverThread.joinable()) serverThread.join();
  WsClose(ListenSocket);
  ListenSocket = kInvalidSocket;
  ResetForClient(kInvalidSocket);
}
