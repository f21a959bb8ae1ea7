// Windows Sockets, our way: POSIX stream sockets behind the few calls the
// system makes, with every failure reported as the Windows Sockets error
// number (10000 + the BSD error code) that the system's error texts know.
#pragma once

#include <cstdint>
#include <string>

using TSocket = int;
inline constexpr TSocket kInvalidSocket = -1;

// The Windows Sockets error numbers the layer hands out by name.
inline constexpr int kWsaEInvalidArgument = 10022;      // WSAEINVAL
inline constexpr int kWsaEWouldBlock = 10035;           // WSAEWOULDBLOCK
inline constexpr int kWsaEAddressNotAvailable = 10049;  // WSAEADDRNOTAVAIL

// The Windows Sockets number of a POSIX error code; a code without a
// counterpart is returned unchanged (its text then says "Error $...").
int WsaErrorOf(int posixError);

// The number of the calling thread's last failed socket call.
int WsaGetLastError();

// A numeric IPv4 or IPv6 address with a port, ready for binding.
struct TSocketAddress {
  unsigned char storage[128] = {};
  unsigned length = 0;
  int family = 0;
};

// Fills address from a numeric address text ("127.0.0.1", "::1") and a port.
// False (with kWsaEAddressNotAvailable as last error) when text is not one.
bool WsMakeAddress(const std::string& text, uint16_t port, TSocketAddress& address);

// The port of a service in the system's service database, 0 when unknown.
uint16_t WsServicePort(const char* service, const char* protocol);

// A TCP stream socket for the address's family, or kInvalidSocket. Sockets
// are not inherited by programs the process starts.
TSocket WsStreamSocket(int family);
bool WsBind(TSocket s, const TSocketAddress& address);
bool WsListen(TSocket s, int backlog);
bool WsSetNonBlocking(TSocket s);
// A waiting connection, or kInvalidSocket at once when none waits.
TSocket WsAccept(TSocket listener);
// Bytes received (0: the peer closed the connection), or -1 on failure.
int WsRecv(TSocket s, char* buffer, int size);
// Bytes sent, or -1 on failure. A peer that has gone is a failure, never a
// signal that ends the process.
int WsSend(TSocket s, const char* data, int size);
void WsClose(TSocket s);
// Closes s at once with a reset: what was not yet sent is dropped, and the
// peer learns that the connection broke rather than that it ended.
void WsCloseAbortive(TSocket s);

// Waits up to timeoutMs for s to have something to read (a connection, for
// a listening socket) or room to write; true when it has.
bool WsWaitReadable(TSocket s, int timeoutMs);
bool WsWaitWritable(TSocket s, int timeoutMs);

// The local port and numeric address a socket is bound to (0 and "" when
// it is not bound).
uint16_t WsLocalPort(TSocket s);
std::string WsLocalAddress(TSocket s);
