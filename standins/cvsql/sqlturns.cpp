// The order of turns of the SQL service: a request on a database runs when
// its connection is free and, when it may write, when no other connection
// holds the file's write transaction; one that must wait for it waits in the
// file's queue, holding no thread, until its turn comes or its wait runs out.
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sqlservice.h"
#include "sqlserviceparts.h"

using namespace sqlparts;

void TSqlService::SetScheduler(std::function<void(TTask)> schedule) {
  std::lock_guard<std::mutex> g(scheduleLock_);
  schedule_ = std::move(schedule);
}

void TSqlService::Schedule(TTask task) {
  std::function<void(TTask)> schedule;
  {
    std::lock_guard<std::mutex> g(scheduleLock_);
    schedule = schedule_;
  }
  if (schedule) {
    schedule(std::move(task));
  } else {
    std::thread(std::move(task)).detach();
  }
}

bool TSqlService::Knows(int64_t handle) {
  std::lock_guard<std::mutex> g(lock_);
  return handle > 0 && handle <= UINT32_MAX && databases_.count(static_cast<uint32_t>(handle)) != 0;
}

void TSqlService::OnDatabase(int64_t handle, bool table, std::string failed, TAccess access,
                             std::string sql, std::function<bool()> clientGone, TRun run,
                             TReply reply) {
  // Told after the fields the client reads: a handle kept over a restart of
  // the service, or used after SQL_FREE, fails every request.
  std::string unknown = failed + UnknownHandleText(handle, table);
  if (handle <= 0 || handle > UINT32_MAX) return reply(unknown);
  std::shared_ptr<TDatabase> database;
  {
    std::lock_guard<std::mutex> g(lock_);
    auto key = static_cast<uint32_t>(handle);
    if (table) {
      const auto owner = tableDatabase_.find(key);
      if (owner == tableDatabase_.end()) return reply(unknown);
      key = owner->second;
    }
    const auto it = databases_.find(key);
    if (it == databases_.end()) return reply(unknown);
    database = it->second;
  }
  auto pending = std::make_shared<TPending>();
  pending->database = std::move(database);
  pending->access = access;
  pending->sql = std::move(sql);
  pending->failed = std::move(failed);
  pending->unknown = std::move(unknown);
  pending->clientGone = std::move(clientGone);
  pending->run = std::move(run);
  pending->reply = std::move(reply);
  Turn(std::move(pending));
}

void TSqlService::Turn(std::shared_ptr<TPending> pending) {
  while (pending) {
    pending = TakeTurn(*pending);
    // The transaction went on to a waiting request: it runs here and now,
    // with no hand-over between threads.
  }
}

std::shared_ptr<TSqlService::TPending> TSqlService::TakeTurn(TPending& pending) {
  TDatabase& database = *pending.database;
  // Its turn: the connection serves one request at a time. A client that
  // gave up while it waited gets nothing run.
  std::unique_lock<std::mutex> g(database.lock);
  std::optional<std::string> answer;
  if (pending.clientGone && pending.clientGone()) {
    answer = std::nullopt;
  } else if (database.closed) {
    answer = pending.unknown;  // released while it waited
  } else {
    if (pending.access != TAccess::kRead &&
        !ClaimWrite(pending.shared_from_this(), pending.deadline == Clock::time_point{})) {
      return nullptr;  // it waits in the queue, and the connection serves others meanwhile
    }
    tClientGone = &pending.clientGone;
    tGaveUp = false;
    try {
      answer = pending.run(database);
    } catch (const std::bad_alloc&) {
      answer = pending.failed + "the service ran out of memory";  // no request ends the service
    }
    tClientGone = nullptr;
    // Its wait for a lock ended with its client gone: it failed, and no one
    // is there for the answer.
    if (tGaveUp) answer = std::nullopt;
  }
  database.inTransaction = database.db != nullptr && sqlite3_get_autocommit(database.db) == 0;
  std::shared_ptr<TPending> next = SettleGate(database);
  g.unlock();
  pending.reply(std::move(answer));
  return next;
}

bool TSqlService::ClaimWrite(const std::shared_ptr<TPending>& pending, bool first) {
  TDatabase& database = *pending->database;
  {
    std::lock_guard<std::mutex> g(gateLock_);
    const auto it = gates_.find(database.file);
    if (it != gates_.end() && it->second.holder == &database) return true;
  }
  // What only reads neither takes the write transaction nor waits for it:
  // the log keeps readers apart from the writer, and a long read taking it
  // would hold every writer up for as long as it runs.
  if (pending->access == TAccess::kScriptSql && OnlyReads(database.db, pending->sql)) return true;
  std::lock_guard<std::mutex> g(gateLock_);
  TGate& gate = gates_[database.file];
  if (gate.holder == nullptr || gate.holder == &database) {
    gate.holder = &database;
    return true;
  }
  // It waits holding no thread; the holder's own requests are served
  // meanwhile, however many wait.
  if (first) {
    pending->deadline = Clock::now() + std::chrono::milliseconds(kBusyWaitMs);
    gate.waiting.push_back(pending);
  } else {
    gate.waiting.push_front(pending);  // it had been given its turn: it keeps its place
  }
  return false;
}

std::shared_ptr<TSqlService::TPending> TSqlService::SettleGate(TDatabase& database) {
  const bool writing =
      database.db != nullptr && sqlite3_txn_state(database.db, nullptr) == SQLITE_TXN_WRITE;
  std::shared_ptr<TPending> next;
  {
    std::lock_guard<std::mutex> g(gateLock_);
    if (writing) {
      // However it came to write (a statement taken to only read), it holds
      // the transaction now.
      TGate& gate = gates_[database.file];
      if (gate.holder == nullptr) gate.holder = &database;
      return nullptr;
    }
    const auto it = gates_.find(database.file);
    if (it == gates_.end() || it->second.holder != &database) return nullptr;
    TGate& gate = it->second;
    gate.holder = nullptr;
    if (gate.waiting.empty()) {
      gates_.erase(it);
      return nullptr;
    }
    // The next in the queue is given the transaction before it runs, so
    // that no newcomer takes it first.
    next = gate.waiting.front();
    gate.waiting.pop_front();
    gate.holder = next->database.get();
  }
  return next;
}

void TSqlService::ExpireWaits() {
  // A request that came to the queue after the stop (it had passed the
  // service's check before) waits no longer than the others.
  if (stopping_) return Stop();
  std::vector<std::shared_ptr<TPending>> expired;
  {
    const Clock::time_point now = Clock::now();
    std::lock_guard<std::mutex> g(gateLock_);
    for (auto& [file, gate] : gates_) {
      for (auto it = gate.waiting.begin(); it != gate.waiting.end();) {
        if ((*it)->deadline > now) {
          ++it;
          continue;
        }
        expired.push_back(*it);
        it = gate.waiting.erase(it);
      }
    }
  }
  for (const auto& pending : expired) pending->reply(pending->failed + std::string(kWaitedText));
}

void TSqlService::Stop() {
  stopping_ = true;
  std::vector<std::shared_ptr<TPending>> waiting;
  {
    std::lock_guard<std::mutex> g(gateLock_);
    for (auto& [file, gate] : gates_) {
      waiting.insert(waiting.end(), gate.waiting.begin(), gate.waiting.end());
      gate.waiting.clear();
    }
  }
  for (const auto& pending : waiting) pending->reply(pending->failed + std::string(kStoppedText));
}

bool TSqlService::HoldsTransaction() {
  std::lock_guard<std::mutex> g(lock_);
  for (const auto& [handle, database] : databases_) {
    if (database->inTransaction) return true;
  }
  return false;
}

size_t TSqlService::Waiting() {
  std::lock_guard<std::mutex> g(gateLock_);
  size_t n = 0;
  for (const auto& [file, gate] : gates_) n += gate.waiting.size();
  return n;
}
