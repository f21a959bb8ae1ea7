// The SQL service behind the pipe: database handles over SQLite connections,
// table handles over prepared queries, and the reply text of each request.
// Requests may come from several threads at once: each database handle has
// a connection of its own, used by one request at a time, so the clients of
// different handles are served side by side. Writes to one database file are
// ordered by the service itself: the connection that holds the file's write
// transaction is always served, and a request of another connection that
// would write waits for it in a queue, holding no thread.
#pragma once

#include <sqlite3.h>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sqlrequest.h"

class TSqlService {
 public:
  // `folder` holds the databases (made when missing), ending with "/".
  // `handleFile` keeps, from one run of the service to the next, where the
  // handles given out so far end: a handle is good only in the run that gave
  // it, so a client that holds one from an earlier run is refused rather
  // than served another database. Without it (or when it cannot be read)
  // the run begins at a random place.
  explicit TSqlService(std::string folder, std::string handleFile = {});
  ~TSqlService();
  TSqlService(const TSqlService&) = delete;
  TSqlService& operator=(const TSqlService&) = delete;

  // The file a SQL_BLOB request names, opened (and read, when its size is
  // not known) before the request has its turn.
  struct TBlobSource;

  using TReply = std::function<void(std::optional<std::string>)>;
  using TTask = std::function<void()>;

  // Where a request that waited for a write lock runs once its turn comes:
  // a worker of the caller's (by default a thread of its own).
  void SetScheduler(std::function<void(TTask)> schedule);

  // The reply text to one request text goes to `reply`, called once: before
  // Answer returns, or later from the scheduler (or from ExpireWaits) when
  // the request waits for another connection's write transaction. `peer` is
  // the client's process: a relative file path is taken from its current
  // folder, as it meant it. `clientGone` is asked once the request has its
  // turn, just before it runs, and while it waits for a lock that another
  // process holds: a client that has hung up gets nothing run and no reply
  // (nullopt).
  void Answer(std::string_view request, pid_t peer, std::function<bool()> clientGone, TReply reply);
  // The same, waiting for the reply.
  std::optional<std::string> Answer(std::string_view request, pid_t peer = 0,
                                    const std::function<bool()>& clientGone = {});

  // Releases every handle of the client processes that have ended (scripts
  // that end without SQL_FREE, or are killed). Called now and then.
  void ReleaseEndedClients();
  // Refuses the requests whose wait for a write lock has run out, as a
  // writer is refused that waits that long for another process's lock.
  // Called now and then.
  void ExpireWaits();
  // The requests waiting for a write lock.
  size_t Waiting();
  // Whether a client holds a transaction open (the service is not idle).
  bool HoldsTransaction();
  // The service ends: the requests waiting for a write lock, and those that
  // come from now on, are refused and told that the service stopped;
  // statements still running are interrupted (their work rolled back), and
  // no request waits any more for another process's lock. Open transactions
  // are rolled back as the service closes its databases.
  void Stop();

 private:
  using Clock = std::chrono::steady_clock;
  // A database file, whichever name or link reached it.
  using TFileKey = std::pair<dev_t, ino_t>;
  // A query's result, read whole when it was asked for.
  struct TTable {
    std::string rows;          // the rows' reply elements, one row after another
    std::vector<size_t> ends;  // where each row ends in `rows`
    std::map<size_t, std::string> unsendable;  // rows no reply can carry: why
    size_t next = 0;           // the row SQL_NEXT answers
    size_t count = 0;          // rows in all: those read go once the last has been
    std::vector<std::string> names, types;
    // What its rows take of the service's memory.
    size_t Bytes() const { return rows.capacity() + ends.capacity() * sizeof(size_t); }
  };
  struct TDatabase {
    std::mutex lock;  // held by the request that uses the connection
    uint32_t handle = 0;
    pid_t owner = 0;  // the client process that opened it
    sqlite3* db = nullptr;
    TFileKey file{};
    bool closed = false;
    // Its client has ended: a statement still running on it is interrupted,
    // and the handle is let go by a worker once that statement has given up.
    std::atomic<bool> abandoned{false};
    std::atomic<bool> inTransaction{false};  // as its last request left it
    const std::atomic<bool>* stopping = nullptr;  // the service's
    // The row most recently inserted into each table through this handle,
    // by table name in lower case.
    std::map<std::string, int64_t> lastInsert;
    std::map<uint32_t, std::unique_ptr<TTable>> tables;
    // What its tables take (changed under `lock`, read by any).
    std::atomic<size_t> tableBytes{0};
  };
  using TRun = std::function<std::string(TDatabase&)>;
  // What a request does to its database file: nothing (or only reads it),
  // writes it, or runs the script's SQL, which writes unless it reads only.
  enum class TAccess { kRead, kWrite, kScriptSql };
  // A request on a database: run when the connection is free and, when it
  // may write, when no other connection holds the file's write transaction.
  struct TPending : std::enable_shared_from_this<TPending> {
    std::shared_ptr<TDatabase> database;
    TAccess access = TAccess::kRead;
    std::string sql;  // kScriptSql: the text whose statements may only read
    std::string failed;   // the reply of a request refused
    std::string unknown;  // the reply of a request on a handle released
    std::function<bool()> clientGone;
    TRun run;
    TReply reply;
    Clock::time_point deadline{};  // of its wait for the write lock, once it waits
  };
  // The write transaction of a database file: which connection holds it (or
  // a waiting request has been given it), and who waits for it in turn.
  struct TGate {
    const TDatabase* holder = nullptr;
    std::deque<std::shared_ptr<TPending>> waiting;
  };

  std::optional<std::string> Open(const std::string& name, pid_t peer, const std::function<bool()>& clientGone);
  // Runs `run` on the database of a database handle (or, with `table`, of a
  // table handle) once it has its turn; `failed` when the handle is unknown.
  void OnDatabase(int64_t handle, bool table, std::string failed, TAccess access, std::string sql,
                  std::function<bool()> clientGone, TRun run, TReply reply);
  // Runs the request, and then each waiting request that its end gives the
  // write transaction to.
  void Turn(std::shared_ptr<TPending> pending);
  // Runs the request when it can run; the request given the transaction
  // when this one let it go.
  std::shared_ptr<TPending> TakeTurn(TPending& pending);
  // True when the request may go on now (holding the write lock when it
  // may write; what only reads neither takes it nor waits for it); false
  // when it waits in the gate's queue.
  bool ClaimWrite(const std::shared_ptr<TPending>& pending, bool first);
  // After a request: the connection holds its file's write transaction, or
  // lets it go to the next in the queue, which is returned to be run.
  std::shared_ptr<TPending> SettleGate(TDatabase& database);
  void Schedule(TTask task);
  std::string Table(TDatabase& database, const TSqlRequest& r);
  std::string Next(TDatabase& database, TTable& table);
  // What the tables of a client's handles take, in all.
  size_t ClientTableBytes(pid_t owner);
  std::string Exec(TDatabase& database, const TSqlRequest& r);
  std::string TableExists(TDatabase& database, const TSqlRequest& r);
  std::string Columns(TTable& table, bool types);
  std::string Count(TTable& table);
  std::string Free(TDatabase& database);
  // SQL_BLOB: its file read (when its size is not known) before its turn.
  void AnswerBlob(const std::shared_ptr<TSqlRequest>& r, pid_t peer, std::function<bool()> clientGone,
                  TReply reply);
  // Empty, or the reply of a request whose file cannot be read.
  std::string OpenBlobSource(const TSqlRequest& r, pid_t peer, const std::function<bool()>& halted,
                             TBlobSource& source);
  std::string Blob(TDatabase& database, const TSqlRequest& r, TBlobSource& source);
  // Whether the database handle is one the service holds now.
  bool Knows(int64_t handle);

  // A handle never given out before (under lock_); 0 when none can be.
  uint32_t NewHandle();
  // Writes off the next block of handles (under lock_); false when neither
  // the handle file nor a random place keeps them from repeating.
  bool Reserve();

  void CloseDatabase(TDatabase& database);
  // SQLite's progress callback: a statement of a client that is gone, or of
  // a service that is ending, is interrupted (its work rolled back).
  static int LongRun(void* database);
  static void InsertHook(void* self, int op, const char* database, const char* table, sqlite3_int64 row);

  const std::string folder_;
  const std::string handleFile_;
  std::mutex lock_;  // the handle maps and the handle counter
  uint32_t nextHandle_ = 1;
  uint32_t reservedEnd_ = 1;  // handles below this are written off in handleFile_
  bool handleFileTold_ = false;  // that handleFile_ cannot be written
  std::map<uint32_t, std::shared_ptr<TDatabase>> databases_;
  std::map<uint32_t, uint32_t> tableDatabase_;  // table handle -> its database handle
  std::map<pid_t, int> clients_;  // client process -> a descriptor that tells when it ends
  // Opens under way: in all, and by client process.
  size_t openingAll_ = 0;
  std::map<pid_t, size_t> opening_;
  std::mutex makeLock_;           // held while a database file is made
  std::mutex gateLock_;           // the gates; taken after a database's lock, never before
  std::map<TFileKey, TGate> gates_;
  std::mutex scheduleLock_;
  std::function<void(TTask)> schedule_;
  std::atomic<bool> stopping_{false};
};

// Appends the row elements of a query's current row; false when they would
// not fit `room` characters (then nothing is added). `rowSize` gets their
// size.
bool AppendSqlRow(std::string& out, sqlite3_stmt* statement, size_t room, size_t* rowSize = nullptr);
