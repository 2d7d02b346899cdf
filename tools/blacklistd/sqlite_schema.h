// The SQLite store's schema and its migrations.
//
// The database records its schema version in SQLite's user_version and
// marks itself as a blacklist database with application_id. Opening runs
// every migration step the database lacks, all in one write transaction, so
// that two processes opening a fresh database at once migrate it once, and a
// crash during a migration leaves the old version whole. A database of a
// newer version than this program knows, or an SQLite file of another
// program, is refused and left untouched.

#pragma once

#include "blacklistd/sqlite_db.h"
#include "blacklistd/status.h"

namespace deriredi::blacklistd {

// Version 1: accounts and records. Version 2: when each account was made
// and each record added.
inline constexpr int kSchemaVersion = 2;

// Brings the database to version `target` (at most kSchemaVersion).
Status MigrateDatabase(sqlite::Connection* connection, int target = kSchemaVersion);

// The database's schema version (0 for a new, empty file).
Status ReadSchemaVersion(sqlite::Connection* connection, int* version);

}  // namespace deriredi::blacklistd
