/*
 * Creates and upgrades the blacklist database schema. MigrateDatabase reads user_version inside a
 * write transaction and uses CheckIdentity to make sure the file is new or carries the blacklist
 * application_id. It then runs each step of kSteps from the current version up to the target, and
 * finally stamps application_id and user_version before committing.
 */
#include "blacklistd/sqlite_schema.h"

#include <string>

namespace deriredi::blacklistd {
namespace {

// "DBL1" read as a number: marks the file as a blacklist database.
constexpr int kApplicationId = 0x44424C31;

// Step i brings a database from version i to version i + 1. Steps are
// never edited once released; a change of schema is a new step.
constexpr const char* kSteps[] = {
    // 0 -> 1
    "CREATE TABLE accounts ("
    "  email TEXT PRIMARY KEY COLLATE NOCASE,"
    "  password_hash TEXT NOT NULL);"
    "CREATE TABLE records ("
    "  id INTEGER PRIMARY KEY,"
    "  won_id TEXT NOT NULL,"
    "  violation_date TEXT NOT NULL,"
    "  reason TEXT NOT NULL,"
    "  source TEXT NOT NULL,"
    "  UNIQUE (won_id, violation_date, reason, source));",
    // 1 -> 2
    "ALTER TABLE accounts ADD COLUMN created TEXT NOT NULL DEFAULT '';"
    "ALTER TABLE records ADD COLUMN added TEXT NOT NULL DEFAULT '';",
};
// There is one step per version: adding a step without raising kSchemaVersion, or the reverse,
// fails to compile.
static_assert(sizeof kSteps / sizeof kSteps[0] == kSchemaVersion);

Status ReadInt(sqlite::Connection* connection, const std::string& sql, int64_t* value) {
  Status status;
  sqlite::StatementUse statement = connection->Prepare(sql, &status);
  if (!statement) return status;
  // Any result other than a row, whether an error or no row at all, is reported with the SQL text
  // as its prefix.
  if (statement->Step() != sqlite::Statement::StepResult::kRow) return connection->LastError(sql);
  *value = statement->Int(0);
  return Status::Ok();
}

// Refuses files that are not blacklist databases of a version known here.
Status CheckIdentity(sqlite::Connection* connection, int version) {
  int64_t application_id = 0;
  int64_t objects = 0;
  Status status = ReadInt(connection, "PRAGMA application_id", &application_id);
  if (status.ok()) status = ReadInt(connection, "SELECT count(*) FROM sqlite_schema", &objects);
  if (!status.ok()) return status;
  // A fresh file has user_version 0, application_id 0 and nothing in sqlite_schema; only then is a
  // file without the blacklist mark accepted.
  if (version == 0 && application_id == 0 && objects == 0) return Status::Ok();  // a new file
  if (application_id != kApplicationId) return Status::Error("the file is not a blacklist database");
  if (version > kSchemaVersion) {
    return Status::Error("the database has schema version " + std::to_string(version) +
                         ", newer than this program knows (" + std::to_string(kSchemaVersion) + ")");
  }
  return Status::Ok();
}

}  // namespace

Status ReadSchemaVersion(sqlite::Connection* connection, int* version) {
  int64_t value = 0;
  Status status = ReadInt(connection, "PRAGMA user_version", &value);
  *version = static_cast<int>(value);
  // When the read fails, *version is still set, to 0.
  return status;
}

Status MigrateDatabase(sqlite::Connection* connection, int target) {
  // The version is read while holding the write lock. A second process opening the same fresh file
  // therefore waits, then finds the new version and returns without running any step.
  sqlite::Transaction transaction(connection, sqlite::Transaction::Kind::kWrite);
  if (!transaction.status().ok()) return transaction.status();
  int version = 0;
  Status status = ReadSchemaVersion(connection, &version);
  if (status.ok()) status = CheckIdentity(connection, version);
  // An early return leaves nothing written, and the Transaction destructor rolls the open
  // transaction back.
  if (!status.ok() || version >= target) return status;
  // Example: a version 1 file with target 2 runs only kSteps[1], the ALTER TABLE step; a new file
  // runs kSteps[0] and then kSteps[1].
  for (int step = version; step < target; ++step) {
    status = connection->Exec(kSteps[step]);
    if (!status.ok()) {
      // The transaction destructor undoes every step already run, so the file keeps its old
      // version.
      return Status::Error("migration to schema version " + std::to_string(step + 1) + ": " + status.message());
    }
  }
  status = connection->Exec("PRAGMA application_id=" + std::to_string(kApplicationId) +
                            "; PRAGMA user_version=" + std::to_string(target) + ";");
  if (!status.ok()) return status;
  return transaction.Commit();
}

}  // namespace deriredi::blacklistd
