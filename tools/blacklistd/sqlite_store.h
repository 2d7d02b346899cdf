// The blacklist store in one SQLite database file.
//
// Threads: every method may be called from any thread at once. Each call
// borrows one connection from a pool (opening another when all are busy)
// and gives it back; a connection is never used by two threads at once.
// Readers never wait for the admin command's writes (write-ahead log);
// writers in different processes wait for each other up to kBusyTimeoutMs.

#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "blacklistd/sqlite_db.h"
#include "blacklistd/store.h"

namespace deriredi::blacklistd {

class SqliteStore : public BlacklistStore {
 public:
  // How long a write waits for another process's write to end, so that the
  // admin command and the server share a file without spurious failures.
  static constexpr int kBusyTimeoutMs = 10000;

  // Opens the database file, creating and migrating it as needed.
  static std::unique_ptr<SqliteStore> Open(const std::string& path, Status* status);

  Status FindAccount(std::string_view email, std::optional<Account>* account) override;
  Status AddAccount(std::string_view email, std::string_view password_hash) override;
  Status SetPasswordHash(std::string_view email, std::string_view password_hash) override;
  Status RemoveAccount(std::string_view email, bool* removed) override;
  Status ListAccounts(std::vector<Account>* accounts) override;
  Status AddRecords(const std::vector<Record>& records, size_t* added, std::vector<int64_t>* ids = nullptr) override;
  Status RemoveRecord(int64_t id, bool* removed) override;
  Status RemoveRecordsOf(std::string_view won_id, size_t* removed) override;
  Status ListRecords(std::optional<std::string_view> won_id, std::vector<Record>* records) override;
  Status LookUp(const std::vector<std::string>& won_ids, size_t max_per_id,
                std::vector<std::vector<Record>>* found) override;

 private:
  class Lease;
  explicit SqliteStore(std::string path) : path_(std::move(path)) {}

  std::unique_ptr<sqlite::Connection> Borrow(Status* status);
  void GiveBack(std::unique_ptr<sqlite::Connection> connection);
  // Runs one statement that changes rows in its own write transaction.
  Status Change(const std::string& sql, const std::function<void(const sqlite::StatementUse&)>& bind,
                int64_t* changes);

  const std::string path_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<sqlite::Connection>> idle_;  // guarded by mutex_
};

}  // namespace deriredi::blacklistd
