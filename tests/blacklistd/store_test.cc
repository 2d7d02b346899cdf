// The SQLite store: accounts and records, look-ups, migrations, bytes that
// look like SQL, concurrent readers beside a writer, and a writer killed
// mid-way.

#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

#include "blacklistd/sqlite_schema.h"
#include "blacklistd/sqlite_store.h"
#include "testutil/fake_env.h"

namespace deriredi::blacklistd {
namespace {

using deriredi::testing::ReadTextFile;
using deriredi::testing::ScopedTempDir;
using deriredi::testing::WriteTextFile;

// source defaults to "net". Records made here go straight to the store without CheckRecord.
Record MakeRecord(const std::string& won_id, const std::string& date, const std::string& reason,
                  const std::string& source = "net") {
  Record record;
  record.won_id = won_id;
  record.date = date;
  record.reason = reason;
  record.source = source;
  return record;
}

// Runs SQL on the file directly, as another program would.
std::string RawQuery(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  std::string result;
  sqlite3_exec(
      db, sql.c_str(),
      [](void* out, int columns, char** values, char**) {
        auto* text = static_cast<std::string*>(out);
        for (int i = 0; i < columns; ++i) *text += std::string(values[i] ? values[i] : "NULL") + (i + 1 < columns ? "|" : "\n");
        return 0;
      },
      &result, nullptr);
  sqlite3_close(db);
  return result;
}

class BlacklistStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Status status;
    store_ = SqliteStore::Open(path_, &status);
    ASSERT_TRUE(store_) << status.message();
  }

  // This returns how many records were new, not how many were passed in.
  size_t Add(const std::vector<Record>& records) {
    size_t added = 0;
    EXPECT_TRUE(store_->AddRecords(records, &added).ok());
    return added;
  }

  std::vector<Record> All() {
    std::vector<Record> records;
    EXPECT_TRUE(store_->ListRecords(std::nullopt, &records).ok());
    return records;
  }

  ScopedTempDir dir_;
  // path_ is set from dir_, which is declared before it and so is built first.
  const std::string path_ = dir_.File("blacklist.db");
  std::unique_ptr<SqliteStore> store_;
};

// Emails match in any case for add, find, set and remove, while the spelling first stored is kept.
// created is 19 characters long, the length of a time such as 2026-12-12 12:00:00.
TEST_F(BlacklistStoreTest, AccountsMatchRegardlessOfCase) {
  ASSERT_TRUE(store_->AddAccount("Op@Example.org", "hash-1").ok());
  EXPECT_FALSE(store_->AddAccount("op@example.org", "hash-2").ok());
  std::optional<Account> account;
  ASSERT_TRUE(store_->FindAccount("OP@EXAMPLE.ORG", &account).ok());
  ASSERT_TRUE(account);
  EXPECT_EQ(account->email, "Op@Example.org");
  EXPECT_EQ(account->password_hash, "hash-1");
  EXPECT_EQ(account->created.size(), 19u);

  ASSERT_TRUE(store_->SetPasswordHash("op@example.org", "hash-3").ok());
  // Setting a hash for an unknown account fails. Removing an unknown account succeeds and reports
  // removed as false.
  EXPECT_FALSE(store_->SetPasswordHash("nobody@example.org", "x").ok());
  ASSERT_TRUE(store_->FindAccount("op@example.org", &account).ok());
  EXPECT_EQ(account->password_hash, "hash-3");

  bool removed = false;
  ASSERT_TRUE(store_->RemoveAccount("op@EXAMPLE.org", &removed).ok());
  EXPECT_TRUE(removed);
  ASSERT_TRUE(store_->RemoveAccount("op@example.org", &removed).ok());
  EXPECT_FALSE(removed);
  ASSERT_TRUE(store_->FindAccount("op@example.org", &account).ok());
  EXPECT_FALSE(account);
}

TEST_F(BlacklistStoreTest, RecordsAreListedNewestFirstAndEqualRecordsStoredOnce) {
  // Four records with one exact duplicate among them add 3, and the duplicate sent again adds 0.
  EXPECT_EQ(Add({MakeRecord("7", "2025-01-01", "old"), MakeRecord("7", "2026-06-01", "new"),
                 MakeRecord("3", "2026-01-01", "other"), MakeRecord("7", "2025-01-01", "old")}),
            3u);
  EXPECT_EQ(Add({MakeRecord("7", "2025-01-01", "old")}), 0u);

  std::vector<std::vector<Record>> found;
  // LookUp returns one list per id asked, in order. Each list is newest first and empty for the
  // unlisted 9, and the repeated 7 gets the same list again. The count caps each list, so 1 keeps
  // only "new".
  ASSERT_TRUE(store_->LookUp({"7", "9", "3", "7"}, 5, &found).ok());
  ASSERT_EQ(found.size(), 4u);
  ASSERT_EQ(found[0].size(), 2u);
  EXPECT_EQ(found[0][0].reason, "new");
  EXPECT_EQ(found[0][1].reason, "old");
  EXPECT_TRUE(found[1].empty());
  EXPECT_EQ(found[2][0].won_id, "3");
  EXPECT_EQ(found[3], found[0]);

  ASSERT_TRUE(store_->LookUp({"7"}, 1, &found).ok());
  ASSERT_EQ(found[0].size(), 1u);
  EXPECT_EQ(found[0][0].reason, "new");

  const std::vector<Record> all = All();
  ASSERT_EQ(all.size(), 3u);
  // The full listing puts id 3 before the newer record of 7, so it is not ordered by date alone.
  EXPECT_EQ(all[0].won_id, "3");
  EXPECT_EQ(all[1].reason, "new");
}

TEST_F(BlacklistStoreTest, RemovingOneRecordOrAllOfAnId) {
  std::vector<int64_t> ids;
  size_t added = 0;
  // With the ids vector, AddRecords also returns the new records' row ids, one for each record
  // here.
  ASSERT_TRUE(store_->AddRecords({MakeRecord("7", "2025-01-01", "a"), MakeRecord("7", "2025-01-02", "b"),
                                  MakeRecord("8", "2025-01-01", "c")},
                                 &added, &ids)
                  .ok());
  ASSERT_EQ(ids.size(), 3u);
  bool removed = false;
  ASSERT_TRUE(store_->RemoveRecord(ids[1], &removed).ok());
  EXPECT_TRUE(removed);
  ASSERT_TRUE(store_->RemoveRecord(ids[1], &removed).ok());
  EXPECT_FALSE(removed);
  size_t count = 0;
  // Only one record of 7 is left once ids[1] is gone, so count is 1.
  ASSERT_TRUE(store_->RemoveRecordsOf("7", &count).ok());
  EXPECT_EQ(count, 1u);
  ASSERT_EQ(All().size(), 1u);
  EXPECT_EQ(All()[0].won_id, "8");
}

TEST_F(BlacklistStoreTest, BytesThatLookLikeSqlAreOnlyData) {
  Add({MakeRecord("1", "2026-01-01", "x")});
  ASSERT_TRUE(store_->AddAccount("a@b.c", "h").ok());
  // The strings include one with an embedded NUL, the LIKE wildcards % and _, a UNION against
  // accounts, invalid UTF-8 and the empty string. None may find or remove anything, and the file
  // must still pass integrity_check.
  const std::vector<std::string> hostile = {
      "1' OR '1'='1", "1; DROP TABLE records; --", "1\" OR 1=1 --", "%", "_", "*", std::string("1\0' OR 1=1", 10),
      "1') UNION SELECT email, password_hash, 1, 1, 1, 1 FROM accounts --", "\xFF\xFE", ""};
  std::vector<std::vector<Record>> found;
  ASSERT_TRUE(store_->LookUp(hostile, 5, &found).ok());
  for (const auto& records : found) EXPECT_TRUE(records.empty());
  std::optional<Account> account;
  for (const std::string& text : hostile) {
    ASSERT_TRUE(store_->FindAccount(text, &account).ok());
    EXPECT_FALSE(account);
    size_t removed = 0;
    ASSERT_TRUE(store_->RemoveRecordsOf(text, &removed).ok());
    EXPECT_EQ(removed, 0u);
  }
  EXPECT_EQ(All().size(), 1u);
  EXPECT_EQ(RawQuery(path_, "PRAGMA integrity_check"), "ok\n");
}

// Three threads look up while the main thread commits 100 records one at a time. Every lookup must
// succeed, so none may fail on the writer's lock.
TEST_F(BlacklistStoreTest, ReadersRunBesideAWriter) {
  std::atomic<bool> writing{true};
  std::atomic<int> failures{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 3; ++t) {
    readers.emplace_back([&] {
      std::vector<std::vector<Record>> found;
      while (writing) {
        if (!store_->LookUp({"1", "50", "99"}, 5, &found).ok()) ++failures;
      }
    });
  }
  for (int i = 0; i < 100; ++i) Add({MakeRecord(std::to_string(i), "2026-01-01", "r")});
  writing = false;
  for (std::thread& reader : readers) reader.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(All().size(), 100u);
}

// A file built by the version-1 migration and filled by raw SQL is opened by SqliteStore. It
// raises user_version to kSchemaVersion and keeps the account and record. The old record has an
// empty added, and a record added after the upgrade gets a 19-character time.
TEST(BlacklistStoreMigrationTest, AVersionOneDatabaseIsMigratedWithItsData) {
  ScopedTempDir dir;
  const std::string path = dir.File("v1.db");
  {
    Status status;
    std::unique_ptr<sqlite::Connection> connection = sqlite::Connection::Open(path, 1000, &status);
    ASSERT_TRUE(connection) << status.message();
    ASSERT_TRUE(MigrateDatabase(connection.get(), 1).ok());
    ASSERT_TRUE(connection
                    ->Exec("INSERT INTO accounts VALUES ('op@example.org', 'hash');"
                           "INSERT INTO records (won_id, violation_date, reason, source) "
                           "VALUES ('7', '2025-05-05', 'aimbot', 'net');")
                    .ok());
  }
  // The inner scope closes the connection before the file is checked and reopened.
  EXPECT_EQ(RawQuery(path, "PRAGMA user_version"), "1\n");

  Status status;
  std::unique_ptr<SqliteStore> store = SqliteStore::Open(path, &status);
  ASSERT_TRUE(store) << status.message();
  EXPECT_EQ(RawQuery(path, "PRAGMA user_version"), std::to_string(kSchemaVersion) + "\n");
  std::optional<Account> account;
  ASSERT_TRUE(store->FindAccount("op@example.org", &account).ok());
  ASSERT_TRUE(account);
  EXPECT_EQ(account->password_hash, "hash");
  std::vector<Record> records;
  ASSERT_TRUE(store->ListRecords("7", &records).ok());
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].reason, "aimbot");
  EXPECT_EQ(records[0].added, "");  // unknown for records from before version 2
  size_t added = 0;
  ASSERT_TRUE(store->AddRecords({MakeRecord("7", "2026-01-01", "new")}, &added).ok());
  ASSERT_TRUE(store->ListRecords("7", &records).ok());
  EXPECT_EQ(records[0].added.size(), 19u);
}

// Three files are not the store's own: plain text, an SQLite file holding only another table, and
// a store whose user_version is one above kSchemaVersion. Each is refused with a message and left
// as it was.
TEST(BlacklistStoreMigrationTest, ForeignAndNewerFilesAreRefusedAndLeftAlone) {
  ScopedTempDir dir;
  const std::string text_file = dir.File("notes.db");
  WriteTextFile(text_file, "these are not the records you are looking for\n");
  const std::string foreign = dir.File("foreign.db");
  RawQuery(foreign, "CREATE TABLE t (x); INSERT INTO t VALUES (1);");
  const std::string newer = dir.File("newer.db");
  {
    Status status;
    ASSERT_TRUE(SqliteStore::Open(newer, &status));
  }
  RawQuery(newer, "PRAGMA user_version=" + std::to_string(kSchemaVersion + 1));

  for (const std::string& path : {text_file, foreign, newer}) {
    Status status;
    EXPECT_FALSE(SqliteStore::Open(path, &status)) << path;
    EXPECT_FALSE(status.message().empty());
  }
  EXPECT_EQ(ReadTextFile(text_file), "these are not the records you are looking for\n");
  EXPECT_EQ(RawQuery(foreign, "SELECT x FROM t"), "1\n");
  EXPECT_EQ(RawQuery(newer, "PRAGMA user_version"), std::to_string(kSchemaVersion + 1) + "\n");
}

// A child process adds records one transaction at a time and reports each
// commit; killed without warning, it must not have lost a reported record
// nor damaged the file.
TEST(BlacklistStoreCrashTest, EveryCommittedRecordSurvivesAKilledWriter) {
  ScopedTempDir dir;
  const std::string path = dir.File("crash.db");
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  // The pipe is made before the fork so that the child writes to the end the parent reads.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(pipe_fds[0]);
    Status status;
    std::unique_ptr<SqliteStore> store = SqliteStore::Open(path, &status);
    // The loop runs only if the store opened, and the child stops at the first failed add or
    // write.
    for (int i = 0; store; ++i) {
      size_t added = 0;
      if (!store->AddRecords({MakeRecord(std::to_string(i), "2026-01-01", "r")}, &added).ok()) break;
      const int committed = i;
      // A number is sent only after AddRecords has returned ok, so each reported record was
      // committed.
      if (write(pipe_fds[1], &committed, sizeof committed) != sizeof committed) break;
    }
    // _exit leaves without running the destructors and exit handlers copied from the test process.
    _exit(1);
  }
  close(pipe_fds[1]);
  int last = -1;
  // The parent waits for 150 reported commits, and last holds the highest record number.
  for (int n = 0; n < 150; ++n) ASSERT_EQ(read(pipe_fds[0], &last, sizeof last), static_cast<ssize_t>(sizeof last));
  // SIGKILL stops the writer with no cleanup, possibly in the middle of its next transaction.
  kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  close(pipe_fds[0]);

  // The file must be sound, and every record from 0 to last must be found exactly once.
  EXPECT_EQ(RawQuery(path, "PRAGMA integrity_check"), "ok\n");
  Status open_status;
  std::unique_ptr<SqliteStore> store = SqliteStore::Open(path, &open_status);
  ASSERT_TRUE(store) << open_status.message();
  std::vector<std::string> ids;
  for (int i = 0; i <= last; ++i) ids.push_back(std::to_string(i));
  std::vector<std::vector<Record>> found;
  ASSERT_TRUE(store->LookUp(ids, 1, &found).ok());
  for (int i = 0; i <= last; ++i) EXPECT_EQ(found[static_cast<size_t>(i)].size(), 1u) << "record " << i << " lost";
}

}  // namespace
}  // namespace deriredi::blacklistd
