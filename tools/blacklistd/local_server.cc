/*
 * Runs a blacklist server on the loopback address over a SQLite database, for tests. Accounts and
 * records are added straight to the store, and every log line is kept in memory. Start opens the
 * store before starting the server that reads it. The destructor stops the server, which ends
 * calls into the log callback.
 */
#include "blacklistd/local_server.h"

#include "blacklistd/fields.h"
#include "blacklistd/password.h"
#include "blacklistd/request.h"

namespace deriredi::blacklistd {

ServerOptions LocalBlacklistServer::TestOptions() {
  ServerOptions options;
  options.address = "127.0.0.1";
  options.port = 0;
  options.queries_per_minute = 0;
  // The minimal dummy-hash cost keeps checks of unknown addresses fast. Port 0 lets the server
  // choose a free port, which QueryUrl then reports.
  options.dummy_hash_cost = HashCost::kMinimal;
  return options;
}

std::unique_ptr<LocalBlacklistServer> LocalBlacklistServer::Start(const std::string& database_path, Status* status,
                                                                  ServerOptions options, Env* env) {
  if (!InitCrypto()) {
    *status = Status::Error("libsodium cannot be used");
    return nullptr;
  }
  std::unique_ptr<LocalBlacklistServer> local(new LocalBlacklistServer());
  local->store_ = SqliteStore::Open(database_path, status);
  if (!local->store_) return nullptr;
  // Overrides any address the caller passed, so the server listens only on loopback.
  options.address = "127.0.0.1";
  LocalBlacklistServer* self = local.get();
  local->server_ = BlacklistServer::Start(
      options, local->store_.get(), env != nullptr ? env : DefaultEnv(),
      [self](std::string_view line) {
        // The log callback can run on several worker threads at once, hence the lock it shares
        // with LogLines.
        std::lock_guard<std::mutex> lock(self->mutex_);
        self->log_.emplace_back(line);
      },
      status);
  if (!local->server_) return nullptr;
  return local;
}

LocalBlacklistServer::~LocalBlacklistServer() {
  if (server_) server_->Stop();
}

std::string LocalBlacklistServer::QueryUrl() const {
  return "http://127.0.0.1:" + std::to_string(port()) + std::string(kQueryPath);
}

Status LocalBlacklistServer::AddAccount(std::string_view email, std::string_view password) {
  for (const Status& status : {CheckEmail(email), CheckPassword(password)}) {
    if (!status.ok()) return status;
  }
  std::string hash;
  // Always hashed at the minimal cost, whatever the server's options.
  Status status = HashPassword(password, HashCost::kMinimal, &hash);
  if (!status.ok()) return status;
  return store_->AddAccount(email, hash);
}

Status LocalBlacklistServer::AddRecord(std::string_view won_id, std::string_view date, std::string_view reason,
                                       std::string_view source) {
  Record record;
  record.won_id = won_id;
  record.date = date;
  record.reason = reason;
  record.source = source;
  Status status = CheckRecord(record);
  if (!status.ok()) return status;
  size_t added = 0;
  // The count of added records is not passed back to the caller.
  return store_->AddRecords({record}, &added);
}

std::vector<std::string> LocalBlacklistServer::LogLines() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return log_;
}

}  // namespace deriredi::blacklistd
