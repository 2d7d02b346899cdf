// The admin command, run as a program: accounts with passwords from
// standard input, checked records, CSV import and export, and an import
// killed half way.

#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "admin_tool.h"
#include "blacklistd/password.h"
#include "blacklistd/sqlite_store.h"
#include "testutil/child_process.h"
#include "testutil/fake_env.h"

namespace deriredi::blacklistd {
namespace {

using deriredi::testing::ChildProcess;
using deriredi::testing::ReadTextFile;
using deriredi::testing::ScopedTempDir;
using deriredi::testing::WriteTextFile;
using testing::RunAdmin;
using testing::ToolResult;

// Each test gets its own scratch directory. Admin drives the command as a separate program against
// bl.db in that directory, while Open and RecordCount read the same file directly through the
// store, so they see only what the tool has committed.
class BlacklistAdminTest : public ::testing::Test {
 protected:
  // The arguments are taken by value, so prepending "--db bl.db" never changes the caller's
  // vector. The relative name resolves inside dir_ because RunAdmin changes into that directory
  // first. Whatever is in `input` becomes the tool's standard input.
  ToolResult Admin(std::vector<std::string> args, const std::string& input = "") {
    args.insert(args.begin(), {"--db", "bl.db"});
    return RunAdmin(dir_.path(), args, input);
  }

  // Each call opens a new store on the file, so reads after a tool run see its results. A failed
  // open is reported as a non-fatal expectation that carries the store's message.
  std::unique_ptr<SqliteStore> Open() {
    Status status;
    std::unique_ptr<SqliteStore> store = SqliteStore::Open(dir_.File("bl.db"), &status);
    EXPECT_TRUE(store) << status.message();
    return store;
  }

  size_t RecordCount() {
    std::vector<Record> records;
    EXPECT_TRUE(Open()->ListRecords(std::nullopt, &records).ok());
    return records.size();
  }

  ScopedTempDir dir_;
};

TEST_F(BlacklistAdminTest, AccountsTakeTheirPasswordFromStandardInputOnly) {
  const ToolResult added = Admin({"account", "add", "op@example.org"}, "s3cret-pass\n");
  ASSERT_EQ(added.status, 0) << added.err;
  EXPECT_EQ(added.out, "account added: op@example.org\n");
  // The same address in other letter case counts as a duplicate. The next three calls are refused
  // for a too-short password, empty input and a malformed address; all of these fail with status
  // 1, not the usage status 2.
  EXPECT_EQ(Admin({"account", "add", "OP@example.org"}, "other-pass\n").status, 1);
  EXPECT_EQ(Admin({"account", "add", "two@example.org"}, "short\n").status, 1);
  EXPECT_EQ(Admin({"account", "add", "two@example.org"}, "").status, 1);
  EXPECT_EQ(Admin({"account", "add", "bad address"}, "s3cret-pass\n").status, 1);

  // A listing line starts with the address and a tab. The refused account must be absent, and no
  // part of the stored hash may be printed.
  const ToolResult listed = Admin({"account", "list"});
  EXPECT_EQ(listed.out.substr(0, 15), "op@example.org\t");
  EXPECT_EQ(listed.out.find("two@"), std::string::npos);
  EXPECT_EQ(listed.out.find("argon"), std::string::npos);

  std::optional<Account> account;
  ASSERT_TRUE(Open()->FindAccount("op@example.org", &account).ok());
  ASSERT_TRUE(account);
  // rfind with position 0 is a starts-with test, so the stored hash must be in argon2id encoded
  // form.
  EXPECT_EQ(account->password_hash.rfind("$argon2id$", 0), 0u);
  // InitCrypto has to succeed in this process before VerifyPassword is used here.
  ASSERT_TRUE(InitCrypto());
  EXPECT_TRUE(VerifyPassword(account->password_hash, "s3cret-pass"));
  // Both the database file and its write-ahead log are scanned as raw bytes, so the plain password
  // must not appear in either one.
  for (const char* file : {"bl.db", "bl.db-wal"}) {
    EXPECT_EQ(ReadTextFile(dir_.File(file)).find("s3cret-pass"), std::string::npos) << file;
  }

  // The address is given in upper case and the input ends in CR LF. The check that follows passes
  // only if the line end was stripped before hashing.
  ASSERT_EQ(Admin({"account", "password", "OP@EXAMPLE.ORG"}, "n3w-password\r\n").status, 0);
  ASSERT_TRUE(Open()->FindAccount("op@example.org", &account).ok());
  EXPECT_TRUE(VerifyPassword(account->password_hash, "n3w-password"));
  EXPECT_EQ(Admin({"account", "remove", "op@example.org"}).status, 0);
  // A second removal finds nothing and fails, which leaves the account list empty.
  EXPECT_EQ(Admin({"account", "remove", "op@example.org"}).status, 1);
  EXPECT_EQ(Admin({"account", "list"}).out, "");
}

TEST_F(BlacklistAdminTest, RecordsThatWouldBreakAReplyAreRefusedWhenAdded) {
  const ToolResult added = Admin({"record", "add", "1284734", "2026-01-02", "wallhack", "net-1"});
  ASSERT_EQ(added.status, 0) << added.err;
  EXPECT_EQ(added.out, "record 1 added\n");
  // A record whose four fields match a stored one is refused as a duplicate.
  EXPECT_EQ(Admin({"record", "add", "1284734", "2026-01-02", "wallhack", "net-1"}).status, 1);
  // Each row is WON ID, date, reason and optionally source. The rows cover a slash or quote in the
  // ID, a day February lacks, a double slash, a trailing slash, a quote or line break in the
  // reason, a double slash in the source, and an empty reason.
  const std::vector<std::vector<std::string>> refused = {
      {"12/34", "2026-01-02", "r"},        {"1", "2026-02-30", "r"},  {"1", "2026-01-02", "a//b"},
      {"1", "2026-01-02", "ends/"},        {"1", "2026-01-02", "q\"uote"}, {"1", "2026-01-02", "line\nbreak"},
      {"1", "2026-01-02", "r", "shot//1"}, {"1", "2026-01-02", ""},   {"1' OR 1=1", "2026-01-02", "r"},
  };
  // The row is copied so that insert leaves `refused` untouched. After the insert, args[2] is the
  // WON ID and args[4] the reason, which is what the failure message shows.
  for (std::vector<std::string> args : refused) {
    args.insert(args.begin(), {"record", "add"});
    const ToolResult result = Admin(args);
    EXPECT_EQ(result.status, 1) << args[2] << " " << args[4];
    EXPECT_FALSE(result.err.empty());
  }
  EXPECT_EQ(RecordCount(), 1u);

  ASSERT_EQ(Admin({"record", "add", "1284734", "2025-01-01", "aimbot"}).status, 0);
  ASSERT_EQ(Admin({"record", "add", "99", "2025-01-01", "esp"}).status, 0);
  const ToolResult listed = Admin({"record", "list", "1284734"});
  // Listing columns are record number, WON ID, date, reason and source, each followed by a tab. A
  // find result of 0 means record 1 is printed first.
  EXPECT_EQ(listed.out.find("1\t1284734\t2026-01-02\twallhack\tnet-1\t"), 0u) << listed.out;
  EXPECT_NE(listed.out.find("2\t1284734\t2025-01-01\taimbot\t\t"), std::string::npos) << listed.out;
  EXPECT_EQ(Admin({"record", "remove", "2"}).out, "record 2 removed\n");
  EXPECT_EQ(Admin({"record", "remove", "2"}).status, 1);
  EXPECT_EQ(Admin({"record", "remove", "two"}).status, 2);
  // Purge removes every record of a WON ID. Record 2 is already gone, so only record 1 matches and
  // the message uses the singular.
  EXPECT_EQ(Admin({"record", "purge", "1284734"}).out, "1 record removed\n");
  EXPECT_EQ(RecordCount(), 1u);
}

TEST_F(BlacklistAdminTest, CsvExportAndImportRoundTrip) {
  // The input mixes CRLF and LF line ends and contains a blank line. It has quoted fields holding
  // a comma and edge blanks, markup characters, and an empty final source.
  const std::string csv =
      "won_id,date,reason,source\r\n"
      "1284734,2026-01-02,wallhack,net-1\r\n"
      "1284734,2025-12-31,\"aim, and wall\",\" spaced \"\n"
      "\n"
      "STEAM_0:1:2,2024-02-29,<b>x</b> & 'y',\r\n";
  WriteTextFile(dir_.File("in.csv"), csv);
  const ToolResult imported = Admin({"import", "in.csv"});
  ASSERT_EQ(imported.status, 0) << imported.err;
  // The blank line is skipped and not counted, so three records come from four non-header lines.
  EXPECT_EQ(imported.out, "3 records imported, 0 present already\n");
  // "-" reads the CSV from standard input. Rows already stored are counted as present and are not
  // added again.
  EXPECT_EQ(Admin({"import", "-"}, csv).out, "0 records imported, 3 present already\n");

  const std::string exported = Admin({"export"}).out;
  // Export ends every line with CRLF. It quotes the fields with a comma or edge blanks and leaves
  // the markup field bare.
  EXPECT_EQ(exported,
            "won_id,date,reason,source\r\n"
            "1284734,2026-01-02,wallhack,net-1\r\n"
            "1284734,2025-12-31,\"aim, and wall\",\" spaced \"\r\n"
            "STEAM_0:1:2,2024-02-29,<b>x</b> & 'y',\r\n");
  ASSERT_EQ(Admin({"export", "out.csv"}).status, 0);
  EXPECT_EQ(ReadTextFile(dir_.File("out.csv")), exported);

  // Importing the exported file into a fresh database in another directory must reproduce the
  // export byte for byte.
  ScopedTempDir other;
  ASSERT_EQ(RunAdmin(other.path(), {"--db", "copy.db", "import", dir_.File("out.csv")}).status, 0);
  EXPECT_EQ(RunAdmin(other.path(), {"--db", "copy.db", "export"}).out, exported);
}

TEST_F(BlacklistAdminTest, AnImportWithOneBadLineImportsNothing) {
  ASSERT_EQ(Admin({"record", "add", "7", "2026-01-01", "kept"}).status, 0);
  // Each input has a valid row before the fault: a double slash, an unclosed quote, three fields,
  // a wrong header, and an empty file. The valid row must not be stored either.
  for (const char* bad : {"won_id,date,reason,source\n1,2026-01-01,ok,\n2,2026-01-01,bad//reason,\n",
                          "won_id,date,reason,source\n1,2026-01-01,ok,\n2,2026-01-01,\"unclosed,\n",
                          "won_id,date,reason,source\n1,2026-01-01,ok,\n2,2026-01-01,three fields\n",
                          "id,date,reason,source\n1,2026-01-01,ok,\n", ""}) {
    WriteTextFile(dir_.File("bad.csv"), bad);
    const ToolResult result = Admin({"import", "bad.csv"});
    EXPECT_EQ(result.status, 1) << bad;
    EXPECT_NE(result.err.find("nothing imported"), std::string::npos) << result.err;
  }
  EXPECT_EQ(RecordCount(), 1u);
}

// A large import killed at some moment leaves all of it or none of it, and
// the database stays usable.
TEST_F(BlacklistAdminTest, AKilledImportLeavesAllOrNothing) {
  // 100000 rows with distinct IDs from 1000000 to 1099999, so none of them is a duplicate.
  std::string csv = "won_id,date,reason,source\n";
  constexpr int kRows = 100000;
  for (int i = 0; i < kRows; ++i) csv += std::to_string(1000000 + i) + ",2026-01-01,wallhack,net-1\n";
  WriteTextFile(dir_.File("big.csv"), csv);
  // The earlier record makes the "none" outcome a count of 1 rather than 0, so a wiped table would
  // be noticed.
  ASSERT_EQ(Admin({"record", "add", "7", "2026-01-01", "kept"}).status, 0);
  // The import is killed after 50 ms and then after 250 ms. Once one run has finished before its
  // kill, the loop stops, because a further import would find every row already present.
  for (const int delay_ms : {50, 250}) {
    ChildProcess::Options options;
    options.args = {"--db", "bl.db", "import", "big.csv"};
    options.working_directory = dir_.path();
    options.stdin_from_null = true;
    // The child is started directly rather than through RunAdmin, which waits for exit, so that it
    // can be killed while still running.
    ChildProcess import(DERIREDI_TOOL_BLACKLIST, options);
    std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
    import.Signal(SIGKILL);
    import.Wait(10000);
    // RecordCount opens the store, so this also checks that the file still opens after the kill.
    const size_t count = RecordCount();
    EXPECT_TRUE(count == 1 || count == kRows + 1) << count;
    if (count != 1) break;
  }
  const ToolResult finished = Admin({"import", "big.csv"});
  EXPECT_EQ(finished.status, 0) << finished.err;
  EXPECT_EQ(RecordCount(), kRows + 1u);
}

TEST_F(BlacklistAdminTest, UsageErrors) {
  // No arguments, an unknown command, a missing argument and an extra argument all give status 2;
  // --help gives 0.
  EXPECT_EQ(RunAdmin(dir_.path(), {}).status, 2);
  EXPECT_EQ(RunAdmin(dir_.path(), {"--help"}).status, 0);
  EXPECT_EQ(Admin({"frobnicate"}).status, 2);
  EXPECT_EQ(Admin({"account", "add"}).status, 2);
  EXPECT_EQ(Admin({"record", "add", "1", "2026-01-01", "r", "s", "extra"}).status, 2);
  // Without --db the configuration names the database; without either, nothing is created.
  EXPECT_EQ(RunAdmin(dir_.path(), {"account", "list"}).status, 1);
  EXPECT_FALSE(DefaultEnv()->FileExists(dir_.File("blacklist.db")));
  // A blacklistd.ini in the working directory whose [Server] section names Database=named.db lets
  // a run without --db succeed, and that file is created.
  WriteTextFile(dir_.File("blacklistd.ini"), "[Server]\nDatabase=named.db\n");
  EXPECT_EQ(RunAdmin(dir_.path(), {"record", "add", "1", "2026-01-01", "r"}).status, 0);
  EXPECT_TRUE(DefaultEnv()->FileExists(dir_.File("named.db")));
}

}  // namespace
}  // namespace deriredi::blacklistd
