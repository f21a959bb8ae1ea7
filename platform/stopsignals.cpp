#include "platform/stopsignals.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

std::atomic<int> sysCaughtStopSignal{0};

namespace {

// ORDER: previousActions and caughtHere are indexed like this.
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int kStopSignalCount = sizeof kStopSignals / sizeof kStopSignals[0];

static_assert(std::atomic<int>::is_always_lock_free,
              "a signal handler may only touch lock-free atomics");

// A pipe the handler writes a byte into: a wait that polls its read end
// cannot miss a signal that came just before it began. Made once per module
// and kept, so that a handler running late on another thread never writes
// into a descriptor that has since been closed and reused.
int wakePipe[2] = {-1, -1};
std::atomic<int> wakeWriteEnd{-1};

// Read by waits on any thread; changed only by the thread that makes the objects.
std::atomic<int> nesting{0};
struct sigaction previousActions[kStopSignalCount];
bool caughtHere[kStopSignalCount];

void OnStopSignal(int signal, siginfo_t* info, void* context) {
  const int savedErrno = errno;
  int none = 0;
  // The first signal stands: it is the one the process ends by.
  sysCaughtStopSignal.compare_exchange_strong(none, signal, std::memory_order_relaxed);
  const int fd = wakeWriteEnd.load(std::memory_order_relaxed);
  if (fd >= 0) {
    const char byte = 1;
    // A full pipe already wakes every waiter.
    [[maybe_unused]] const ssize_t ignored = write(fd, &byte, 1);
  }
  // A handler of the host's (another module's stop signals, a host that
  // ends its own drawing on the stop) learns of it now, not only when this
  // module's run has ended: what the host does meanwhile ends as well. Its
  // default action (ending the process) waits for the run to end.
  for (int i = 0; i < kStopSignalCount; ++i) {
    if (kStopSignals[i] != signal || !caughtHere[i]) continue;
    const struct sigaction& before = previousActions[i];
    if (before.sa_flags & SA_SIGINFO) {
      if (before.sa_sigaction) before.sa_sigaction(signal, info, context);
    } else if (before.sa_handler != SIG_DFL && before.sa_handler != SIG_IGN) {
      before.sa_handler(signal);
    }
  }
  errno = savedErrno;
}

bool MakeWakePipe() {
  if (wakePipe[0] >= 0) return true;
  if (pipe2(wakePipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    wakePipe[0] = wakePipe[1] = -1;
    return false;
  }
  wakeWriteEnd.store(wakePipe[1], std::memory_order_relaxed);
  return true;
}

void DrainWakePipe() {
  char bytes[64];
  if (wakePipe[0] < 0) return;
  while (read(wakePipe[0], bytes, sizeof bytes) > 0) {
  }
}

sigset_t StopSignalSet() {
  sigset_t set;
  sigemptyset(&set);
  for (int s : kStopSignals) sigaddset(&set, s);
  return set;
}

// The read end while a TStopSignals lives, else -1.
int WakeFd() {
  return nesting.load(std::memory_order_relaxed) > 0 ? wakePipe[0] : -1;
}

}  // namespace

const char* SysSignalName(int signal) {
  static thread_local std::string text;
  const char* abbreviation = sigabbrev_np(signal);
  text = abbreviation ? std::string("SIG") + abbreviation : "signal " + std::to_string(signal);
  return text.c_str();
}

TStopSignals::TStopSignals(std::function<void()> beforeGoingOn)
    : beforeGoingOn_(std::move(beforeGoingOn)) {
  if (nesting++ > 0) return;
  outermost_ = true;
  // Without the pipe a sleep or a blocked read still ends on the signal's
  // interruption; only one that begins just after it would wait on.
  MakeWakePipe();
  DrainWakePipe();
  sysCaughtStopSignal.store(0, std::memory_order_relaxed);
  struct sigaction ours {};
  ours.sa_sigaction = OnStopSignal;
  ours.sa_mask = StopSignalSet();
  // No SA_RESTART: a call blocked when the signal comes returns, so that a
  // run waiting on a pipe or a terminal ends too.
  ours.sa_flags = SA_SIGINFO;
  for (int i = 0; i < kStopSignalCount; ++i) {
    caughtHere[i] = false;
    if (sigaction(kStopSignals[i], nullptr, &previousActions[i]) != 0) continue;
    if (previousActions[i].sa_handler == SIG_IGN && !(previousActions[i].sa_flags & SA_SIGINFO))
      continue;
    caughtHere[i] = sigaction(kStopSignals[i], &ours, nullptr) == 0;
  }
}

TStopSignals::~TStopSignals() {
  if (!outermost_) {
    --nesting;
    return;
  }
  // Held back while the handling changes hands: a signal that comes now
  // reaches the earlier handler when they are let through again, and one
  // that came before is raised below; none is lost between the two.
  const sigset_t stopSet = StopSignalSet();
  sigset_t before;
  pthread_sigmask(SIG_BLOCK, &stopSet, &before);
  const int caught = sysCaughtStopSignal.load(std::memory_order_relaxed);
  if (caught != 0 && beforeGoingOn_) beforeGoingOn_();
  for (int i = 0; i < kStopSignalCount; ++i)
    if (caughtHere[i]) sigaction(kStopSignals[i], &previousActions[i], nullptr);
  nesting.store(0, std::memory_order_relaxed);
  sysCaughtStopSignal.store(0, std::memory_order_relaxed);
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  if (caught != 0) raise(caught);
}

int SysStopWakeFd() { return WakeFd(); }

bool SysSleepUnlessStopped(int64_t ms) {
  using Clock = std::chrono::steady_clock;
  const auto end = Clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    if (SysStopSignal() != 0) return false;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    if (left <= 0) return true;
    const int slice = static_cast<int>(left < INT_MAX ? left : INT_MAX);
    const int wake = WakeFd();
    if (wake >= 0) {
      pollfd p{wake, POLLIN, 0};
      poll(&p, 1, slice);
    } else {
      const timespec t{slice / 1000, static_cast<long>(slice % 1000) * 1000000L};
      nanosleep(&t, nullptr);
    }
  }
}

bool SysReadyUnlessStopped(int fd, SysTransfer transfer) {
  const int wake = WakeFd();
  if (wake < 0) return true;
  const short events = transfer == SysTransfer::kRead ? POLLIN : POLLOUT;
  pollfd p[2] = {{fd, events, 0}, {wake, POLLIN, 0}};
  for (;;) {
    const int n = poll(p, 2, -1);
    if (n < 0 && errno == EINTR) continue;
    // A descriptor poll cannot watch is left to the call itself.
    if (n < 0 || p[0].revents != 0) return true;
    if (p[1].revents != 0) return false;
  }
}

int SysWriteAllUnlessStopped(int fd, const void* data, size_t size) {
  const auto* p = static_cast<const char*>(data);
  while (size > 0) {
    size_t chunk = size;
    if (SysStopSignal() != 0) {
      if (!SysReadyUnlessStopped(fd, SysTransfer::kWrite)) return EINTR;
      // A pipe that polls writable takes this much without waiting; a larger
      // write would wait for its reader again.
      chunk = std::min(size, size_t{PIPE_BUF});
    }
    const ssize_t n = write(fd, p, chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return ENOSPC;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return 0;
}

int SysPollUnlessStopped(pollfd* fds, int count, int timeoutMs) {
  const int wake = WakeFd();
  if (wake < 0) return poll(fds, static_cast<nfds_t>(count), timeoutMs);
  if (SysStopSignal() != 0) {
    errno = ECANCELED;
    return -1;
  }
  std::vector<pollfd> all(fds, fds + count);
  all.push_back({wake, POLLIN, 0});
  const int n = poll(all.data(), all.size(), timeoutMs);
  if (SysStopSignal() != 0) {
    errno = ECANCELED;
    return -1;
  }
  if (n <= 0) return n;
  for (int i = 0; i < count; ++i) fds[i].revents = all[static_cast<size_t>(i)].revents;
  return all.back().revents != 0 ? n - 1 : n;
}
