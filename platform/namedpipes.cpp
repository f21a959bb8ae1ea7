#include "platform/namedpipes.h"

#include <fcntl.h>
#include <pthread.h>
#include <poll.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <map>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <utility>

#include "platform/stopsignals.h"

namespace {

using Clock = std::chrono::steady_clock;

// A folder of ours that nobody else can write to: made with mode 0700 when
// missing, refused when it is a link, another user's, or open to others.
// Empty, or what is wrong with it.
// Looked at anew for each connection (the folder may have gone and come back
// as another user's), as cheaply as it can be: made only when missing.
std::string PrivateFolderProblem(const std::string& path, uid_t user) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) {
    if (errno != ENOENT) return path + ": " + std::strerror(errno);
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
      return path + " cannot be made: " + std::strerror(errno);
    }
    if (lstat(path.c_str(), &st) != 0) return path + ": " + std::strerror(errno);
  }
  if (S_ISLNK(st.st_mode)) return path + " is a link";
  if (!S_ISDIR(st.st_mode)) return path + " is not a folder";
  if (st.st_uid != user) return path + " belongs to another user";
  if ((st.st_mode & 077) != 0) return path + " is open to other users";
  return {};
}

// A process does not change whose it is.
uid_t User() {
  static const uid_t user = geteuid();
  return user;
}

std::string PipeBaseFolder() {
  const char* runtime = getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || runtime[0] != '/') return "/tmp/corvelin-" + std::to_string(User());
  std::string base = runtime;
  if (base.back() != '/') base += '/';
  return base + "corvelin";
}

// The pipe folder and, when it cannot be used, why.
std::string PipeFolderOrProblem(std::string& problem) {
  const uid_t user = User();
  const std::string base = PipeBaseFolder();
  problem = PrivateFolderProblem(base, user);
  if (!problem.empty()) return {};
  const std::string pipes = base + "/pipes";
  problem = PrivateFolderProblem(pipes, user);
  if (!problem.empty()) return {};
  return pipes + "/";
}

bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

bool SocketAddress(const std::string& socketPath, sockaddr_un& address) {
  address = {};
  address.sun_family = AF_UNIX;
  if (socketPath.size() >= sizeof(address.sun_path)) return false;
  memcpy(address.sun_path, socketPath.data(), socketPath.size());
  return true;
}

int MillisecondsLeft(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

enum class TConnect { kConnected, kMissing, kFailed };

// What a thread keeps from one request to the next is made anew in a
// process made by fork: the counted forks tell it (false when they cannot
// be counted: then nothing is kept).
std::atomic<unsigned> forks{0};
bool ForksCounted() {
  static const bool counted = pthread_atfork(nullptr, nullptr, [] { ++forks; }) == 0;
  return counted;
}

// The socket of a thread's next request, made while it waits for the answer
// of this one: an unconnected socket, one system call less on the way.
struct TSpareSocket {
  int fd = -1;
  unsigned made = 0;  // in the process after this many forks
  ~TSpareSocket() {
    if (fd >= 0) close(fd);
  }
  // The socket, or -1; it is no longer kept.
  int Take() {
    if (fd >= 0 && made != forks.load()) {
      close(fd);  // the copy of the process it was made in
      fd = -1;
    }
    return std::exchange(fd, -1);
  }
  void Make() {
    if (fd >= 0 || !ForksCounted()) return;
    made = forks.load();
    fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  }
};
thread_local TSpareSocket spareSocket;

// Connects, trying again while the server's queue is full and time is left.
TConnect Connect(const std::string& socketPath, Clock::time_point deadline, int& fd) {
  sockaddr_un address;
  if (!SocketAddress(socketPath, address)) return TConnect::kMissing;
  fd = spareSocket.Take();
  for (;;) {
    if (fd < 0) fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return TConnect::kFailed;
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0) {
      return TConnect::kConnected;
    }
    const int error = errno;
    close(fd);
    fd = -1;
    // No socket file, or a file that no server listens behind (left by a
    // server that ended): the pipe does not exist.
    if (error == ENOENT || error == ECONNREFUSED || error == ENOTSOCK || error == ENOTDIR) {
      return TConnect::kMissing;
    }
    if (error != EAGAIN && error != EINTR) return TConnect::kFailed;
    if (Clock::now() >= deadline || !SysSleepUnlessStopped(5)) return TConnect::kFailed;
  }
}

bool WaitFor(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    pollfd p{fd, events, 0};
    const int r = SysPollUnlessStopped(&p, 1, MillisecondsLeft(deadline));
    if (r > 0) return true;
    if (r == 0) return false;
    if (errno != EINTR) return false;
  }
}

}  // namespace

std::string PipeFolder() {
  std::string problem;
  return PipeFolderOrProblem(problem);
}

std::string PipeFolderProblem() {
  std::string problem;
  PipeFolderOrProblem(problem);
  return problem;
}

namespace {

// The pipe's name in a pipe path "\\SERVER\pipe\NAME" of this machine, or
// empty when it is not one plain path component.
std::string_view PipeName(std::string_view pipePath) {
  if (pipePath.substr(0, 2) != "\\\\") return {};
  std::string_view rest = pipePath.substr(2);
  const size_t serverEnd = rest.find('\\');
  if (serverEnd == std::string_view::npos) return {};
  const std::string_view server = rest.substr(0, serverEnd);
  if (!server.empty() && server != ".") return {};
  rest = rest.substr(serverEnd + 1);
  if (!EqualNoCase(rest.substr(0, 5), "pipe\\")) return {};
  const std::string_view name = rest.substr(5);
  if (name == "." || name == ".." || name.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos) {
    return {};
  }
  return name;
}

// Where the pipe's socket is when the folders are in order (not looked at).
std::string UncheckedSocketPath(std::string_view name) {
  std::string path = PipeBaseFolder();
  path += "/pipes/";
  path += name;
  return path;
}

}  // namespace

bool PipeSocketPath(std::string_view pipePath, std::string& socketPath) {
  const std::string_view name = PipeName(pipePath);
  if (name.empty()) return false;
  // Looked at for each connection made: both folders must still be ours,
  // no links and closed to others (whoever may write the folder above may
  // put another folder in the pipe folder's place).
  std::string path = PipeFolder();
  if (path.empty()) return false;
  path += name;
  if (path.size() >= sizeof(sockaddr_un{}.sun_path)) return false;
  socketPath = std::move(path);
  return true;
}

bool WaitNamedPipe(std::string_view pipePath, int timeoutMs) {
  std::string socketPath;
  if (!PipeSocketPath(pipePath, socketPath)) return false;
  int fd = -1;
  if (Connect(socketPath, Clock::now() + std::chrono::milliseconds(timeoutMs), fd) != TConnect::kConnected) {
    return false;
  }
  close(fd);  // the server reads the end of an empty connection and drops it
  return true;
}

namespace {

// The bytes of our messages that the server has not read yet: 0 once it has
// taken the request (-1 when the system cannot tell).
int Unread(int fd) {
  int n = 0;
  return ioctl(fd, SIOCOUTQ, &n) == 0 ? n : -1;
}

// kDropped: the server closed the connection with the request unread, as
// it does one whose request is slow to come; the request never ran.
enum class TExchange { kDone, kNotTaken, kNoAnswer, kDropped, kTimedOut, kStopped };

// How long a request's answer is looked for before the client sleeps.
constexpr auto kAnswerSpin = std::chrono::microseconds(100);

// The pipe through which a thread's requests to one server take the signs
// of work: its write end goes with each request, and the server writes
// there while it works on it. Kept from one request to the next (a sign
// left from an earlier one only makes the wait a little longer), for one
// server only (a server that keeps the write end says nothing about
// another); a process made by fork makes its own.
// With it, the connection the server offered to keep (`kept`, -1 when none):
// the server holds this pipe's write end for it, so the two go together.
struct TSignsPipe {
  int read = -1, write = -1;
  int kept = -1;
  unsigned made = 0;  // in the process after this many forks
  ~TSignsPipe() { Close(); }
  void Close() {
    if (read >= 0) close(read);
    if (write >= 0) close(write);
    if (kept >= 0) close(kept);
    read = write = kept = -1;
  }
  void Current() {
    if (!ForksCounted()) Close();  // each request makes its own
    if (made != forks.load()) {
      Close();  // the copies of the process they were made in
      made = forks.load();
    }
  }
  // The connection kept for the next request, or -1; it is no longer kept.
  // Nothing is made here: a client short of descriptors needs its last ones
  // for a new connection.
  int TakeKept() {
    Current();
    return std::exchange(kept, -1);
  }
  bool Ready() {
    Current();
    if (read >= 0) return true;
    int ends[2];
    if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    read = ends[0];
    write = ends[1];
    return true;
  }
};
// The signs pipes of the thread, by the server's socket; a few servers'.
TSignsPipe& SignsFor(const std::string& socketPath) {
  constexpr size_t kKept = 8;
  thread_local std::map<std::string, TSignsPipe> pipes;
  if (pipes.size() >= kKept && pipes.count(socketPath) == 0) pipes.clear();
  return pipes[socketPath];
}

// Reads the answer without waiting: its size, 0 at the end of the
// connection, or -1 (errno set). `offered` is set when the server passed a
// descriptor with it: its word that the connection stays open for the next
// request (the descriptor itself means nothing and is closed).
ssize_t ReadAnswer(int fd, void* reply, size_t replySize, bool& offered) {
  iovec part{reply, replySize};
  msghdr m{};
  m.msg_iov = &part;
  m.msg_iovlen = 1;
  alignas(cmsghdr) char control[CMSG_SPACE(4 * sizeof(int))];
  m.msg_control = control;
  m.msg_controllen = sizeof(control);
  const ssize_t got = recvmsg(fd, &m, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
  if (got < 0 || m.msg_controllen == 0) return got;
  const int error = errno;
  for (cmsghdr* c = CMSG_FIRSTHDR(&m); c != nullptr; c = CMSG_NXTHDR(&m, c)) {
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
    const size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (size_t i = 0; i < count; ++i) {
      int passed;
      memcpy(&passed, CMSG_DATA(c) + i * sizeof(int), sizeof(int));
      close(passed);
      offered = true;
    }
  }
  // Descriptors cut off for want of room still said it.
  if ((m.msg_flags & MSG_CTRUNC) != 0) offered = true;
  errno = error;
  return got;
}

// One message out, one message in on a connected socket; closes it, unless
// the server offered to keep it (the connection is then `pipe.kept`).
// `reused`: the connection is one the server kept from an earlier request;
// it has the write end of the signs already, and whether it was closed
// meanwhile is told by kDropped. Until the server reads the request the
// wait counts against `takeDeadline`; a request it has read is its to
// finish, and its answer is awaited for `answerMs`, and as long again from
// each sign of work.
TExchange Exchange(int fd, bool reused, const void* request, size_t requestSize, void* reply, size_t replySize,
                   size_t& bytesRead, Clock::time_point takeDeadline, int answerMs, TSignsPipe& pipe) {
  // Without a pipe for the signs, the answer is awaited for answerMs.
  const int signs = pipe.Ready() ? pipe.read : -1;
  bool offered = reused;
  const auto finish = [&](TExchange result) {
    if (result == TExchange::kDone && offered && signs >= 0) {
      pipe.kept = fd;
    } else {
      close(fd);
    }
    return result;
  };
  for (;;) {
    const ssize_t sent = SendPipeMessage(fd, request, requestSize, signs >= 0 && !reused ? pipe.write : -1);
    if (sent == static_cast<ssize_t>(requestSize)) break;
    if (sent < 0 && (errno == EPIPE || errno == ECONNRESET)) return finish(TExchange::kDropped);
    if (sent >= 0 || (errno != EAGAIN && errno != EINTR)) return finish(TExchange::kNoAnswer);
    if (!WaitFor(fd, POLLOUT, takeDeadline)) {
      return finish(SysStopSignal() != 0 ? TExchange::kStopped : TExchange::kNotTaken);
    }
  }
  // A quick answer (most are) is looked for without sleeping: a sleeper's
  // wake-up on another processor costs more than the answer itself.
  for (const auto spinEnd = Clock::now() + kAnswerSpin;;) {
    ssize_t got = ReadAnswer(fd, reply, replySize, offered);
    // The end of the connection is told by a look that found no message
    // yet and the end already there: an answer sent just before the end
    // comes between the two, and a second look finds it.
    if (got == 0) got = ReadAnswer(fd, reply, replySize, offered);
    if (got > 0) {
      bytesRead = static_cast<size_t>(got);
      return finish(TExchange::kDone);
    }
    if (got < 0 && errno == ECONNRESET) return finish(TExchange::kDropped);
    if (got == 0 || (errno != EAGAIN && errno != EINTR)) return finish(TExchange::kNoAnswer);
    if (SysStopSignal() != 0) return finish(TExchange::kStopped);
    spareSocket.Make();
    if (Clock::now() >= spinEnd) break;
    // The server may be waiting for this very processor (a loaded machine,
    // or both held to one): it goes first.
    std::this_thread::yield();
  }
  // Whether the server has taken the request is looked at after each
  // pause: most answers come within the first.
  bool taken = false;
  Clock::time_point answerDeadline{};
  int pauseMs = 10;
  for (;;) {
    pollfd p[2] = {{fd, POLLIN, 0}, {signs, POLLIN, 0}};
    const int timeout = taken ? MillisecondsLeft(answerDeadline) : std::min(pauseMs, MillisecondsLeft(takeDeadline));
    if (!taken) pauseMs = std::min(pauseMs * 2, 50);
    const int n = SysPollUnlessStopped(p, signs >= 0 ? 2 : 1, timeout);
    if (n < 0 && errno == ECANCELED) return finish(TExchange::kStopped);
    if (n > 0 && p[0].revents != 0) {
      const ssize_t got = ReadAnswer(fd, reply, replySize, offered);
      if (got > 0) {
        bytesRead = static_cast<size_t>(got);
        return finish(TExchange::kDone);
      }
      // A server that closes with the request still unread leaves this
      // error; one that read it and closes without an answer leaves the end
      // of the file.
      if (got < 0 && errno == ECONNRESET) return finish(TExchange::kDropped);
      if (got == 0 || (errno != EAGAIN && errno != EINTR)) return finish(TExchange::kNoAnswer);
    }
    if (n > 0 && signs >= 0 && p[1].revents != 0) {
      char bytes[64];
      // Still at work on it: the wait begins again. A sign while the
      // request is unread was left by an earlier one.
      if (::read(signs, bytes, sizeof(bytes)) > 0 && (taken || Unread(fd) <= 0)) {
        taken = true;
        answerDeadline = Clock::now() + std::chrono::milliseconds(answerMs);
      }
    }
    if (!taken && Unread(fd) <= 0) {
      taken = true;
      answerDeadline = Clock::now() + std::chrono::milliseconds(answerMs);
    }
    if (!taken && Clock::now() >= takeDeadline) {
      // Giving up: first say so, then look again. A request still unread
      // will not run (the server checks for a client gone before it
      // starts); one read in the meantime is the server's to decide, and it
      // tells by its answer or by closing.
      shutdown(fd, SHUT_WR);
      if (Unread(fd) > 0) return finish(TExchange::kNotTaken);
      taken = true;
      answerDeadline = Clock::now() + std::chrono::milliseconds(answerMs);
    }
    if (taken && Clock::now() >= answerDeadline) return finish(TExchange::kTimedOut);
  }
}

}  // namespace

bool CallNamedPipe(std::string_view pipePath, const void* request, size_t requestSize, void* reply,
                   size_t replySize, size_t& bytesRead, int timeoutMs) {
  return WaitAndCallNamedPipe(pipePath, timeoutMs, request, requestSize, reply, replySize, bytesRead) ==
         TPipeCall::kDone;
}

TPipeCall WaitAndCallNamedPipe(std::string_view pipePath, int waitMs, const void* request, size_t requestSize,
                               void* reply, size_t replySize, size_t& bytesRead, int answerMs) {
  bytesRead = 0;
  if (SysStopSignal() != 0) return TPipeCall::kStopped;
  const std::string_view name = PipeName(pipePath);
  if (name.empty()) return TPipeCall::kNoPipe;
  // A connection the server kept goes first: it was made to the socket of
  // the checked folder, and its server is the same whatever became of the
  // folder since. One the server has closed meanwhile (idle for long, or
  // ended) tells so before the request runs, and a new one is made at once.
  const std::string socketPath = UncheckedSocketPath(name);
  bool checked = false;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(waitMs);
  for (;;) {
    TSignsPipe& pipe = SignsFor(socketPath);
    int fd = pipe.TakeKept();
    const bool reused = fd >= 0;
    if (!reused) {
      if (!checked) {
        std::string checkedPath;
        if (!PipeSocketPath(pipePath, checkedPath) || checkedPath != socketPath) return TPipeCall::kNoPipe;
        checked = true;
      }
      if (Connect(socketPath, deadline, fd) != TConnect::kConnected)
        return SysStopSignal() != 0 ? TPipeCall::kStopped : TPipeCall::kNoPipe;
    }
    switch (Exchange(fd, reused, request, requestSize, reply, replySize, bytesRead, deadline, answerMs, pipe)) {
      case TExchange::kDone:
        return TPipeCall::kDone;
      case TExchange::kNotTaken:
        return TPipeCall::kNoPipe;
      case TExchange::kNoAnswer:
        return TPipeCall::kNoAnswer;
      case TExchange::kTimedOut:
        return TPipeCall::kTimedOut;
      case TExchange::kStopped:
        return TPipeCall::kStopped;
      case TExchange::kDropped:
        if (reused) break;
        // Never run, so sent again while the wait lasts: a client held up
        // on a loaded machine is not told that the service is missing.
        if (Clock::now() >= deadline) return TPipeCall::kNoPipe;
        if (!SysSleepUnlessStopped(5)) return TPipeCall::kStopped;
        break;
    }
  }
}

ssize_t ReceivePipeRequest(int fd, void* buffer, size_t size, int& signs, pid_t* sender, bool checkSigns) {
  signs = -1;
  if (sender) *sender = 0;
  iovec part{buffer, size};
  msghdr m{};
  m.msg_iov = &part;
  m.msg_iovlen = 1;
  // Room for a few descriptors: a client that sends more than the one has
  // them closed here, not left open in the server.
  alignas(cmsghdr) char control[CMSG_SPACE(4 * sizeof(int)) + CMSG_SPACE(sizeof(ucred))];
  m.msg_control = control;
  m.msg_controllen = sizeof(control);
  ssize_t got;
  do {
    got = recvmsg(fd, &m, MSG_TRUNC | MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
  } while (got < 0 && errno == EINTR);
  if (got < 0) return got;
  for (cmsghdr* c = CMSG_FIRSTHDR(&m); c != nullptr; c = CMSG_NXTHDR(&m, c)) {
    if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS && c->cmsg_len >= CMSG_LEN(sizeof(ucred))) {
      ucred from{};
      memcpy(&from, CMSG_DATA(c), sizeof(from));
      if (sender) *sender = from.pid;
      continue;
    }
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
    const size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (size_t i = 0; i < count; ++i) {
      int passed;
      memcpy(&passed, CMSG_DATA(c) + i * sizeof(int), sizeof(int));
      if (signs < 0) {
        signs = checkSigns ? PipeSigns(passed) : passed;
      } else {
        close(passed);
      }
    }
  }
  return got;
}

int PipeSigns(int passed) {
  struct stat st {};
  const int flags = fstat(passed, &st) == 0 && S_ISFIFO(st.st_mode) ? fcntl(passed, F_GETFL) : -1;
  if (flags < 0 || (flags & O_ACCMODE) != O_WRONLY) {
    close(passed);
    return -1;
  }
  // Signs never wait: a client that does not read them loses them.
  if ((flags & O_NONBLOCK) == 0 && fcntl(passed, F_SETFL, flags | O_NONBLOCK) != 0) {
    close(passed);
    return -1;
  }
  return passed;
}

ssize_t SendPipeMessage(int fd, const void* message, size_t size, int passed) {
  iovec part{const_cast<void*>(message), size};
  msghdr m{};
  m.msg_iov = &part;
  m.msg_iovlen = 1;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  if (passed >= 0) {
    m.msg_control = control;
    m.msg_controllen = sizeof(control);
    cmsghdr* c = CMSG_FIRSTHDR(&m);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    memcpy(CMSG_DATA(c), &passed, sizeof(int));
  }
  ssize_t sent;
  do {
    sent = sendmsg(fd, &m, MSG_NOSIGNAL | MSG_DONTWAIT);
  } while (sent < 0 && errno == EINTR);
  return sent;
}

bool PipeClientGone(int fd) {
  pollfd p{fd, POLLRDHUP, 0};
  return poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

int CreatePipeListener(const std::string& socketPath) {
  sockaddr_un address;
  if (!SocketAddress(socketPath, address)) {
    errno = ENAMETOOLONG;
    return -1;
  }
  const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  // The folder is the user's alone already; the socket says so as well.
  if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
      chmod(socketPath.c_str(), 0600) != 0 || listen(fd, SOMAXCONN) != 0) {
    const int error = errno;
    close(fd);
    errno = error;
    return -1;
  }
  return fd;
}
