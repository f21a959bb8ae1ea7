// Starting the system's programs (CreateProcess / ShellExecuteEx): always by
// full path with an argument array, never through a shell, so a document path
// or a field name reaches the program whole, whatever characters it holds.
#pragma once

#include <spawn.h>

#include <string>
#include <vector>

// Spawn attributes for posix_spawn that start a program with SIGPIPE at its
// default, as a shell does: the programs of the system ignore it (a failed
// write is reported where it happens), and what they start must not inherit
// that.
class TDefaultSignals {
 public:
  TDefaultSignals();
  ~TDefaultSignals();
  TDefaultSignals(const TDefaultSignals&) = delete;
  TDefaultSignals& operator=(const TDefaultSignals&) = delete;
  const posix_spawnattr_t* get() const { return &attributes_; }

 private:
  posix_spawnattr_t attributes_;
};

// Still running, as GetExitCodeProcess answers for an active process.
inline constexpr int kStillActive = 259;

// Starts `path` with the arguments (argument 0 is the path itself). False when
// it could not be started.
struct StartedProgram {
  int pid = -1;
  bool ended = false;
  int exitCode = 0;
  int signal = 0;  // the signal that ended it, 0 when it exited
};
bool StartProgram(const std::string& path, const std::vector<std::string>& args, StartedProgram& started);
// The same with the program's standard error on errorFd (the caller reads
// what the program says there).
bool StartProgram(const std::string& path, const std::vector<std::string>& args, StartedProgram& started,
                  int errorFd);

// The exit code once the program has ended (kStillActive while it runs); a
// program ended by a signal gives 128 + the signal's number. The first answer
// other than kStillActive reaps the process; later calls repeat it.
int ProgramExitCode(StartedProgram& started);

// Starts a program that outlives its starter (ShellExecute of a service):
// a session of its own, no terminal, standard streams on /dev/null, the
// termination signals at their defaults, and not a child of the caller
// (nothing waits for it). False when it could not be started.
bool StartDetachedProgram(const std::string& path, const std::vector<std::string>& args);
