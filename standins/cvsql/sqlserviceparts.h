// What the parts of the SQL service share: the reply fields they all write,
// the words of refusals, and the client of the request that runs on the
// thread. The order of turns (sqlturns.cpp), the answers of the statements
// (sqlservice.cpp) and the copy of a file into a blob (sqlblob.cpp) meet here.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace sqlparts {

inline constexpr std::string_view kOk = "$00000001";
inline constexpr std::string_view kFailed = "$00000000";
// A refusal whose words (after the fields the client reads) are about the
// request, not the file SQL_BLOB reads: false all the same.
inline constexpr std::string_view kRefusedRequest = "$00000100";
// How long a writer waits for another handle's write lock on its database.
inline constexpr int kBusyWaitMs = 10000;
// What a request is told that the service refuses because it is ending,
// after the fields its client reads.
inline constexpr std::string_view kStoppedText = "the service stopped";
// What a writer is told whose wait for another handle's transaction ran out.
inline constexpr std::string_view kWaitedText =
    "another handle's transaction held the database for 10 seconds: nothing was done";

// The client of the request running on this thread: one that has hung up
// while its request waits for a lock is not served when the lock comes.
extern thread_local const std::function<bool()>* tClientGone;
extern thread_local bool tGaveUp;

// Why SQLite failed, in its own words; a statement the service interrupted
// as it stopped says so (one it interrupted for a client that is gone has
// no one to tell).
std::string SqliteWhy(sqlite3* db);
// An identifier the service puts into a statement itself: quoted, never
// pasted.
std::string Quoted(std::string_view name);
std::string Lower(std::string_view s);
// Why a request on a handle the service does not hold fails.
std::string UnknownHandleText(int64_t handle, bool table);
// Why a request failed that rolled back the script's transaction (a
// statement's OR ROLLBACK, a trigger's RAISE(ROLLBACK), or SQLite itself).
std::string RolledBackText(const std::string& error);
// Whether every statement of the text only reads: a transaction it begins
// would take the write lock sooner or later, and a statement that does not
// prepare yet (it names a table an earlier one makes) is taken as a write.
bool OnlyReads(sqlite3* db, const std::string& sql);

}  // namespace sqlparts
