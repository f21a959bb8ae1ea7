// The SQL service behind the pipe: database handles over SQLite connections,
// table handles over prepared queries, and the reply text of each request.
#pragma once

#include <sqlite3.h>
#include <sys/types.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "sqlrequest.h"

class TSqlService {
 public:
  // `folder` holds the databases (made when missing), ending with "/".
  explicit TSqlService(std::string folder);
  ~TSqlService();
  TSqlService(const TSqlService&) = delete;
  TSqlService& operator=(const TSqlService&) = delete;

  // The reply text to one request text. `peer` is the client's process: a
  // relative file path is taken from its current folder, as it meant it.
  std::string Answer(std::string_view request, pid_t peer = 0);

 private:
  struct TDatabase {
    sqlite3* db = nullptr;
    // The row most recently inserted into each table through this handle,
    // by table name in lower case.
    std::map<std::string, int64_t> lastInsert;
  };
  struct TTable {
    uint32_t database = 0;
    sqlite3_stmt* statement = nullptr;
    bool done = false;
    int64_t count = -1;  // counted on first request
  };

  std::string Open(const std::string& name);
  std::string Table(const TSqlRequest& r);
  std::string Next(const TSqlRequest& r);
  std::string Exec(const TSqlRequest& r);
  std::string TableExists(const TSqlRequest& r);
  std::string Columns(const TSqlRequest& r, bool types);
  std::string Count(const TSqlRequest& r);
  std::string Free(const TSqlRequest& r);
  std::string Blob(const TSqlRequest& r, pid_t peer);

  TDatabase* Database(int64_t handle);
  TTable* FindTable(int64_t handle);
  void CloseTable(TTable& table);
  static void InsertHook(void* self, int op, const char* database, const char* table, sqlite3_int64 row);

  std::string folder_;
  uint32_t nextHandle_ = 1;
  std::map<uint32_t, std::unique_ptr<TDatabase>> databases_;
  std::map<uint32_t, TTable> tables_;
};

// The row elements of a query's current row; false when they do not fit
// `room` characters.
bool AppendSqlRow(std::string& out, sqlite3_stmt* statement, size_t room);
