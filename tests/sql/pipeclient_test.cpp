// The named-pipe client against an in-test server: the message on the wire,
// the reply text, and the two failures.
#include <gtest/gtest.h>
#include <poll.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/un.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "common/pipes/pipeclient.h"
#include "platform/namedpipes.h"
#include "tests/sql/sqltestsupport.h"

namespace {

std::string Message(int32_t total, uint8_t kind, int32_t dataLength, const std::string& data) {
  std::string m(12, '\0');
  memcpy(m.data(), &total, 4);
  m[4] = static_cast<char>(kind);
  memcpy(m.data() + 8, &dataLength, 4);
  return m + data;
}

std::string FailureOf(TPipeClient& client, const std::string& text) {
  try {
    client.Request(text);
  } catch (const EPipeError& e) {
    return e.what();
  }
  return "no failure";
}

TEST(PipeClient, PathNamesTheServerOrTheLocalMachine) {
  EXPECT_EQ(TPipeClient("", "SQLServer").path(), "\\\\.\\pipe\\SQLServer");
  EXPECT_EQ(TPipeClient("HOST", "SQLServer").path(), "\\\\HOST\\pipe\\SQLServer");
}

TEST(PipeClient, RequestMessagesAreExactAndRepliesAreCutAtZeroAndDataLength) {
  TPrivateFolders folders;
  TFakePipeServer server("P");
  TPipeClient client("", "P");

  server.Reply("pong");
  EXPECT_EQ(client.Request(""), "pong");
  // An empty request is the 12-byte head alone.
  ASSERT_EQ(server.Requests().size(), 1u);
  EXPECT_EQ(server.Requests()[0], Message(12, 1, 0, ""));

  server.Reply("x");
  client.Request("héllo");
  // Only the first total-length bytes go: the zero byte after the text stays.
  EXPECT_EQ(server.Requests()[1], Message(6 + 12, 1, 6, "h\xC3\xA9llo"));

  // The data length field is smaller than the text up to its zero byte.
  server.ReplyRaw(Message(99, 7, 3, std::string("abcdef\0zz", 9)));
  EXPECT_EQ(client.Request("q"), "abc");
  // A zero byte before the data length ends the text.
  server.ReplyRaw(Message(99, 0, 9, std::string("ab\0cdef", 7)));
  EXPECT_EQ(client.Request("q"), "ab");
  // A negative data length gives nothing; a head cut short gives nothing.
  server.ReplyRaw(Message(99, 0, -5, "abc"));
  EXPECT_EQ(client.Request("q"), "");
  server.ReplyRaw(std::string("\x10\x00\x00", 3));
  EXPECT_EQ(client.Request("q"), "");
  // Without a zero byte a full reply gives 8096 characters.
  server.ReplyRaw(Message(8108, 0, 9000, std::string(8096, 'r')));
  EXPECT_EQ(client.Request("q"), std::string(8096, 'r'));
}

TEST(PipeClient, TheLongestTextFitsAndALongerOneIsRefusedUnsent) {
  TPrivateFolders folders;
  TFakePipeServer server("P");
  TPipeClient client("", "P");
  server.Reply("ok");
  const std::string longest(kPipeMaxText, 'a');
  EXPECT_EQ(client.Request(longest), "ok");
  ASSERT_EQ(server.Requests().size(), 1u);
  EXPECT_EQ(server.Requests()[0], Message(8107, 1, 8095, longest));

  EXPECT_EQ(FailureOf(client, longest + "a"), "PIPE did not respond.");
  EXPECT_EQ(server.Requests().size(), 1u);
}

TEST(PipeClient, AMissingPipeFailsAtOnceAndOneThatTookTheRequestIsWaitedFor) {
  TPrivateFolders folders;
  TPipeClient missing("", "Nobody");
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(FailureOf(missing, "x"), "PIPE does not exist.");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));

  // A socket file left by a server that ended is no pipe either.
  const int stale = CreatePipeListener(PipeFolder() + "Stale");
  ASSERT_GE(stale, 0);
  close(stale);
  TPipeClient leftOver("", "Stale");
  EXPECT_EQ(FailureOf(leftOver, "x"), "PIPE does not exist.");

  // Another machine's pipes are not served.
  TFakePipeServer server("P");
  TPipeClient remote("elsewhere", "P");
  EXPECT_EQ(FailureOf(remote, "x"), "PIPE does not exist.");

  // The server read the request and had no answer to give: the client waits
  // until it closes, and is told then.
  TPipeClient silent("", "P");
  start = std::chrono::steady_clock::now();
  EXPECT_EQ(FailureOf(silent, "x"), "PIPE did not respond.");
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, std::chrono::milliseconds(1900));
  EXPECT_LT(waited, std::chrono::seconds(5));
}

// A server of our own making: accepts after `acceptAfterMs`, reads the
// request, and answers "done" after `answerAfterMs`, unless the client has
// gone by the time the request has its turn (then `ranForGone` is not set).
struct TSlowServer {
  TSlowServer(const std::string& name, int acceptAfterMs, int answerAfterMs) {
    listener = CreatePipeListener(PipeFolder() + name);
    thread = std::thread([this, acceptAfterMs, answerAfterMs] {
      std::this_thread::sleep_for(std::chrono::milliseconds(acceptAfterMs));
      int fd = -1;
      for (int i = 0; i < 500 && fd < 0; ++i) {
        fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      char buffer[kPipeMessageSize];
      pollfd p{fd, POLLIN, 0};
      poll(&p, 1, 2000);
      const ssize_t got = recv(fd, buffer, sizeof(buffer), MSG_DONTWAIT);
      read = got > 0;
      gone = PipeClientGone(fd);
      if (!gone) {
        std::this_thread::sleep_for(std::chrono::milliseconds(answerAfterMs));
        TPipeMessage reply;
        FillPipeMessage(reply, 2, "done");
        send(fd, &reply, static_cast<size_t>(reply.totalLength), MSG_NOSIGNAL);
      }
      close(fd);
    });
  }
  ~TSlowServer() {
    thread.join();
    close(listener);
  }
  int listener = -1;
  std::atomic<bool> read{false}, gone{false};
  std::thread thread;
};

TEST(PipeClient, ARequestTakenIsAnsweredHoweverLongAndOneNeverTakenNeverRuns) {
  TPrivateFolders folders;
  const std::string request = "request";
  char reply[kPipeMessageSize];
  size_t got = 0;
  {
    // Taken at once, answered after 1.5 s: the client waits for the answer.
    TSlowServer server("Slow", 0, 1500);
    EXPECT_EQ(WaitAndCallNamedPipe("\\\\.\\pipe\\Slow", 300, request.data(), request.size(), reply, sizeof(reply),
                                   got),
              TPipeCall::kDone);
    EXPECT_EQ(PipeMessageText(reply, got), "done");
  }
  {
    // Not taken within the wait: the client gives up, and the server that
    // reads the request later sees it gone and runs nothing.
    TSlowServer server("Late", 800, 0);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(WaitAndCallNamedPipe("\\\\.\\pipe\\Late", 300, request.data(), request.size(), reply, sizeof(reply),
                                   got),
              TPipeCall::kNoPipe);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(700));
    server.thread.join();
    server.thread = std::thread([] {});
    EXPECT_TRUE(server.read);
    EXPECT_TRUE(server.gone);
  }
}

// A server that takes the request (and the pipe for signs of work with it),
// gives a sign every 50 ms for `workMs`, then answers "done", or, with
// `answer` false, goes silent until the client has gone (or 20 s).
struct TWorkingServer {
  TWorkingServer(const std::string& name, int workMs, bool answer) {
    listener = CreatePipeListener(PipeFolder() + name);
    thread = std::thread([this, workMs, answer] {
      pollfd waiting{listener, POLLIN, 0};
      if (poll(&waiting, 1, 20000) <= 0) return;
      const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      pollfd p{fd, POLLIN, 0};
      poll(&p, 1, 20000);
      char buffer[kPipeMessageSize];
      int signs = -1;
      took = ReceivePipeRequest(fd, buffer, sizeof(buffer), signs) > 0;
      hadSigns = signs >= 0;
      const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(workMs);
      while (std::chrono::steady_clock::now() < end) {
        if (signs >= 0 && write(signs, "w", 1) != 1) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      if (answer) {
        TPipeMessage reply;
        FillPipeMessage(reply, 2, "done");
        send(fd, &reply, static_cast<size_t>(reply.totalLength), MSG_NOSIGNAL);
      } else {
        for (int i = 0; i < 2000 && !PipeClientGone(fd); ++i)
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        sawGone = PipeClientGone(fd);
      }
      if (signs >= 0) close(signs);
      close(fd);
    });
  }
  ~TWorkingServer() {
    thread.join();
    close(listener);
  }
  int listener = -1;
  std::atomic<bool> took{false}, hadSigns{false}, sawGone{false};
  std::thread thread;
};

TEST(PipeClient, ATakenRequestIsWaitedForWhileTheServerWorksOnItAndNoLonger) {
  TPrivateFolders folders;
  const std::string request = "request";
  char reply[kPipeMessageSize];
  size_t got = 0;
  {
    // At work on it for longer than the wait for an answer: it is waited for.
    TWorkingServer server("Working", 3000, true);
    EXPECT_EQ(WaitAndCallNamedPipe("\\\\.\\pipe\\Working", 5000, request.data(), request.size(), reply,
                                   sizeof(reply), got, 1000),
              TPipeCall::kDone);
    EXPECT_EQ(PipeMessageText(reply, got), "done");
    server.thread.join();
    server.thread = std::thread([] {});
    EXPECT_TRUE(server.hadSigns);
  }
  {
    // Taken, and then neither an answer nor a sign: the client gives up,
    // and hangs up so that the server sees it gone.
    TWorkingServer server("Silent", 0, false);
    EXPECT_EQ(WaitAndCallNamedPipe("\\\\.\\pipe\\Silent", 5000, request.data(), request.size(), reply,
                                   sizeof(reply), got, 1000),
              TPipeCall::kTimedOut);
    server.thread.join();
    server.thread = std::thread([] {});
    EXPECT_TRUE(server.took);
    EXPECT_TRUE(server.sawGone);
  }
}

// The service closes a connection whose request is slow to come (a client
// held up on a loaded machine) with the request unread: it never ran, and
// the client sends it again instead of telling the service missing.
TEST(PipeClient, ARequestTheServerDroppedUnreadIsSentAgainAndRunsOnce) {
  TPrivateFolders folders;
  const int listener = CreatePipeListener(PipeFolder() + "Dropping");
  ASSERT_GE(listener, 0);
  std::atomic<int> connections{0}, read{0};
  std::thread server([&] {
    while (read == 0) {
      pollfd waiting{listener, POLLIN, 0};
      if (poll(&waiting, 1, 5000) <= 0) return;
      const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      pollfd p{fd, POLLIN, 0};
      poll(&p, 1, 2000);
      if (connections++ < 2) {
        close(fd);  // the request is there, and is not read
        continue;
      }
      char buffer[kPipeMessageSize];
      if (recv(fd, buffer, sizeof(buffer), 0) > 0) ++read;
      TPipeMessage reply;
      FillPipeMessage(reply, 2, "once");
      send(fd, &reply, static_cast<size_t>(reply.totalLength), MSG_NOSIGNAL);
      close(fd);
    }
  });
  TPipeClient client("", "Dropping");
  std::string reply;
  try {
    reply = client.Request("x");
  } catch (const EPipeError& e) {
    reply = e.what();
  }
  server.join();
  close(listener);
  EXPECT_EQ(reply, "once");
  EXPECT_EQ(connections, 3);
  EXPECT_EQ(read, 1);
}

// A server of our own making that serves request after request on each
// connection and counts both. With `offers`, its first answer on a
// connection comes with a descriptor (the one the client passed), its word
// that the connection stays open. `closeAfterAnswer` closes the connection
// once it has answered; `dropUnread` closes the next connection whose
// request has come without reading it.
struct TKeepingServer {
  explicit TKeepingServer(const std::string& name) {
    listener = CreatePipeListener(PipeFolder() + name);
    thread = std::thread([this] { Run(); });
  }
  ~TKeepingServer() {
    stop = true;
    thread.join();
    close(listener);
  }
  void Run() {
    std::vector<std::pair<int, bool>> open;  // connection, told it stays
    while (!stop) {
      std::vector<pollfd> watched{{listener, POLLIN, 0}};
      for (const auto& c : open) watched.push_back({c.first, POLLIN, 0});
      if (poll(watched.data(), watched.size(), 20) <= 0) continue;
      if (watched[0].revents != 0) {
        const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) {
          ++connections;
          open.push_back({fd, false});
        }
      }
      for (size_t i = 1; i < watched.size(); ++i) {
        if (watched[i].revents == 0) continue;
        auto it = std::find_if(open.begin(), open.end(), [&](const auto& c) { return c.first == watched[i].fd; });
        if (dropUnread.exchange(false)) {
          close(it->first);
          open.erase(it);
          continue;
        }
        char buffer[kPipeMessageSize];
        int passed = -1;
        const ssize_t got = ReceivePipeRequest(it->first, buffer, sizeof(buffer), passed, nullptr, false);
        if (got <= 0) {
          if (passed >= 0) close(passed);
          close(it->first);
          open.erase(it);
          continue;
        }
        TPipeMessage reply;
        FillPipeMessage(reply, 2, "r" + std::to_string(++read));
        const bool offer = offers && !it->second && passed >= 0;
        it->second = it->second || offer;
        SendPipeMessage(it->first, &reply, static_cast<size_t>(reply.totalLength), offer ? passed : -1);
        if (passed >= 0) close(passed);
        if (closeAfterAnswer.exchange(false)) {
          close(it->first);
          open.erase(it);
        }
      }
    }
    for (const auto& c : open) close(c.first);
  }
  int listener = -1;
  std::atomic<bool> stop{false}, offers{false}, closeAfterAnswer{false}, dropUnread{false};
  std::atomic<int> connections{0}, read{0};
  std::thread thread;
};

// A server that does not say it keeps a connection gets one per request,
// whatever it would take; one that says so gets the client's next requests
// there. A kept connection the server has closed since, with or without the
// request in it, gives way to a new one without the request running twice
// or failing, and a process made by fork never shares its parent's.
TEST(PipeClient, AConnectionIsKeptOnlyWhenTheServerSaysSoAndEachRequestRunsOnce) {
  TPrivateFolders folders;
  TKeepingServer server("Keeping");
  TPipeClient client("", "Keeping");
  for (int i = 1; i <= 3; ++i) EXPECT_EQ(client.Request("x"), "r" + std::to_string(i));
  EXPECT_EQ(server.connections, 3);

  server.offers = true;
  for (int i = 4; i <= 7; ++i) EXPECT_EQ(client.Request("x"), "r" + std::to_string(i));
  EXPECT_EQ(server.connections, 4);

  // Closed by the server after its answer: the next request finds it so.
  server.closeAfterAnswer = true;
  EXPECT_EQ(client.Request("x"), "r8");
  EXPECT_EQ(client.Request("x"), "r9");
  EXPECT_EQ(server.connections, 5);
  // Closed with the next request in it, unread: sent again, run once.
  server.dropUnread = true;
  EXPECT_EQ(client.Request("x"), "r10");
  EXPECT_EQ(server.connections, 6);
  EXPECT_EQ(server.read, 10);

  const pid_t child = fork();
  if (child == 0) {
    TPipeClient own("", "Keeping");
    bool good = false;
    try {
      good = own.Request("x") == "r11";
    } catch (const EPipeError&) {
    }
    _exit(good ? 0 : 1);
  }
  ASSERT_GT(child, 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(server.connections, 7);
  // The parent's connection was never the child's to use, nor closed by it.
  EXPECT_EQ(client.Request("x"), "r12");
  EXPECT_EQ(server.connections, 7);
  EXPECT_EQ(server.read, 12);
}

// A client left with two descriptors still connects and is answered: the
// connection comes first, and the pipe for the signs of work, which it goes
// without, after.
TEST(PipeClient, AClientShortOfDescriptorsIsAnsweredWithoutSigns) {
  TPrivateFolders folders;
  TKeepingServer server("Keeping");
  server.offers = true;
  const pid_t child = fork();
  if (child == 0) {
    // Every number below the highest open one taken, and two above it free.
    int highest = 0;
    for (int fd = 0; fd < 1024; ++fd) {
      if (fcntl(fd, F_GETFD) >= 0) highest = fd;
    }
    for (int fd = 0; fd < highest; ++fd) {
      if (fcntl(fd, F_GETFD) < 0 && open("/dev/null", O_RDONLY) != fd) _exit(2);
    }
    const rlimit few{static_cast<rlim_t>(highest + 3), static_cast<rlim_t>(highest + 3)};
    if (setrlimit(RLIMIT_NOFILE, &few) != 0) _exit(2);
    TPipeClient client("", "Keeping");
    bool good = false;
    try {
      good = client.Request("x") == "r1" && client.Request("x") == "r2";
    } catch (const EPipeError&) {
    }
    _exit(good ? 0 : 1);
  }
  ASSERT_GT(child, 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(server.read, 2);
}

TEST(PipeClient, AServerWhoseQueueIsFullIsWaitedFor) {
  TPrivateFolders folders;
  const std::string path = PipeFolder() + "Busy";
  const int listener = socket(AF_UNIX, SOCK_SEQPACKET, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  memcpy(address.sun_path, path.data(), path.size());
  ASSERT_EQ(bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
  ASSERT_EQ(listen(listener, 0), 0);
  // Another client takes the one place in the queue.
  const int other = socket(AF_UNIX, SOCK_SEQPACKET, 0);
  ASSERT_EQ(connect(other, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
  std::thread server([listener] {
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    for (int served = 0; served < 2;) {
      const int fd = accept(listener, nullptr, nullptr);
      char buffer[kPipeMessageSize];
      const ssize_t got = recv(fd, buffer, sizeof(buffer), 0);
      if (got > 0) {
        TPipeMessage reply;
        FillPipeMessage(reply, 2, "late");
        send(fd, &reply, static_cast<size_t>(reply.totalLength), MSG_NOSIGNAL);
        ++served;
      } else {
        ++served;  // the other client, which closed without a word
      }
      close(fd);
    }
  });
  close(other);
  TPipeClient client("", "Busy");
  const auto start = std::chrono::steady_clock::now();
  std::string reply;
  try {
    reply = client.Request("x");
  } catch (const EPipeError& e) {
    reply = e.what();
  }
  EXPECT_EQ(reply, "late");
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(600));
  server.join();
  close(listener);
}

TEST(PipeClient, PipeNamesAreOnePlainComponentInAPrivateFolder) {
  TPrivateFolders folders;
  std::string path;
  EXPECT_TRUE(PipeSocketPath("\\\\.\\pipe\\SQLServer", path));
  EXPECT_EQ(path, folders.root() + "/run/corvelin/pipes/SQLServer");
  EXPECT_TRUE(PipeSocketPath("\\\\\\PIPE\\x", path));  // empty server, any case
  for (const char* bad : {"\\\\.\\pipe\\", "\\\\.\\pipe\\..", "\\\\.\\pipe\\.", "\\\\.\\pipe\\a/b",
                          "\\\\.\\pipe\\a\\b", "\\\\host\\pipe\\x", "\\\\.\\pip\\x", "//./pipe/x"}) {
    EXPECT_FALSE(PipeSocketPath(bad, path)) << bad;
  }
  EXPECT_FALSE(PipeSocketPath(std::string("\\\\.\\pipe\\a\0b", 13), path));
  EXPECT_FALSE(PipeSocketPath("\\\\.\\pipe\\" + std::string(200, 'n'), path));

  struct stat st {};
  ASSERT_EQ(stat((folders.root() + "/run/corvelin/pipes").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // A pipe folder that others may write to is not used.
  const std::string pipes = folders.root() + "/run/corvelin/pipes";
  chmod(pipes.c_str(), 0777);
  EXPECT_EQ(PipeFolder(), "");
  EXPECT_FALSE(PipeSocketPath("\\\\.\\pipe\\SQLServer", path));
  // Nor is a link in its place, even to a folder of ours closed to others.
  const std::string elsewhere = folders.root() + "/run/elsewhere";
  ASSERT_EQ(rename(pipes.c_str(), elsewhere.c_str()), 0);
  chmod(elsewhere.c_str(), 0700);
  ASSERT_EQ(symlink(elsewhere.c_str(), pipes.c_str()), 0);
  EXPECT_FALSE(PipeSocketPath("\\\\.\\pipe\\SQLServer", path));
  EXPECT_EQ(PipeFolderProblem(), pipes + " is a link");
  // The folder above, once the pipe folder is in order again, is looked at
  // on every request as well: open to others, or a link to a folder of ours
  // holding a private pipe folder, it is refused as when nothing was made.
  ASSERT_EQ(unlink(pipes.c_str()), 0);
  ASSERT_EQ(rename(elsewhere.c_str(), pipes.c_str()), 0);
  ASSERT_TRUE(PipeSocketPath("\\\\.\\pipe\\SQLServer", path));
  const std::string base = folders.root() + "/run/corvelin";
  chmod(base.c_str(), 0755);
  EXPECT_FALSE(PipeSocketPath("\\\\.\\pipe\\SQLServer", path));
  EXPECT_EQ(PipeFolderProblem(), base + " is open to other users");
  chmod(base.c_str(), 0700);
  ASSERT_TRUE(PipeSocketPath("\\\\.\\pipe\\SQLServer", path));
  const std::string moved = folders.root() + "/run/moved";
  ASSERT_EQ(rename(base.c_str(), moved.c_str()), 0);
  ASSERT_EQ(symlink(moved.c_str(), base.c_str()), 0);
  EXPECT_FALSE(PipeSocketPath("\\\\.\\pipe\\SQLServer", path));
  EXPECT_EQ(PipeFolderProblem(), base + " is a link");
}

}  // namespace
