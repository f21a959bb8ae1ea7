// cvsql: the SQL service. Serves the pipe "SQLServer" one request at a time
// (each a connection: one message in, one reply out), until SIGTERM or SIGINT
// or until it has been idle for a while, finishing the request in hand.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "common/pipes/pipeclient.h"
#include "platform/namedpipes.h"
#include "platform/paths.h"
#include "sqlservice.h"

namespace {

using Clock = std::chrono::steady_clock;

volatile sig_atomic_t stopRequested = 0;

void OnStop(int) { stopRequested = 1; }

int Usage() {
  fprintf(stderr, "usage: cvsql [--idle SECONDS]\n");
  return 2;
}

// One connection: its request, its reply. A connection that ends without a
// message (a client looking whether we are there) is just closed.
bool Serve(int fd, TSqlService& service) {
  const int flags = fcntl(fd, F_GETFL);
  fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  timeval limit{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit));
  auto message = std::make_unique<TPipeMessage>();
  ssize_t got;
  do {
    got = recv(fd, message.get(), sizeof(TPipeMessage), MSG_TRUNC);
  } while (got < 0 && errno == EINTR);
  if (got <= 0) {
    close(fd);
    return false;
  }
  std::string reply;
  if (static_cast<size_t>(got) > sizeof(TPipeMessage)) {
    reply = "$00000000";  // longer than any message: not ours to read
  } else {
    ucred peer{};
    socklen_t length = sizeof(peer);
    getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length);
    reply = service.Answer(PipeMessageText(message.get(), static_cast<size_t>(got)), peer.pid);
  }
  auto out = std::make_unique<TPipeMessage>();
  FillPipeMessage(*out, 2, reply);
  // A client that went away loses its reply, and the service goes on.
  const size_t length = static_cast<size_t>(out->totalLength);
  ssize_t sent;
  do {
    sent = send(fd, out.get(), length, MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  if (sent != static_cast<ssize_t>(length))
    fprintf(stderr, "cvsql: reply not sent: %s\n", sent < 0 ? strerror(errno) : "cut short");
  close(fd);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // Whatever writes to a reader that is gone fails with EPIPE, and is
  // reported where it happens; the signal would end the service.
  signal(SIGPIPE, SIG_IGN);
  int idleSeconds = 600;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--idle") == 0 && i + 1 < argc) {
      char* end = nullptr;
      const long v = strtol(argv[++i], &end, 10);
      if (*end != '\0' || v <= 0 || v > 86400 * 365) return Usage();
      idleSeconds = static_cast<int>(v);
    } else {
      return Usage();
    }
  }
  setlocale(LC_ALL, "");
  // The reply's numbers are read in the user's locale; everything else stays C.
  setlocale(LC_CTYPE, "C");

  const std::string pipes = PipeFolder();
  const std::string dataFolder = AppDataFolder();
  if (pipes.empty() || dataFolder.empty()) {
    fprintf(stderr, "cvsql: no private folder for the pipe or the databases\n");
    return 1;
  }
  const std::string socketPath = pipes + "SQLServer";
  const std::string pipePath = "\\\\.\\pipe\\SQLServer";

  // One service per user: the lock says who serves; a second instance that
  // finds the service answering leaves it be.
  const int lock = open((socketPath + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock < 0) {
    perror("cvsql: lock file");
    return 1;
  }
  const Clock::time_point lockDeadline = Clock::now() + std::chrono::seconds(3);
  while (flock(lock, LOCK_EX | LOCK_NB) != 0) {
    if (WaitNamedPipe(pipePath, 0)) return 0;
    // The one before us may be finishing its last requests.
    if (Clock::now() >= lockDeadline) {
      fprintf(stderr, "cvsql: another instance holds the service but does not answer\n");
      return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Holding the lock, whatever socket file is there was left by an instance
  // that ended: it is replaced.
  unlink(socketPath.c_str());
  const int listener = CreatePipeListener(socketPath);
  if (listener < 0) {
    perror("cvsql: pipe");
    return 1;
  }

  struct sigaction stop {};
  stop.sa_handler = OnStop;
  sigemptyset(&stop.sa_mask);
  sigaction(SIGTERM, &stop, nullptr);
  sigaction(SIGINT, &stop, nullptr);

  TSqlService service(dataFolder + "corvelin/sqlserver/");
  Clock::time_point lastRequest = Clock::now();
  const auto idle = std::chrono::seconds(idleSeconds);
  while (!stopRequested && Clock::now() - lastRequest < idle) {
    pollfd p{listener, POLLIN, 0};
    const int r = poll(&p, 1, 250);
    if (r <= 0) continue;
    for (;;) {
      const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) break;
      if (Serve(fd, service)) lastRequest = Clock::now();
    }
  }
  // New clients find no pipe from here on; those already queued are served.
  unlink(socketPath.c_str());
  for (;;) {
    const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) break;
    Serve(fd, service);
  }
  close(listener);
  close(lock);
  return 0;
}
