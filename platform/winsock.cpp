/*
 * Wraps POSIX TCP sockets so that they fail the Windows Sockets way. Each failing call stores its
 * errno, translated, in a per-thread last error that WsaGetLastError returns. The call then
 * returns -1, false or kInvalidSocket. Interrupted receives, sends and polls are retried, and
 * sockets are opened close-on-exec. Addresses travel as opaque bytes that WsMakeAddress builds and
 * WsBind copies out again.
 */
#include "platform/winsock.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace {

// POSIX error code -> Windows Sockets number. Windows numbers are the BSD
// codes plus 10000; Linux numbers its codes differently, hence the table.
// ORDER: the numbers must be ones the socket error texts know.
constexpr std::pair<int, int> kWsaOfErrno[] = {
    {EINTR, 10004},        {EBADF, 10009},           {EACCES, 10013},
    {EPERM, 10013},        {EFAULT, 10014},          {EINVAL, 10022},
    {EMFILE, 10024},       {ENFILE, 10024},          {EWOULDBLOCK, 10035},
    {EINPROGRESS, 10036},  {EALREADY, 10037},        {ENOTSOCK, 10038},
    {EDESTADDRREQ, 10039}, {EMSGSIZE, 10040},        {EPROTOTYPE, 10041},
    {ENOPROTOOPT, 10042},  {EPROTONOSUPPORT, 10043}, {ESOCKTNOSUPPORT, 10044},
    {EOPNOTSUPP, 10045},   {EPFNOSUPPORT, 10046},    {EAFNOSUPPORT, 10047},
    {EADDRINUSE, 10048},   {EADDRNOTAVAIL, 10049},   {ENETDOWN, 10050},
    {ENETUNREACH, 10051},  {ENETRESET, 10052},       {ECONNABORTED, 10053},
    {ECONNRESET, 10054},   {EPIPE, 10054},           {ENOBUFS, 10055},
    {ENOMEM, 10055},       {EISCONN, 10056},         {ENOTCONN, 10057},
    {ESHUTDOWN, 10058},    {ETOOMANYREFS, 10059},    {ETIMEDOUT, 10060},
    {ECONNREFUSED, 10061}, {ELOOP, 10062},           {ENAMETOOLONG, 10063},
    {EHOSTDOWN, 10064},    {EHOSTUNREACH, 10065},    {ENOTEMPTY, 10066},
    {EUSERS, 10068},       {EDQUOT, 10069},          {ESTALE, 10070},
    {EREMOTE, 10071},
};

// No call clears this on success, so it means something only right after a failure.
thread_local int lastError = 0;

// Records the failure of the call that just returned and passes its result on.
template <typename T>
T Failed(T result) {
  lastError = WsaErrorOf(errno);
  return result;
}

// After EINTR, poll restarts with the full timeout, so repeated signals can stretch the wait.
// False means either that the time ran out or that poll failed, and only a failure sets the last
// error.
bool WaitFor(TSocket s, short events, int timeoutMs) {
  pollfd p{s, events, 0};
  int n;
  do {
    n = ::poll(&p, 1, timeoutMs);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return Failed(false);
  return n > 0;
}

}  // namespace

// EAGAIN is folded into EWOULDBLOCK first, so both give 10035. An unlisted code such as ENOENT
// comes back unchanged.
int WsaErrorOf(int posixError) {
  if (posixError == EAGAIN) posixError = EWOULDBLOCK;
  for (const auto& [posix, wsa] : kWsaOfErrno)
    if (posix == posixError) return wsa;
  return posixError;
}

int WsaGetLastError() {
  return lastError;
}

// IPv4 text is tried before IPv6, and the port is stored in network byte order. For "::1", the
// IPv4 parse fails, so family becomes AF_INET6 and length becomes sizeof(sockaddr_in6).
bool WsMakeAddress(const std::string& text, uint16_t port, TSocketAddress& address) {
  address = {};
  sockaddr_in v4{};
  sockaddr_in6 v6{};
  if (::inet_pton(AF_INET, text.c_str(), &v4.sin_addr) == 1) {
    v4.sin_family = AF_INET;
    v4.sin_port = htons(port);
    std::memcpy(address.storage, &v4, sizeof v4);
    address.length = sizeof v4;
    address.family = AF_INET;
    return true;
  }
  if (::inet_pton(AF_INET6, text.c_str(), &v6.sin6_addr) == 1) {
    v6.sin6_family = AF_INET6;
    v6.sin6_port = htons(port);
    std::memcpy(address.storage, &v6, sizeof v6);
    address.length = sizeof v6;
    address.family = AF_INET6;
    return true;
  }
  // Set directly because inet_pton reports bad text by returning 0, not through errno.
  lastError = kWsaEAddressNotAvailable;
  return false;
}

// Uses the reentrant lookup with a 1024-byte scratch buffer. Any failure, including a buffer too
// small for the entry, returns 0 and leaves the last error alone.
uint16_t WsServicePort(const char* service, const char* protocol) {
  servent result{};
  servent* found = nullptr;
  char buffer[1024];
  if (::getservbyname_r(service, protocol, &result, buffer, sizeof buffer, &found) != 0 || !found)
    return 0;
  return ntohs(static_cast<uint16_t>(found->s_port));
}

TSocket WsStreamSocket(int family) {
  const TSocket s = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  return s < 0 ? Failed(kInvalidSocket) : s;
}

bool WsBind(TSocket s, const TSocketAddress& address) {
  // A server restarted right after its predecessor would otherwise find the
  // port held by connections still in TIME_WAIT.
  const int on = 1;
  ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  // Restricts an IPv6 socket to IPv6, so that a separate IPv4 socket can bind the same port.
  if (address.family == AF_INET6) ::setsockopt(s, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
  sockaddr_storage a{};
  std::memcpy(&a, address.storage, address.length);
  if (::bind(s, reinterpret_cast<const sockaddr*>(&a), address.length) != 0) return Failed(false);
  return true;
}

bool WsListen(TSocket s, int backlog) {
  return ::listen(s, backlog) == 0 || Failed(false);
}

bool WsSetNonBlocking(TSocket s) {
  const int flags = ::fcntl(s, F_GETFL);
  if (flags < 0 || ::fcntl(s, F_SETFL, flags | O_NONBLOCK) != 0) return Failed(false);
  return true;
}

TSocket WsAccept(TSocket listener) {
  const TSocket s = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  return s < 0 ? Failed(kInvalidSocket) : s;
}

int WsRecv(TSocket s, char* buffer, int size) {
  ssize_t n;
  do {
    n = ::recv(s, buffer, static_cast<size_t>(size), 0);
  } while (n < 0 && errno == EINTR);
  return n < 0 ? Failed(-1) : static_cast<int>(n);
}

int WsSend(TSocket s, const char* data, int size) {
  ssize_t n;
  do {
    // MSG_NOSIGNAL turns a send to a closed peer into EPIPE, reported as 10054, instead of
    // SIGPIPE.
    n = ::send(s, data, static_cast<size_t>(size), MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  return n < 0 ? Failed(-1) : static_cast<int>(n);
}

void WsClose(TSocket s) {
  if (s != kInvalidSocket) ::close(s);
}

void WsCloseAbortive(TSocket s) {
  if (s == kInvalidSocket) return;
  // Lingering on with a zero time makes close send a reset and drop unsent data.
  const linger now{1, 0};
  ::setsockopt(s, SOL_SOCKET, SO_LINGER, &now, sizeof now);
  ::close(s);
}

bool WsWaitReadable(TSocket s, int timeoutMs) {
  return WaitFor(s, POLLIN, timeoutMs);
}

bool WsWaitWritable(TSocket s, int timeoutMs) {
  return WaitFor(s, POLLOUT, timeoutMs);
}

// Returns the port in host order; other families give 0.
uint16_t WsLocalPort(TSocket s) {
  sockaddr_storage a{};
  socklen_t len = sizeof a;
  if (::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0) return 0;
  if (a.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&a)->sin_port);
  if (a.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&a)->sin6_port);
  return 0;
}

// The text buffer starts zeroed, so a family other than IPv4 or IPv6 yields an empty string.
std::string WsLocalAddress(TSocket s) {
  sockaddr_storage a{};
  socklen_t len = sizeof a;
  if (::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0) return "";
  char text[INET6_ADDRSTRLEN] = {};
  if (a.ss_family == AF_INET)
    ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&a)->sin_addr, text, sizeof text);
  else if (a.ss_family == AF_INET6)
    ::inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(&a)->sin6_addr, text, sizeof text);
  return text;
}
