// The real deriredi-blacklistd program: start-up from its INI file, what it
// serves, records the admin command adds while it runs, a clean stop on
// SIGTERM, and a restart after it was killed.

#include <signal.h>
#include <sqlite3.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "admin_tool.h"
#include "http_probe.h"
#include "testutil/child_process.h"
#include "testutil/fake_env.h"

namespace deriredi::blacklistd {
namespace {

using deriredi::testing::ChildProcess;
using deriredi::testing::FreeTcpPort;
using deriredi::testing::ScopedTempDir;
using deriredi::testing::WriteTextFile;
using testing::HttpProbe;
using testing::RunAdmin;
using testing::ServiceRequest;

// The bound in milliseconds for start-up lines, log lines and process exits.
constexpr int kStartMs = 10000;
// The account and password match the ones SetUp adds. Of the two WON IDs, only 1284734 has a
// record, hence "ids=2 listed=1" in the log.
constexpr char kQuery[] = "tool=DERiredi&name=op@example.org&pw=s3cret-pass&ids=1284734,42";

class BlacklistDaemonTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteTextFile(dir_.File("blacklistd.ini"),
                  "[Server]\nAddress=127.0.0.1\nPort=" + std::to_string(port_) + "\nDatabase=bl.db\n");
    ASSERT_EQ(RunAdmin(dir_.path(), {"account", "add", "op@example.org"}, "s3cret-pass\n").status, 0);
    ASSERT_EQ(RunAdmin(dir_.path(), {"record", "add", "1284734", "2026-01-02", "wallhack", "net-1"}).status, 0);
  }

  // With no arguments the daemon reads blacklistd.ini from its working directory; standard input
  // is closed off.
  std::unique_ptr<ChildProcess> Start(const std::vector<std::string>& args = {}) {
    ChildProcess::Options options;
    options.args = args;
    options.working_directory = dir_.path();
    options.stdin_from_null = true;
    return std::make_unique<ChildProcess>(DERIREDI_TOOL_BLACKLISTD, options);
  }

  // Each call opens a new connection. A failed exchange returns a fixed text, so the comparison
  // shows it instead of crashing.
  std::string Ask() {
    HttpProbe probe(port_);
    const auto reply = probe.Exchange(ServiceRequest(port_, kQuery));
    return reply ? reply->body : "(no reply)";
  }

  ScopedTempDir dir_;
  // Declared after dir_, so it is set after the directory exists. SetUp writes it into the INI
  // file.
  const uint16_t port_ = static_cast<uint16_t>(FreeTcpPort());
};

TEST_F(BlacklistDaemonTest, ServesUntilSigtermThenClosesEverythingAndExits) {
  std::unique_ptr<ChildProcess> server = Start();
  // Clients connect only after the start-up line, so the port is known to be listening.
  const auto started = server->WaitForLine("listening on", kStartMs);
  ASSERT_TRUE(started);
  EXPECT_EQ(*started, "deriredi-blacklistd: listening on 127.0.0.1:" + std::to_string(port_) + ", database bl.db");
  // A record comes back as date, WON ID, reason and source, each followed by "//", then CR LF.
  EXPECT_EQ(Ask(), "2026-01-02//1284734//wallhack//net-1//\r\n");
  ASSERT_TRUE(server->WaitForLine("query account=op@example.org ids=2 listed=1 result=ok", kStartMs));

  // One idle connection after a full exchange and one holding half a request line. SIGTERM must
  // close both within a second, exit with status 0 within two, and log "stopped" last.
  HttpProbe kept(port_);
  ASSERT_TRUE(kept.Exchange(ServiceRequest(port_, kQuery)));
  HttpProbe half(port_);
  half.Send("GET /dbrequest.php?tool=");
  server->Signal(SIGTERM);
  EXPECT_EQ(server->Wait(2000), 0);
  EXPECT_EQ(server->Lines().back(), "deriredi-blacklistd: stopped");
  EXPECT_TRUE(kept.ClosedWithin(1000));
  EXPECT_TRUE(half.ClosedWithin(1000));
}

TEST_F(BlacklistDaemonTest, RecordsAddedWhileServingAreServedAndSurviveAKill) {
  std::unique_ptr<ChildProcess> server = Start({"--config", "blacklistd.ini"});
  ASSERT_TRUE(server->WaitForLine("listening on", kStartMs));
  EXPECT_EQ(Ask(), "2026-01-02//1284734//wallhack//net-1//\r\n");
  // The admin command adds a record while the server runs. The next query returns it with no
  // restart, after the first record.
  ASSERT_EQ(RunAdmin(dir_.path(), {"record", "add", "42", "2026-02-03", "aimbot", "shot.jpg"}).status, 0);
  EXPECT_EQ(Ask(), "2026-01-02//1284734//wallhack//net-1//\r\n2026-02-03//42//aimbot//shot.jpg//\r\n");

  // SIGKILL allows no clean shutdown. SQLite's quick_check on the file must still pass, and a
  // restart on the same port must serve both records.
  server->Signal(SIGKILL);
  server->Wait(kStartMs);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(dir_.File("bl.db").c_str(), &db), SQLITE_OK);
  char* message = nullptr;
  EXPECT_EQ(sqlite3_exec(db, "PRAGMA quick_check", nullptr, nullptr, &message), SQLITE_OK);
  sqlite3_free(message);
  sqlite3_close(db);

  server = Start();
  ASSERT_TRUE(server->WaitForLine("listening on", kStartMs));
  EXPECT_EQ(Ask(), "2026-01-02//1284734//wallhack//net-1//\r\n2026-02-03//42//aimbot//shot.jpg//\r\n");
}

TEST_F(BlacklistDaemonTest, AConfigurationItCannotUseStopsItAtOnce) {
  // Port 99999 is outside the 16-bit range. It and a missing config file give status 1, an unknown
  // option gives 2, and a second instance on the port the first still holds gives 1.
  WriteTextFile(dir_.File("bad.ini"), "[Server]\nPort=99999\n");
  EXPECT_EQ(Start({"--config", "bad.ini"})->Wait(kStartMs), 1);
  EXPECT_EQ(Start({"--config", "missing.ini"})->Wait(kStartMs), 1);
  EXPECT_EQ(Start({"--frobnicate"})->Wait(kStartMs), 2);
  std::unique_ptr<ChildProcess> first = Start();
  ASSERT_TRUE(first->WaitForLine("listening on", kStartMs));
  EXPECT_EQ(Start()->Wait(kStartMs), 1);  // the port is taken
}

}  // namespace
}  // namespace deriredi::blacklistd
