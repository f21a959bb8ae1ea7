#include "platform/stack.h"

#include <pthread.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <exception>

#ifdef QV3_ADDRESS_SANITIZER
#include <dlfcn.h>
#include <sanitizer/common_interface_defs.h>
#endif

namespace {

// The region of the stack SysRunOnOwnStack is running work on, if any.
struct TOwnStack {
  uintptr_t low = 0, high = 0;
};
thread_local TOwnStack ownStack;

uintptr_t ThreadStackLowEnd() {
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return 0;
  void* low = nullptr;
  size_t size = 0;
  const bool known = pthread_attr_getstack(&attr, &low, &size) == 0;
  pthread_attr_destroy(&attr);
  return known ? reinterpret_cast<uintptr_t>(low) : 0;
}

// What switching into and out of the work's stack needs: the contexts, the
// work, what it threw, and the sanitizer's note of the stack left behind.
struct TSwitch {
  ucontext_t caller{}, own{};
  const std::function<void()>* work = nullptr;
  std::exception_ptr thrown;
  void* fakeStack = nullptr;
  const void* callerBottom = nullptr;
  size_t callerSize = 0;
};
thread_local TSwitch* activeSwitch = nullptr;

void RunWork() {
  TSwitch& s = *activeSwitch;
#ifdef QV3_ADDRESS_SANITIZER
  __sanitizer_finish_switch_fiber(nullptr, &s.callerBottom, &s.callerSize);
#endif
  try {
    (*s.work)();
  } catch (...) {
    s.thrown = std::current_exception();
  }
#ifdef QV3_ADDRESS_SANITIZER
  // This stack ends here: returning goes back to the caller's context.
  __sanitizer_start_switch_fiber(nullptr, s.callerBottom, s.callerSize);
#endif
}

}  // namespace

uintptr_t SysStackLowEnd() {
  const auto here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
  if (here >= ownStack.low && here < ownStack.high) return ownStack.low;
  // Asking the system may read the process's map: once per thread is enough.
  thread_local const uintptr_t threadLow = ThreadStackLowEnd();
  return threadLow;
}

namespace {

// The C library's own swapcontext. The sanitizer's stand-in for it warns on
// standard error at its first use, in every run; the switches here tell the
// sanitizer of the stacks themselves, which is what the warning is about.
int SwapContext(ucontext_t* from, const ucontext_t* to) {
#ifdef QV3_ADDRESS_SANITIZER
  using TSwap = int (*)(ucontext_t*, const ucontext_t*);
  static const TSwap libc = [] {
    void* lib = dlopen("libc.so.6", RTLD_LAZY | RTLD_NOLOAD);
    return lib ? reinterpret_cast<TSwap>(dlsym(lib, "swapcontext")) : nullptr;
  }();
  if (libc) return libc(from, to);
#endif
  return swapcontext(from, to);
}

// Switches to the stack at `low`, runs the work there and comes back; false
// when the context could not be made (nothing has run then).
[[gnu::noinline]] bool RunSwitched(char* const low, const size_t size, TSwitch& s) {
  if (getcontext(&s.own) != 0) return false;
  s.own.uc_stack.ss_sp = low;
  s.own.uc_stack.ss_size = size;
  s.own.uc_link = &s.caller;
  makecontext(&s.own, RunWork, 0);
  TSwitch* const outerSwitch = activeSwitch;
  const TOwnStack outerStack = ownStack;
  activeSwitch = &s;
  ownStack = {reinterpret_cast<uintptr_t>(low), reinterpret_cast<uintptr_t>(low) + size};
#ifdef QV3_ADDRESS_SANITIZER
  __sanitizer_start_switch_fiber(&s.fakeStack, low, size);
#endif
  SwapContext(&s.caller, &s.own);
#ifdef QV3_ADDRESS_SANITIZER
  __sanitizer_finish_switch_fiber(s.fakeStack, nullptr, nullptr);
#endif
  ownStack = outerStack;
  activeSwitch = outerSwitch;
  return true;
}

}  // namespace

void SysRunOnOwnStack(size_t size, const std::function<void()>& work) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  const size_t length = (size + page - 1) / page * page;
  void* memory = mmap(nullptr, length + page, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
  if (memory == MAP_FAILED) {
    work();
    return;
  }
  // A page that faults below the stack: an overrun stops there.
  mprotect(memory, page, PROT_NONE);
  TSwitch s;
  s.work = &work;
  const bool ran = RunSwitched(static_cast<char*>(memory) + page, length, s);
  munmap(memory, length + page);
  if (!ran) work();
  if (s.thrown) std::rethrow_exception(s.thrown);
}
