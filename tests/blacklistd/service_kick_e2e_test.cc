// The three programs together: the real service asks the real blacklist
// server about the players of the game-server simulator, and a listed
// player who joins ends up kicked under ChAction 3.

#include <signal.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "admin_tool.h"
#include "app/load_configuration.h"
#include "testutil/child_process.h"
#include "testutil/fake_env.h"

namespace deriredi::blacklistd {
namespace {

using deriredi::testing::ChildProcess;
using deriredi::testing::FreeTcpPort;
using deriredi::testing::ScopedTempDir;
using deriredi::testing::WriteTextFile;
using testing::RunAdmin;

// This is the wait in milliseconds for each step that depends on another process.
constexpr int kTimeoutMs = 20000;

TEST(ServiceKickEndToEndTest, ListedPlayerIsReportedAnnouncedAndKicked) {
  ScopedTempDir dir;
  const int blacklist_port = FreeTcpPort();
  WriteTextFile(dir.File("blacklistd.ini"),
                "[Server]\nAddress=127.0.0.1\nPort=" + std::to_string(blacklist_port) + "\nDatabase=bl.db\n");
  // The admin tool runs in the temp dir and reads the account's password from stdin. The record
  // gives 4711 one violation.
  ASSERT_EQ(RunAdmin(dir.path(), {"account", "add", "op@example.org"}, "s3cret-pass\n").status, 0);
  ASSERT_EQ(RunAdmin(dir.path(), {"record", "add", "4711", "2026-01-02", "wallhack", "net-1"}).status, 0);
  ChildProcess::Options blacklist_options;
  blacklist_options.working_directory = dir.path();
  blacklist_options.stdin_from_null = true;
  ChildProcess blacklist(DERIREDI_TOOL_BLACKLISTD, blacklist_options);
  // The server is started from the temp dir so that it reads the blacklistd.ini written there. The
  // test goes on only after its "listening on" line.
  ASSERT_TRUE(blacklist.WaitForLine("listening on", kTimeoutMs));

  // Two players join at time 0, and only 4711 has a record.
  WriteTextFile(dir.File("scenario.txt"),
                "at 0 join \"Cheater\" 4711 198.51.100.7:27005 3\n"
                "at 0 join \"Honest\" 4712 198.51.100.8:27005 5\n");
  ChildProcess::Options sim_options;
  // With port 0 the simulator takes a port of its own, which WaitForSimulatorPort returns, or 0 if
  // none is seen.
  sim_options.args = {"--port", "0", "--password", "secret", "--scenario", dir.File("scenario.txt"), "--quiet"};
  sim_options.stdin_from_null = true;
  ChildProcess sim(DERIREDI_TOOL_GAMESIM, sim_options);
  const int sim_port = deriredi::testing::WaitForSimulatorPort(sim, kTimeoutMs);
  ASSERT_NE(sim_port, 0);

  // The account and password here must match those given to the admin tool, or every query is
  // refused.
  WriteTextFile(dir.File("bl-qv.key"),
                ScrambleKeyFile(ComposeCredentialsText("op@example.org", "net-1", "s3cret-pass", "1234")));
  // The service reaches the simulator by RCON with its password, takes ChAction 3, and queries the
  // blacklist server's port. QVPort gets a free port of its own.
  WriteTextFile(dir.File("DERiredi.ini"),
                "[Network]\nHLHost=127.0.0.1\nHLPort=" + std::to_string(sim_port) +
                    "\nRCONPass=secret\nQVIP=127.0.0.1\nQVPort=" + std::to_string(FreeTcpPort()) +
                    "\n[AntiCheat]\nACMode=0\n[Blacklist]\nChAction=3\nBlacklistUrl=http://127.0.0.1:" +
                    std::to_string(blacklist_port) + "/dbrequest.php\n");
  ChildProcess::Options service_options;
  service_options.working_directory = dir.path();
  service_options.environment = {{"LC_ALL", "C"}};
  ChildProcess service(DERIREDI_BIN, service_options);

  // The service asks about both players in its first pass; the server
  // lists one of them.
  EXPECT_TRUE(blacklist.WaitForLine("query account=op@example.org ids=2 listed=1 result=ok", kTimeoutMs));
  // The game server sees the announcement, the violation, the measure.
  EXPECT_TRUE(sim.WaitForLine("say: Cheater(4711) is on blacklist !", kTimeoutMs));
  EXPECT_TRUE(sim.WaitForLine("say:   2026-01-02 wallhack [net-1]", kTimeoutMs));
  EXPECT_TRUE(sim.WaitForLine("say: Kicking ...", kTimeoutMs));
  EXPECT_TRUE(sim.WaitForLine("banned 4711 for 5 minutes", kTimeoutMs));
  EXPECT_TRUE(sim.WaitForLine("kicked \"Cheater\"", kTimeoutMs));

  // The service must leave with status 0 on "quit", and no line of its output may hold "ERROR".
  service.WriteLine("quit");
  EXPECT_EQ(service.Wait(kTimeoutMs), 0);
  for (const std::string& line : service.Lines()) EXPECT_EQ(line.find("ERROR"), std::string::npos) << line;
  // The operator's day log holds the listing.
  bool logged = false;
  // The day log lives in a subdirectory of the working directory whose name is not fixed, so
  // log.txt is searched in every subdirectory.
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    if (!entry.is_directory()) continue;
    logged = logged || deriredi::testing::ReadTextFile(entry.path().string() + "/log.txt")
                               .find("4711 \"Cheater\" is on blacklist. Violations:") != std::string::npos;
  }
  EXPECT_TRUE(logged);
  sim.Signal(SIGINT);
  // Only the blacklist server's exit status is checked, and it must be 0 on SIGTERM.
  blacklist.Signal(SIGTERM);
  EXPECT_EQ(blacklist.Wait(kTimeoutMs), 0);
}

}  // namespace
}  // namespace deriredi::blacklistd
