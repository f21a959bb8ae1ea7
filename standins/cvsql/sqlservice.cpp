#include "sqlservice.h"

#include <malloc.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <future>
#include <new>
#include <thread>
#include <vector>

#include "common/pipes/pipeclient.h"
#include "platform/fileapi.h"
#include "platform/paths.h"
#include "sqlserviceparts.h"

using namespace sqlparts;

namespace {

// A handle or count the client reads as -1.
constexpr std::string_view kNoHandleField = "-00000001";
constexpr std::string_view kNoCount = "-0001";
constexpr std::string_view kNoElements = "$0000";
// Handles run from 1 below this (the client reads them as unsigned 32-bit
// numbers), written off in blocks of kHandleBlock.
constexpr uint32_t kHandleWrap = 0xFFF00000u;
constexpr uint32_t kHandleBlock = 4096;
// The room of one row in a reply: after the two 9-character fields.
constexpr size_t kRowRoom = kPipeMaxText - 18;
// A table's rows are kept in the service: a result beyond this is refused,
// and so is one beyond what the tables of one client process keep in all
// (until it releases its databases, or reads its tables to their end).
constexpr size_t kMaxTableBytes = size_t{256} << 20;
constexpr size_t kMaxClientTableBytes = size_t{256} << 20;
// Database handles open at once: in all, and of one client process.
constexpr size_t kMaxDatabases = 2048;
constexpr size_t kMaxClientDatabases = 256;
// The status of a refused SQL: the client tells the user why.
constexpr std::string_view kTooManyHandles = "$00000002";
// The status of an SQL refused because the service has no file descriptor
// left.
constexpr std::string_view kNoFiles = "$00000003";
// The status of an SQL refused because the name is there as something other
// than a regular file.
constexpr std::string_view kNotAFile = "$00000004";
// The status of an SQL refused for its name: not a plain file name of the
// service's folder.
constexpr std::string_view kNotAPlainName = "$00000005";
// The status of an SQL that SQLite refused: this plus SQLite's primary
// result code, of which the client knows SQLite's own words.
constexpr uint32_t kOpenRefused = 0x1000;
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

// The shortest text that reads back as the same double, always with "." as
// its point: the client reads it in whatever locale it runs, and so does
// any client of a service started in another locale.
std::string RealText(double d) {
  char buffer[64];
  size_t n = 0;
  for (int digits : {15, 16, 17}) {
    const auto r = std::to_chars(buffer, buffer + sizeof(buffer), d, std::chars_format::general, digits);
    n = static_cast<size_t>(r.ptr - buffer);
    double back = 0;
    std::from_chars(buffer, buffer + n, back);
    if (back == d) break;
  }
  return std::string(buffer, n);
}

// A NUMBER element's text as SQL reads a number. The client writes it in its
// user's form (general format, that user's decimal separator, "INF", "-INF",
// "NAN"); pasted as it stands, "2,5" would be two values. Nothing when the
// text is no number SQL can take.
std::optional<std::string> SqlNumber(std::string_view t) {
  if (t == "INF") return "9e999";  // SQLite reads it as infinity
  if (t == "-INF") return "-9e999";
  const auto digit = [&](size_t i) { return i < t.size() && t[i] >= '0' && t[i] <= '9'; };
  std::string out;
  size_t i = 0;
  if (i < t.size() && (t[i] == '-' || t[i] == '+')) out += t[i++];
  size_t digits = 0;
  for (; digit(i); ++i, ++digits) out += t[i];
  // The separator: whatever stands between the digits (a locale's may take
  // several bytes), never a sign, a blank or the exponent.
  const size_t separator = i;
  while (i < t.size() && !digit(i) && t[i] != 'E' && t[i] != 'e' && t[i] != '-' && t[i] != '+' &&
         t[i] != ' ' && t[i] != '\n' && i - separator < 4)
    ++i;
  if (i > separator) {
    if (!digit(i)) return std::nullopt;
    out += '.';
    for (; digit(i); ++i, ++digits) out += t[i];
  }
  if (digits == 0) return std::nullopt;
  if (i < t.size() && (t[i] == 'E' || t[i] == 'e')) {
    out += 'e';
    ++i;
    if (i < t.size() && (t[i] == '-' || t[i] == '+')) out += t[i++];
    if (!digit(i)) return std::nullopt;
    for (; digit(i); ++i) out += t[i];
  }
  if (i != t.size()) return std::nullopt;
  return out;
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

// Why a row is not sent: its number in the result (from 1) and its size.
std::string TooLargeText(size_t row, size_t size) {
  return "row " + std::to_string(row + 1) + " (" + std::to_string(size) + " bytes) does not fit one reply";
}

// Why a row is not sent: a text of it holds a NUL character, which ends the
// text of a reply. Sent, the rest of the row would be read as other values.
std::string NulText(size_t row, const char* column) {
  return "row " + std::to_string(row + 1) + ": the text of column " + (column ? column : "?") +
         " holds a NUL character, which no reply can carry";
}

// The column of the current row whose text holds a NUL character, or -1.
int ColumnWithNul(sqlite3_stmt* statement) {
  for (int i = 0; i < sqlite3_column_count(statement); ++i) {
    if (sqlite3_column_type(statement, i) != SQLITE_TEXT) continue;
    const auto* text = static_cast<const char*>(sqlite3_column_blob(statement, i));
    const auto n = static_cast<size_t>(sqlite3_column_bytes(statement, i));
    if (text != nullptr && memchr(text, 0, n) != nullptr) return i;
  }
  return -1;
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

// SQLite's busy wait (the steps of its own), telling the thread first. A
// service that is ending waits no more. `stopping` is the service's flag.
int BusyWait(void* stopping, int count) {
  if (static_cast<const std::atomic<bool>*>(stopping)->load()) return 0;
  static constexpr int kSteps[] = {1, 2, 5, 10, 15, 20, 25, 25, 25, 50, 50, 100};
  constexpr int kStepCount = static_cast<int>(sizeof(kSteps) / sizeof(kSteps[0]));
  int waited = 0;
  for (int i = 0; i < count && i < kStepCount; ++i) waited += kSteps[i];
  if (count > kStepCount) waited += (count - kStepCount) * 100;
  if (waited >= kBusyWaitMs) return 0;
  const auto clientGone = [] {
    if (tClientGone == nullptr || !*tClientGone || !(*tClientGone)()) return false;
    tGaveUp = true;
    return true;
  };
  if (clientGone()) return 0;
  const int step = count < kStepCount ? kSteps[count] : 100;
  std::this_thread::sleep_for(std::chrono::milliseconds(std::min(step, kBusyWaitMs - waited)));
  return clientGone() ? 0 : 1;
}

// The reply of a request that fails before it runs, in the form its client
// reads.
std::string Refusal(TSqlCommand command) {
  switch (command) {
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

// Skips white space and comments from `i`: where the next token begins.
size_t SkipSpace(std::string_view s, size_t i) {
  for (;;) {
    while (i < s.size() && (s[i] == ' ' || (s[i] >= '\t' && s[i] <= '\r'))) ++i;
    if (s.compare(i, 2, "--") == 0) {
      i = s.find('\n', i);
    } else if (s.compare(i, 2, "/*") == 0) {
      i = s.find("*/", i + 2);
      if (i != std::string_view::npos) i += 2;
    } else {
      return i;
    }
    if (i == std::string_view::npos) return s.size();
  }
}

// The keyword a statement begins with, in upper case.
std::string FirstKeyword(std::string_view statement) {
  std::string keyword;
  for (size_t i = SkipSpace(statement, 0); i < statement.size(); ++i) {
    const char c = statement[i];
    if (c >= 'a' && c <= 'z') {
      keyword += static_cast<char>(c - 'a' + 'A');
    } else if ((c >= 'A' && c <= 'Z') || c == '_') {
      keyword += c;
    } else {
      break;
    }
  }
  return keyword;
}

// The first keyword of each statement of a text, split where SQLite splits
// it: at a semicolon outside quotes and comments that ends a complete
// statement (a trigger's body holds semicolons of its own).
std::vector<std::string> StatementKeywords(const std::string& sql) {
  std::vector<std::string> keywords;
  const auto add = [&](std::string_view piece) {
    const size_t at = SkipSpace(piece, 0);
    if (at < piece.size() && piece[at] != ';') keywords.push_back(FirstKeyword(piece));
  };
  size_t start = 0;
  char quote = 0;
  for (size_t i = 0; i < sql.size(); ++i) {
    const char c = sql[i];
    if (quote != 0) {
      if (c == quote) quote = 0;  // a doubled quote closes and opens again
    } else if (c == '\'' || c == '"' || c == '`') {
      quote = c;
    } else if (c == '[') {
      quote = ']';
    } else if ((c == '-' && sql.compare(i, 2, "--") == 0) ||
               (c == '/' && sql.compare(i, 2, "/*") == 0)) {
      i = SkipSpace(sql, i) - 1;
    } else if (c == ';') {
      const std::string piece = sql.substr(start, i + 1 - start);
      if (sqlite3_complete(piece.c_str()) == 0) continue;
      add(piece);
      start = i + 1;
    }
  }
  add(std::string_view(sql).substr(start));
  return keywords;
}

// Statements that begin a transaction: it takes the write lock sooner or
// later.
bool IsTransactionStart(const char* statement) {
  const std::string keyword = FirstKeyword(statement ? statement : "");
  return keyword == "BEGIN" || keyword == "SAVEPOINT";
}

// Statements by which a text manages its transaction itself, or which
// SQLite runs only outside a transaction (or as it stands there): such a
// text runs as SQLite runs it, statement after statement.
bool ManagesItsTransaction(const std::vector<std::string>& keywords) {
  static constexpr std::string_view kOwn[] = {"BEGIN",     "COMMIT",  "END",    "ROLLBACK",
                                              "SAVEPOINT", "RELEASE", "VACUUM", "ATTACH",
                                              "DETACH",    "PRAGMA"};
  for (const std::string& keyword : keywords) {
    for (std::string_view own : kOwn) {
      if (keyword == own) return true;
    }
  }
  return false;
}

// Runs the statements of a text one after another, each to its end, as
// sqlite3_exec does; `ran` counts those that ran, `error` says why the next
// one failed, and `rolledBack` whether its failure ended the transaction
// that was open when it began.
bool RunStatements(sqlite3* db, const std::string& sql, size_t& ran, std::string& error,
                   bool* rolledBack = nullptr) {
  const char* tail = sql.c_str();
  const char* end = tail + sql.size();
  ran = 0;
  if (rolledBack) *rolledBack = false;
  while (tail < end) {
    sqlite3_stmt* statement = nullptr;
    const char* next = nullptr;
    if (sqlite3_prepare_v2(db, tail, static_cast<int>(end - tail), &statement, &next) !=
        SQLITE_OK) {
      error = SqliteWhy(db);
      sqlite3_finalize(statement);
      return false;
    }
    if (statement != nullptr) {
      const bool inTransaction = sqlite3_get_autocommit(db) == 0;
      int step;
      while ((step = sqlite3_step(statement)) == SQLITE_ROW) {
      }
      if (step != SQLITE_DONE) error = SqliteWhy(db);
      sqlite3_finalize(statement);
      if (step != SQLITE_DONE) {
        if (rolledBack) *rolledBack = inTransaction && sqlite3_get_autocommit(db) != 0;
        return false;
      }
      ++ran;
    }
    if (next == nullptr || next <= tail) break;
    tail = next;
  }
  return true;
}

}  // namespace

namespace sqlparts {

thread_local const std::function<bool()>* tClientGone = nullptr;
thread_local bool tGaveUp = false;

std::string SqliteWhy(sqlite3* db) {
  if (sqlite3_errcode(db) == SQLITE_INTERRUPT) return std::string(kStoppedText);
  return sqlite3_errmsg(db);
}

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

std::string UnknownHandleText(int64_t handle, bool table) {
  std::string text = std::string("the service does not know the ") + (table ? "table handle " : "handle ") +
                     std::to_string(handle);
  if (handle == -1) return text + ": it is what a request that failed gave";
  if (handle <= 0 || handle > UINT32_MAX) return text + ": the service gives no such handle";
  return text + ": it was released, or given by an earlier run of the service";
}

std::string RolledBackText(const std::string& error) {
  return error + "; the transaction was rolled back: nothing done in it stands";
}

bool OnlyReads(sqlite3* db, const std::string& sql) {
  // A text that begins by changing rows writes, whatever follows: the usual
  // SQL_EXEC is told so without being prepared once more before it runs.
  static constexpr std::string_view kWrites[] = {"INSERT", "UPDATE", "DELETE", "REPLACE"};
  const std::string first = FirstKeyword(sql);
  for (std::string_view keyword : kWrites) {
    if (first == keyword) return false;
  }
  const char* tail = sql.c_str();
  const char* end = tail + sql.size();
  while (tail < end) {
    sqlite3_stmt* statement = nullptr;
    const char* next = nullptr;
    if (sqlite3_prepare_v2(db, tail, static_cast<int>(end - tail), &statement, &next) !=
        SQLITE_OK) {
      sqlite3_finalize(statement);
      return false;
    }
    const bool reads = statement == nullptr || (sqlite3_stmt_readonly(statement) &&
                                                !IsTransactionStart(sqlite3_sql(statement)));
    sqlite3_finalize(statement);
    if (!reads) return false;
    if (next == nullptr || next <= tail) break;
    tail = next;
  }
  return true;
}

}  // namespace sqlparts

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

namespace {

// A place in the range of handles that no run before can have followed;
// false when the system has no random source to give one.
bool RandomHandle(uint32_t& handle) {
  uint32_t random = 0;
  if (getrandom(&random, sizeof(random), 0) != sizeof(random)) return false;
  handle = (random % kHandleWrap) + 1;
  return true;
}

}  // namespace

TSqlService::TSqlService(std::string folder, std::string handleFile)
    : folder_(std::move(folder)), handleFile_(std::move(handleFile)) {
  std::string text;
  char* end = nullptr;
  unsigned long long saved = 0;
  if (!handleFile_.empty() && SysReadDataFile(handleFile_, text, 64) == 0) {
    saved = strtoull(text.c_str(), &end, 10);
    if (end == text.c_str() || saved == 0 || saved > UINT32_MAX) saved = 0;
  }
  uint32_t start = static_cast<uint32_t>(saved);
  // Nothing to go on: a random place in the range, far from any run before
  // with all likelihood (else the first block written off keeps the next run
  // beyond this one).
  if (saved == 0 && !RandomHandle(start)) start = 1;
  nextHandle_ = reservedEnd_ = start;
}

bool TSqlService::Reserve() {
  // Handles are written off a block at a time: a run that ends in any way
  // leaves the next run beyond every handle it gave out.
  reservedEnd_ = std::min(nextHandle_ + kHandleBlock, kHandleWrap);
  if (handleFile_.empty()) return true;
  const int error = SysReplaceFileText(handleFile_, std::to_string(reservedEnd_) + "\n", true);
  if (error == 0) return true;
  // The next run would start where this one does and give the same handles
  // to other databases: this run goes on at a random place instead.
  uint32_t random = 0;
  if (!RandomHandle(random)) {
    fprintf(stderr,
            "cvsql: cannot store where the handles end in %s (%s), nor take a random place: no "
            "handle is given\n",
            handleFile_.c_str(), strerror(error));
    return false;
  }
  if (!handleFileTold_) {
    fprintf(
        stderr,
        "cvsql: cannot store where the handles end in %s (%s): handles go on from a random place\n",
        handleFile_.c_str(), strerror(error));
    handleFileTold_ = true;
  }
  nextHandle_ = random;
  reservedEnd_ = std::min(random + kHandleBlock, kHandleWrap);
  return true;
}

uint32_t TSqlService::NewHandle() {
  for (;;) {
    if (nextHandle_ >= kHandleWrap) nextHandle_ = reservedEnd_ = 1;
    if (nextHandle_ == reservedEnd_ && !Reserve()) {
      reservedEnd_ = nextHandle_;  // tried again with the next handle asked for
      return 0;
    }
    const uint32_t handle = nextHandle_++;
    // A random place may meet a handle of this run: a live one is never
    // given twice.
    if (databases_.count(handle) == 0 && tableDatabase_.count(handle) == 0) return handle;
  }
}

TSqlService::~TSqlService() {
  // Requests still waiting for a write lock are refused.
  std::vector<std::shared_ptr<TPending>> waiting;
  {
    std::lock_guard<std::mutex> g(gateLock_);
    for (auto& [file, gate] : gates_)
      waiting.insert(waiting.end(), gate.waiting.begin(), gate.waiting.end());
    gates_.clear();
  }
  for (const auto& pending : waiting) pending->reply(pending->failed);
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
  // A request of the ended client still running is interrupted; a worker
  // lets the handle go once it has given up (its tables are known only
  // then). The thread that watches the clients never waits for a handle.
  for (const auto& database : ended) {
    database->abandoned = true;
    Schedule([this, database] {
      std::lock_guard<std::mutex> g(database->lock);
      if (!database->closed) Free(*database);
    });
  }
}

std::optional<std::string> TSqlService::Answer(std::string_view text, pid_t peer,
                                               const std::function<bool()>& clientGone) {
  std::promise<std::optional<std::string>> promise;
  std::future<std::optional<std::string>> future = promise.get_future();
  Answer(text, peer, clientGone,
         [&promise](std::optional<std::string> reply) { promise.set_value(std::move(reply)); });
  return future.get();
}

void TSqlService::Answer(std::string_view text, pid_t peer, std::function<bool()> clientGone,
                         TReply reply) {
  auto r = std::make_shared<TSqlRequest>();
  const bool whole = ReadSqlRequest(text, *r);
  // The reply of the request refused, in the form its client reads.
  const std::string failed = Refusal(r->command);
  // Told after the fields the client reads (the client of SQL reads the
  // rest of the reply as the handle: it is told by the status alone).
  const auto refuse = [&](const std::string& why) {
    reply(r->command == TSqlCommand::kOpen ? failed : failed + why);
  };
  // A NUL character ends a text in SQLite's hands, and in the client's: a
  // statement would run cut short at it.
  if (const size_t nul = text.find('\0'); nul != std::string_view::npos)
    return refuse("the request holds a NUL character (at byte " + std::to_string(nul + 1) +
                  "), which no statement or name may hold");
  if (!whole) return refuse("the request does not read as the fields of its command");
  // A NUMBER reaches SQL as one number, whatever the client's decimal
  // separator.
  for (size_t i = 0; i < r->elements.size(); ++i) {
    TSqlElement& e = r->elements[i];
    if (e.kind != TSqlElement::kNumber) continue;
    const std::optional<std::string> number = SqlNumber(e.data);
    if (!number) return refuse("element " + std::to_string(i + 1) + " (the NUMBER " + e.data + ") is no number SQL can take");
    e.data = *number;
  }
  if (stopping_ && r->command != TSqlCommand::kPath) {
    // The client of SQL reads the rest of the reply as the handle.
    return reply(r->command == TSqlCommand::kOpen ? failed : failed + std::string(kStoppedText));
  }
  switch (r->command) {
    case TSqlCommand::kOpen: {
      std::optional<std::string> answer;
      try {
        answer = Open(r->name, peer, clientGone);
      } catch (const std::bad_alloc&) {
        answer = failed;
      }
      return reply(std::move(answer));
    }
    case TSqlCommand::kTable: {
      const std::string sql = Statement(*r);
      return OnDatabase(
          r->handle, false, failed, TAccess::kScriptSql, sql, std::move(clientGone),
          [this, r](TDatabase& d) { return Table(d, *r); }, std::move(reply));
    }
    case TSqlCommand::kExec: {
      const std::string sql = Statement(*r);
      return OnDatabase(
          r->handle, false, failed, TAccess::kScriptSql, sql, std::move(clientGone),
          [this, r](TDatabase& d) { return Exec(d, *r); }, std::move(reply));
    }
    case TSqlCommand::kTableExists:
      return OnDatabase(
          r->handle, false, failed, TAccess::kRead, {}, std::move(clientGone),
          [this, r](TDatabase& d) { return TableExists(d, *r); }, std::move(reply));
    case TSqlCommand::kBlob:
      return AnswerBlob(r, peer, std::move(clientGone), std::move(reply));
    case TSqlCommand::kFree:
      return OnDatabase(
          r->handle, false, failed, TAccess::kRead, {}, std::move(clientGone),
          [this](TDatabase& d) { return Free(d); }, std::move(reply));
    case TSqlCommand::kNext:
    case TSqlCommand::kNames:
    case TSqlCommand::kTypes:
    case TSqlCommand::kCount: {
      const auto handle = static_cast<uint32_t>(r->handle);
      return OnDatabase(
          r->handle, true, failed, TAccess::kRead, {}, std::move(clientGone),
          [this, r, failed, handle](TDatabase& d) -> std::string {
            const auto table = d.tables.find(handle);
            if (table == d.tables.end()) return failed;
            switch (r->command) {
              case TSqlCommand::kNext:
                return Next(d, *table->second);
              case TSqlCommand::kCount:
                return Count(*table->second);
              default:
                return Columns(*table->second, r->command == TSqlCommand::kTypes);
            }
          },
          std::move(reply));
    }
    case TSqlCommand::kPath:
      return reply(folder_);
    case TSqlCommand::kUnknown:
      break;
  }
  reply(failed);
}

size_t TSqlService::ClientTableBytes(pid_t owner) {
  std::lock_guard<std::mutex> g(lock_);
  size_t bytes = 0;
  for (const auto& [handle, database] : databases_) {
    if (database->owner == owner) bytes += database->tableBytes;
  }
  return bytes;
}

void TSqlService::CloseDatabase(TDatabase& database) {
  // A service that ends leaves the log as it is (the next open takes it
  // in): a large one copied back into the database would hold up its end.
  if (stopping_ && database.db != nullptr) sqlite3_db_config(database.db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  database.tables.clear();
  database.inTransaction = false;
  // Memory of large tables goes back to the system, not only to the heap.
  if (database.tableBytes.exchange(0) > (size_t{1} << 20)) malloc_trim(0);
  sqlite3_close(database.db);
  database.db = nullptr;
  database.closed = true;
  // Its transaction ended with it: the next waiting for it has its turn.
  if (std::shared_ptr<TPending> next = SettleGate(database)) Schedule([this, next] { Turn(next); });
}

int TSqlService::LongRun(void* database) {
  const auto& d = *static_cast<const TDatabase*>(database);
  if (d.abandoned.load() || (d.stopping != nullptr && d.stopping->load())) return 1;
  // A client that hung up waits for no answer: what it asked is undone.
  if (tClientGone != nullptr && *tClientGone && (*tClientGone)()) {
    tGaveUp = true;
    return 1;
  }
  return 0;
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
    // Opens under way count as handles given: opens at once never pass the
    // limits together.
    std::lock_guard<std::mutex> g(lock_);
    size_t ofClient = peer > 0 ? opening_[peer] : 0;
    for (const auto& [handle, database] : databases_) ofClient += peer > 0 && database->owner == peer;
    if (databases_.size() + openingAll_ >= kMaxDatabases || ofClient >= kMaxClientDatabases) {
      if (peer > 0 && opening_[peer] == 0) opening_.erase(peer);
      return std::string(kTooManyHandles) + "-1";
    }
    ++openingAll_;
    ++opening_[peer];
  }
  // The open's place is let go as it ends, given a handle or not (under
  // lock_ when it has one).
  bool placeHeld = true;
  const auto letPlaceGo = [this, peer, &placeHeld] {
    if (!placeHeld) return;
    placeHeld = false;
    --openingAll_;
    if (--opening_[peer] == 0) opening_.erase(peer);
  };
  struct TOnEnd {
    std::function<void()> run;
    ~TOnEnd() { run(); }
  } const onEnd{[this, &letPlaceGo] {
    std::lock_guard<std::mutex> g(lock_);
    letPlaceGo();
  }};
  // A plain file name in the service's folder: nothing that climbs out of it
  // or that the file system would read as another name.
  if (name.empty() || name.find_first_of(std::string_view("/\\\0", 3)) != std::string::npos ||
      name.find("..") != std::string::npos || IsCompanionFileName(name)) {
    return std::string(kNotAPlainName) + "-1";
  }
  if (!MakePrivateFolder(folder_)) return std::string(kFailed) + "-1";
  // The client's end is watched before it is given a handle: a client killed
  // in a transaction lets it go only when its end is seen.
  if (peer > 0) {
    std::lock_guard<std::mutex> g(lock_);
    if (clients_.count(peer) == 0) {
      const int watch = static_cast<int>(syscall(SYS_pidfd_open, peer, 0));
      if (watch < 0) {
        const int error = errno;
        if (error == ESRCH) return std::nullopt;  // it ended already: no one to answer
        if (error != EMFILE && error != ENFILE)
          fprintf(stderr, "cvsql: cannot watch the end of client %d: %s\n", static_cast<int>(peer),
                  strerror(error));
        return std::string(error == EMFILE || error == ENFILE ? kNoFiles : kFailed) + "-1";
      }
      clients_[peer] = watch;
    }
  }
  sqlite3* db = nullptr;
  const std::string path = folder_ + name;
  // Only a regular file of the folder is a database: a device or a FIFO put
  // there under the name would be read, and given a journal beside it; a
  // link (dangling or not) would make or write a database outside the
  // folder, and so would one at a companion's name, which SQLite follows.
  struct stat existing {};
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
    if (lstat((path + suffix).c_str(), &existing) == 0 && !S_ISREG(existing.st_mode))
      return std::string(kNotAFile) + "-1";
  }
  MakePrivateFiles(path);
  // A database that is made here (or is still empty) is made by one handle
  // at a time: one that cannot be made leaves no file behind, and no other
  // handle holds it meanwhile.
  std::unique_lock<std::mutex> making(makeLock_, std::defer_lock);
  bool made = false;
  if (lstat(path.c_str(), &existing) != 0 || existing.st_size == 0) {
    making.lock();
    made = lstat(path.c_str(), &existing) != 0;
  }
  // A service out of descriptors says so, and SQLite's refusal is told in
  // its words: the script is told why.
  const auto refused = [&db, &path, made] {
    const int error = db != nullptr ? sqlite3_system_errno(db) : ENOMEM;
    const int code = db != nullptr ? sqlite3_errcode(db) & 0xff : SQLITE_NOMEM;
    sqlite3_close(db);
    struct stat left {};
    if (made && lstat(path.c_str(), &left) == 0 && S_ISREG(left.st_mode) && left.st_size == 0) {
      for (const char* suffix : {"", "-wal", "-shm", "-journal"}) unlink((path + suffix).c_str());
    }
    if (error == EMFILE || error == ENFILE) return std::string(kNoFiles) + "-1";
    return Hex(kOpenRefused + static_cast<uint32_t>(code), 8) + "-1";
  };
  // A link put at the name after the look above is not followed either.
  if (sqlite3_open_v2(path.c_str(), &db,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW,
                      nullptr) != SQLITE_OK) {
    return refused();
  }
  // Other handles (of this client or another) may hold the database's write
  // lock for a transaction of several requests: a writer waits its turn, as
  // long as a client waits for a busy service.
  sqlite3_busy_handler(db, BusyWait, &stopping_);
  // Handles opened at once on a new database find one another changing its
  // journal mode, which SQLite reports as busy without waiting: such an open
  // waits as a writer does.
  int mode = SQLITE_BUSY;
  for (int count = 0; mode == SQLITE_BUSY; ++count) {
    mode = sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;", nullptr, nullptr, nullptr);
    if (mode == SQLITE_BUSY && BusyWait(&stopping_, count) == 0) break;
  }
  if (mode != SQLITE_OK) return refused();
  auto database = std::make_shared<TDatabase>();
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return refused();
  if (!S_ISREG(st.st_mode)) {
    sqlite3_close(db);
    return std::string(kNotAFile) + "-1";
  }
  if (making.owns_lock()) making.unlock();
  database->file = {st.st_dev, st.st_ino};
  database->db = db;
  database->owner = peer;
  database->stopping = &stopping_;
  sqlite3_update_hook(db, InsertHook, database.get());
  // Called every so many steps of a statement: one that gets there runs long.
  sqlite3_progress_handler(db, 100000, LongRun, database.get());
  std::lock_guard<std::mutex> g(lock_);
  letPlaceGo();
  const uint32_t handle = NewHandle();
  if (handle == 0) {
    CloseDatabase(*database);
    return std::string(kFailed) + "-1";
  }
  database->handle = handle;
  databases_[handle] = std::move(database);
  return std::string(kOk) + Hex(handle, 8);
}

std::string TSqlService::Table(TDatabase& database, const TSqlRequest& r) {
  const std::string failed = std::string(kFailed) + std::string(kNoHandleField) + std::string(kNoElements);
  const std::string sql = Statement(r);
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(database.db, sql.c_str(), static_cast<int>(sql.size()), &statement, nullptr) !=
      SQLITE_OK) {
    sqlite3_finalize(statement);
    return failed + SqliteWhy(database.db);
  }
  if (statement == nullptr) return failed + "the statement is empty";
  // The whole result is read now and the statement let go: a table never
  // holds its handle on an old snapshot of the database (later requests see
  // what others committed, and writes are not refused for it), counting
  // reads what is kept, and a statement runs once. A statement that writes
  // runs inside a savepoint, so that a table refused leaves nothing done.
  const bool writes = !sqlite3_stmt_readonly(statement);
  const bool inTransaction = sqlite3_get_autocommit(database.db) == 0;
  if (writes && sqlite3_exec(database.db, "SAVEPOINT cvsql_table", nullptr, nullptr, nullptr) != SQLITE_OK) {
    const std::string why = SqliteWhy(database.db);
    sqlite3_finalize(statement);
    return failed + why;
  }
  // What this client keeps already leaves this much room.
  const size_t kept = ClientTableBytes(database.owner);
  const size_t room = kept >= kMaxClientTableBytes ? 0 : std::min(kMaxTableBytes, kMaxClientTableBytes - kept);
  const auto tooMuch = [&] {
    if (room == kMaxTableBytes)
      return "the result holds more than " + std::to_string(kMaxTableBytes >> 20) + " MB, more than the service keeps of one";
    return "the tables of this program hold " + std::to_string(kept >> 20) + " MB, and with this result more than the " +
           std::to_string(kMaxClientTableBytes >> 20) +
           " MB the service keeps for one program; SQL_FREE releases a database with its tables";
  };
  if (room == 0) {
    sqlite3_finalize(statement);
    if (writes) sqlite3_exec(database.db, "RELEASE cvsql_table", nullptr, nullptr, nullptr);
    return failed + tooMuch();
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
      std::string unsendable;
      if (const int nul = ColumnWithNul(statement); nul >= 0) {
        unsendable = NulText(table->ends.size(), sqlite3_column_name(statement, nul));
      } else if (!AppendSqlRow(table->rows, statement, kRowRoom, &size)) {
        unsendable = TooLargeText(table->ends.size(), size);
      }
      if (!unsendable.empty()) {
        // Kept as a row that no reply can carry; the first row must go.
        if (table->ends.empty()) {
          ok = false;
          refusal = unsendable;
          break;
        }
        table->unsendable[table->ends.size()] = std::move(unsendable);
      }
      table->ends.push_back(table->rows.size());
      if (table->Bytes() > room) {
        ok = false;
        refusal = tooMuch();
        break;
      }
    }
  } catch (const std::bad_alloc&) {
    ok = false;
    refusal = "the service ran out of memory for the result";
  }
  if (step != SQLITE_DONE && step != SQLITE_ROW) {
    ok = false;
    // It took the script's transaction with it: the script is told.
    refusal = inTransaction && sqlite3_get_autocommit(database.db) != 0 ? RolledBackText(SqliteWhy(database.db))
                                                                       : SqliteWhy(database.db);
  }
  sqlite3_finalize(statement);
  if (writes) {
    if (!ok) sqlite3_exec(database.db, "ROLLBACK TO cvsql_table", nullptr, nullptr, nullptr);
    if (sqlite3_exec(database.db, "RELEASE cvsql_table", nullptr, nullptr, nullptr) != SQLITE_OK && ok) {
      ok = false;
      refusal = SqliteWhy(database.db);
    }
  }
  if (!ok) return failed + refusal;
  uint32_t handle;
  {
    std::lock_guard<std::mutex> g(lock_);
    handle = NewHandle();
    if (handle != 0) tableDatabase_[handle] = database.handle;
  }
  if (handle == 0) return failed + "the service has no handle left to give";
  std::string reply = std::string(kOk) + Hex(handle, 8);
  table->count = table->ends.size();
  table->rows.shrink_to_fit();
  table->ends.shrink_to_fit();
  if (table->ends.empty()) {
    reply += kNoElements;
  } else {
    reply.append(table->rows, 0, table->ends[0]);
    table->next = 1;
  }
  database.tableBytes += table->Bytes();
  database.tables[handle] = std::move(table);
  return reply;
}

std::string TSqlService::Next(TDatabase& database, TTable& table) {
  const std::string none = std::string(kOk) + std::string(kFailed) + std::string(kNoElements);
  if (table.next >= table.count) return none;
  const size_t row = table.next++;
  // The last row read, the rows go: a script that reads its tables to the
  // end keeps no more than their counts, names and types.
  const auto release = [&] {
    if (table.next < table.count) return;
    database.tableBytes -= table.Bytes();
    table.rows = std::string();
    table.ends = std::vector<size_t>();
    table.unsendable.clear();
  };
  const auto unsendable = table.unsendable.find(row);
  if (unsendable != table.unsendable.end()) {
    // Told after the fields the client reads: the script learns why its
    // loop ends here.
    std::string reply = std::string(kFailed) + std::string(kFailed) + std::string(kNoElements) + unsendable->second;
    release();
    return reply;
  }
  const size_t begin = row == 0 ? 0 : table.ends[row - 1];
  std::string reply = std::string(kOk) + std::string(kOk);
  reply.append(table.rows, begin, table.ends[row] - begin);
  release();
  return reply;
}

std::string TSqlService::Exec(TDatabase& database, const TSqlRequest& r) {
  const std::string sql = Statement(r);
  sqlite3* db = database.db;
  size_t ran = 0;
  std::string error;
  bool rolledBack = false;
  const std::vector<std::string> keywords = StatementKeywords(sql);
  // One statement is undone whole by SQLite itself when it fails. One that
  // takes the script's transaction with it says so (after the field the
  // client reads): the statements before it in the transaction are gone.
  if (keywords.size() <= 1 && !ManagesItsTransaction(keywords)) {
    if (RunStatements(db, sql, ran, error, &rolledBack)) return std::string(kOk);
    return std::string(kFailed) + (rolledBack ? RolledBackText(error) : error);
  }
  if (ManagesItsTransaction(keywords)) {
    if (RunStatements(db, sql, ran, error, &rolledBack)) return std::string(kOk);
    // Its earlier statements stand as SQLite left them: the script is told
    // which one failed.
    std::string reply(kFailed);
    if (ran > 0 || rolledBack) reply += "statement " + std::to_string(ran + 1) + " failed: ";
    if (ran > 0) {
      reply += error + "; the " + (ran == 1 ? std::string("one") : std::to_string(ran)) + " before it ran";
      if (sqlite3_get_autocommit(db) == 0) reply += ", and a transaction is open";
      if (rolledBack) reply += "; the transaction was rolled back: nothing done in it stands";
    } else {
      reply += rolledBack ? RolledBackText(error) : error;
    }
    return reply;
  }
  // One unit: FALSE means that none of its statements was applied.
  const bool outside = sqlite3_get_autocommit(db) != 0;
  if (sqlite3_exec(db, "SAVEPOINT cvsql_exec", nullptr, nullptr, nullptr) != SQLITE_OK)
    return std::string(kFailed) + SqliteWhy(db);
  bool ok = RunStatements(db, sql, ran, error, &rolledBack);
  // Of a transaction of the script's, not of the unit's own.
  if (!ok && !outside && rolledBack) return std::string(kFailed) + RolledBackText(error);
  if (!ok) {
    error = "statement " + std::to_string(ran + 1) + " failed: " + error + "; none of them was done";
    sqlite3_exec(db, "ROLLBACK TO cvsql_exec", nullptr, nullptr, nullptr);
  }
  if (sqlite3_exec(db, "RELEASE cvsql_exec", nullptr, nullptr, nullptr) != SQLITE_OK) {
    if (ok) error = SqliteWhy(db);
    ok = false;
    // A commit that failed leaves nothing of the unit behind.
    if (outside && sqlite3_get_autocommit(db) == 0)
      sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  return ok ? std::string(kOk) : std::string(kFailed) + error;
}

std::string TSqlService::TableExists(TDatabase& database, const TSqlRequest& r) {
  sqlite3_stmt* statement = nullptr;
  int step = SQLITE_ERROR;
  if (sqlite3_prepare_v2(database.db,
                         "SELECT 1 FROM sqlite_master WHERE type IN ('table','view') AND name = ?1 COLLATE NOCASE",
                         -1, &statement, nullptr) == SQLITE_OK) {
    const std::string& name = r.elements[0].data;
    sqlite3_bind_text(statement, 1, name.data(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
    step = sqlite3_step(statement);
  }
  // Not there is no failure; a database that cannot be read says why.
  const std::string why = step == SQLITE_ROW || step == SQLITE_DONE ? std::string() : SqliteWhy(database.db);
  sqlite3_finalize(statement);
  return step == SQLITE_ROW ? std::string(kOk) : std::string(kFailed) + why;
}

std::string TSqlService::Columns(TTable& table, bool types) {
  const std::vector<std::string>& texts = types ? table.types : table.names;
  std::string reply = std::string(kOk) + Hex(texts.size(), 4);
  for (const std::string& text : texts) {
    AppendElement(reply, "$0002", text);
    if (reply.size() > kPipeMaxText)
      return std::string(kFailed) + std::string(kNoElements) + "the column " + (types ? "types" : "names") +
             " do not fit one reply";
  }
  return reply;
}

std::string TSqlService::Count(TTable& table) {
  // The count field is 5 characters wide: "$" and four hexadecimal digits,
  // or five decimal ones beyond that.
  const size_t count = table.count;
  if (count <= 0xFFFF) return std::string(kOk) + Hex(count, 4);
  if (count <= 99999) return std::string(kOk) + std::to_string(count);
  return std::string(kFailed) + std::string(kNoCount) + "the result has " + std::to_string(count) +
         " rows, more than the count's field holds (99999)";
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

