/*
 * Implements the blacklist store over SQLite, with a small pool of connections to one file. Open
 * migrates the schema on a first connection and parks it in the pool. Each call then borrows a
 * connection through a Lease, runs its prepared statements (cached per connection) and returns the
 * connection on exit. Each write call runs in one write transaction, so its changes land all
 * together or not at all. LookUp reads every id from a single read snapshot.
 */
#include "blacklistd/sqlite_store.h"

#include "blacklistd/sqlite_schema.h"

namespace deriredi::blacklistd {
namespace {

using sqlite::Statement;
using sqlite::StatementUse;
using sqlite::Transaction;
using StepResult = Statement::StepResult;

// Idle connections kept open for the next call; more are closed. The
// server's worker threads are far fewer.
constexpr size_t kMaxIdleConnections = 16;

// SQLite evaluates 'now' in UTC when the statement runs, giving text of the form YYYY-MM-DD
// HH:MM:SS.
constexpr const char* kNow = "strftime('%Y-%m-%d %H:%M:%S','now')";
// The column order must match the indexes ReadRecord reads, 0 to 5.
const std::string kRecordColumns = "id, violation_date, won_id, reason, source, added";

Record ReadRecord(const StatementUse& row) {
  Record record;
  record.id = row->Int(0);
  record.date = row->Text(1);
  record.won_id = row->Text(2);
  record.reason = row->Text(3);
  record.source = row->Text(4);
  record.added = row->Text(5);
  return record;
}

// Steps through all rows of a bound statement.
template <typename OnRow>
Status ReadRows(sqlite::Connection* db, const StatementUse& statement, OnRow on_row) {
  // Loops until the statement reports done or an error; rows seen before an error have already
  // been passed to on_row.
  while (true) {
    switch (statement->Step()) {
      case StepResult::kRow:
        on_row(statement);
        break;
      case StepResult::kDone:
        return Status::Ok();
      case StepResult::kError:
        return db->LastError("read");
    }
  }
}

}  // namespace

// A connection borrowed from the pool for the length of one call.
class SqliteStore::Lease {
 public:
  // status_ is declared before connection_, so it is constructed before Borrow writes into it.
  explicit Lease(SqliteStore* store) : store_(store), connection_(store->Borrow(&status_)) {}
  ~Lease() {
    if (connection_) store_->GiveBack(std::move(connection_));
  }
  const Status& status() const { return status_; }
  sqlite::Connection* operator->() const { return connection_.get(); }
  sqlite::Connection* get() const { return connection_.get(); }

 private:
  SqliteStore* store_;
  Status status_;
  std::unique_ptr<sqlite::Connection> connection_;
};

std::unique_ptr<SqliteStore> SqliteStore::Open(const std::string& path, Status* status) {
  // Only this first connection runs the migration; connections opened later by Borrow find the
  // schema already in place.
  std::unique_ptr<sqlite::Connection> connection = sqlite::Connection::Open(path, kBusyTimeoutMs, status);
  if (!connection) return nullptr;
  *status = MigrateDatabase(connection.get());
  if (!status->ok()) {
    *status = Status::Error(path + ": " + status->message());
    return nullptr;
  }
  std::unique_ptr<SqliteStore> store(new SqliteStore(path));
  store->GiveBack(std::move(connection));
  return store;
}

std::unique_ptr<sqlite::Connection> SqliteStore::Borrow(Status* status) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The lock covers only the pool. A new connection is opened outside it, so other threads are
    // not held up while a file opens.
    if (!idle_.empty()) {
      std::unique_ptr<sqlite::Connection> connection = std::move(idle_.back());
      idle_.pop_back();
      return connection;
    }
  }
  return sqlite::Connection::Open(path_, kBusyTimeoutMs, status);
}

void SqliteStore::GiveBack(std::unique_ptr<sqlite::Connection> connection) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Beyond kMaxIdleConnections the connection is dropped here, and its destructor closes it.
  if (idle_.size() < kMaxIdleConnections) idle_.push_back(std::move(connection));
}

Status SqliteStore::Change(const std::string& sql, const std::function<void(const sqlite::StatementUse&)>& bind,
                           int64_t* changes) {
  Lease db(this);
  if (!db.status().ok()) return db.status();
  Transaction transaction(db.get(), Transaction::Kind::kWrite);
  if (!transaction.status().ok()) return transaction.status();
  Status status;
  {
    // The inner scope ends this statement use, which resets the statement, before COMMIT runs.
    StatementUse statement = db->Prepare(sql, &status);
    if (!statement) return status;
    bind(statement);
    // A write statement returns no rows, so anything but done is a failure. Returning here rolls
    // back through the Transaction destructor, and the Lease then hands the connection back.
    if (statement->Step() != StepResult::kDone) return db->LastError("write");
    *changes = db->Changes();
  }
  return transaction.Commit();
}

Status SqliteStore::FindAccount(std::string_view email, std::optional<Account>* account) {
  Lease db(this);
  if (!db.status().ok()) return db.status();
  Status status;
  StatementUse statement = db->Prepare("SELECT email, password_hash, created FROM accounts WHERE email = ?", &status);
  if (!statement) return status;
  statement->BindText(1, email);
  // *account is reset first, so an address with no row leaves it empty. The email column uses
  // NOCASE collation and is the primary key, so the match ignores ASCII case and finds at most one
  // row.
  account->reset();
  return ReadRows(db.get(), statement, [&](const StatementUse& row) {
    *account = Account{row->Text(0), row->Text(1), row->Text(2)};
  });
}

Status SqliteStore::AddAccount(std::string_view email, std::string_view password_hash) {
  int64_t changes = 0;
  Status status = Change(std::string("INSERT OR IGNORE INTO accounts (email, password_hash, created) VALUES (?, ?, ") +
                             kNow + ")",
                         [&](const StatementUse& s) {
                           s->BindText(1, email);
                           s->BindText(2, password_hash);
                         },
                         &changes);
  // INSERT OR IGNORE inserts nothing when the address is already taken, in any ASCII case, so zero
  // changed rows means a duplicate.
  if (status.ok() && changes == 0) return Status::Error("an account with this e-mail address exists already");
  return status;
}

Status SqliteStore::SetPasswordHash(std::string_view email, std::string_view password_hash) {
  int64_t changes = 0;
  Status status = Change(
      "UPDATE accounts SET password_hash = ? WHERE email = ?",
      [&](const StatementUse& s) {
        s->BindText(1, password_hash);
        s->BindText(2, email);
      },
      &changes);
  if (status.ok() && changes == 0) return Status::Error("there is no account with this e-mail address");
  return status;
}

Status SqliteStore::RemoveAccount(std::string_view email, bool* removed) {
  // changes stays 0 when Change fails before the delete, so *removed is then false.
  int64_t changes = 0;
  Status status = Change(
      "DELETE FROM accounts WHERE email = ?", [&](const StatementUse& s) { s->BindText(1, email); }, &changes);
  *removed = changes > 0;
  return status;
}

Status SqliteStore::ListAccounts(std::vector<Account>* accounts) {
  Lease db(this);
  if (!db.status().ok()) return db.status();
  Status status;
  StatementUse statement = db->Prepare("SELECT email, password_hash, created FROM accounts ORDER BY email", &status);
  if (!statement) return status;
  accounts->clear();
  return ReadRows(db.get(), statement, [&](const StatementUse& row) {
    accounts->push_back(Account{row->Text(0), row->Text(1), row->Text(2)});
  });
}

Status SqliteStore::AddRecords(const std::vector<Record>& records, size_t* added, std::vector<int64_t>* ids) {
  *added = 0;
  if (ids != nullptr) ids->clear();
  Lease db(this);
  if (!db.status().ok()) return db.status();
  Transaction transaction(db.get(), Transaction::Kind::kWrite);
  if (!transaction.status().ok()) return transaction.status();
  Status status;
  size_t count = 0;
  // One write transaction covers the whole batch: a failure at any record rolls back all earlier
  // inserts and leaves *added at 0.
  for (const Record& record : records) {
    // The SQL text is the same on each pass, so from the second record on Prepare returns the
    // cached statement, which the previous pass's StatementUse has reset.
    StatementUse statement = db->Prepare(
        std::string("INSERT OR IGNORE INTO records (won_id, violation_date, reason, source, added) "
                    "VALUES (?, ?, ?, ?, ") + kNow + ")",
        &status);
    if (!statement) return status;
    statement->BindText(1, record.won_id);
    statement->BindText(2, record.date);
    statement->BindText(3, record.reason);
    statement->BindText(4, record.source);
    if (statement->Step() != StepResult::kDone) return db->LastError("write");
    const bool inserted = db->Changes() > 0;
    count += inserted;
    // A record equal to a stored one in all four unique columns is ignored and gets id 0. Example:
    // three records where the second is already stored give *added 2 and ids {a, 0, b}.
    if (ids != nullptr) ids->push_back(inserted ? db->LastInsertId() : 0);
  }
  status = transaction.Commit();
  if (status.ok()) *added = count;
  return status;
}

Status SqliteStore::RemoveRecord(int64_t id, bool* removed) {
  int64_t changes = 0;
  Status status = Change(
      "DELETE FROM records WHERE id = ?", [&](const StatementUse& s) { s->BindInt(1, id); }, &changes);
  *removed = changes > 0;
  return status;
}

Status SqliteStore::RemoveRecordsOf(std::string_view won_id, size_t* removed) {
  int64_t changes = 0;
  Status status = Change(
      "DELETE FROM records WHERE won_id = ?", [&](const StatementUse& s) { s->BindText(1, won_id); }, &changes);
  *removed = static_cast<size_t>(changes);
  return status;
}

Status SqliteStore::ListRecords(std::optional<std::string_view> won_id, std::vector<Record>* records) {
  Lease db(this);
  if (!db.status().ok()) return db.status();
  Status status;
  // The SQL text differs with and without a won_id, so each form gets its own cached statement.
  // Rows come grouped by won_id, newest violation date first, with ties in id order.
  const std::string where = won_id ? " WHERE won_id = ?" : "";
  StatementUse statement = db->Prepare(
      "SELECT " + kRecordColumns + " FROM records" + where + " ORDER BY won_id, violation_date DESC, id", &status);
  if (!statement) return status;
  if (won_id) statement->BindText(1, *won_id);
  records->clear();
  return ReadRows(db.get(), statement, [&](const StatementUse& row) { records->push_back(ReadRecord(row)); });
}

Status SqliteStore::LookUp(const std::vector<std::string>& won_ids, size_t max_per_id,
                           std::vector<std::vector<Record>>* found) {
  found->assign(won_ids.size(), {});
  // found holds one empty list per requested id even when nothing is read; an empty request or
  // max_per_id 0 returns without touching the database.
  if (won_ids.empty() || max_per_id == 0) return Status::Ok();
  Lease db(this);
  if (!db.status().ok()) return db.status();
  // A single read transaction gives every id the same snapshot, so a concurrent write cannot
  // appear for some ids and not for others.
  Transaction snapshot(db.get(), Transaction::Kind::kRead);
  if (!snapshot.status().ok()) return snapshot.status();
  for (size_t i = 0; i < won_ids.size(); ++i) {
    Status status;
    // Every column read is in the unique index, and the order is the
    // index's read backwards: one index search per id, no table look-up
    // and no sorting step.
    StatementUse statement = db->Prepare("SELECT id, violation_date, won_id, reason, source, ''"
                                             " FROM records WHERE won_id = ?"
                                             " ORDER BY violation_date DESC, reason DESC, source DESC LIMIT ?",
                                         &status);
    if (!statement) return status;
    statement->BindText(1, won_ids[i]);
    // LIMIT caps each id's list: with max_per_id 5 and 8 matching rows, only the first 5 in
    // violation_date order, newest first, are read.
    statement->BindInt(2, static_cast<int64_t>(max_per_id));
    // The sixth column is the literal '', so records returned by LookUp carry an empty added.
    status = ReadRows(db.get(), statement, [&](const StatementUse& row) { (*found)[i].push_back(ReadRecord(row)); });
    if (!status.ok()) return status;
  }
  // Commit only ends the read snapshot. An earlier error return ends it through rollback instead,
  // with found holding the ids read so far.
  return snapshot.Commit();
}

}  // namespace deriredi::blacklistd
