// A thin layer over the SQLite C interface for the SQLite store: one open
// database connection with its prepared statements, and a scoped
// transaction. A Connection is used by one thread at a time.

#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "blacklistd/status.h"

struct sqlite3;
struct sqlite3_stmt;

namespace deriredi::blacklistd::sqlite {

// A prepared statement of a Connection.
class Statement {
 public:
  enum class StepResult { kRow, kDone, kError };

  explicit Statement(sqlite3_stmt* handle) : handle_(handle) {}
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  void BindText(int index, std::string_view text);
  void BindInt(int index, int64_t value);
  StepResult Step();
  std::string Text(int column) const;
  int64_t Int(int column) const;
  void Reset();

 private:
  sqlite3_stmt* handle_;
};

// One use of a cached statement. Ending the use resets the statement, so
// that a half-read query never keeps its read snapshot open.
class StatementUse {
 public:
  explicit StatementUse(Statement* statement) : statement_(statement) {}
  ~StatementUse() {
    if (statement_ != nullptr) statement_->Reset();
  }
  StatementUse(const StatementUse&) = delete;
  StatementUse& operator=(const StatementUse&) = delete;
  explicit operator bool() const { return statement_ != nullptr; }
  Statement* operator->() const { return statement_; }

 private:
  Statement* statement_;
};

class Connection {
 public:
  // Opens (creating when missing) the database file with the settings the
  // store relies on: write-ahead log, a full sync at every commit, a wait
  // of up to busy_timeout_ms for another process's lock.
  static std::unique_ptr<Connection> Open(const std::string& path, int busy_timeout_ms, Status* status);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  sqlite3* handle() const { return db_; }
  // Runs SQL text that returns no rows (may hold several statements).
  Status Exec(std::string_view sql);
  // The cached prepared statement for this SQL text; an empty use with
  // *status set when it cannot be prepared.
  StatementUse Prepare(const std::string& sql, Status* status);
  // Status::Error with the connection's last error message after `what`.
  Status LastError(std::string_view what) const;
  // Number of rows the last change touched.
  int64_t Changes() const;
  int64_t LastInsertId() const;

 private:
  explicit Connection(sqlite3* db) : db_(db) {}

  sqlite3* db_;
  std::map<std::string, std::unique_ptr<Statement>, std::less<>> statements_;
};

// BEGIN (IMMEDIATE for a writer, so that a write never fails half way on a
// lock) on construction; Commit() commits; otherwise the destructor rolls
// back.
class Transaction {
 public:
  enum class Kind { kRead, kWrite };
  Transaction(Connection* connection, Kind kind);
  ~Transaction();
  const Status& status() const { return status_; }
  Status Commit();

 private:
  Connection* connection_;
  Status status_;
  bool open_ = false;
};

}  // namespace deriredi::blacklistd::sqlite
