// cvsql: the SQL service. Serves the pipe "SQLServer" (each request a
// connection: one message in, one reply out), the connections side by side
// in worker threads, until SIGTERM or SIGINT or until it has been idle for a
// while, finishing the requests it has taken.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <clocale>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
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

// Threads that serve requests. Requests that wait for another connection's
// write transaction hold none; a thread is taken by a request that runs, or
// that waits for a process outside the service (its lock on a database, the
// connection of its own handle). Beyond this many such, connections wait
// unread on the listener.
constexpr int kMaxWorkers = 256;
constexpr auto kWorkerIdle = std::chrono::seconds(10);

// The reply to a connection, and its end. A client that went away loses its
// reply, and the service goes on.
void Reply(int fd, const std::optional<std::string>& reply) {
  if (reply) {
    auto out = std::make_unique<TPipeMessage>();
    FillPipeMessage(*out, 2, *reply);
    const size_t length = static_cast<size_t>(out->totalLength);
    ssize_t sent;
    do {
      sent = send(fd, out.get(), length, MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    if (sent != static_cast<ssize_t>(length))
      fprintf(stderr, "cvsql: reply not sent: %s\n", sent < 0 ? strerror(errno) : "cut short");
  }
  close(fd);
}

// One connection: its request, its reply (now, or once the request has had
// its turn). A connection that ends without a message (a client looking
// whether we are there) is just closed; one whose client is gone by the time
// its request has its turn gets nothing run.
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
  if (static_cast<size_t>(got) > sizeof(TPipeMessage)) {
    Reply(fd, std::string("$00000000"));  // longer than any message: not ours to read
    return true;
  }
  ucred peer{};
  socklen_t length = sizeof(peer);
  getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length);
  try {
    service.Answer(
        PipeMessageText(message.get(), static_cast<size_t>(got)), peer.pid,
        [fd] { return PipeClientGone(fd); },
        [fd](std::optional<std::string> reply) { Reply(fd, reply); });
  } catch (const std::exception&) {
    Reply(fd, std::string("$00000000"));  // no request ends the service (memory ran out)
  }
  return true;
}

// The worker threads. One at a time waits in accept on the listener and
// serves what it takes itself, so a quick request costs no hand-over
// between threads. A request that turns out to wait (for a lock of another
// process, another request on its handle) or to run long hands the
// accepting on to an idle worker, or a new one, and the others are served
// side by side. Requests that had waited for a write lock come back as
// tasks, run by idle workers (or new ones). A worker idle for long leaves;
// the last one stays.
class TWorkers {
 public:
  TWorkers(int listener, TSqlService& service) : listener_(listener), service_(service) {
    // Waits in accept end now and then, so the worker sees the end coming.
    const int flags = fcntl(listener, F_GETFL);
    fcntl(listener, F_SETFL, flags & ~O_NONBLOCK);
    timeval tick{0, 250000};
    setsockopt(listener, SOL_SOCKET, SO_RCVTIMEO, &tick, sizeof(tick));
    service.SetScheduler([this](TSqlService::TTask task) { Post(std::move(task)); });
    std::lock_guard<std::mutex> g(lock_);
    StartWorker();
  }
  // True while a request is in hand; else the time the last one ended.
  bool Busy(Clock::time_point& lastDone) {
    {
      std::lock_guard<std::mutex> g(lock_);
      lastDone = lastDone_;
      if (active_ > 0 || !tasks_.empty()) return true;
    }
    return service_.Waiting() > 0;
  }
  // Serves the connections already waiting on the listener, the requests in
  // hand and those waiting for a write lock (their turn comes, or their wait
  // runs out), then lets every worker end.
  void Finish() {
    std::unique_lock<std::mutex> g(lock_);
    ending_ = true;
    free_.notify_all();
    for (;;) {
      if (running_ == 0 && tasks_.empty()) {
        g.unlock();
        const bool waiting = service_.Waiting() > 0;
        g.lock();
        if (!waiting && running_ == 0 && tasks_.empty()) break;
      }
      ended_.wait_for(g, std::chrono::milliseconds(100));
      g.unlock();
      service_.ExpireWaits();
      g.lock();
    }
  }

 private:
  // A thread the system will not give is no failure: the workers there are
  // go on, and this may be called from inside SQLite, where nothing may throw.
  void StartWorker() {
    try {
      std::thread([this] { Work(); }).detach();
      ++running_;
    } catch (const std::system_error&) {
    }
  }

  // Called under lock_: the accepting goes to another worker.
  void HandOver() {
    accepting_ = false;
    if (waiting_ > 0) {
      free_.notify_one();
    } else if (running_ < kMaxWorkers && !ending_) {
      StartWorker();
    }
  }

  // A request whose turn has come: an idle worker runs it, else a new one;
  // with every worker busy, the first to be free.
  void Post(TSqlService::TTask task) {
    std::lock_guard<std::mutex> g(lock_);
    tasks_.push_back(std::move(task));
    if (waiting_ > 0) {
      free_.notify_one();
    } else if (running_ < kMaxWorkers || running_ == 0) {
      StartWorker();
    }
  }

  // Called under lock_: runs the tasks there are.
  void RunTasks(std::unique_lock<std::mutex>& g) {
    while (!tasks_.empty()) {
      TSqlService::TTask task = std::move(tasks_.front());
      tasks_.pop_front();
      ++active_;
      g.unlock();
      task();
      g.lock();
      --active_;
      lastDone_ = Clock::now();
    }
  }

  // Called under lock_, as the one accepting worker: takes connections and
  // serves them until a request hands the accepting over, or the end.
  void Accept(std::unique_lock<std::mutex>& g) {
    accepting_ = true;
    bool handedOver = false;
    while (!handedOver) {
      g.unlock();
      const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      const int error = errno;
      g.lock();
      if (fd < 0) {
        if (ending_ && error != EINTR) {
          drained_ = true;  // nothing waits any more
          break;
        }
        if (error == EMFILE || error == ENFILE) {
          // No descriptor for the connection until a request ends: the
          // client waits in the queue meanwhile.
          g.unlock();
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
          g.lock();
        }
        // Tasks that found no free worker are run between connections.
        if (!tasks_.empty() && waiting_ == 0) RunTasks(g);
        continue;
      }
      ++active_;
      SetSqlWaitHook([this, &handedOver] {
        std::lock_guard<std::mutex> h(lock_);
        if (handedOver) return;
        handedOver = true;
        HandOver();
      });
      g.unlock();
      const bool request = Serve(fd, service_);
      g.lock();
      SetSqlWaitHook(nullptr);
      --active_;
      if (request) lastDone_ = Clock::now();
    }
    if (!handedOver) {
      accepting_ = false;
      free_.notify_all();
    }
  }

  void Work() {
    std::unique_lock<std::mutex> g(lock_);
    for (;;) {
      RunTasks(g);
      if (!accepting_ && !drained_) {
        Accept(g);
        continue;
      }
      if (ending_ && drained_) break;
      ++waiting_;
      const bool mine = free_.wait_for(g, kWorkerIdle, [this] {
        return !tasks_.empty() || (!accepting_ && !drained_) || (ending_ && drained_);
      });
      --waiting_;
      if (!mine && running_ > 1) break;
    }
    --running_;
    ended_.notify_all();
  }

  const int listener_;
  TSqlService& service_;
  std::mutex lock_;
  std::condition_variable free_, ended_;
  std::deque<TSqlService::TTask> tasks_;
  bool accepting_ = false;
  int waiting_ = 0, running_ = 0, active_ = 0;
  bool ending_ = false, drained_ = false;
  Clock::time_point lastDone_ = Clock::now();
};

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
  // Every file the service makes (databases, their logs and shared memory)
  // is the user's alone.
  umask(077);
  setlocale(LC_ALL, "");
  // The reply's numbers are read in the user's locale; everything else stays C.
  setlocale(LC_CTYPE, "C");

  const std::string pipes = PipeFolder();
  const std::string dataFolder = AppDataFolder();
  if (pipes.empty() || dataFolder.empty()) {
    // Said as the SQL built-ins say it, so the user knows what to mend.
    const std::string problem =
        pipes.empty() ? "the pipe folder cannot be used: " + PipeFolderProblem()
                      : std::string("neither XDG_DATA_HOME nor a home folder is known");
    fprintf(stderr, "cvsql: no private folder for the pipe or the databases: %s\n",
            problem.c_str());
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

  // Each database handle keeps a few files open.
  rlimit files{};
  if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
  }

  struct sigaction stop {};
  stop.sa_handler = OnStop;
  sigemptyset(&stop.sa_mask);
  sigaction(SIGTERM, &stop, nullptr);
  sigaction(SIGINT, &stop, nullptr);

  TSqlService service(dataFolder + "corvelin/sqlserver/", dataFolder + "corvelin/cvsql-handles");
  TWorkers workers(listener, service);
  const auto idle = std::chrono::seconds(idleSeconds);
  for (;;) {
    Clock::time_point lastDone;
    if (stopRequested || (!workers.Busy(lastDone) && Clock::now() - lastDone >= idle)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    service.ReleaseEndedClients();
    service.ExpireWaits();
  }
  // New clients find no pipe from here on; those already queued are served.
  unlink(socketPath.c_str());
  workers.Finish();
  close(listener);
  close(lock);
  return 0;
}
