// Runs a piece of a test in a forked child with a deadline, so that a call
// that would block for ever fails the test instead of holding up the suite.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

inline constexpr int kChildTimedOut = -1;

// Starts `body` in a child that exits with what it returns.
template <typename Body>
pid_t ForkChild(Body body) {
  const pid_t pid = fork();
  if (pid == 0) _exit(body());
  return pid;
}

// Each child's exit code, or kChildTimedOut for one that had not ended
// within `seconds` (it is killed) or did not exit normally.
inline std::vector<int> WaitChildren(const std::vector<pid_t>& pids, int seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  std::vector<int> codes(pids.size(), kChildTimedOut);
  std::vector<bool> done(pids.size(), false);
  size_t left = pids.size();
  for (size_t i = 0; i < pids.size(); ++i) {
    if (pids[i] > 0) continue;  // never started
    done[i] = true;
    --left;
  }
  while (left > 0) {
    for (size_t i = 0; i < pids.size(); ++i) {
      int status = 0;
      if (done[i] || waitpid(pids[i], &status, WNOHANG) != pids[i]) continue;
      done[i] = true;
      --left;
      if (WIFEXITED(status)) codes[i] = WEXITSTATUS(status);
    }
    if (left == 0) break;
    if (std::chrono::steady_clock::now() > deadline) {
      for (size_t i = 0; i < pids.size(); ++i) {
        if (done[i]) continue;
        kill(pids[i], SIGKILL);
        waitpid(pids[i], nullptr, 0);
      }
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return codes;
}

template <typename Body>
int RunForkedWithin(int seconds, Body body) {
  return WaitChildren({ForkChild(body)}, seconds)[0];
}
