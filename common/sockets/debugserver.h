// SockServ: the TCP line-command server that carries the remote debugger.
// One server per process serves one client at a time on a thread of its own;
// the thread assembles command lines byte by byte and hands each over
// through CommandBuffer, which the debugger hook empties as it takes the
// command.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/winsock.h"

inline constexpr uint16_t kDefaultServerPort = 9200;  // when no setting or service names one
inline constexpr size_t kMaxCommandLine = 255;        // a short string
inline constexpr int kListenBacklog = 10;
inline constexpr size_t kSendPieceSize = 1024;
inline constexpr int kCommandPollMs = 10;  // receive and hand-over poll
inline constexpr int kSendWaitMs = 2000;   // how long a full send queue may stall a reply

// The settings that place the server. Without them it listens on the
// loopback address only: a debugger client can read every variable of the
// script, so reaching it from elsewhere must be asked for.
inline constexpr const char* kDebugAddressSetting = "QV3DEBUGADDR";
inline constexpr const char* kDebugPortSetting = "QV3DEBUGPORT";
inline constexpr const char* kDefaultDebugAddress = "127.0.0.1";

// Set from OpenDataServer's success until StopDataServer.
extern std::atomic<bool> ServerRunning;
// The listening socket; owned by the server between start and stop.
extern TSocket ListenSocket;

// CommandLock guards the three items below it.
extern std::mutex CommandLock;
// The connected client, or kInvalidSocket; the debugger replies on it.
extern TSocket ClientSocket;
// One complete command line without its line feed; empty = free.
extern std::string CommandBuffer;
// The source line the debugger runs to; 0 = none. Cleared with the command
// buffer whenever the server waits for a client.
extern int32_t StopLine;

// A setting of the debug server by name (LookupSetting), empty when not set.
std::string DebugServerSetting(const char* name);

// The address and port the server listens on: the settings, else the
// loopback address and the port of the service "dataserver", else
// kDefaultServerPort. False with errorText set when a setting is not usable.
bool DataServerAddress(TSocketAddress& address, std::string& errorText);

// The line a program shows when the server could not start: what failed,
// where (the address and port the settings give), `reason` (OpenDataServer's
// error text), and that the script goes on without the debugger.
std::string DebugServerFailure(const std::string& reason);

// Starts the server; true when it listens. Otherwise errorText says why and
// no server runs.
bool OpenDataServer(std::string& errorText);

// The server thread: accepts one client at a time and serves it.
void AcceptThread();

// Sends the whole text on s; true when all of it went. A send queue that is
// full is waited for up to kSendWaitMs at a time.
bool SendText(std::string_view text, TSocket s);

// Stops the server; the thread has ended and the sockets are closed when
// it returns.
void StopDataServer();

// Lets the connected client go at once; the caller holds CommandLock. No
// further reply reaches it: the server thread closes its connection with a
// reset, dropping what was not yet sent, and waits for the next client.
void DropClient();

// Where the server listens: its address and " port " and the port.
std::string DataServerPlace();

// --- the client's half of the thread, apart from the socket ---

// The bytes a command line keeps: blank, full stop, digits, letters and
// underscore. Everything else (carriage return included) is dropped.
bool IsCommandByte(char c);

enum class TReceive { kByte, kNothingYet, kGone };
using TByteSource = std::function<TReceive(char& byte)>;

// Serves one client: reads bytes from receive only while the command buffer
// is free, posts each line at its line feed, and returns when the client
// has gone or the server is stopping.
void ServeClient(const TByteSource& receive);
