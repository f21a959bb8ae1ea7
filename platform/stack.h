// The calling thread's stack: where it ends, and running work on a larger
// one without leaving the thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

// Built with AddressSanitizer: its frames are several times larger, it
// must be told of every switch of stacks, and it reserves more address
// space than any limit on it leaves.
#if defined(__SANITIZE_ADDRESS__)
#define QV3_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QV3_ADDRESS_SANITIZER 1
#endif
#endif
#ifdef QV3_ADDRESS_SANITIZER
inline constexpr bool kAddressSanitizer = true;
#else
inline constexpr bool kAddressSanitizer = false;
#endif

// The lowest address of the stack the caller is running on: the thread's
// own, or the one SysRunOnOwnStack gave it. 0 when it cannot be told.
uintptr_t SysStackLowEnd();

// Runs `work` on a stack of `size` bytes of its own, reserved for the call,
// on the calling thread: what only the process's main thread may do (its
// windows) stays possible. When the memory cannot be reserved the work runs
// on the current stack. An exception leaving `work` passes on to the caller.
void SysRunOnOwnStack(size_t size, const std::function<void()>& work);
