// What the debugger's tests share: waiting for another thread or process, the
// server's received commands, and loopback ports.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "common/sockets/debugserver.h"

// Where the debug server would listen (address text, port), decoded from
// its address; the error text and -1 when there is none.
inline std::pair<std::string, int> DebugServerPlacement() {
  TSocketAddress address;
  std::string error;
  if (!DataServerAddress(address, error)) return {error, -1};
  sockaddr_in a{};
  std::memcpy(&a, address.storage, sizeof a);
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
  return {text, ntohs(a.sin_port)};
}

// Polls done until it holds; false after five seconds.
inline bool WaitUntil(const std::function<bool()>& done) {
  using namespace std::chrono_literals;
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

// The consumer's side of the server: waits for a command and takes it,
// freeing the buffer ("" after five seconds without one).
inline std::string Take() {
  std::string command;
  WaitUntil([&] {
    std::lock_guard<std::mutex> hold(CommandLock);
    command.swap(CommandBuffer);
    return !command.empty();
  });
  return command;
}

// A socket on a free port of 127.0.0.1, listening while it lives when asked
// to (a port in use), else closed at once (a port free for a server).
class TLoopbackPort {
 public:
  explicit TLoopbackPort(bool keepListening) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    if (bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(fd_, 1) == 0) {
      socklen_t len = sizeof a;
      getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
      port_ = ntohs(a.sin_port);
    }
    if (!keepListening) Close();
  }
  ~TLoopbackPort() { Close(); }
  TLoopbackPort(const TLoopbackPort&) = delete;
  TLoopbackPort& operator=(const TLoopbackPort&) = delete;

  uint16_t Port() const { return port_; }

 private:
  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }
  int fd_ = -1;
  uint16_t port_ = 0;
};
