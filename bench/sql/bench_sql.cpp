// The SQL built-ins against SQLite called directly: 10,000 INSERTs through
// SQL_EXEC from qv3 against the same statements through the sqlite3 C API
// in one process and through the sqlite3 command-line shell (same journal
// settings: WAL, synchronous NORMAL; one statement each), and fetching the
// 10,000 rows through SQL_NEXT against sqlite3_step and the shell (best of
// three runs each). Runs its
// own cvsql (from the program folder) in private folders; prints the ratios.
// Then many clients at once, each a run of transactions (BEGIN IMMEDIATE,
// INSERTs, COMMIT) that waits for the others' write lock: the time per
// transaction with 10 and with 100 clients, against as many sqlite3
// connections running the same transactions in turn. Then an INSERT sent
// while another handle's read of seconds runs, against two sqlite3
// connections doing the same. Last, the time of a request while connections
// that send nothing are open (0, 50 and 500 of them): it should not grow
// with them. And the fetch again with qv3 and cvsql held to one processor,
// as on a machine whose processors are all busy, against the fetch apart.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <spawn.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/benchsupport.h"
#include "common/pipes/pipeclient.h"
#include "platform/namedpipes.h"
#include "platform/paths.h"

extern char** environ;

namespace {

constexpr int kRows = 10000;

double Seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Starts a program; with `input`, its standard input comes from that file
// and its output goes to /dev/null.
pid_t Spawn(const std::vector<std::string>& args, const std::string& input = {}) {
  std::vector<std::string> copies(args);
  std::vector<char*> argv;
  for (std::string& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!input.empty()) {
    posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  }
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

int Wait(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

// Seconds that qv3 takes for the script, or -1 when it fails.
double TimeQv3(const std::string& folder, const std::string& script) {
  const std::string path = folder + "/bench.qv3";
  std::ofstream(path) << script;
  const auto start = std::chrono::steady_clock::now();
  const int code = Wait(Spawn({ProgramFolder() + "qv3", path}));
  const double t = Seconds(start);
  return code == 0 ? t : -1;
}

// The shortest of three timings, or -1 when one fails.
template <typename Timing>
double BestOf3(Timing timing) {
  double best = -1;
  for (int i = 0; i < 3; ++i) {
    const double t = timing();
    if (t < 0) return -1;
    if (best < 0 || t < best) best = t;
  }
  return best;
}

// Seconds that the sqlite3 shell takes for the statements of `sql` on the
// database, or -1 when it fails (or is not installed).
double TimeShell(const std::string& folder, const std::string& database, const std::string& sql) {
  const std::string path = folder + "/shell.sql";
  std::ofstream(path) << sql;
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = Spawn({"sqlite3", "-batch", "-bail", database}, path);
  if (pid < 0) return -1;
  const int code = Wait(pid);
  const double t = Seconds(start);
  return code == 0 ? t : -1;
}

// The SQL service this run started; stopped before the program ends, so
// that its folders can go.
pid_t& Service() {
  static pid_t service = -1;
  return service;
}

void StopService() {
  if (Service() <= 0) return;
  kill(Service(), SIGTERM);
  Wait(Service());
  Service() = -1;
}

void StartService() {
  Service() = Spawn({ProgramFolder() + "cvsql"});
  for (int i = 0; i < 500 && !WaitNamedPipe("\\\\.\\pipe\\SQLServer", 0); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// Seconds of the script with qv3 and a service of its own on one processor
// (as when every processor is busy: while one side looks for the other's
// answer, the other cannot make it), or -1.
double TimeOnOneProcessor(const std::string& folder, const std::string& script) {
  cpu_set_t all, one;
  if (sched_getaffinity(0, sizeof(all), &all) != 0) return -1;
  CPU_ZERO(&one);
  for (int c = 0; c < CPU_SETSIZE; ++c) {
    if (CPU_ISSET(c, &all)) {
      CPU_SET(c, &one);
      break;
    }
  }
  StopService();
  if (sched_setaffinity(0, sizeof(one), &one) != 0) return -1;
  StartService();  // its threads, and qv3, keep the one processor
  const double t = TimeQv3(folder, script);
  StopService();
  sched_setaffinity(0, sizeof(all), &all);
  return t;
}

void Exec(sqlite3* db, const std::string& sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
    std::fprintf(stderr, "sqlite3: %s\n", error ? error : "?");
    std::exit(1);
  }
}

constexpr int kTransactions = 10, kTransactionRows = 20;

std::string ExecRequest(const std::string& handle, const std::string& sql) {
  char length[8];
  std::snprintf(length, sizeof(length), "$%04X", static_cast<unsigned>(sql.size()));
  return "$fff0f1ff" + handle + "$0001$0002" + length + sql;
}

std::string OpenRequest(const std::string& name) {
  char length[8];
  std::snprintf(length, sizeof(length), "$%04X", static_cast<unsigned>(name.size()));
  return "$12345678" + std::string(length) + name;
}

// Seconds that `clients` pipe clients at once take for their transactions
// on one database, or -1 when one of them is refused.
double TimeContention(int clients, const std::string& name) {
  {
    TPipeClient setup("", "SQLServer");
    const std::string handle = setup.Request(OpenRequest(name)).substr(9);
    if (setup.Request(ExecRequest(handle, "CREATE TABLE t (c INTEGER, i INTEGER)")) != "$00000001")
      return -1;
  }
  std::atomic<int> refused{0};
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&, c] {
      try {
        TPipeClient client("", "SQLServer");
        const std::string handle = client.Request(OpenRequest(name)).substr(9);
        for (int t = 0; t < kTransactions; ++t) {
          bool good = client.Request(ExecRequest(handle, "BEGIN IMMEDIATE")) == "$00000001";
          for (int i = 0; i < kTransactionRows; ++i) {
            good = client.Request(ExecRequest(handle, "INSERT INTO t VALUES (" + std::to_string(c) +
                                                          "," + std::to_string(i) + ")")) ==
                       "$00000001" &&
                   good;
          }
          good = client.Request(ExecRequest(handle, "COMMIT")) == "$00000001" && good;
          if (!good) ++refused;
        }
      } catch (const EPipeError&) {
        ++refused;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  const double t = Seconds(start);
  return refused == 0 ? t : -1;
}

// The same transactions through as many sqlite3 connections as clients,
// taking turns, one transaction after another.
double TimeNativeTransactions(const std::string& file, int connections) {
  std::vector<sqlite3*> dbs(static_cast<size_t>(connections));
  for (sqlite3*& db : dbs) {
    sqlite3_open(file.c_str(), &db);
    Exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL");
  }
  Exec(dbs[0], "CREATE TABLE t (c INTEGER, i INTEGER)");
  const auto start = std::chrono::steady_clock::now();
  for (int t = 0; t < connections * kTransactions; ++t) {
    sqlite3* db = dbs[static_cast<size_t>(t % connections)];
    Exec(db, "BEGIN IMMEDIATE");
    for (int i = 0; i < kTransactionRows; ++i)
      Exec(db, "INSERT INTO t VALUES (" + std::to_string(t) + "," + std::to_string(i) + ")");
    Exec(db, "COMMIT");
  }
  const double seconds = Seconds(start);
  for (sqlite3* db : dbs) sqlite3_close(db);
  return seconds;
}

// A read of some seconds, and an INSERT of another handle (or connection)
// sent while it runs.
constexpr const char* kLongRead =
    "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 10000000) "
    "SELECT count(*) FROM c";
constexpr auto kReadHead = std::chrono::milliseconds(300);

// Seconds the INSERT takes beside the read through cvsql, or -1 when it is
// refused.
double TimeInsertBesideRead(const std::string& name) {
  TPipeClient setup("", "SQLServer");
  const std::string reader = setup.Request(OpenRequest(name)).substr(9);
  const std::string writer = setup.Request(OpenRequest(name)).substr(9);
  if (setup.Request(ExecRequest(writer, "CREATE TABLE t (v)")) != "$00000001") return -1;
  std::thread read([&] {
    TPipeClient own("", "SQLServer");
    const std::string sql = kLongRead;
    char length[8];
    std::snprintf(length, sizeof(length), "$%04X", static_cast<unsigned>(sql.size()));
    own.Request("$fff0ffff" + reader + "$0001$0002" + length + sql);
  });
  std::this_thread::sleep_for(kReadHead);
  TPipeClient client("", "SQLServer");
  const auto start = std::chrono::steady_clock::now();
  const bool done = client.Request(ExecRequest(writer, "INSERT INTO t VALUES (1)")) == "$00000001";
  const double seconds = Seconds(start);
  read.join();
  return done ? seconds : -1;
}

// The same through two sqlite3 connections.
double TimeNativeInsertBesideRead(const std::string& file) {
  sqlite3 *reader = nullptr, *writer = nullptr;
  sqlite3_open(file.c_str(), &reader);
  sqlite3_open(file.c_str(), &writer);
  Exec(writer, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; CREATE TABLE t (v)");
  std::thread read([&] { Exec(reader, kLongRead); });
  std::this_thread::sleep_for(kReadHead);
  const auto start = std::chrono::steady_clock::now();
  Exec(writer, "INSERT INTO t VALUES (1)");
  const double seconds = Seconds(start);
  read.join();
  sqlite3_close(reader);
  sqlite3_close(writer);
  return seconds;
}

constexpr int kIdleRequests = 100;

// Milliseconds per request (a SELECT on an open handle) while `idle`
// connections that send nothing are open, or -1 when one is refused. The
// service closes those after a second: the requests are timed before.
double TimeWithIdleConnections(int idle) {
  TPipeClient client("", "SQLServer");
  std::string path;
  PipeSocketPath("\\\\.\\pipe\\SQLServer", path);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", path.c_str());
  try {
    const std::string handle = client.Request(OpenRequest("IDLE.SQLITE")).substr(9);
    std::vector<int> silent;
    for (int i = 0; i < idle; ++i) {
      const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
      if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        close(fd);
        break;
      }
      silent.push_back(fd);
    }
    const auto start = std::chrono::steady_clock::now();
    bool good = true;
    for (int i = 0; i < kIdleRequests; ++i) {
      good = client.Request(ExecRequest(handle, "SELECT 1")) == "$00000001" && good;
    }
    const double seconds = Seconds(start);
    for (const int fd : silent) close(fd);
    if (!good || static_cast<int>(silent.size()) != idle) return -1;
    return seconds * 1000 / kIdleRequests;
  } catch (const EPipeError&) {
    return -1;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (AnswersHelp(argc, argv,
                  "   (10,000 INSERTs and fetches, transactions of 10 and 100 clients at "
                  "once, an INSERT beside a long read, and a request beside idle connections, "
                  "through cvsql against sqlite3)"))
    return 0;
  if (argc > 1) {
    std::fprintf(stderr, "bench_sql: takes no arguments (--help shows the usage)\n");
    return 2;
  }
  const TBenchFolder folder("qv3-bench-sql");
  if (folder.Name().empty()) return 1;
  const std::string root = folder.Name();
  std::filesystem::create_directories(root + "/run");
  std::filesystem::create_directories(root + "/data/corvelin/sqlserver");
  std::filesystem::permissions(root + "/run", std::filesystem::perms::owner_all);
  setenv("XDG_RUNTIME_DIR", (root + "/run").c_str(), 1);
  setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
  std::atexit(StopService);  // also when a step fails and exits
  StartService();

  const std::string insertScript =
      "db:=sql('BENCH.SQLITE');\n"
      "l:=[]; list_add(l,'CREATE TABLE b (i INTEGER, s TEXT)');\n"
      "if not sql_exec(db,l) then halt(1);\n"
      "for i:=1 to " + std::to_string(kRows) + " do\n"
      "begin\n"
      "  l:=[]; list_add(l,'INSERT INTO b VALUES (' + inttostr(i) + ', ''row ' + inttostr(i) + ''')');\n"
      "  if not sql_exec(db,l) then halt(2);\n"
      "end;\n";
  const double qv3Insert = TimeQv3(root, insertScript);

  const std::string fetchScript =
      "db:=sql('BENCH.SQLITE');\n"
      "r:=[]; list_add(r,'SELECT i, s FROM b');\n"
      "h:=sql_table(db,r); n:=1;\n"
      "while sql_next(h,r) do n:=n+1;\n"
      "if n <> " + std::to_string(kRows) + " then halt(3);\n";
  // A fetch changes nothing, so it is timed three times on each side and
  // the best kept: one run of some milliseconds says more of the machine's
  // other work than of either side.
  const double qv3Fetch = BestOf3([&] { return TimeQv3(root, fetchScript); });

  sqlite3* db = nullptr;
  sqlite3_open((root + "/data/corvelin/sqlserver/NATIVE.SQLITE").c_str(), &db);
  Exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;");
  auto start = std::chrono::steady_clock::now();
  Exec(db, "CREATE TABLE b (i INTEGER, s TEXT)");
  for (int i = 1; i <= kRows; ++i) {
    Exec(db, "INSERT INTO b VALUES (" + std::to_string(i) + ", 'row " + std::to_string(i) + "')");
  }
  const double nativeInsert = Seconds(start);
  start = std::chrono::steady_clock::now();
  sqlite3_stmt* s = nullptr;
  sqlite3_prepare_v2(db, "SELECT i, s FROM b", -1, &s, nullptr);
  long rows = 0, sum = 0;
  while (sqlite3_step(s) == SQLITE_ROW) {
    ++rows;
    sum += sqlite3_column_int(s, 0) + sqlite3_column_bytes(s, 1);
  }
  sqlite3_finalize(s);
  const double nativeFetch = Seconds(start);
  sqlite3_close(db);

  // The shell, one statement at a time as a script sends them.
  std::string inserts = "PRAGMA journal_mode=WAL;\nPRAGMA synchronous=NORMAL;\nCREATE TABLE b (i INTEGER, s TEXT);\n";
  for (int i = 1; i <= kRows; ++i) {
    inserts += "INSERT INTO b VALUES (" + std::to_string(i) + ", 'row " + std::to_string(i) + "');\n";
  }
  const std::string shellDb = root + "/data/corvelin/sqlserver/SHELL.SQLITE";
  const double shellInsert = TimeShell(root, shellDb, inserts);
  const double shellFetch = BestOf3([&] { return TimeShell(root, shellDb, "SELECT i, s FROM b;\n"); });

  const double few = TimeContention(10, "FEW.SQLITE");
  const double many = TimeContention(100, "MANY.SQLITE");
  const double nativeFew =
      TimeNativeTransactions(root + "/data/corvelin/sqlserver/NATIVE10.SQLITE", 10);
  const double nativeMany =
      TimeNativeTransactions(root + "/data/corvelin/sqlserver/NATIVE100.SQLITE", 100);

  const double beside = TimeInsertBesideRead("BESIDE.SQLITE");
  const double nativeBeside =
      TimeNativeInsertBesideRead(root + "/data/corvelin/sqlserver/NATIVEBESIDE.SQLITE");

  const int idleCounts[] = {0, 50, 500};
  double idleTimes[3];
  TimeWithIdleConnections(0);  // the handle's connection and caches warmed
  for (int i = 0; i < 3; ++i) idleTimes[i] = TimeWithIdleConnections(idleCounts[i]);

  const double oneProcessorFetch = TimeOnOneProcessor(root, fetchScript);
  StopService();
  if (beside < 0) {
    std::fprintf(stderr, "bench_sql: an INSERT beside a long read was refused\n");
    return 1;
  }
  if (idleTimes[0] < 0 || idleTimes[1] < 0 || idleTimes[2] < 0) {
    std::fprintf(stderr, "bench_sql: a request beside idle connections was refused\n");
    return 1;
  }
  if (few < 0 || many < 0) {
    std::fprintf(stderr,
                 "bench_sql: transactions of clients at once were refused (10: %.3f, 100: %.3f)\n",
                 few, many);
    return 1;
  }
  if (qv3Insert < 0 || qv3Fetch < 0 || rows != kRows) {
    std::fprintf(stderr, "bench_sql: a run failed (insert %.3f, fetch %.3f, rows %ld)\n", qv3Insert, qv3Fetch, rows);
    return 1;
  }
  std::printf("%-38s %10s %10s %8s\n", "workload (10,000 rows)", "qv3 s", "sqlite3 s", "ratio");
  std::printf("%-38s %10.3f %10.3f %7.1fx\n", "INSERT via SQL_EXEC", qv3Insert, nativeInsert, qv3Insert / nativeInsert);
  std::printf("%-38s %10.3f %10.3f %7.1fx\n", "fetch via SQL_NEXT vs sqlite3_step", qv3Fetch, nativeFetch,
              qv3Fetch / nativeFetch);
  if (shellInsert > 0 && shellFetch > 0) {
    std::printf("%-38s %10.3f %10.3f %7.1fx\n", "INSERT via SQL_EXEC vs sqlite3 shell", qv3Insert, shellInsert,
                qv3Insert / shellInsert);
    std::printf("%-38s %10.3f %10.3f %7.1fx\n", "fetch via SQL_NEXT vs sqlite3 shell", qv3Fetch, shellFetch,
                qv3Fetch / shellFetch);
  } else {
    std::printf("(the sqlite3 shell is not there or failed: scripts/install-deps installs it)\n");
  }
  std::printf("(checksum %ld; goal: INSERT within 5x of the C API, a fetched row within 25x of the shell)\n", sum);
  const double perFew = few / (10 * kTransactions), perMany = many / (100 * kTransactions);
  const double perNativeFew = nativeFew / (10 * kTransactions),
               perNativeMany = nativeMany / (100 * kTransactions);
  std::printf("%-38s %10s %10s %8s\n", "transactions at once (ms each)", "cvsql", "sqlite3",
              "ratio");
  std::printf("%-38s %10.3f %10.3f %7.1fx\n", "10 clients x 10 transactions", perFew * 1000,
              perNativeFew * 1000, perFew / perNativeFew);
  std::printf("%-38s %10.3f %10.3f %7.1fx\n", "100 clients x 10 transactions", perMany * 1000,
              perNativeMany * 1000, perMany / perNativeMany);
  std::printf(
      "(per transaction, 100 clients against 10: cvsql %.2fx, sqlite3 connections taking turns "
      "%.2fx;\n"
      " goal: near 1, the time grows with the work, not with the number waiting)\n",
      perMany / perFew, perNativeMany / perNativeFew);
  std::printf("%-38s %10.3f %10.3f %7.1fx\n", "INSERT beside a read of seconds (ms)", beside * 1000,
              nativeBeside * 1000, beside / nativeBeside);
  std::printf("(goal: the read holds no writer up; before, the INSERT waited for the read's end)\n");
  std::printf("%-38s %10s %10s\n", "beside idle connections", "ms each", "ratio");
  for (int i = 0; i < 3; ++i) {
    std::printf("%-38s %10.3f %9.2fx\n", (std::to_string(idleCounts[i]) + " connections sending nothing").c_str(),
                idleTimes[i], idleTimes[i] / idleTimes[0]);
  }
  std::printf("(goal: near 1, idle connections hold up no one)\n");
  if (oneProcessorFetch > 0) {
    std::printf("%-38s %10.3f %10.3f %7.1fx\n", "fetch on one processor vs apart (s)", oneProcessorFetch, qv3Fetch,
                oneProcessorFetch / qv3Fetch);
    std::printf("(goal: near 1, a side that waits for the other leaves it the processor)\n");
  } else {
    std::printf("(the fetch on one processor failed)\n");
  }
  return 0;
}
