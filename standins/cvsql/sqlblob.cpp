// SQL_BLOB: a file's bytes into a column of a row, a piece at a time, the
// row and its bytes landing together or not at all.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <memory>
#include <new>
#include <string>

#include "platform/fileapi.h"
#include "sqlservice.h"
#include "sqlserviceparts.h"

using namespace sqlparts;

namespace {

// A descriptor closed with the object.
struct TFd {
  int fd = -1;
  ~TFd() {
    if (fd >= 0) close(fd);
  }
};

constexpr size_t kBlobChunk = size_t{1} << 20;
// The database refused the bytes (the script's table or column, or the
// disk), or the copy was stopped: not the file, of which the client's words
// speak. Marks the start of such a why.
constexpr std::string_view kNoWords = "-";

std::string DatabaseRefused(sqlite3* db) { return std::string(kNoWords) + SqliteWhy(db); }

// Runs one statement with its blob size (?1) and row (?2) bound; the rows it
// changed, or -1.
int64_t RunBlobStatement(sqlite3* db, const std::string& sql, int64_t size, int64_t row) {
  sqlite3_stmt* s = nullptr;
  int64_t changes = -1;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) == SQLITE_OK) {
    sqlite3_bind_int64(s, 1, size);
    if (sqlite3_bind_parameter_count(s) >= 2) sqlite3_bind_int64(s, 2, row);
    if (sqlite3_step(s) == SQLITE_DONE) changes = sqlite3_changes64(db);
  }
  sqlite3_finalize(s);
  return changes;
}

}  // namespace

// The file's bytes: read from it a piece at a time, or held in pieces when
// its size could not be known before (a file the system makes as it is
// read), each piece let go once it is read.
struct TSqlService::TBlobSource {
  TFd file;
  TBlobSource() = default;
  TBlobSource(const TBlobSource&) = delete;
  TBlobSource& operator=(const TBlobSource&) = delete;
  std::deque<std::string> held;
  bool isHeld = false;
  size_t at = 0;  // in the first piece held
  int64_t size = 0;
  ssize_t Read(char* to, size_t n) {
    if (!isHeld) return read(file.fd, to, n);
    size_t got = 0;
    while (got < n && !held.empty()) {
      const size_t take = std::min(n - got, held.front().size() - at);
      memcpy(to + got, held.front().data() + at, take);
      got += take;
      at += take;
      if (at == held.front().size()) {
        held.pop_front();
        at = 0;
      }
    }
    return static_cast<ssize_t>(got);
  }
};

namespace {

// The least a read asks for: files the system makes as they are read take
// reads of whole records (/proc/self/pagemap: of 8 bytes).
constexpr size_t kLeastRead = 4096;

// Reads the file to its end into pieces: 0, or an errno (EFBIG beyond
// `limit`, of which no more than one page is read; ECANCELED when `halted`).
int ReadToEnd(int fd, std::deque<std::string>& out, size_t limit, const std::function<bool()>& halted) {
  size_t total = 0;
  for (;;) {
    if (halted()) return ECANCELED;
    std::string piece(std::clamp(limit + 1 - total, kLeastRead, kBlobChunk), '\0');
    size_t got = 0;
    ssize_t n = 1;
    while (got < piece.size() && n != 0) {
      n = read(fd, piece.data() + got, piece.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return errno;
      got += static_cast<size_t>(n);
    }
    piece.resize(got);
    total += got;
    if (got > 0) out.push_back(std::move(piece));
    if (total > limit) return EFBIG;
    if (n == 0) return 0;
  }
}

// The file's bytes into the blob of the row, a piece at a time: the service
// never holds the file whole. A column the blob interface cannot write (one
// an index covers) gets the bytes bound at once, held once. Empty, or why it
// failed.
std::string WriteBlob(sqlite3* db, const std::string& table, const std::string& column, int64_t row,
                      TSqlService::TBlobSource& source, int64_t size, const std::function<bool()>& halted) {
  sqlite3_blob* blob = nullptr;
  if (sqlite3_blob_open(db, "main", table.c_str(), column.c_str(), row, 1, &blob) != SQLITE_OK) {
    sqlite3_blob_close(blob);
    std::string bytes(static_cast<size_t>(size), '\0');
    size_t got = 0;
    while (got < bytes.size()) {
      const ssize_t n = source.Read(bytes.data() + got, bytes.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return strerror(errno);
      if (n == 0) return "the file changed while it was read";
      got += static_cast<size_t>(n);
    }
    const std::string sql =
        "UPDATE " + Quoted(table) + " SET " + Quoted(column) + " = ?1 WHERE rowid = ?2";
    sqlite3_stmt* s = nullptr;
    bool stored = false;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) == SQLITE_OK) {
      sqlite3_bind_blob64(s, 1, bytes.data(), bytes.size(), SQLITE_STATIC);
      sqlite3_bind_int64(s, 2, row);
      stored = sqlite3_step(s) == SQLITE_DONE;
    }
    sqlite3_finalize(s);
    return stored ? std::string() : DatabaseRefused(db);
  }
  std::unique_ptr<char[]> chunk(new char[kBlobChunk]);
  int64_t at = 0;
  std::string why;
  while (why.empty() && at < size) {
    // A copy of many pieces stops as a statement is interrupted: the
    // service that ends does not wait for it, nor does a client gone.
    if (halted()) {
      why = std::string(kNoWords) + std::string(kStoppedText);
      break;
    }
    const ssize_t n = source.Read(chunk.get(), static_cast<size_t>(std::min<int64_t>(size - at, kBlobChunk)));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      why = strerror(errno);
    } else if (n == 0) {
      why = "the file changed while it was read";
    } else if (sqlite3_blob_write(blob, chunk.get(), static_cast<int>(n), static_cast<int>(at)) !=
               SQLITE_OK) {
      why = DatabaseRefused(db);
    } else {
      at += n;
    }
  }
  if (sqlite3_blob_close(blob) != SQLITE_OK && why.empty()) why = DatabaseRefused(db);
  return why;
}

}  // namespace

void TSqlService::AnswerBlob(const std::shared_ptr<TSqlRequest>& r, pid_t peer, std::function<bool()> clientGone,
                             TReply reply) {
  // The file is opened, and read when its size is not known, before the
  // request takes its turn: a slow or long file holds no database.
  auto source = std::make_shared<TBlobSource>();
  if (Knows(r->handle)) {
    const auto halted = [this, &clientGone] { return stopping_.load() || (clientGone && clientGone()); };
    std::string refused;
    try {
      refused = OpenBlobSource(*r, peer, halted, *source);
    } catch (const std::bad_alloc&) {
      source->held.clear();
      refused = std::string(kFailed) + "the service has no memory left to hold it";
    }
    if (!refused.empty())
      return reply(clientGone && clientGone() ? std::nullopt : std::optional<std::string>(std::move(refused)));
  }
  OnDatabase(
      r->handle, false, std::string(kRefusedRequest), TAccess::kWrite, {}, std::move(clientGone),
      [this, r, source](TDatabase& d) { return Blob(d, *r, *source); }, std::move(reply));
}

std::string TSqlService::OpenBlobSource(const TSqlRequest& r, pid_t peer, const std::function<bool()>& halted,
                                        TBlobSource& source) {
  std::string path = r.elements[2].data;
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  // Told after the result field, as every file that cannot be read.
  if (path.empty()) return std::string(kFailed) + "no file is named";
  if (path.find('\0') != std::string::npos)
    return std::string(kFailed) + "a file name holds no NUL character";
  if (path[0] != '/' && peer > 0) path = "/proc/" + std::to_string(peer) + "/cwd/" + path;
  // Only a regular file of bounded size: a folder, a device that never ends
  // or a FIFO that never writes is refused, and the client is told why
  // after the result field.
  source.file.fd = SysOpenDataFd(path);
  if (source.file.fd < 0) return std::string(kFailed) + SysDataFileErrorText(errno);
  struct stat st {};
  if (fstat(source.file.fd, &st) != 0) return std::string(kFailed) + SysDataFileErrorText(errno);
  if (static_cast<uint64_t>(st.st_size) > kMaxDataFileSize)
    return std::string(kFailed) + SysDataFileErrorText(EFBIG);
  source.size = st.st_size;
  // A size of 0 may be no size at all: what the system makes as it is read
  // (/proc) is read to its end, within the limit and no further.
  if (source.size == 0) {
    source.isHeld = true;
    const int error = ReadToEnd(source.file.fd, source.held, kMaxDataFileSize, halted);
    if (error == ECANCELED) return std::string(kRefusedRequest) + std::string(kStoppedText);
    if (error != 0) {
      source.held.clear();
      return std::string(kFailed) + SysDataFileErrorText(error);
    }
    for (const std::string& piece : source.held) source.size += static_cast<int64_t>(piece.size());
  }
  return {};
}

std::string TSqlService::Blob(TDatabase& database, const TSqlRequest& r, TBlobSource& source) {
  const std::string& table = r.elements[0].data;
  const std::string& column = r.elements[1].data;
  const int64_t size = source.size;

  // The row and its bytes land together or not at all.
  sqlite3* db = database.db;
  const bool outside = sqlite3_get_autocommit(db) != 0;
  if (sqlite3_exec(db, "SAVEPOINT cvsql_blob", nullptr, nullptr, nullptr) != SQLITE_OK)
    return std::string(kRefusedRequest) + SqliteWhy(db);
  // Inside the savepoint there is always a transaction: none means that a
  // statement (a trigger's RAISE(ROLLBACK)) rolled it back, and nothing
  // more may run as if it were there.
  std::string lost;
  const auto gone = [&] {
    if (lost.empty() && sqlite3_get_autocommit(db) != 0) lost = sqlite3_errmsg(db);
    return !lost.empty();
  };
  int64_t row = -1;
  const auto last = database.lastInsert.find(Lower(table));
  if (last != database.lastInsert.end() &&
      RunBlobStatement(
          db,
          "UPDATE " + Quoted(table) + " SET " + Quoted(column) + " = zeroblob(?1) WHERE rowid = ?2",
          size, last->second) > 0) {
    row = last->second;
  }
  // No row of ours to complete (or it is gone): the file makes a row of its own.
  if (row < 0 && !gone() &&
      RunBlobStatement(
          db, "INSERT INTO " + Quoted(table) + " (" + Quoted(column) + ") VALUES (zeroblob(?1))",
          size, 0) > 0) {
    row = sqlite3_last_insert_rowid(db);
  }
  std::string why =
      row < 0 || gone() ? DatabaseRefused(db)
                        : WriteBlob(db, table, column, row, source, size, [&database] { return LongRun(&database) != 0; });
  if (gone()) {
    // SQLite rolled back what was begun (a full disk, a trigger's
    // RAISE(ROLLBACK)): of the script's transaction, it is told so; a row
    // of its own was never made.
    return std::string(kRefusedRequest) + (outside ? lost : RolledBackText(lost));
  }
  if (!why.empty()) sqlite3_exec(db, "ROLLBACK TO cvsql_blob", nullptr, nullptr, nullptr);
  if (sqlite3_exec(db, "RELEASE cvsql_blob", nullptr, nullptr, nullptr) != SQLITE_OK) {
    if (why.empty()) why = DatabaseRefused(db);
    // A commit that failed leaves nothing of it behind.
    if (outside && sqlite3_get_autocommit(db) == 0)
      sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  if (why.compare(0, kNoWords.size(), kNoWords) == 0)
    return std::string(kRefusedRequest) + why.substr(kNoWords.size());
  return why.empty() ? std::string(kOk) : std::string(kFailed) + why;
}
