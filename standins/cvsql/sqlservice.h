// The SQL service behind the pipe: database handles over SQLite connections,
// table handles over prepared queries, and the reply text of each request.
// Requests may come from several threads at once: each database handle has
// a connection of its own, used by one request at a time, so the clients of
// different handles are served side by side and SQLite's locks (with a busy
// wait) order their writes.
#pragma once

#include <sqlite3.h>
#include <sys/types.h>

#include <cstdint>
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

  // The reply text to one request text. `peer` is the client's process: a
  // relative file path is taken from its current folder, as it meant it.
  // `clientGone` is asked once the request has its turn, just before it
  // runs: a client that has hung up gets nothing run and no reply (nullopt).
  std::optional<std::string> Answer(std::string_view request, pid_t peer = 0,
                                    const std::function<bool()>& clientGone = {});

  // Releases every handle of the client processes that have ended (scripts
  // that end without SQL_FREE, or are killed). Called now and then.
  void ReleaseEndedClients();

 private:
  // A query's result, read whole when it was asked for.
  struct TTable {
    std::string rows;          // the rows' reply elements, one row after another
    std::vector<size_t> ends;  // where each row ends in `rows`
    std::map<size_t, size_t> oversize;  // rows no reply can carry: their size
    size_t next = 0;           // the row SQL_NEXT answers
    std::vector<std::string> names, types;
  };
  struct TDatabase {
    std::mutex lock;  // held by the request that uses the connection
    uint32_t handle = 0;
    pid_t owner = 0;  // the client process that opened it
    sqlite3* db = nullptr;
    bool closed = false;
    // The row most recently inserted into each table through this handle,
    // by table name in lower case.
    std::map<std::string, int64_t> lastInsert;
    std::map<uint32_t, std::unique_ptr<TTable>> tables;
  };
  using TRun = std::function<std::string(TDatabase&)>;

  std::optional<std::string> Open(const std::string& name, pid_t peer, const std::function<bool()>& clientGone);
  // Runs `run` on the database of a database handle (or, with `table`, of a
  // table handle) once it has its turn; `failed` when the handle is unknown.
  std::optional<std::string> OnDatabase(int64_t handle, bool table, const std::string& failed,
                                        const std::function<bool()>& clientGone, const TRun& run);
  std::string Table(TDatabase& database, const TSqlRequest& r);
  std::string Next(TTable& table);
  std::string Exec(TDatabase& database, const TSqlRequest& r);
  std::string TableExists(TDatabase& database, const TSqlRequest& r);
  std::string Columns(TTable& table, bool types);
  std::string Count(TTable& table);
  std::string Free(TDatabase& database);
  std::string Blob(TDatabase& database, const TSqlRequest& r, pid_t peer);

  // A handle never given out before (under lock_).
  uint32_t NewHandle();

  static void CloseDatabase(TDatabase& database);
  static void InsertHook(void* self, int op, const char* database, const char* table, sqlite3_int64 row);

  const std::string folder_;
  const std::string handleFile_;
  std::mutex lock_;  // the handle maps and the handle counter
  uint32_t nextHandle_ = 1;
  uint32_t reservedEnd_ = 1;  // handles below this are written off in handleFile_
  std::map<uint32_t, std::shared_ptr<TDatabase>> databases_;
  std::map<uint32_t, uint32_t> tableDatabase_;  // table handle -> its database handle
  std::map<pid_t, int> clients_;  // client process -> a descriptor that tells when it ends
};

// The serving thread's word that its request is about to wait (for a lock,
// for another request on its handle) or runs long: called at most once per
// setting, on that thread. nullptr for none.
void SetSqlWaitHook(std::function<void()> hook);

// Appends the row elements of a query's current row; false when they would
// not fit `room` characters (then nothing is added). `rowSize` gets their
// size.
bool AppendSqlRow(std::string& out, sqlite3_stmt* statement, size_t room, size_t* rowSize = nullptr);
