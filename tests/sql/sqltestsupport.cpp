/*
 * Gives each SQL and pipe test a private runtime and data folder, an in-process pipe server, and a
 * way to start, find and stop child processes such as the SQL service. TPrivateFolders points
 * XDG_RUNTIME_DIR and XDG_DATA_HOME at a fresh temporary tree, and its destructor stops any
 * service found on that tree's SQL pipe before deleting it. TFakePipeServer's thread accepts one
 * connection at a time, records each request and answers with the oldest queued reply. Reply texts
 * must be queued before the client sends, because an empty queue leaves the client without an
 * answer.
 */
#include "tests/sql/sqltestsupport.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "common/pipes/pipeclient.h"
#include "platform/namedpipes.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

void Sleep(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace

std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteWholeFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

TPrivateFolders::TPrivateFolders() {
  std::string pattern = (std::filesystem::temp_directory_path() / "qv3-sql-XXXXXX").string();
  // mkdtemp replaces the trailing XXXXXX in place, so the folder's real name is read back from
  // pattern.
  if (mkdtemp(pattern.data()) == nullptr) abort();
  root_ = pattern;
  std::filesystem::create_directories(root_ + "/run");
  std::filesystem::create_directories(root_ + "/data");
  // The runtime folder is limited to its owner (0700), the mode a runtime directory is expected to
  // have.
  std::filesystem::permissions(root_ + "/run", std::filesystem::perms::owner_all);
  // The third argument overwrites any value already set, so child processes started later inherit
  // these folders too.
  setenv("XDG_RUNTIME_DIR", (root_ + "/run").c_str(), 1);
  setenv("XDG_DATA_HOME", (root_ + "/data").c_str(), 1);
}

TPrivateFolders::~TPrivateFolders() {
  // The service must be stopped before the tree is removed, because it serves from the runtime
  // folder and writes to the data folder.
  const pid_t service = SqlServicePid();
  if (service > 0) StopProcess(service);
  std::error_code ignored;
  std::filesystem::remove_all(root_, ignored);
}

TFakePipeServer::TFakePipeServer(const std::string& pipeName) {
  listener_ = CreatePipeListener(PipeFolder() + pipeName);
  if (listener_ < 0) abort();
  // The thread starts only once the listener exists, so a client that connects right after
  // construction finds the pipe.
  thread_ = std::thread([this] { Run(); });
}

TFakePipeServer::~TFakePipeServer() {
  // Run checks stop_ after each 20 ms poll, but a connection already accepted can hold the join
  // for up to two 2 s waits.
  stop_ = true;
  thread_.join();
  close(listener_);
}

void TFakePipeServer::Reply(const std::string& text) {
  TPipeMessage m;
  FillPipeMessage(m, 2, text);
  // Only the first totalLength bytes of the message struct are queued, so the reply is as long as
  // FillPipeMessage made it.
  ReplyRaw(std::string(reinterpret_cast<const char*>(&m), static_cast<size_t>(m.totalLength)));
}

void TFakePipeServer::ReplyRaw(const std::string& message) {
  std::lock_guard<std::mutex> g(lock_);
  replies_.push_back(message);
}

std::vector<std::string> TFakePipeServer::Requests() {
  std::lock_guard<std::mutex> g(lock_);
  return requests_;
}

std::vector<std::string> TFakePipeServer::RequestTexts() {
  std::vector<std::string> texts;
  for (const std::string& r : Requests()) {
    int32_t length = 0;
    // The data length is the 4-byte integer at offset 8; a request shorter than the 12-byte head
    // gives an empty text.
    if (r.size() >= 12) memcpy(&length, r.data() + 8, 4);
    texts.push_back(r.size() >= 12 ? r.substr(12, static_cast<size_t>(length)) : std::string());
  }
  return texts;
}

void TFakePipeServer::Run() {
  while (!stop_) {
    pollfd p{listener_, POLLIN, 0};
    // The short timeout lets the loop notice stop_ within about 20 ms.
    if (poll(&p, 1, 20) <= 0) continue;
    const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::string buffer(20000, '\0');
    pollfd q{fd, POLLIN, 0};
    ssize_t got = 0;
    if (poll(&q, 1, 2000) > 0) got = recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
    // Such a connection is neither recorded nor given a queued reply.
    if (got <= 0) {  // a look whether we are there
      close(fd);
      continue;
    }
    std::string reply;
    bool answer = false;
    {
      std::lock_guard<std::mutex> g(lock_);
      // The request is recorded even when no reply is queued.
      requests_.push_back(buffer.substr(0, static_cast<size_t>(got)));
      if (!replies_.empty()) {
        reply = replies_.front();
        replies_.erase(replies_.begin());
        answer = true;
      }
    }
    if (answer) {
      send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
    } else {
      // Silent: hold the connection until the client gives up.
      pollfd h{fd, POLLIN, 0};
      // Waits up to 2 s for the client to close or send again before dropping the connection.
      poll(&h, 1, 2000);
    }
    close(fd);
  }
}

namespace {

pid_t Spawn(const std::vector<std::string>& args, const std::string& folder, const std::string& out,
            const std::string& err) {
  // posix_spawn takes non-const char* arguments, so the strings are copied into buffers that stay
  // alive until the spawn returns.
  std::vector<std::string> copies(args);
  std::vector<char*> argv;
  for (std::string& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (!folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  pid_t pid = -1;
  // posix_spawn does not search PATH, so args[0] must be a full path; any failure gives -1.
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

}  // namespace

TChildRun RunChild(const std::vector<std::string>& args, const std::string& folder, int seconds) {
  TChildRun run;
  char outName[] = "/tmp/qv3-sql-out-XXXXXX";
  char errName[] = "/tmp/qv3-sql-err-XXXXXX";
  // mkstemp only creates the files under unique names; they are closed at once because the child
  // opens them again by name.
  close(mkstemp(outName));
  close(mkstemp(errName));
  const pid_t pid = Spawn(args, folder, outName, errName);
  if (pid > 0) {
    const auto deadline = Clock::now() + std::chrono::seconds(seconds);
    int status = 0;
    for (;;) {
      const pid_t r = waitpid(pid, &status, WNOHANG);
      if (r == pid) {
        // A run ended by a signal reports 128 plus the signal number, as a shell does; a run
        // killed at the deadline reports -2.
        run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        break;
      }
      if (Clock::now() > deadline) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        run.exitCode = -2;
        break;
      }
      Sleep(5);
    }
  }
  run.out = ReadWholeFile(outName);
  run.err = ReadWholeFile(errName);
  unlink(outName);
  unlink(errName);
  return run;
}

pid_t StartChild(const std::vector<std::string>& args) { return Spawn(args, "", "/dev/null", "/dev/null"); }

pid_t SqlServicePid() {
  const std::string path = PipeFolder() + "SQLServer";
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // sun_path must also hold the terminating zero left by the zero-initialised address, so a path
  // of its full size is refused.
  if (path.size() >= sizeof(address.sun_path)) return -1;
  memcpy(address.sun_path, path.data(), path.size());
  const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  pid_t pid = -1;
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0) {
    ucred peer{};
    socklen_t length = sizeof(peer);
    // SO_PEERCRED gives the credentials of the process on the other end of the connection, which
    // is the one serving the pipe.
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0) pid = peer.pid;
  }
  close(fd);
  return pid;
}

pid_t StartSqlService(const std::vector<std::string>& extraArgs) {
  std::vector<std::string> args{std::string(QV3_BIN_DIR) + "/cvsql"};
  args.insert(args.end(), extraArgs.begin(), extraArgs.end());
  const pid_t pid = StartChild(args);
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  while (Clock::now() < deadline) {
    // Polls every 10 ms for up to 10 s; the pid is returned even when the pipe never appears, or
    // when the spawn failed and gave -1.
    if (WaitNamedPipe("\\\\.\\pipe\\SQLServer", 0)) return pid;
    Sleep(10);
  }
  return pid;
}

bool StopProcess(pid_t pid) {
  if (pid <= 0) return false;
  kill(pid, SIGTERM);
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  while (Clock::now() < deadline) {
    int status = 0;
    const pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) return true;
    // waitpid fails for a process that is not our child, and such a process cannot be reaped here.
    if (r < 0) {
      // Not our child: gone when it no longer exists (or is a zombie of
      // someone else's, waiting to be reaped).
      if (kill(pid, 0) != 0) return true;
      const std::string stat = ReadWholeFile("/proc/" + std::to_string(pid) + "/stat");
      // The state letter follows the ") " that ends the command name; rfind is used because the
      // name itself may contain ')'.
      const size_t paren = stat.rfind(')');
      if (paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] == 'Z') return true;
    }
    Sleep(10);
  }
  return false;
}
