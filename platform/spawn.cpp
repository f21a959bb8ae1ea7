#include "platform/spawn.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

bool StartProgram(const std::string& path, const std::vector<std::string>& args, StartedProgram& started) {
  std::vector<char*> argv;
  std::string arg0 = path;
  argv.push_back(arg0.data());
  std::vector<std::string> copies(args);
  for (std::string& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return false;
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
  else if (r > 0 && WIFSIGNALED(status)) started.exitCode = 128 + WTERMSIG(status);
  return started.exitCode;
}
