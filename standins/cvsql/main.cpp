// cvsql: the SQL service. Serves the pipe "SQLServer" (one message in, one
// reply out; a client of ours keeps its connection for the next request,
// any other gets one per request), the connections side by side
// in worker threads, until SIGTERM or SIGINT or until it has been idle for a
// while, finishing the requests it has taken.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <clocale>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>

#include "common/pipes/pipeclient.h"
#include "platform/namedpipes.h"
#include "platform/paths.h"
#include "sqlservice.h"

namespace {

using Clock = std::chrono::steady_clock;

volatile sig_atomic_t stopRequested = 0;
// For the stop signal's handler: the socket it removes, the descriptor it
// wakes the service's watch with.
char stopSocketPath[sizeof(sockaddr_un{}.sun_path)];
int stopWake = -1;

// The socket goes first thing: a service started from now on does not take
// this one, which is ending, for a live one, and new clients find no pipe.
void OnStop(int) {
  const int saved = errno;
  if (!stopRequested) unlink(stopSocketPath);
  stopRequested = 1;
  const uint64_t one = 1;
  if (write(stopWake, &one, sizeof(one)) < 0) {
    // the wake is counted already
  }
  errno = saved;
}

constexpr char kUsage[] =
    "usage: cvsql [--idle SECONDS]\n"
    "Serves the SQL pipe \"SQLServer\" for the scripts of this user until SIGTERM or SIGINT,\n"
    "or until SECONDS (default 600) pass without a request.\n";

// Whether a service answers on the pipe: a request answered, not a
// connection taken. A service that is dying (killed, its last threads not
// yet gone) still holds its lock, and its socket still takes connections
// until the kernel closes it; it never answers.
bool ServiceAnswers(const std::string& pipePath) {
  auto request = std::make_unique<TPipeMessage>();
  FillPipeMessage(*request, kPipeRequestKind, "$ded0f1ab");
  auto reply = std::make_unique<TPipeMessage>();
  size_t got = 0;
  return WaitAndCallNamedPipe(pipePath, 1000, request.get(), static_cast<size_t>(request->totalLength), reply.get(),
                              sizeof(TPipeMessage), got, 2000) == TPipeCall::kDone;
}

int Usage() {
  fputs(kUsage, stderr);
  return 2;
}

// Threads that serve requests. Requests that wait for another connection's
// write transaction hold none; a thread is taken by a request that runs, or
// that waits for a process outside the service (its lock on a database, the
// connection of its own handle). Beyond this many such, requests wait
// unread for a free worker.
constexpr int kMaxWorkers = 256;
constexpr auto kWorkerIdle = std::chrono::seconds(10);
// How long a worker that has taken a connection looks for the next one
// before it sleeps.
constexpr auto kNextSpin = std::chrono::microseconds(100);
// How long it looks for the request of a connection it has just taken.
constexpr auto kRequestSpin = std::chrono::microseconds(10);
// A connection's time to send its request: one silent for longer is closed
// (a client that sends it later sends it again on a new connection).
constexpr auto kSilentLimit = std::chrono::seconds(1);
// A silent connection younger than this keeps its descriptor when the
// service has none left for a new one.
constexpr auto kSilentGrace = std::chrono::milliseconds(100);
// Descriptors held by silent connections at most (a kept one holds its
// client's pipe as well): a quarter of the file descriptors, and
// no more than this, nor fewer than the least.
constexpr size_t kMaxUnread = 65536;
constexpr size_t kMinUnreadLimit = 16;
// How long a starting service waits for one that is ending: it ends within
// a second, unless the machine is loaded.
constexpr auto kEndingWait = std::chrono::seconds(15);

// The connections whose client passed a pipe with its request, through
// which it takes signs that its request is still at work: the main thread
// writes to each whose request is in hand now and then, so a client waits
// for the answer while the service lives and watches its limits, and no
// longer. Such a client is ours, and the connection stays open for its next
// request once the first answer has told it so (a descriptor passed with
// the answer): a client that fetches row after row connects once.
// A descriptor is looked at before its first sign (most requests are
// answered sooner): -1 once it proved no pipe of a client's.
struct TConnection {
  int signs = -1;
  bool looked = false;
  bool inHand = true;    // a request of it is being served
  bool offered = false;  // its client was told that it stays open
  // The client's pipe, looked at before its first use; -1 when it is none.
  int Signs() {
    if (!looked) {
      signs = PipeSigns(signs);
      looked = true;
    }
    return signs;
  }
};
// What a kept connection holds in the service: itself and its client's pipe.
constexpr size_t kKeptDescriptors = 2;
std::mutex connectionsLock;
std::unordered_map<int, TConnection> connectionsOf;
constexpr auto kSignEvery = std::chrono::seconds(1);
// False once the service ends: answered connections are closed, not kept.
std::atomic<bool> keepConnections{true};

void GiveSigns() {
  std::lock_guard<std::mutex> g(connectionsLock);
  for (auto& [fd, connection] : connectionsOf) {
    if (!connection.inHand) continue;
    const int signs = connection.Signs();
    if (signs >= 0 && write(signs, "w", 1) < 0) {
      // a client that does not read them, or has gone, loses them
    }
  }
}

// A request has come on the connection, with the descriptor its client
// passed (or -1).
void RequestCame(int fd, int signs) {
  std::lock_guard<std::mutex> g(connectionsLock);
  const auto it = connectionsOf.find(fd);
  if (it != connectionsOf.end()) {
    it->second.inHand = true;
    if (signs >= 0) close(signs);  // it has one
    return;
  }
  if (signs < 0) return;
  try {
    connectionsOf[fd] = TConnection{signs};
  } catch (const std::bad_alloc&) {
    close(signs);  // no signs: the client waits for the answer as long as it would anyway
  }
}

// The descriptors a connection holds in the service: itself, and the pipe
// its client passed for the signs, kept with it for the next request.
size_t HeldDescriptors(int fd) {
  std::lock_guard<std::mutex> g(connectionsLock);
  const auto it = connectionsOf.find(fd);
  return it != connectionsOf.end() && it->second.signs >= 0 ? kKeptDescriptors : 1;
}

// Every connection ends here: its number may come again.
void CloseConnection(int fd) {
  {
    std::lock_guard<std::mutex> g(connectionsLock);
    const auto it = connectionsOf.find(fd);
    if (it != connectionsOf.end()) {
      if (it->second.signs >= 0) close(it->second.signs);
      connectionsOf.erase(it);
    }
  }
  close(fd);
}

// The descriptors silent connections may hold: a quarter of the file
// descriptors (the limit may be changed from outside while the service
// runs), within bounds.
size_t UnreadLimit() {
  rlimit files{};
  if (getrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_cur == RLIM_INFINITY) return kMaxUnread;
  return std::clamp<size_t>(static_cast<size_t>(files.rlim_cur) / 4, kMinUnreadLimit, kMaxUnread);
}

// The connection this thread is serving (-1 when none): when its answer
// keeps it open, `keptHere` says so, and the thread looks for its next
// request itself. One answered elsewhere later (it waited for its turn) is
// handed to the workers.
thread_local int servingHere = -1;
thread_local bool keptHere = false;
// What that connection holds while the thread looks for its next request:
// idle in all but name, it counts with the silent connections from its
// answer on. On a loaded machine many a worker may still be looking (or not
// yet running again): the connections so looked for take at most half the
// silent ones' share, and the others wait among the silent ones at once,
// where the oldest make room.
thread_local size_t heldHere = 0;
std::atomic<size_t> lookingDescriptors{0};
// Set by the workers: waits for the next request of a kept connection.
void (*waitForNext)(int fd) = nullptr;

// The reply to a connection, and its end, or, for a client of ours, the
// wait for its next request. A client that went away loses its reply, and
// the service goes on.
void Reply(int fd, const std::optional<std::string>& reply) {
  bool keep = false;
  int offer = -1;
  if (reply && keepConnections.load()) {
    std::lock_guard<std::mutex> g(connectionsLock);
    const auto it = connectionsOf.find(fd);
    // A descriptor that is no pipe says it is no client of ours. Looked at
    // here, before it goes back: once looked at, it is closed only with the
    // connection, never while it is on its way.
    if (it != connectionsOf.end() && it->second.Signs() >= 0) {
      keep = true;
      it->second.inHand = false;
      if (!it->second.offered) {
        // The client's own descriptor comes back: what it says is that
        // the connection stays.
        offer = it->second.signs;
        it->second.offered = true;
      }
    }
  }
  bool here = keep && servingHere == fd;
  if (here && heldHere == 0) {
    if (lookingDescriptors.fetch_add(kKeptDescriptors) + kKeptDescriptors > UnreadLimit() / 2) {
      lookingDescriptors -= kKeptDescriptors;
      here = false;
    } else {
      heldHere = kKeptDescriptors;
    }
  }
  if (reply) {
    // On the stack: the answer goes out even when memory has run out. Only
    // what goes out is written.
    unsigned char out[kPipeMessageSize];
    const size_t length = PutPipeMessage(out, 2, *reply);
    // The client's queue holds nothing but this reply: the send never
    // waits, and a client that cannot take it loses it (and the connection).
    const ssize_t sent = SendPipeMessage(fd, out, length, offer);
    if (sent != static_cast<ssize_t>(length)) {
      fprintf(stderr, "cvsql: reply not sent: %s\n", sent < 0 ? strerror(errno) : "cut short");
      keep = false;
    }
  }
  if (!keep) {
    if (here) lookingDescriptors -= std::exchange(heldHere, 0);
    CloseConnection(fd);
  } else if (here) {
    keptHere = true;
  } else {
    waitForNext(fd);
  }
}

// The request's text as its data length gives it. A zero byte inside is
// kept, not taken as its end: such a request is refused and told why, never
// read cut short.
std::string_view RequestText(const unsigned char* message, size_t got) {
  if (got <= kPipeHeadSize) return {};
  int32_t dataLength;
  memcpy(&dataLength, message + 8, sizeof(dataLength));
  if (dataLength <= 0) return {};
  return std::string_view(reinterpret_cast<const char*>(message) + kPipeHeadSize,
                          std::min(got - kPipeHeadSize, static_cast<size_t>(dataLength)));
}

// kKept: answered, and the connection waits among the others for its
// client's next request.
enum class TServed { kRequest, kNotYet, kEnded, kKept };

// One connection whose request has come: its reply (now, or once the
// request has had its turn). A connection that ends without a message (a
// client looking whether we are there) is just closed; one whose client is
// gone by the time its request has its turn gets nothing run. With
// `mayWait`, one whose request has not come yet is left as it is (kNotYet).
TServed Serve(int fd, TSqlService& service, bool mayWait = false) {
  // On the stack: a request is read, and answered, when memory has run out.
  // Only what arrives is written.
  unsigned char message[kPipeMessageSize];
  int signs = -1;
  pid_t sender = 0;
  const ssize_t got = ReceivePipeRequest(fd, message, sizeof(message), signs, &sender, false);
  if (got < 0 && mayWait && (errno == EAGAIN || errno == EWOULDBLOCK)) return TServed::kNotYet;
  if (got <= 0) {
    if (signs >= 0) close(signs);
    CloseConnection(fd);
    return TServed::kEnded;
  }
  RequestCame(fd, signs);
  if (static_cast<size_t>(got) > sizeof(message)) {
    Reply(fd, std::string("$00000000"));  // longer than any message: not ours to read
    return TServed::kRequest;
  }
  // The client's process came with its request (the listener passes
  // credentials on); else it is asked for.
  ucred peer{};
  peer.pid = sender;
  if (peer.pid <= 0) {
    socklen_t length = sizeof(peer);
    getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length);
  }
  try {
    service.Answer(
        RequestText(message, static_cast<size_t>(got)), peer.pid,
        [fd] { return PipeClientGone(fd); },
        [fd](std::optional<std::string> reply) { Reply(fd, reply); });
  } catch (const std::exception&) {
    Reply(fd, std::string("$00000000"));  // no request ends the service (memory ran out)
  }
  return TServed::kRequest;
}

// The connections whose request has not come yet (taken from the listener,
// or kept from an earlier request), oldest first, each with the time it was
// taken, the descriptors it holds and a number of its own: an event about a
// connection closed since (whose descriptor a new one may have taken) is
// known by it.
class TUnread {
 public:
  // Adds both or neither (memory may run out between them): an entry in the
  // order that the map does not know could never be removed.
  uint32_t Add(int fd, size_t descriptors) {
    order_.push_back({fd, Clock::now()});
    try {
      where_[fd] = {std::prev(order_.end()), serial_ + 1, descriptors};
    } catch (...) {
      order_.pop_back();
      throw;
    }
    descriptors_ += descriptors;
    return ++serial_;
  }
  // The connection leaves the list (its request came, or it is closed).
  void Remove(int fd) {
    const auto it = where_.find(fd);
    if (it == where_.end()) return;
    order_.erase(it->second.at);
    descriptors_ -= it->second.descriptors;
    where_.erase(it);
  }
  // Whether the connection is in the list under that number.
  bool Holds(int fd, uint32_t serial) const {
    const auto it = where_.find(fd);
    return it != where_.end() && it->second.serial == serial;
  }
  // What the connections hold: they are limited by it.
  size_t Descriptors() const { return descriptors_; }
  bool empty() const { return order_.empty(); }
  int Oldest() const { return order_.front().first; }
  Clock::time_point OldestTaken() const { return order_.front().second; }

 private:
  using TOrder = std::list<std::pair<int, Clock::time_point>>;
  TOrder order_;
  struct TEntry {
    TOrder::iterator at;
    uint32_t serial;
    size_t descriptors;
  };
  std::unordered_map<int, TEntry> where_;
  uint32_t serial_ = 0;
  size_t descriptors_ = 0;
};

// The workers, which are the reception as well. The idle workers wait on the
// listener and on every connection taken, all at once (one set of events,
// each event given to one of them): the worker that sees a request come
// runs it itself, with no hand-over between threads, while another idle one
// (or a new one) goes on watching. A connection that sends nothing holds up
// no one, and is closed when it stays silent for too long. Silent
// connections take at most a part of the service's file descriptors, so that
// databases still find some: beyond it, the oldest are closed first.
// Requests that had waited for a write lock are run by idle workers (or new
// ones). A worker idle for long leaves while another one watches.
class TWorkers {
 public:
  TWorkers(int listener, TSqlService& service) : listener_(listener), service_(service) {
    epoll_ = epoll_create1(EPOLL_CLOEXEC);
    tasksWake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (epoll_ < 0 || tasksWake_ < 0) return;
    // The listener is given to one worker at a time, which takes what waits
    // there and gives it back.
    if (!Watch(EPOLL_CTL_ADD, listener_, 0)) return;
    // Tasks, and the end: seen by every worker until one takes them.
    epoll_event e{};
    e.events = EPOLLIN;
    e.data.u64 = Key(tasksWake_, 0);
    if (epoll_ctl(epoll_, EPOLL_CTL_ADD, tasksWake_, &e) != 0) return;
    service.SetScheduler([this](TSqlService::TTask task) {
      // With no memory to hand it on, the request's turn is taken here: it
      // is never lost, nor does it end the service.
      try {
        Post([this, task] {
          task();
          Done();
        });
      } catch (const std::bad_alloc&) {
        task();
        Done();
      }
    });
    std::lock_guard<std::mutex> g(lock_);
    ready_ = StartWorker();
  }
  ~TWorkers() {
    if (epoll_ >= 0) close(epoll_);
    if (tasksWake_ >= 0) close(tasksWake_);
  }
  // False when the service cannot wait for its connections.
  bool Ready() const { return ready_; }
  // True while a request is in hand; else the time the last one ended.
  bool Busy(Clock::time_point& lastDone) {
    {
      std::lock_guard<std::mutex> g(lock_);
      lastDone = lastDone_;
      if (active_ > 0 || !tasks_.empty()) return true;
    }
    // A client's open transaction is work in hand: the service that ended
    // for idleness would roll it back.
    return service_.Waiting() > 0 || service_.HoldsTransaction();
  }
  // Takes no more connections: those already waiting on the listener are
  // taken and, when their request has come, served (or refused, by a
  // service that stops); then the requests in hand and those waiting for a
  // write lock (their turn comes, or their wait runs out); then lets every
  // worker end.
  void Finish() {
    keepConnections = false;
    std::unique_lock<std::mutex> g(lock_);
    ending_ = true;
    epoll_ctl(epoll_, EPOLL_CTL_DEL, listener_, nullptr);
    // The last clients of the listener: their requests are answered, the
    // silent ones closed.
    const std::vector<int> accepted = AcceptAll();
    while (!unread_.empty()) {
      const int fd = unread_.Oldest();
      unread_.Remove(fd);
      ServeOrClose(fd);
    }
    for (const int fd : accepted) ServeOrClose(fd);
    Wake(g);
    Clock::time_point lastSigns = Clock::now();
    for (;;) {
      if (active_ == 0 && tasks_.empty()) {
        g.unlock();
        const bool waiting = service_.Waiting() > 0;
        g.lock();
        if (!waiting && active_ == 0 && tasks_.empty()) break;
      }
      ended_.wait_for(g, std::chrono::milliseconds(100));
      g.unlock();
      service_.ExpireWaits();
      // What still runs is at work: its clients wait for the answer.
      if (Clock::now() - lastSigns >= kSignEvery) {
        GiveSigns();
        lastSigns = Clock::now();
      }
      g.lock();
    }
    done_ = true;
    Wake(g);
    ended_.wait(g, [this] { return running_ == 0; });
  }

 private:
  // What an event names: the descriptor, and the number under which a
  // connection was taken.
  static uint64_t Key(int fd, uint32_t serial) { return (uint64_t{serial} << 32) | static_cast<uint32_t>(fd); }

  // Gives the descriptor to the next worker that waits (once).
  bool Watch(int op, int fd, uint32_t serial, uint32_t events = EPOLLIN | EPOLLRDHUP) {
    epoll_event e{};
    e.events = events | EPOLLONESHOT;
    e.data.u64 = Key(fd, serial);
    return epoll_ctl(epoll_, op, fd, &e) == 0;
  }

  // Under lock_, as the service ends: a connection whose request has come
  // is served, one still silent closed.
  void ServeOrClose(int fd) {
    pollfd p{fd, POLLIN, 0};
    try {
      if (poll(&p, 1, 0) > 0) {
        tasks_.push_back([this, fd] { Serve(fd, service_); });
        return;
      }
    } catch (const std::bad_alloc&) {
      // closed unread: its client is told the service is gone
    }
    CloseConnection(fd);
  }

  // Called under lock_: the workers that wait see the tasks (or the end).
  void Wake(std::unique_lock<std::mutex>&) {
    const uint64_t one = 1;
    if (write(tasksWake_, &one, sizeof(one)) < 0) {
      // counted already
    }
  }

  // A thread the system will not give is no failure: the workers there are
  // go on (with none, the caller runs the request itself). Under lock_.
  bool StartWorker() {
    try {
      std::thread([this] { Work(); }).detach();
      ++running_;
      return true;
    } catch (const std::exception&) {
      // refused, or memory ran out while the refusal was told
      return false;
    }
  }

  // Under lock_, before a worker takes up work: another one watches the
  // connections meanwhile, one that is idle or a new one.
  void KeepWatching() {
    if (waiting_ == 0 && running_ < kMaxWorkers) StartWorker();
  }

  // A task to run: a worker that waits runs it, else a new one; with every
  // worker busy, the first to be free. With no worker at all, the caller.
  void Post(TSqlService::TTask task) {
    std::unique_lock<std::mutex> g(lock_);
    tasks_.push_back(std::move(task));
    // Tasks that come at once each find a worker of their own, and none
    // waits behind a long one.
    if (waiting_ < static_cast<int>(tasks_.size()) && running_ < kMaxWorkers) StartWorker();
    if (waiting_ > 0) {
      Wake(g);
    } else if (running_ == 0) {
      while (!tasks_.empty()) RunTask(g);
    }
  }

  void Done() {
    std::lock_guard<std::mutex> g(lock_);
    lastDone_ = Clock::now();
  }

  // Called under lock_ with a task there: runs it.
  void RunTask(std::unique_lock<std::mutex>& g) {
    TSqlService::TTask task = std::move(tasks_.front());
    tasks_.pop_front();
    ++active_;
    g.unlock();
    try {
      task();
    } catch (const std::exception& e) {
      fprintf(stderr, "cvsql: a request's turn failed: %s\n", e.what());  // the worker goes on
    }
    g.lock();
    --active_;
    ended_.notify_all();
  }

  // Called under lock_: serves the connection here. One whose request has
  // not come yet waits for it among the others (`watched`: it is in the set
  // of events already).
  TServed ServeHere(std::unique_lock<std::mutex>& g, int fd, bool watched) {
    ++active_;
    KeepWatching();
    g.unlock();
    servingHere = fd;
    keptHere = false;
    TServed served = Serve(fd, service_, true);
    // A connection just taken is most often one whose request is on its
    // way: it is looked for a moment before the connection waits among the
    // others (and a sleeping worker is woken for it).
    for (const auto end = Clock::now() + kRequestSpin; served == TServed::kNotYet && !watched && Clock::now() < end;) {
      pollfd p{fd, POLLIN | POLLRDHUP, 0};
      if (poll(&p, 1, 0) > 0) served = Serve(fd, service_, true);
    }
    // Its answer kept the connection open: a client that sends request
    // after request (rows fetched one by one) sends the next within
    // microseconds, and it is looked for here a moment rather than have a
    // sleeper woken for it.
    bool kept = false;
    while (served == TServed::kRequest && keptHere) {
      keptHere = false;
      kept = true;
      served = TServed::kNotYet;
      for (const auto end = Clock::now() + kNextSpin; served == TServed::kNotYet && Clock::now() < end;) {
        served = Serve(fd, service_, true);
        // The client may be waiting for this very processor: it goes first.
        if (served == TServed::kNotYet) std::this_thread::yield();
      }
    }
    servingHere = -1;
    g.lock();
    lookingDescriptors -= std::exchange(heldHere, 0);
    --active_;
    if (served == TServed::kRequest || kept) lastDone_ = Clock::now();
    if (served == TServed::kNotYet) {
      if (kept && ending_) {
        CloseConnection(fd);
      } else {
        Park(fd, watched);
        if (kept) served = TServed::kKept;
      }
    }
    ended_.notify_all();
    return served;
  }

  // Under lock_: the connection waits among the others for its request.
  // `watched`: it is in the set of events already (else it may be).
  void Park(int fd, bool watched) {
    try {
      const uint32_t serial = unread_.Add(fd, HeldDescriptors(fd));
      // One kept from its last request comes here, not through the
      // listener's count (and several may while workers look for their
      // next requests): the oldest make room as for a new connection.
      if (unread_.Descriptors() + lookingDescriptors > kMinUnreadLimit) {
        const size_t limit = UnreadLimit();
        while (unread_.Oldest() != fd && unread_.Descriptors() + lookingDescriptors > limit) Drop(unread_.Oldest());
      }
      if (!Watch(watched ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, fd, serial) &&
          !Watch(watched ? EPOLL_CTL_ADD : EPOLL_CTL_MOD, fd, serial))
        Drop(fd);
    } catch (const std::bad_alloc&) {
      CloseConnection(fd);  // its client sends the request again
    }
  }

 public:
  // A kept connection answered by a thread not serving it (its request had
  // waited for its turn): it waits among the others for the next request.
  void WaitForNext(int fd) {
    std::unique_lock<std::mutex> g(lock_);
    if (ending_) {
      CloseConnection(fd);
      return;
    }
    Park(fd, false);
  }

 private:
  // Called under lock_ by a worker that has just taken a connection: a
  // client that sends request after request (rows fetched one by one)
  // connects again within microseconds, and connections that come at once
  // come one after another. The worker looks for the next one itself for a
  // moment, the listener kept from the others meanwhile, rather than sleep
  // and have a sleeper woken for it: a wake-up on another processor costs
  // more than the request. One worker at a time; while it serves, the
  // listener is the others' again.
  void ServeNext(std::unique_lock<std::mutex>& g) {
    if (spinning_) return;
    spinning_ = true;
    for (;;) {
      if (ending_ || !listening_ || !tasks_.empty() || !Watch(EPOLL_CTL_MOD, listener_, 0, 0)) break;
      g.unlock();
      int fd = -1;
      for (const auto end = Clock::now() + kNextSpin; Clock::now() < end;) {
        fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        // No descriptor left, or any other trouble, is the usual way's.
        if (fd >= 0 || (errno != EAGAIN && errno != EINTR && errno != ECONNABORTED)) break;
        // The client may be waiting for this very processor: it goes first.
        std::this_thread::yield();
      }
      g.lock();
      if (fd < 0) break;
      if (ending_) {
        ServeOrClose(fd);  // taken as the service began to end
        Wake(g);
        break;
      }
      const std::vector<int> taken = AcceptAll(1, fd);
      if (listening_) Watch(EPOLL_CTL_MOD, listener_, 0);
      if (taken.empty()) {
        spinning_ = false;
        return;
      }
      // A kept connection's client sends its next request there.
      if (ServeHere(g, taken[0], false) == TServed::kKept) break;
    }
    // The listener is the waiting workers' again, with what came meanwhile.
    if (listening_ && !ending_) Watch(EPOLL_CTL_MOD, listener_, 0);
    spinning_ = false;
  }

  void Drop(int fd) {
    unread_.Remove(fd);
    CloseConnection(fd);  // a client that sends its request later is told so, and sends it again
  }

  // Takes the connections waiting on the listener, up to `most` (under
  // lock_); sets the listener resting when the service has no descriptor
  // for one and no silent connection to give one up. `first`, when given,
  // is one taken already.
  std::vector<int> AcceptAll(size_t most = SIZE_MAX, int first = -1) {
    std::vector<int> taken;
    // The limit may be changed from outside while the service runs: asked
    // once there are silent connections enough to meet it.
    size_t maxUnread = 0;
    const auto limit = [&maxUnread] {
      if (maxUnread == 0) maxUnread = UnreadLimit();
      return maxUnread;
    };
    while (taken.size() < most) {
      const int fd = first >= 0 ? std::exchange(first, -1) : accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        if (errno != EMFILE && errno != ENFILE) return taken;
        // No descriptor (the system says so whether or not a client waits):
        // a connection silent for a while gives up its own. One just taken
        // is left its time, or a client would be taken and dropped in turn.
        if (!unread_.empty() && Clock::now() - unread_.OldestTaken() >= kSilentGrace) {
          const int oldest = unread_.Oldest();
          pollfd p{oldest, POLLIN | POLLRDHUP, 0};
          if (poll(&p, 1, 0) == 0) {
            Drop(oldest);
            continue;
          }
          // its request has come: it is served soon
        }
        // Out of descriptors with none to give up: the listener rests a
        // while (its clients wait in its queue) rather than waking us at once.
        listening_ = false;
        resume_ = Clock::now() + std::chrono::milliseconds(10);
        return taken;
      }
      while (!unread_.empty() && unread_.Descriptors() + lookingDescriptors + taken.size() >= kMinUnreadLimit &&
             unread_.Descriptors() + lookingDescriptors + taken.size() >= limit())
        Drop(unread_.Oldest());
      try {
        taken.push_back(fd);
      } catch (const std::bad_alloc&) {
        CloseConnection(fd);  // its client sends the request again
        return taken;
      }
    }
    return taken;
  }

  // Under lock_: the time a worker waits for events before it looks at the
  // silent connections, the resting listener and its own idleness.
  int WaitTimeout(Clock::time_point idleSince) const {
    Clock::time_point next = idleSince + kWorkerIdle;
    if (!unread_.empty()) next = std::min(next, unread_.OldestTaken() + kSilentLimit);
    if (!listening_ && !ending_) next = std::min(next, resume_);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()).count() + 1;
    return static_cast<int>(std::clamp<int64_t>(ms, 0, 60000));
  }

  void Work() {
    std::unique_lock<std::mutex> g(lock_);
    Clock::time_point idleSince = Clock::now();
    for (;;) {
      if (!tasks_.empty()) {
        KeepWatching();
        if (tasks_.size() > 1 && waiting_ > 0) Wake(g);  // the next one for another worker
        RunTask(g);
        idleSince = Clock::now();
        continue;
      }
      if (done_) break;
      const int timeout = WaitTimeout(idleSince);
      ++waiting_;
      g.unlock();
      epoll_event event{};
      const int n = epoll_wait(epoll_, &event, 1, timeout);
      g.lock();
      --waiting_;
      if (n > 0) {
        const int fd = static_cast<int>(static_cast<uint32_t>(event.data.u64));
        const auto serial = static_cast<uint32_t>(event.data.u64 >> 32);
        if (fd == tasksWake_) {
          // Seen by the others as well, until the end.
          uint64_t count;
          if (!done_ && read(tasksWake_, &count, sizeof(count)) < 0) {
            // taken by another
          }
        } else if (fd == listener_) {
          if (!ending_) {
            // One at a time: the listener, given back, goes to the next
            // worker that waits while this one serves the connection.
            const std::vector<int> taken = AcceptAll(1);
            if (listening_) Watch(EPOLL_CTL_MOD, listener_, 0);
            if (!taken.empty() && ServeHere(g, taken[0], false) != TServed::kKept) ServeNext(g);
          }
        } else if (unread_.Holds(fd, serial)) {
          unread_.Remove(fd);
          if (ServeHere(g, fd, true) == TServed::kRequest) ServeNext(g);
        }
        idleSince = Clock::now();
      } else if (n < 0 && errno != EINTR) {
        // The set of events failed us: not a reason to spin.
        g.unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        g.lock();
      }
      const Clock::time_point now = Clock::now();
      while (!unread_.empty() && unread_.OldestTaken() + kSilentLimit <= now) Drop(unread_.Oldest());
      if (!listening_ && !ending_ && now >= resume_) {
        listening_ = true;
        Watch(EPOLL_CTL_MOD, listener_, 0);
      }
      // Idle for long, it leaves while another one watches; the last one
      // stays, and waits as long again.
      if (n == 0 && now - idleSince >= kWorkerIdle) {
        if (waiting_ > 0 && tasks_.empty()) break;
        idleSince = now;
      }
    }
    --running_;
    ended_.notify_all();
  }

  const int listener_;
  TSqlService& service_;
  int epoll_ = -1, tasksWake_ = -1;
  bool ready_ = false;
  std::mutex lock_;  // all below
  std::condition_variable ended_;
  TUnread unread_;
  bool listening_ = true;
  Clock::time_point resume_{};
  std::deque<TSqlService::TTask> tasks_;
  int waiting_ = 0, running_ = 0, active_ = 0;
  bool ending_ = false, done_ = false;
  bool spinning_ = false;  // a worker looks for the next connection itself
  Clock::time_point lastDone_ = Clock::now();
};

}  // namespace

int main(int argc, char** argv) {
  // Whatever writes to a reader that is gone fails with EPIPE, and is
  // reported where it happens; the signal would end the service.
  signal(SIGPIPE, SIG_IGN);
  int idleSeconds = 600;
  if (argc == 2 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0)) {
    fputs(kUsage, stdout);
    return fflush(stdout) == 0 && !ferror(stdout) ? 0 : 1;
  }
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

  // One service per user: the lock says who serves, from its start to its
  // very end. A second instance that finds the service answering leaves it
  // be; one that is ending has removed its socket first thing, and one that
  // is dying answers nothing: either is waited for.
  const int lock = open((socketPath + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock < 0) {
    perror("cvsql: lock file");
    return 1;
  }
  const Clock::time_point lockDeadline = Clock::now() + kEndingWait;
  while (flock(lock, LOCK_EX | LOCK_NB) != 0) {
    if (ServiceAnswers(pipePath)) return 0;
    if (Clock::now() >= lockDeadline) {
      fprintf(stderr,
              "cvsql: another instance holds the service (%s.lock) but does not answer on its pipe, "
              "nor end within %d seconds\n",
              socketPath.c_str(), static_cast<int>(kEndingWait.count()));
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
  // Each request brings its client's process with it: one question less.
  const int on = 1;
  setsockopt(listener, SOL_SOCKET, SO_PASSCRED, &on, sizeof(on));

  // Each database handle keeps a few files open.
  rlimit files{};
  if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
  }

  // The stop signal's handler removes this very socket, and wakes the
  // reception.
  stopWake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (stopWake < 0) {
    perror("cvsql: eventfd");
    return 1;
  }
  memcpy(stopSocketPath, socketPath.c_str(), socketPath.size() + 1);
  struct sigaction stop {};
  stop.sa_handler = OnStop;
  sigemptyset(&stop.sa_mask);
  sigaction(SIGTERM, &stop, nullptr);
  sigaction(SIGINT, &stop, nullptr);

  TSqlService service(dataFolder + "corvelin/sqlserver/", dataFolder + "corvelin/cvsql-handles");
  TWorkers workers(listener, service);
  static TWorkers* const keeper = &workers;
  waitForNext = [](int fd) { keeper->WaitForNext(fd); };
  if (!workers.Ready()) {
    perror("cvsql: epoll");
    return 1;
  }
  const auto idle = std::chrono::seconds(idleSeconds);
  Clock::time_point lastSigns = Clock::now();
  for (;;) {
    Clock::time_point lastDone;
    if (stopRequested || (!workers.Busy(lastDone) && Clock::now() - lastDone >= idle)) break;
    // A stop signal wakes the wait at once.
    pollfd wake{stopWake, POLLIN, 0};
    if (poll(&wake, 1, 100) > 0) {
      uint64_t count;
      if (read(stopWake, &count, sizeof(count)) < 0) {
        // counted already
      }
    }
    service.ReleaseEndedClients();
    service.ExpireWaits();
    if (Clock::now() - lastSigns >= kSignEvery) {
      GiveSigns();
      lastSigns = Clock::now();
    }
  }
  // New clients find no pipe from here on. Stopped, the service refuses
  // what waits and interrupts what runs; after an idle while, those already
  // queued are served.
  unlink(socketPath.c_str());
  if (stopRequested) service.Stop();
  workers.Finish();
  close(listener);
  close(lock);
  return 0;
}
