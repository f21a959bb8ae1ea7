/*
 * Runs the built qv3 as a child process with posix_spawn and collects its exit code, standard
 * output and standard error. Spawn builds the argument vector (wrapped in /bin/sh -c when limits
 * are asked for) and an environment set to the C locale, and routes the standard streams to
 * /dev/null, a pipe, a caller's descriptor or files in the run folder. A feeder thread writes
 * piped input while the caller polls waitpid until exit or timeout, then reads and deletes the
 * capture files.
 */
#include "tests/builtins/qv3process.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/spawn.h"

extern char** environ;

namespace fs = std::filesystem;

// A file that cannot be opened gives an empty string.
std::string ReadFileBytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

TScratchFolder::TScratchFolder() {
  std::string pattern = (fs::temp_directory_path() / "qv3test-XXXXXX").string();
  char* made = mkdtemp(pattern.data());
  // mkdtemp fills in the XXXXXX in place; on failure path_ stays empty, so the destructor removes
  // nothing.
  path_ = made ? made : "";
}

TScratchFolder::~TScratchFolder() {
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of a destructor.
  if (!path_.empty()) fs::remove_all(path_, ec);
}

std::string TScratchFolder::Write(const std::string& name, const std::string& bytes) const {
  const std::string p = path_ + "/" + name;
  // The temporary stream closes at the end of this statement, so the file is complete before its
  // path is returned.
  std::ofstream(p, std::ios::binary) << bytes;
  return p;
}

std::string TScratchFolder::Read(const std::string& name) const { return ReadFileBytes(path_ + "/" + name); }

namespace {

// Writes all of `bytes` to fd and closes it; a reader that is gone ends it
// early (EPIPE, not the signal).
void FeedAndClose(int fd, std::string bytes) {
  sigset_t pipeSignal;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  // pthread_sigmask blocks SIGPIPE only for this feeder thread, so a closed pipe gives write an
  // EPIPE error instead of ending the test program.
  pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  close(fd);
}

TProcessRun Spawn(const std::vector<std::string>& args, const std::string& folder,
                  const std::vector<std::string>& extraEnv, const TQv3Streams& streams) {
  TProcessRun run;
  const std::string program = std::string(QV3_BIN_DIR) + "/qv3";
  const std::string outPath = folder + "/.stdout", errPath = folder + "/.stderr";
  std::vector<std::string> argStore{program};
  // The shell sets the limit on itself and then becomes qv3, which keeps it.
  std::string limits;
  // ulimit -v counts KiB: memoryLimitMib 512 gives "ulimit -v 524288 && ".
  if (streams.memoryLimitMib > 0) limits += "ulimit -v " + std::to_string(streams.memoryLimitMib * 1024) + " && ";
  if (streams.descriptorLimit > 0) limits += "ulimit -n " + std::to_string(streams.descriptorLimit) + " && ";
  // In sh -c the word after the script becomes $0, so "exec \"$0\" \"$@\"" runs program with the
  // qv3 arguments appended below.
  if (!limits.empty()) argStore = {"/bin/sh", "-c", limits + "exec \"$0\" \"$@\"", program};
  argStore.insert(argStore.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The pointers point into argStore's strings, so argStore must not change until posix_spawn has
  // returned.
  for (auto& a : argStore) argv.push_back(a.data());
  argv.push_back(nullptr);

  // The C locale: numbers show "." whatever the machine is set to.
  std::vector<std::string> envStore;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    // Drops every LC_* entry and every entry beginning with LANG, so the machine's locale cannot
    // leak into the child.
    if (entry.rfind("LC_", 0) != 0 && entry.rfind("LANG", 0) != 0) envStore.push_back(entry);
  }
  envStore.insert(envStore.end(), extraEnv.begin(), extraEnv.end());
  bool localeGiven = false;
  // Only an LC_ALL= entry counts; a LANG= alone still gets LC_ALL=C added, and LC_ALL takes
  // precedence over it.
  for (const std::string& e : extraEnv) localeGiven = localeGiven || e.rfind("LC_ALL=", 0) == 0;
  if (!localeGiven) envStore.push_back("LC_ALL=C");
  std::vector<char*> envp;
  for (auto& e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  int inputPipe[2] = {-1, -1};
  if (streams.inputFromPipe) {
    // A failed pipe returns the default run: exitCode -1, out and err empty.
    if (pipe2(inputPipe, O_CLOEXEC) != 0) return run;
    posix_spawn_file_actions_adddup2(&actions, inputPipe[0], 0);
  } else {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  }
  const std::string& outTarget = streams.outputPath.empty() ? outPath : streams.outputPath;
  if (streams.outputFd >= 0)
    posix_spawn_file_actions_adddup2(&actions, streams.outputFd, 1);
  else
    posix_spawn_file_actions_addopen(&actions, 1, outTarget.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  // qv3 starts with the signals as a shell leaves them, whatever the test
  // program has done with SIGPIPE.
  const TDefaultSignals standardSignals;
  pid_t pid = 0;
  int rc = posix_spawn(&pid, argStore[0].c_str(), &actions, standardSignals.get(), argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // Only qv3 may hold the write end: its reader's close must be the last.
  if (streams.outputFd >= 0) close(streams.outputFd);
  std::thread feeder;
  if (streams.inputFromPipe) {
    // The parent drops its read end, so when qv3 exits its reader is gone and the feeder's write
    // fails instead of blocking.
    close(inputPipe[0]);
    if (rc == 0) feeder = std::thread(FeedAndClose, inputPipe[1], streams.input);
    else close(inputPipe[1]);
  }
  if (rc != 0) return run;
  int status = 0;
  // Polls every 5 ms; a child still running after timeoutSeconds is killed and reaped, and a
  // killed child gives exitCode -1.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(streams.timeoutSeconds);
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Joined only after the child has ended, so the feeder has met either the end of its bytes or a
  // closed pipe.
  if (feeder.joinable()) feeder.join();
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  // out is read only when stdout went to the default .stdout file.
  if (streams.outputPath.empty() && streams.outputFd < 0) run.out = ReadFileBytes(outPath);
  run.err = ReadFileBytes(errPath);
  // Removed so the folder holds only the files the test made.
  unlink(outPath.c_str());
  unlink(errPath.c_str());
  return run;
}

}  // namespace

TProcessRun RunQv3(const std::vector<std::string>& args, const std::string& folder,
                   const std::vector<std::string>& extraEnv) {
  return Spawn(args, folder, extraEnv, {});
}

TProcessRun RunQv3(const std::vector<std::string>& args, const std::string& folder,
                   const TQv3Streams& streams) {
  return Spawn(args, folder, {}, streams);
}
