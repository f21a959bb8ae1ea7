#include "platform/spawn.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <signal.h>

#include <cerrno>

extern char** environ;

namespace {

// What exec takes: the program's path, the arguments, then a null; the
// strings are held here, so the pointers stay valid until the call.
class TArgumentVector {
 public:
  TArgumentVector(const std::string& path, const std::vector<std::string>& args) : strings_{path} {
    strings_.insert(strings_.end(), args.begin(), args.end());
    for (std::string& s : strings_) pointers_.push_back(s.data());
    pointers_.push_back(nullptr);
  }
  char** Data() { return pointers_.data(); }

 private:
  std::vector<std::string> strings_;
  std::vector<char*> pointers_;
};

}  // namespace

TDefaultSignals::TDefaultSignals() {
  posix_spawnattr_init(&attributes_);
  sigset_t standard;
  sigemptyset(&standard);
  sigaddset(&standard, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes_, &standard);
  posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGDEF);
}

TDefaultSignals::~TDefaultSignals() { posix_spawnattr_destroy(&attributes_); }

bool StartProgram(const std::string& path, const std::vector<std::string>& args, StartedProgram& started) {
  return StartProgram(path, args, started, -1);
}

bool StartProgram(const std::string& path, const std::vector<std::string>& args, StartedProgram& started,
                  int errorFd) {
  TArgumentVector argv(path, args);
  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) return false;
  bool ok = errorFd < 0 || posix_spawn_file_actions_adddup2(&actions, errorFd, 2) == 0;
  const TDefaultSignals standardSignals;
  pid_t pid = -1;
  ok = ok && posix_spawn(&pid, path.c_str(), &actions, standardSignals.get(), argv.Data(), environ) == 0;
  posix_spawn_file_actions_destroy(&actions);
  if (!ok) return false;
  started.pid = pid;
  return true;
}

int ProgramExitCode(StartedProgram& started) {
  if (started.ended || started.pid < 0) return started.exitCode;
  int status = 0;
  pid_t r;
  do {
    r = waitpid(started.pid, &status, WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r == 0) return kStillActive;
  started.ended = true;
  if (r > 0 && WIFEXITED(status)) started.exitCode = WEXITSTATUS(status);
  else if (r > 0 && WIFSIGNALED(status)) {
    started.signal = WTERMSIG(status);
    started.exitCode = 128 + started.signal;
  }
  return started.exitCode;
}

bool StartDetachedProgram(const std::string& path, const std::vector<std::string>& args) {
  // Everything the children use is made before the fork: between fork and
  // exec they call only what is safe in a copy of a threaded process.
  TArgumentVector argv(path, args);
  // Tells the starter whether the exec failed: it closes on exec.
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return false;

  // Started through a child that ends at once, the program is nobody's
  // child here: nothing has to wait for it, and no thread of a module that
  // may be unloaded is left waiting either.
  const pid_t child = fork();
  if (child < 0) {
    close(report[0]);
    close(report[1]);
    return false;
  }
  if (child == 0) {
    setsid();
    const pid_t grandchild = fork();
    if (grandchild != 0) _exit(grandchild < 0 ? 1 : 0);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGPIPE, SIGCHLD}) sigaction(sig, &standard, nullptr);
    const int null = open("/dev/null", O_RDWR);
    if (null >= 0) {
      dup2(null, 0);
      dup2(null, 1);
      dup2(null, 2);
      if (null > 2) close(null);
    }
    execve(path.c_str(), argv.Data(), environ);
    const int error = errno;
    ssize_t ignored = write(report[1], &error, sizeof(error));
    (void)ignored;
    _exit(127);
  }
  close(report[1]);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  int error = 0;
  ssize_t got;
  do {
    got = read(report[0], &error, sizeof(error));
  } while (got < 0 && errno == EINTR);
  close(report[0]);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 && got == 0;
}
