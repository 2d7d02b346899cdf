// A blacklist server on 127.0.0.1 inside the calling process, over an
// SQLite database file the caller names, with ways to seed accounts and
// records. For tests: of the blacklist service itself, and of the service
// that queries it (point its blacklist URL at QueryUrl()).
//
// Seeded accounts get a password hash of minimal cost, so tests do not
// spend their time hashing. Thread-safe like the server; log lines are
// kept in memory.

#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "blacklistd/server.h"
#include "blacklistd/sqlite_store.h"

namespace deriredi::blacklistd {

class LocalBlacklistServer {
 public:
  // Options for tests: any free port on 127.0.0.1, no request rate limit,
  // minimal-cost dummy hash; the rest as in ServerOptions.
  static ServerOptions TestOptions();

  // Opens (creating) the database and starts serving it. The address is
  // always 127.0.0.1. nullptr with *status set on failure. `env` (for the
  // clock) defaults to the real one.
  static std::unique_ptr<LocalBlacklistServer> Start(const std::string& database_path, Status* status,
                                                     ServerOptions options = TestOptions(), Env* env = nullptr);
  ~LocalBlacklistServer();

  uint16_t port() const { return server_->port(); }
  // "http://127.0.0.1:<port>/dbrequest.php"
  std::string QueryUrl() const;

  // Seeding, checked as the admin command checks.
  Status AddAccount(std::string_view email, std::string_view password);
  Status AddRecord(std::string_view won_id, std::string_view date, std::string_view reason,
                   std::string_view source);

  BlacklistStore* store() { return store_.get(); }
  BlacklistServer* server() { return server_.get(); }
  std::vector<std::string> LogLines() const;
  void Stop() { server_->Stop(); }

 private:
  LocalBlacklistServer() = default;

  std::unique_ptr<SqliteStore> store_;
  std::unique_ptr<BlacklistServer> server_;
  mutable std::mutex mutex_;
  std::vector<std::string> log_;  // guarded by mutex_
};

}  // namespace deriredi::blacklistd
