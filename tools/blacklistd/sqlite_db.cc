/*
 * Wraps the SQLite C interface. Connection opens and configures a database file and caches
 * prepared Statements by their SQL text. StatementUse lends out a cached statement and resets it
 * when the use ends. Transaction brackets work between BEGIN and COMMIT or ROLLBACK.
 */
#include "blacklistd/sqlite_db.h"

#include <sqlite3.h>

#include <mutex>

namespace deriredi::blacklistd::sqlite {

Statement::~Statement() { sqlite3_finalize(handle_); }

void Statement::BindText(int index, std::string_view text) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes, so the string_view need not outlive the step.
  sqlite3_bind_text(handle_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

void Statement::BindInt(int index, int64_t value) { sqlite3_bind_int64(handle_, index, value); }

Statement::StepResult Statement::Step() {
  const int result = sqlite3_step(handle_);
  if (result == SQLITE_ROW) return StepResult::kRow;
  if (result == SQLITE_DONE) return StepResult::kDone;
  return StepResult::kError;
}

std::string Statement::Text(int column) const {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(handle_, column));
  // A NULL column reads as an empty string. The length comes from sqlite3_column_bytes, called
  // after sqlite3_column_text, so text with embedded zero bytes is kept whole.
  if (text == nullptr) return std::string();
  return std::string(text, static_cast<size_t>(sqlite3_column_bytes(handle_, column)));
}

int64_t Statement::Int(int column) const { return sqlite3_column_int64(handle_, column); }

void Statement::Reset() {
  sqlite3_reset(handle_);
  // Clearing the bindings too means the next use of a cached statement never sees values left over
  // from the previous one.
  sqlite3_clear_bindings(handle_);
}

std::unique_ptr<Connection> Connection::Open(const std::string& path, int busy_timeout_ms, Status* status) {
  // Memory statistics take a process-wide lock at every allocation; no one
  // reads them here. Only possible before SQLite's first use (a no-op after).
  static std::once_flag configured;
  std::call_once(configured, [] { sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0); });
  sqlite3* db = nullptr;
  // NOMUTEX turns off SQLite's per-connection locking, so a connection must stay with one thread
  // at a time.
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
  if (sqlite3_open_v2(path.c_str(), &db, flags, nullptr) != SQLITE_OK) {
    *status = Status::Error("cannot open the database " + path + ": " +
                            (db != nullptr ? sqlite3_errmsg(db) : "out of memory"));
    // A failed open can still yield a handle, which must be closed; sqlite3_close on null does
    // nothing.
    sqlite3_close(db);
    return nullptr;
  }
  std::unique_ptr<Connection> connection(new Connection(db));
  sqlite3_busy_timeout(db, busy_timeout_ms);
  sqlite3_extended_result_codes(db, 1);
  // WAL lets the server read while the admin command writes; FULL syncs
  // the log at every commit, so a committed change survives even a power
  // cut, not only a killed process.
  *status = connection->Exec(
      "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; PRAGMA foreign_keys=ON; PRAGMA cache_size=-32768;");
  if (!status->ok()) {
    *status = Status::Error("cannot use the database " + path + ": " + status->message());
    return nullptr;
  }
  return connection;
}

Connection::~Connection() {
  // Statements are finalized first, because sqlite3_close refuses to close a connection that still
  // has unfinalized statements.
  statements_.clear();
  sqlite3_close(db_);
}

Status Connection::Exec(std::string_view sql) {
  char* message = nullptr;
  const std::string text(sql);
  if (sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &message) == SQLITE_OK) return Status::Ok();
  Status status = Status::Error(message != nullptr ? message : sqlite3_errmsg(db_));
  // The message from sqlite3_exec is allocated by SQLite and must be freed with sqlite3_free;
  // freeing null is harmless.
  sqlite3_free(message);
  return status;
}

StatementUse Connection::Prepare(const std::string& sql, Status* status) {
  const auto found = statements_.find(sql);
  if (found != statements_.end()) return StatementUse(found->second.get());
  sqlite3_stmt* handle = nullptr;
  if (sqlite3_prepare_v3(db_, sql.c_str(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &handle,
                         nullptr) != SQLITE_OK) {
    *status = LastError("prepare");
    sqlite3_finalize(handle);
    return StatementUse(nullptr);
  }
  // The map owns each statement through a unique_ptr, so the pointer lent out stays valid until
  // the connection is destroyed; a later call with the same text returns that same statement.
  return StatementUse(statements_.emplace(sql, std::make_unique<Statement>(handle)).first->second.get());
}

Status Connection::LastError(std::string_view what) const {
  return Status::Error(std::string(what) + ": " + sqlite3_errmsg(db_));
}

int64_t Connection::Changes() const { return sqlite3_changes64(db_); }

int64_t Connection::LastInsertId() const { return sqlite3_last_insert_rowid(db_); }

Transaction::Transaction(Connection* connection, Kind kind) : connection_(connection) {
  // BEGIN IMMEDIATE takes the write lock at once, waiting up to the busy timeout. A plain BEGIN
  // takes its locks only when first needed.
  status_ = connection_->Exec(kind == Kind::kWrite ? "BEGIN IMMEDIATE" : "BEGIN");
  open_ = status_.ok();
}

Transaction::~Transaction() {
  if (open_) connection_->Exec("ROLLBACK");
}

Status Transaction::Commit() {
  if (!open_) return status_;
  open_ = false;
  // open_ is cleared first, so the destructor never rolls back after a commit attempt; a failed
  // COMMIT is rolled back right here instead.
  Status status = connection_->Exec("COMMIT");
  if (!status.ok()) connection_->Exec("ROLLBACK");
  return status;
}

}  // namespace deriredi::blacklistd::sqlite
