// The status poller driven cycle by cycle in fake time against the
// in-process game-server simulator, through the real RCON client.

#include <gtest/gtest.h>

#include "app/TDERiredi.h"
#include "rcon/rcon.h"
#include "rcon/update_thread.h"
#include "testutil/child_process.h"
#include "testutil/fake_env.h"
#include "testutil/sim_udp.h"

namespace deriredi {
namespace {

using gamesim::DefaultPlayers;
using gamesim::SimOptions;
using gamesim::SimPlayer;
using testing::FakeEnv;
using testing::ScopedTempDir;
using testing::SimUdpNetwork;

// Each test calls `Start` before running cycles, except the shutdown test, which builds its own
// network. The local address given to `env_` becomes the announced address when `QVIP` is empty.
class PollerSimTest : public ::testing::Test {
 protected:
  PollerSimTest() : dir_(true) { env_.SetLocalAddresses(std::vector<std::string>{"203.0.113.5"}); }

  // The simulator with `players` players and this password, and a core
  // whose link talks to it.
  void Start(int players, Settings settings = Settings(), const std::string& server_password = "pw") {
    // `Start` may be called again in the same test; each call replaces the network, the core and
    // its RCON client, so no state carries over between calls.
    SimOptions options;
    options.password = server_password;
    network_ = SimUdpNetwork::Create(env_, options);
    network_->WithSim([&](gamesim::GameServerSim& sim) {
      sim.AddEvents(DefaultPlayers(players));
      return 0;
    });
    // Sockets created through the factory reach the simulator instead of a real network.
    env_.SetUdpFactory(network_->Factory());
    settings.HLHost = "127.0.0.1";
    settings.HLPort = 27015;
    // The client's password defaults to the server's default, so a test that passes a different
    // `server_password` without setting `RCONPass` sees a wrong password.
    if (settings.RCONPass.empty()) settings.RCONPass = "pw";
    core_ = std::make_shared<ServerCore>(env_, settings);
    core_->challenge.AnnouncedAddress = settings.QVIP.empty() ? "203.0.113.5" : settings.QVIP;
    // The client is built after the announced address is set and shares `core_->challenge` with
    // the core.
    core_->rcon = std::make_unique<RconClient>(env_, settings.RCONPass, core_->challenge);
  }

  std::vector<SimPlayer> SimPlayers() {
    return network_->WithSim([](gamesim::GameServerSim& sim) { return sim.players(); });
  }
  std::string Contact() {
    return network_->WithSim([](gamesim::GameServerSim& sim) { return sim.contact(); });
  }
  std::vector<std::string> Tokens() {
    // The player table is shared with the core, so it is read under its lock.
    MutexLock guard(core_->players.PlayerTableLock);
    std::vector<std::string> tokens;
    for (const tPlayer& player : core_->players.PlayerTable) tokens.push_back(player.Token);
    return tokens;
  }
  std::vector<std::string> Console() const { return testing::WithoutTimeStamps(env_.ConsoleLines()); }
  static bool ConsoleShows(const SimPlayer& player, const std::string& text) {
    for (const std::string& line : player.console) {
      if (line == text) return true;
    }
    return false;
  }

  ScopedTempDir dir_;
  FakeEnv env_;
  std::shared_ptr<SimUdpNetwork> network_;
  std::shared_ptr<ServerCore> core_;
  TThreadUpdateList poller_;
};

TEST_F(PollerSimTest, ACycleSetsUpEveryPlayerAndTheNextKeepsThem) {
  Settings settings;
  settings.QVIP = "203.0.113.9";
  Start(2, settings);
  // A single cycle must fetch the status, fill the table and send each player its setup.
  poller_.RunCycle(*core_);

  EXPECT_TRUE(Console().empty());
  // The contact has the form "{QV OPT<MaxOptFrags> <...> <QVPort>}"; the mode test below shows
  // OPT5 and port 27500 for those settings.
  EXPECT_EQ(Contact(), "{QV OPT20 13040dwin 13830}");
  const std::vector<std::string> tokens = Tokens();
  ASSERT_EQ(tokens.size(), 2u);
  const std::vector<SimPlayer> players = SimPlayers();
  ASSERT_EQ(players.size(), 2u);
  for (size_t i = 0; i < players.size(); ++i) {
    // The table lists players in the simulator's order, so token `i` belongs to player `i`; the
    // address is `QVIP`, not the local address.
    EXPECT_TRUE(ConsoleShows(players[i], "qvserver" + tokens[i] + ":203.0.113.9:13830")) << players[i].name;
    EXPECT_EQ(players[i].quelvar_runs, 1) << players[i].name;
  }

  // A second cycle must leave the tokens unchanged and must not run the setup again.
  poller_.RunCycle(*core_);
  EXPECT_EQ(Tokens(), tokens);
  for (const SimPlayer& player : SimPlayers()) EXPECT_EQ(player.quelvar_runs, 1) << player.name;
}

TEST_F(PollerSimTest, AFullServerArrivesInFragmentsInAnyOrder) {
  Start(32);
  // Reversed reply fragments and a stray packet from another port that claims a host name check
  // that fragments are reassembled in any order and that only the server's own replies count.
  network_->SetReverseReplies(true);
  network_->InjectStray(Ipv4Endpoint{0x7F000001, 27016}, std::string("\xFF\xFF\xFF\xFFlhostname:  fake\n", 20));
  poller_.RunCycle(*core_);
  EXPECT_EQ(Tokens().size(), 32u);
  EXPECT_EQ(core_->server_info.ServerInfo.HostName, "DERiredi Test Server");
}

TEST_F(PollerSimTest, AWrongPasswordIsReportedEveryCycle) {
  Start(2, Settings(), "another");
  poller_.RunCycle(*core_);
  poller_.RunCycle(*core_);
  // The error is reported on every cycle, not only the first.
  EXPECT_EQ(Console(), std::vector<std::string>(2, "ERROR: \"Bad rcon_password.\" !"));
  EXPECT_TRUE(Tokens().empty());
  EXPECT_EQ(Contact(), "");
}

TEST_F(PollerSimTest, APasswordWithABlankIsAcceptedForStatusAndCommands) {
  Settings settings;
  settings.RCONPass = "secret word";
  Start(2, settings, "secret word");
  poller_.RunCycle(*core_);
  EXPECT_TRUE(Console().empty());
  EXPECT_EQ(Tokens().size(), 2u);
  EXPECT_EQ(Contact(), "{QV OPT20 13040dwin 13830}");
}

TEST_F(PollerSimTest, AServerThatIsDownIsReportedAfterTheReceiveTimeOut) {
  Start(2);
  network_->SetServerDown(true);
  const DateTime before = env_.Now();
  poller_.RunCycle(*core_);
  EXPECT_EQ(SecondsBetween(before, env_.Now()), 1);  // one 1500 ms time-out
  EXPECT_EQ(Console(),
            std::vector<std::string>{"ERROR: No challenge id from server ! Maybe down, map change or wrong address."});

  // Once the server is back, the next cycle works without any reset.
  network_->SetServerDown(false);
  env_.ClearConsole();
  poller_.RunCycle(*core_);
  EXPECT_TRUE(Console().empty());
  EXPECT_EQ(Tokens().size(), 2u);
}

TEST_F(PollerSimTest, ALostStatusReplyStartsEveryPlayerAfresh) {
  Start(1);
  poller_.RunCycle(*core_);
  const std::vector<std::string> first_tokens = Tokens();
  ASSERT_EQ(first_tokens.size(), 1u);

  // Losing the status reply clears the challenge, but the table is kept; the third cycle gives new
  // tokens and runs the setup a second time.
  network_->DropReplies(1);  // the status reply of the next cycle
  poller_.RunCycle(*core_);
  EXPECT_TRUE(Console().empty());
  EXPECT_EQ(core_->challenge.Challenge(), "");
  EXPECT_EQ(Tokens(), first_tokens);  // the table waits for the next fetch

  poller_.RunCycle(*core_);
  ASSERT_EQ(Tokens().size(), 1u);
  EXPECT_NE(Tokens(), first_tokens);
  EXPECT_EQ(SimPlayers()[0].quelvar_runs, 2);
}

TEST_F(PollerSimTest, ANewLocalAddressReachesEveryClient) {
  Start(1);  // no QVIP: the address at UseIP 0
  poller_.RunCycle(*core_);
  // A change of local address is noticed on the next cycle and sent to the client again with its
  // token.
  env_.SetLocalAddresses(std::vector<std::string>{"198.51.100.44"});
  poller_.RunCycle(*core_);
  EXPECT_EQ(Console(), std::vector<std::string>{"IP changed to 198.51.100.44"});
  const std::string token = Tokens().at(0);
  EXPECT_TRUE(ConsoleShows(SimPlayers()[0], "qvserver" + token + ":198.51.100.44:13830"));
}

TEST_F(PollerSimTest, TheAdvertisementFollowsTheMode) {
  struct Case {
    int32_t mode;
    const char* contact;
  } cases[] = {{0, ""}, {1, "{QV OPT5 13040dwin 27500}"}, {2, "{QV REQ 13040dwin 27500}"}, {3, ""}};
  // Each case calls `Start` again, so the modes do not affect one another. Modes 0 and 3 advertise
  // nothing, and mode 0 also sends no setup.
  for (const Case& c : cases) {
    Settings settings;
    settings.ACMode = c.mode;
    settings.MaxOptFrags = 5;
    settings.QVPort = 27500;
    Start(1, settings);
    poller_.RunCycle(*core_);
    EXPECT_EQ(Contact(), c.contact) << "mode " << c.mode;
    EXPECT_EQ(Tokens().size(), 1u) << "mode " << c.mode;  // parsed all the same
    EXPECT_EQ(SimPlayers()[0].quelvar_runs, c.mode > 0 ? 1 : 0) << "mode " << c.mode;
  }
}

TEST_F(PollerSimTest, ShutdownClearsTheContactOnTheServer) {
  SimOptions options;
  options.password = "pw";
  network_ = SimUdpNetwork::Create(env_, options);
  env_.SetUdpFactory(network_->Factory());
  const std::string port = std::to_string(testing::FreeTcpPort());
  // `QVPort` comes from a free TCP port, and the expected contact is built from the same number.
  testing::WriteTextFile("DERiredi.ini", "[Network]\nHLHost=127.0.0.1\nRCONPass=pw\nQVIP=203.0.113.9\nQVPort=" + port +
                                             "\n[AntiCheat]\nACMode=2\n");
  {
    // The server reads the settings file it was given. Leaving this scope destroys the server,
    // which must clear the contact on the game server before the check that follows.
    TDERiredi server(env_);
    poller_.RunCycle(*server.core());
    EXPECT_EQ(Contact(), "{QV REQ 13040dwin " + port + "}");
  }
  EXPECT_EQ(Contact(), "");
  EXPECT_EQ(Console().back(), "Shutting down DERiredi ...");
}

}  // namespace
}  // namespace deriredi
