// The signals with which a user or the system asks a program to stop:
// SIGINT (Ctrl-C), SIGTERM (kill, timeout) and SIGHUP (the terminal went
// away). Their default action ends the process at once, and whatever a
// script's open files still buffer is lost. While a TStopSignals lives they
// only set a flag that the run looks at between statements, and wake every
// wait of SysSleepUnlessStopped and of the file layer's reads and writes; the
// run then ends as HALT ends it and its files are written. The signal goes on
// when the object goes: to the handler there was before it (a host's), or by
// the default action, so that the process still ends by that signal.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>

// The stop signal caught by this module's TStopSignals, 0 while none came.
// Read between statements: the load must stay this cheap.
extern std::atomic<int> sysCaughtStopSignal;
inline int SysStopSignal() {
  return sysCaughtStopSignal.load(std::memory_order_relaxed);
}

// A signal's name as a person looks it up, in no locale's words ("SIGINT",
// "SIGSEGV"); "signal N" for a number that names none.
const char* SysSignalName(int signal);

class TStopSignals {
 public:
  // Catches each stop signal that is not ignored: one ignored when the
  // program started (a background job's Ctrl-C) stays ignored. Only the
  // outermost object of a module acts; one made inside it changes nothing.
  // `beforeGoingOn` runs, when a signal was caught, before the signal goes
  // on: what must reach the disk before a process that may die of it.
  explicit TStopSignals(std::function<void()> beforeGoingOn = {});
  // Puts the earlier handling back and, when a signal was caught, raises it
  // again (a process that handles it by default ends here).
  ~TStopSignals();
  TStopSignals(const TStopSignals&) = delete;
  TStopSignals& operator=(const TStopSignals&) = delete;

  // The signal caught so far, 0 when none.
  int Caught() const { return SysStopSignal(); }

 private:
  bool outermost_ = false;
  std::function<void()> beforeGoingOn_;
};

// A descriptor that becomes readable when a stop signal comes and stays so:
// what a wait of its own (a window's event loop) watches to end on the
// stop. -1 while no TStopSignals lives.
int SysStopWakeFd();

// Sleeps `ms` milliseconds; false, at once, when a stop signal came before
// or during the sleep.
bool SysSleepUnlessStopped(int64_t ms);

// Waits until the descriptor can be read from or written to without
// waiting. False when a stop signal has come and it cannot: a read or write
// that would wait is not begun. True at once while no TStopSignals lives.
enum class SysTransfer { kRead, kWrite };
bool SysReadyUnlessStopped(int fd, SysTransfer transfer);

// Writes all `size` bytes to the descriptor as a blocking write does, but a
// stop signal ends its wait: after one only what goes out without waiting
// is written (a reader that takes nothing more must not hold the process).
// 0, or the errno of the failure (EINTR when the stop left bytes unwritten).
int SysWriteAllUnlessStopped(int fd, const void* data, size_t size);

// poll() that a stop signal ends as well: what poll gives (0 when the time
// ran out), or -1 with errno ECANCELED once a stop signal has come, before
// or during the wait. A plain poll while no TStopSignals lives.
struct pollfd;
int SysPollUnlessStopped(pollfd* fds, int count, int timeoutMs);
