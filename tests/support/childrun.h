// Runs a program as a child process the way a user starts it, for tests
// that must not wait for ever on it: a child that has not ended within its
// time is killed and the run says so. Its peak memory comes back as well.
// The child starts with the signals a shell leaves a foreground program
// at their default, whatever the test program has done with them.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

struct TChildOptions {
  std::string folder;            // the child's current folder; the caller's when empty
  std::vector<std::string> env;  // NAME=VALUE entries set, or NAME alone to remove one
  std::string input = "/dev/null";
  // When not -1, standard input is this descriptor instead (a pipe or a
  // socket, which have no name to open); the caller keeps and closes it.
  int inputFd = -1;
  // When not -1, standard output is this descriptor (out stays empty).
  int outputFd = -1;
  int timeoutSeconds = 60;
  // Called once the child has started, with its process id, before the
  // run waits for its end: what a test does to a running child (a signal).
  std::function<void(pid_t)> whileRunning;
};

struct TChildRun {
  int exitCode = -1;  // -1 when it did not start, ended on a signal or was killed
  int signal = 0;     // the signal that ended it (SIGKILL when it timed out)
  bool timedOut = false;
  long maxRssKb = 0;  // the child's peak resident memory
  double processorSeconds = 0;  // the child's processor time, user and system
  std::string out, err;
};

// Waits until the file at path exists, at most `seconds`; false when it
// does not by then.
inline bool WaitForFile(const std::string& path, int seconds = 60) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (access(path.c_str(), F_OK) != 0) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

inline TChildRun RunChild(std::vector<std::string> args, const TChildOptions& options = {}) {
  TChildRun run;
  std::vector<std::string> env;
  const auto named = [](const std::string& entry, const std::string& setting) {
    const std::string name = setting.substr(0, setting.find('='));
    return entry.compare(0, name.size(), name) == 0 && entry.size() > name.size() && entry[name.size()] == '=';
  };
  for (char** e = environ; *e; ++e) {
    bool replaced = false;
    for (const std::string& s : options.env) replaced = replaced || named(*e, s);
    if (!replaced) env.emplace_back(*e);
  }
  for (const std::string& s : options.env)
    if (s.find('=') != std::string::npos) env.push_back(s);
  std::vector<char*> argv, envp;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  char outName[] = "/tmp/qv3child-out-XXXXXX";
  char errName[] = "/tmp/qv3child-err-XXXXXX";
  const int outFd = mkstemp(outName), errFd = mkstemp(errName);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!options.folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.folder.c_str());
  if (options.inputFd >= 0)
    posix_spawn_file_actions_adddup2(&actions, options.inputFd, 0);
  else
    posix_spawn_file_actions_addopen(&actions, 0, options.input.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, options.outputFd >= 0 ? options.outputFd : outFd, 1);
  posix_spawn_file_actions_adddup2(&actions, errFd, 2);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t standard;
  sigemptyset(&standard);
  for (int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) sigaddset(&standard, s);
  posix_spawnattr_setsigdefault(&attributes, &standard);
  sigemptyset(&standard);
  posix_spawnattr_setsigmask(&attributes, &standard);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  pid_t pid = 0;
  const int started = posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  close(outFd);
  close(errFd);
  if (started == 0 && options.whileRunning) options.whileRunning(pid);
  if (started == 0) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.timeoutSeconds);
    int status = 0;
    rusage usage{};
    for (;;) {
      const pid_t done = wait4(pid, &status, WNOHANG, &usage);
      if (done == pid || (done < 0 && errno != EINTR)) break;
      if (std::chrono::steady_clock::now() > deadline) {
        kill(pid, SIGKILL);
        wait4(pid, &status, 0, &usage);
        run.timedOut = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    run.maxRssKb = usage.ru_maxrss;
    run.processorSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    if (!run.timedOut && WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
  }
  const auto slurp = [](const char* name) {
    std::ifstream in(name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  run.out = slurp(outName);
  run.err = slurp(errName);
  unlink(outName);
  unlink(errName);
  return run;
}
