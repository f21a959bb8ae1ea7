#include "sqlservice.h"

#include <poll.h>
#include <sys/random.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <new>
#include <vector>

#include "common/pipes/pipeclient.h"
#include "platform/fileapi.h"
#include "platform/paths.h"

namespace {

constexpr std::string_view kOk = "$00000001";
constexpr std::string_view kFailed = "$00000000";
// A handle or count the client reads as -1.
constexpr std::string_view kNoHandleField = "-00000001";
constexpr std::string_view kNoCount = "-0001";
constexpr std::string_view kNoElements = "$0000";
// How long a writer waits for another handle's write lock on its database.
constexpr int kBusyWaitMs = 10000;
// Handles run from 1 below this (the client reads them as unsigned 32-bit
// numbers), written off in blocks of kHandleBlock.
constexpr uint32_t kHandleWrap = 0xFFF00000u;
constexpr uint32_t kHandleBlock = 4096;
// The room of one row in a reply: after the two 9-character fields.
constexpr size_t kRowRoom = kPipeMaxText - 18;
// A table's rows are kept in the service: a result beyond this is refused.
constexpr size_t kMaxTableBytes = size_t{256} << 20;
// Database handles open at once: in all, and of one client process.
constexpr size_t kMaxDatabases = 2048;
constexpr size_t kMaxClientDatabases = 256;
// The status of a refused SQL: the client tells the user why.
constexpr std::string_view kTooManyHandles = "$00000002";

std::string Hex(uint64_t value, int digits) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string s;
  do {
    s.insert(s.begin(), kHex[value & 15]);
    value >>= 4;
  } while (value != 0);
  if (static_cast<int>(s.size()) < digits) s.insert(0, static_cast<size_t>(digits) - s.size(), '0');
  return "$" + s;
}

void AppendElement(std::string& out, std::string_view tag, std::string_view data) {
  out += tag;
  out += Hex(data.size(), 4);
  out += data;
}

// The shortest text that reads back as the same double, in the locale's
// form (the client reads numbers in the user's locale, which we share).
std::string RealText(double d) {
  char buffer[64];
  for (int digits : {15, 16, 17}) {
    snprintf(buffer, sizeof(buffer), "%.*g", digits, d);
    if (strtod(buffer, nullptr) == d) break;
  }
  return buffer;
}

// The script's statement: its pieces joined with line breaks.
std::string Statement(const TSqlRequest& r) {
  std::string text;
  for (size_t i = 0; i < r.elements.size(); ++i) {
    if (i > 0) text += '\n';
    text += r.elements[i].data;
  }
  return text;
}

// An identifier the service puts into a statement itself: quoted, never
// pasted.
std::string Quoted(std::string_view name) {
  std::string q = "\"";
  for (char c : name) {
    q += c;
    if (c == '"') q += '"';
  }
  return q + "\"";
}

std::string Lower(std::string_view s) {
  std::string l(s);
  for (char& c : l) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return l;
}

// Why a row is not sent: its number in the result (from 1) and its size.
std::string TooLargeText(size_t row, size_t size) {
  return "row " + std::to_string(row + 1) + " (" + std::to_string(size) + " bytes) does not fit one reply";
}

// SQLite's own files beside a database (its write-ahead log, its shared
// memory, its rollback journal): opened as a database, such a name would
// write into another database's companion and lose it.
bool IsCompanionFileName(std::string_view name) {
  const std::string lower = Lower(name);
  for (std::string_view suffix : {"-wal", "-shm", "-journal"}) {
    if (lower.size() >= suffix.size() && lower.compare(lower.size() - suffix.size(), suffix.size(), suffix) == 0) {
      return true;
    }
  }
  return false;
}

// A database file and its companions are the user's alone: a database made
// before (by an older service) is closed to others as well.
void MakePrivateFiles(const std::string& path) {
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
    const std::string file = path + suffix;
    struct stat st {};
    if (lstat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 077) != 0) {
      chmod(file.c_str(), st.st_mode & 0700);
    }
  }
}

thread_local std::function<void()> tWaitHook;

void WillWait() {
  if (!tWaitHook) return;
  const std::function<void()> hook = std::move(tWaitHook);
  tWaitHook = nullptr;
  hook();
}

// SQLite's busy wait (the steps of its own), telling the thread first.
int BusyWait(void*, int count) {
  WillWait();
  static constexpr int kSteps[] = {1, 2, 5, 10, 15, 20, 25, 25, 25, 50, 50, 100};
  constexpr int kStepCount = static_cast<int>(sizeof(kSteps) / sizeof(kSteps[0]));
  int waited = 0;
  for (int i = 0; i < count && i < kStepCount; ++i) waited += kSteps[i];
  if (count > kStepCount) waited += (count - kStepCount) * 100;
  if (waited >= kBusyWaitMs) return 0;
  const int step = count < kStepCount ? kSteps[count] : 100;
  std::this_thread::sleep_for(std::chrono::milliseconds(std::min(step, kBusyWaitMs - waited)));
  return 1;
}

// Called every so many steps of a statement: a statement that gets here
// runs long.
int LongRun(void*) {
  WillWait();
  return 0;
}

}  // namespace

void SetSqlWaitHook(std::function<void()> hook) { tWaitHook = std::move(hook); }

bool AppendSqlRow(std::string& out, sqlite3_stmt* statement, size_t room, size_t* rowSize) {
  const int columns = sqlite3_column_count(statement);
  // The size first: a value too large for the reply is never copied.
  size_t size = Hex(static_cast<uint64_t>(columns), 4).size();
  for (int i = 0; i < columns; ++i) {
    const int type = sqlite3_column_type(statement, i);
    if (type == SQLITE_TEXT) {
      const auto n = static_cast<uint64_t>(sqlite3_column_bytes(statement, i));
      size += 5 + Hex(n, 4).size() + n;
    } else {
      size += 20;  // an estimate that only a text can outgrow
    }
  }
  std::string row;
  if (size <= room + 20 * static_cast<size_t>(columns)) {
    row = Hex(static_cast<uint64_t>(columns), 4);
    for (int i = 0; i < columns; ++i) {
      switch (sqlite3_column_type(statement, i)) {
        case SQLITE_NULL:
          AppendElement(row, "$0002", "");
          break;
        case SQLITE_INTEGER:
          AppendElement(row, "$0003", std::to_string(sqlite3_column_int64(statement, i)));
          break;
        case SQLITE_FLOAT:
          AppendElement(row, "$0003", RealText(sqlite3_column_double(statement, i)));
          break;
        case SQLITE_BLOB:
          AppendElement(row, "$0002",
                        "(BLOB " + std::to_string(sqlite3_column_bytes(statement, i)) + " bytes)");
          break;
        default: {
          const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, i));
          const int n = sqlite3_column_bytes(statement, i);
          AppendElement(row, "$0002", text ? std::string_view(text, static_cast<size_t>(n)) : "");
          break;
        }
      }
    }
    size = row.size();
  }
  if (rowSize) *rowSize = size;
  if (size > room) return false;
  out += row;
  return true;
}

TSqlService::TSqlService(std::string folder, std::string handleFile)
    : folder_(std::move(folder)), handleFile_(std::move(handleFile)) {
  std::string text;
  char* end = nullptr;
  unsigned long long saved = 0;
  if (!handleFile_.empty() && SysReadDataFile(handleFile_, text, 64) == 0) {
    saved = strtoull(text.c_str(), &end, 10);
    if (end == text.c_str() || saved == 0 || saved > UINT32_MAX) saved = 0;
  }
  if (saved == 0) {
    // Nothing to go on: a random place in the range, far from any run before
    // with all likelihood.
    uint32_t random = 0;
    if (getrandom(&random, sizeof(random), 0) != sizeof(random)) random = static_cast<uint32_t>(time(nullptr));
    saved = (random % kHandleWrap) + 1;
  }
  nextHandle_ = reservedEnd_ = static_cast<uint32_t>(saved);
}

uint32_t TSqlService::NewHandle() {
  if (nextHandle_ >= kHandleWrap) nextHandle_ = reservedEnd_ = 1;
  if (nextHandle_ == reservedEnd_) {
    // Handles are written off a block at a time: a run that ends in any way
    // leaves the next run beyond every handle it gave out.
    reservedEnd_ = nextHandle_ + kHandleBlock;
    if (!handleFile_.empty()) SysReplaceFileText(handleFile_, std::to_string(reservedEnd_) + "\n", true);
  }
  return nextHandle_++;
}

TSqlService::~TSqlService() {
  for (auto& [handle, database] : databases_) CloseDatabase(*database);
  for (auto& [pid, watch] : clients_) close(watch);
}

void TSqlService::ReleaseEndedClients() {
  std::vector<std::shared_ptr<TDatabase>> ended;
  {
    std::lock_guard<std::mutex> g(lock_);
    for (auto client = clients_.begin(); client != clients_.end();) {
      pollfd p{client->second, POLLIN, 0};
      if (poll(&p, 1, 0) <= 0) {
        ++client;
        continue;
      }
      const pid_t pid = client->first;
      close(client->second);
      client = clients_.erase(client);
      for (auto it = databases_.begin(); it != databases_.end();) {
        if (it->second->owner != pid) {
          ++it;
          continue;
        }
        ended.push_back(it->second);
        it = databases_.erase(it);
      }
    }
  }
  // A request of the ended client still running finishes first; its tables
  // are known only once it has.
  for (const auto& database : ended) {
    std::lock_guard<std::mutex> g(database->lock);
    Free(*database);
  }
}

std::optional<std::string> TSqlService::Answer(std::string_view text, pid_t peer,
                                               const std::function<bool()>& clientGone) {
  TSqlRequest r;
  const bool whole = ReadSqlRequest(text, r);
  if (!whole) {
    switch (r.command) {
      case TSqlCommand::kOpen:
        return std::string(kFailed) + "-1";
      case TSqlCommand::kTable:
        return std::string(kFailed) + std::string(kNoHandleField) + std::string(kNoElements);
      case TSqlCommand::kNext:
        return std::string(kFailed) + std::string(kFailed) + std::string(kNoElements);
      case TSqlCommand::kNames:
      case TSqlCommand::kTypes:
        return std::string(kFailed) + std::string(kNoElements);
      case TSqlCommand::kCount:
        return std::string(kFailed) + std::string(kNoCount);
      default:
        return std::string(kFailed);
    }
  }
  const std::string failed(kFailed);
  switch (r.command) {
    case TSqlCommand::kOpen:
      return Open(r.name, peer, clientGone);
    case TSqlCommand::kTable:
      return OnDatabase(r.handle, false, std::string(kFailed) + std::string(kNoHandleField) + std::string(kNoElements),
                        clientGone, [&](TDatabase& d) { return Table(d, r); });
    case TSqlCommand::kExec:
      return OnDatabase(r.handle, false, failed, clientGone, [&](TDatabase& d) { return Exec(d, r); });
    case TSqlCommand::kTableExists:
      return OnDatabase(r.handle, false, failed, clientGone, [&](TDatabase& d) { return TableExists(d, r); });
    case TSqlCommand::kBlob:
      return OnDatabase(r.handle, false, failed, clientGone, [&](TDatabase& d) { return Blob(d, r, peer); });
    case TSqlCommand::kFree:
      return OnDatabase(r.handle, false, failed, clientGone,
                        [&](TDatabase& d) { return Free(d); });
    case TSqlCommand::kNext:
    case TSqlCommand::kNames:
    case TSqlCommand::kTypes:
    case TSqlCommand::kCount: {
      std::string none = std::string(kFailed) + std::string(kNoElements);
      if (r.command == TSqlCommand::kNext) none = std::string(kFailed) + none;
      if (r.command == TSqlCommand::kCount) none = std::string(kFailed) + std::string(kNoCount);
      const auto handle = static_cast<uint32_t>(r.handle);
      return OnDatabase(r.handle, true, none, clientGone, [&, none](TDatabase& d) -> std::string {
        const auto table = d.tables.find(handle);
        if (table == d.tables.end()) return none;
        switch (r.command) {
          case TSqlCommand::kNext:
            return Next(*table->second);
          case TSqlCommand::kCount:
            return Count(*table->second);
          default:
            return Columns(*table->second, r.command == TSqlCommand::kTypes);
        }
      });
    }
    case TSqlCommand::kPath:
      return folder_;
    case TSqlCommand::kUnknown:
      break;
  }
  return failed;
}

std::optional<std::string> TSqlService::OnDatabase(int64_t handle, bool table, const std::string& failed,
                                                   const std::function<bool()>& clientGone, const TRun& run) {
  if (handle <= 0 || handle > UINT32_MAX) return failed;
  std::shared_ptr<TDatabase> database;
  {
    std::lock_guard<std::mutex> g(lock_);
    auto key = static_cast<uint32_t>(handle);
    if (table) {
      const auto owner = tableDatabase_.find(key);
      if (owner == tableDatabase_.end()) return failed;
      key = owner->second;
    }
    const auto it = databases_.find(key);
    if (it == databases_.end()) return failed;
    database = it->second;
  }
  // Its turn: the connection serves one request at a time. A client that
  // gave up while it waited gets nothing run.
  std::unique_lock<std::mutex> g(database->lock, std::try_to_lock);
  if (!g.owns_lock()) {
    WillWait();
    g.lock();
  }
  if (clientGone && clientGone()) return std::nullopt;
  if (database->closed) return failed;
  return run(*database);
}

void TSqlService::CloseDatabase(TDatabase& database) {
  database.tables.clear();
  sqlite3_close(database.db);
  database.db = nullptr;
  database.closed = true;
}

void TSqlService::InsertHook(void* self, int op, const char*, const char* table, sqlite3_int64 row) {
  if (op != SQLITE_INSERT || table == nullptr) return;
  static_cast<TDatabase*>(self)->lastInsert[Lower(table)] = row;
}

std::optional<std::string> TSqlService::Open(const std::string& name, pid_t peer,
                                             const std::function<bool()>& clientGone) {
  if (clientGone && clientGone()) return std::nullopt;
  {
    // A fixed number of handles, each a connection with its files open: a
    // client that never frees its handles is refused, and told so.
    std::lock_guard<std::mutex> g(lock_);
    size_t ofClient = 0;
    for (const auto& [handle, database] : databases_) ofClient += peer > 0 && database->owner == peer;
    if (databases_.size() >= kMaxDatabases || ofClient >= kMaxClientDatabases) {
      return std::string(kTooManyHandles) + "-1";
    }
  }
  // A plain file name in the service's folder: nothing that climbs out of it
  // or that the file system would read as another name.
  if (name.empty() || name.find_first_of(std::string_view("/\\\0", 3)) != std::string::npos ||
      name.find("..") != std::string::npos || IsCompanionFileName(name) || !MakePrivateFolder(folder_)) {
    return std::string(kFailed) + "-1";
  }
  sqlite3* db = nullptr;
  const std::string path = folder_ + name;
  MakePrivateFiles(path);
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                      nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return std::string(kFailed) + "-1";
  }
  // Other handles (of this client or another) may hold the database's write
  // lock for a transaction of several requests: a writer waits its turn, as
  // long as a client waits for a busy service.
  sqlite3_busy_handler(db, BusyWait, nullptr);
  sqlite3_progress_handler(db, 100000, LongRun, nullptr);
  if (sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;", nullptr, nullptr, nullptr) !=
      SQLITE_OK) {
    sqlite3_close(db);
    return std::string(kFailed) + "-1";
  }
  auto database = std::make_shared<TDatabase>();
  database->db = db;
  database->owner = peer;
  sqlite3_update_hook(db, InsertHook, database.get());
  std::lock_guard<std::mutex> g(lock_);
  if (peer > 0 && clients_.count(peer) == 0) {
    // The client's end is watched from its first handle on.
    const int watch = static_cast<int>(syscall(SYS_pidfd_open, peer, 0));
    if (watch >= 0) clients_[peer] = watch;
  }
  const uint32_t handle = NewHandle();
  database->handle = handle;
  databases_[handle] = std::move(database);
  return std::string(kOk) + Hex(handle, 8);
}

std::string TSqlService::Table(TDatabase& database, const TSqlRequest& r) {
  const std::string failed = std::string(kFailed) + std::string(kNoHandleField) + std::string(kNoElements);
  const std::string sql = Statement(r);
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(database.db, sql.c_str(), static_cast<int>(sql.size()), &statement, nullptr) !=
          SQLITE_OK ||
      statement == nullptr) {
    sqlite3_finalize(statement);
    return failed;
  }
  // The whole result is read now and the statement let go: a table never
  // holds its handle on an old snapshot of the database (later requests see
  // what others committed, and writes are not refused for it), counting
  // reads what is kept, and a statement runs once. A statement that writes
  // runs inside a savepoint, so that a table refused leaves nothing done.
  const bool writes = !sqlite3_stmt_readonly(statement);
  if (writes && sqlite3_exec(database.db, "SAVEPOINT cvsql_table", nullptr, nullptr, nullptr) != SQLITE_OK) {
    sqlite3_finalize(statement);
    return failed;
  }
  auto table = std::make_unique<TTable>();
  const int columns = sqlite3_column_count(statement);
  for (int i = 0; i < columns; ++i) {
    const char* name = sqlite3_column_name(statement, i);
    const char* type = sqlite3_column_decltype(statement, i);
    table->names.push_back(name ? name : "");
    table->types.push_back(type ? type : "");
  }
  bool ok = true;
  std::string refusal;
  int step = SQLITE_ROW;
  // Memory running out while the rows are kept must still let the statement
  // and the savepoint go, or the connection would hold its write lock.
  try {
    while ((step = sqlite3_step(statement)) == SQLITE_ROW) {
      size_t size = 0;
      if (!AppendSqlRow(table->rows, statement, kRowRoom, &size)) {
        // Kept as a row that no reply can carry; the first row must fit.
        if (table->ends.empty()) {
          ok = false;
          refusal = TooLargeText(0, size);
          break;
        }
        table->oversize[table->ends.size()] = size;
      }
      table->ends.push_back(table->rows.size());
      if (table->rows.size() > kMaxTableBytes) {
        ok = false;
        break;
      }
    }
  } catch (const std::bad_alloc&) {
    ok = false;
  }
  if (step != SQLITE_DONE) ok = false;
  sqlite3_finalize(statement);
  if (writes) {
    if (!ok) sqlite3_exec(database.db, "ROLLBACK TO cvsql_table", nullptr, nullptr, nullptr);
    if (sqlite3_exec(database.db, "RELEASE cvsql_table", nullptr, nullptr, nullptr) != SQLITE_OK) ok = false;
  }
  if (!ok) return failed + refusal;
  uint32_t handle;
  {
    std::lock_guard<std::mutex> g(lock_);
    handle = NewHandle();
    tableDatabase_[handle] = database.handle;
  }
  std::string reply = std::string(kOk) + Hex(handle, 8);
  if (table->ends.empty()) {
    reply += kNoElements;
  } else {
    reply.append(table->rows, 0, table->ends[0]);
    table->next = 1;
  }
  database.tables[handle] = std::move(table);
  return reply;
}

std::string TSqlService::Next(TTable& table) {
  const std::string none = std::string(kOk) + std::string(kFailed) + std::string(kNoElements);
  if (table.next >= table.ends.size()) return none;
  const size_t row = table.next++;
  const auto oversize = table.oversize.find(row);
  if (oversize != table.oversize.end()) {
    // Told after the fields the client reads: the script learns why its
    // loop ends here.
    return std::string(kFailed) + std::string(kFailed) + std::string(kNoElements) +
           TooLargeText(row, oversize->second);
  }
  const size_t begin = row == 0 ? 0 : table.ends[row - 1];
  std::string reply = std::string(kOk) + std::string(kOk);
  reply.append(table.rows, begin, table.ends[row] - begin);
  return reply;
}

std::string TSqlService::Exec(TDatabase& database, const TSqlRequest& r) {
  const std::string sql = Statement(r);
  return std::string(sqlite3_exec(database.db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK ? kOk
                                                                                                     : kFailed);
}

std::string TSqlService::TableExists(TDatabase& database, const TSqlRequest& r) {
  sqlite3_stmt* statement = nullptr;
  bool found = false;
  if (sqlite3_prepare_v2(database.db,
                         "SELECT 1 FROM sqlite_master WHERE type IN ('table','view') AND name = ?1 COLLATE NOCASE",
                         -1, &statement, nullptr) == SQLITE_OK) {
    const std::string& name = r.elements[0].data;
    sqlite3_bind_text(statement, 1, name.data(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
    found = sqlite3_step(statement) == SQLITE_ROW;
  }
  sqlite3_finalize(statement);
  return std::string(found ? kOk : kFailed);
}

std::string TSqlService::Columns(TTable& table, bool types) {
  const std::vector<std::string>& texts = types ? table.types : table.names;
  std::string reply = std::string(kOk) + Hex(texts.size(), 4);
  for (const std::string& text : texts) {
    AppendElement(reply, "$0002", text);
    if (reply.size() > kPipeMaxText) return std::string(kFailed) + std::string(kNoElements);
  }
  return reply;
}

std::string TSqlService::Count(TTable& table) {
  // The count field is 5 characters wide: "$" and four hexadecimal digits,
  // or five decimal ones beyond that.
  const size_t count = table.ends.size();
  if (count <= 0xFFFF) return std::string(kOk) + Hex(count, 4);
  if (count <= 99999) return std::string(kOk) + std::to_string(count);
  return std::string(kFailed) + std::string(kNoCount);
}

std::string TSqlService::Free(TDatabase& database) {
  {
    std::lock_guard<std::mutex> g(lock_);
    for (const auto& [table, t] : database.tables) tableDatabase_.erase(table);
    databases_.erase(database.handle);
  }
  CloseDatabase(database);
  return std::string(kOk);
}

std::string TSqlService::Blob(TDatabase& database, const TSqlRequest& r, pid_t peer) {
  const std::string& table = r.elements[0].data;
  const std::string& column = r.elements[1].data;
  std::string path = r.elements[2].data;
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  if (path.empty() || path.find('\0') != std::string::npos) return std::string(kFailed);
  if (path[0] != '/' && peer > 0) path = "/proc/" + std::to_string(peer) + "/cwd/" + path;
  WillWait();  // a file of any size
  // Only a regular file of bounded size: a folder, a device that never ends
  // or a FIFO that never writes is refused, and the client is told why
  // after the result field.
  std::string bytes;
  const int error = SysReadDataFile(path, bytes);
  if (error != 0) return std::string(kFailed) + SysDataFileErrorText(error);

  const auto bindBlob = [&](sqlite3_stmt* s) {
    sqlite3_bind_blob64(s, 1, bytes.data(), bytes.size(), SQLITE_TRANSIENT);
  };
  const auto last = database.lastInsert.find(Lower(table));
  if (last != database.lastInsert.end()) {
    const std::string sql = "UPDATE " + Quoted(table) + " SET " + Quoted(column) + " = ?1 WHERE rowid = ?2";
    sqlite3_stmt* s = nullptr;
    bool updated = false;
    if (sqlite3_prepare_v2(database.db, sql.c_str(), -1, &s, nullptr) == SQLITE_OK) {
      bindBlob(s);
      sqlite3_bind_int64(s, 2, last->second);
      updated = sqlite3_step(s) == SQLITE_DONE && sqlite3_changes(database.db) > 0;
    }
    sqlite3_finalize(s);
    if (updated) return std::string(kOk);
  }
  // No row of ours to complete (or it is gone): the file makes a row of its own.
  const std::string sql = "INSERT INTO " + Quoted(table) + " (" + Quoted(column) + ") VALUES (?1)";
  sqlite3_stmt* s = nullptr;
  bool inserted = false;
  if (sqlite3_prepare_v2(database.db, sql.c_str(), -1, &s, nullptr) == SQLITE_OK) {
    bindBlob(s);
    inserted = sqlite3_step(s) == SQLITE_DONE;
  }
  sqlite3_finalize(s);
  return std::string(inserted ? kOk : kFailed);
}
