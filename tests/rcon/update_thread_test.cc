/*
 * Tests the RCON poller TThreadUpdateList against a FakeEnv clock and a FakeRcon that replays
 * queued replies. In one RunCycle the poller checks the local address and fetches a challenge when
 * that address changed or none is held. It then asks for status with the challenge and the RCON
 * password and sends the sv_contact advertisement that the mode calls for. Last it parses the
 * reply and runs the pass given to its constructor. A refusal or error ends the cycle with a
 * console line. Further tests cover the wait between cycles, the hourly health line, and starting
 * and stopping the background thread from two threads.
 */
#include "rcon/update_thread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "testutil/fake_env.h"
#include "testutil/fake_rcon.h"

namespace deriredi {
namespace {

using testing::FakeEnv;
using testing::FakeRcon;
using testing::ReadTextFile;
using testing::ScopedTempDir;

// The challenge is the rest of the line after "rcon" and one more byte, so this reply gives
// 2718281828.
const std::vector<std::string> kChallengeReply = {"hallenge rcon 2718281828"};
const std::vector<std::string> kStatusReply = {
    "hostname:  Test Server",
    "map     :  de_dust2 at: 0 x, 0 y, 0 z",
    "#      name userid uniqueid frag time ping loss adr",
    "# 1 \"Player One\" 12 123456 5 12:34 50 0 198.51.100.7:27005",
    "1 users",
};

class PollerTest : public ::testing::Test {
 protected:
  // One local address, used as the announced one whenever QVIP is left empty.
  PollerTest() : dir_(true) { env_.SetLocalAddresses(std::vector<std::string>{"203.0.113.5"}); }

  // A core with the given settings and a recording link.
  ServerCore& MakeCore(Settings settings = Settings()) {
    // Defaults give every status query a password and, unless use_qvip_ is cleared, an operator
    // address, which keeps the local address check out of the cycle.
    if (settings.RCONPass.empty()) settings.RCONPass = "secret";
    if (settings.QVIP.empty() && use_qvip_) settings.QVIP = "203.0.113.9";
    // Each call replaces core_ and rcon_, so a loop that calls MakeCore again starts from an empty
    // link and table.
    core_ = std::make_shared<ServerCore>(env_, settings);
    core_->challenge.AnnouncedAddress = settings.QVIP.empty() ? "203.0.113.5" : settings.QVIP;
    auto rcon = std::make_unique<FakeRcon>();
    rcon_ = rcon.get();
    core_->rcon = std::move(rcon);
    return *core_;
  }

  // Console lines without their time stamps, so they compare as plain text.
  std::vector<std::string> Console() const { return testing::WithoutTimeStamps(env_.ConsoleLines()); }

  ScopedTempDir dir_;
  FakeEnv env_;
  bool use_qvip_ = true;
  // Shared because Resume takes the core for the background thread.
  std::shared_ptr<ServerCore> core_;
  FakeRcon* rcon_ = nullptr;
  int passes_ = 0;
  // The pass only counts its calls; passes_ is declared above, so it is initialised before the
  // lambda can run.
  TThreadUpdateList poller_{[this](ServerCore&) { ++passes_; }};
};

TEST_F(PollerTest, FirstCycleFetchesAChallengeThenPollsAdvertisesAndParses) {
  Settings settings;
  settings.HLHost = "192.0.2.1";
  settings.HLPort = 27016;
  ServerCore& core = MakeCore(settings);
  // An entry left from before, which the cycle's parse must not keep.
  core.players.PlayerTable.push_back(tPlayer{.Name = "stale", .UniqueId = "1", .UserId = "2", .Address = "a", .Token = "T"});
  rcon_->QueueReply(kChallengeReply);
  rcon_->QueueReply(kStatusReply);

  poller_.RunCycle(core);

  EXPECT_EQ(rcon_->host, "192.0.2.1");
  EXPECT_EQ(rcon_->port, 27016);
  // The status query joins "rcon", the challenge, the password and "status" with blanks.
  EXPECT_EQ(rcon_->Queries(), (std::vector<std::string>{"challenge rcon", "rcon 2718281828 secret status"}));
  EXPECT_EQ(core.challenge.Challenge(), "2718281828");
  ASSERT_FALSE(rcon_->Commands().empty());
  // The advertisement goes out before the parser's set-up commands, so it comes first.
  EXPECT_EQ(rcon_->Commands().front(), "sv_contact \"{QV OPT20 13040dwin 13830}\"");
  ASSERT_EQ(core.players.PlayerTable.size(), 1u);  // the fetch dropped the stale entry
  EXPECT_EQ(core.players.PlayerTable[0].Name, "Player One");
  EXPECT_EQ(core.server_info.ServerInfo.MapName, "de_dust2");
  EXPECT_EQ(passes_, 1);  // the pass over the players ran
  EXPECT_TRUE(Console().empty());
}

TEST_F(PollerTest, AdvertisementFollowsTheMode) {
  struct Case {
    int32_t mode;
    const char* expected;  // nullptr: none
  } cases[] = {
      {0, nullptr},
      {1, "sv_contact \"{QV OPT7 13040dwin 27999}\""},
      {2, "sv_contact \"{QV REQ 13040dwin 27999}\""},
      {3, nullptr},
  };
  for (const Case& c : cases) {
    Settings settings;
    // The number after OPT follows MaxOptFrags and the last field follows QVPort; mode 2 sends REQ
    // instead, and modes 0 and 3 send nothing.
    settings.ACMode = c.mode;
    settings.MaxOptFrags = 7;
    settings.QVPort = 27999;
    ServerCore& core = MakeCore(settings);
    // A held challenge skips the fetch, so the single queued reply answers the status query.
    core.challenge.SetChallenge("42");
    rcon_->QueueReply({"hostname:  x"});
    poller_.RunCycle(core);
    const std::vector<std::string> commands = rcon_->Commands();
    if (c.expected == nullptr) {
      EXPECT_TRUE(commands.empty()) << "mode " << c.mode;
    } else {
      EXPECT_EQ(commands, std::vector<std::string>{c.expected}) << "mode " << c.mode;
    }
  }
}

TEST_F(PollerTest, UnansweredChallengeIsReportedAndNothingElseHappens) {
  ServerCore& core = MakeCore();
  // No reply is queued, so the challenge query gets nothing back.
  poller_.RunCycle(core);
  EXPECT_EQ(rcon_->Queries(), std::vector<std::string>{"challenge rcon"});
  EXPECT_EQ(Console(),
            std::vector<std::string>{"ERROR: No challenge id from server ! Maybe down, map change or wrong address."});
  EXPECT_EQ(core.players.QueriedIds, "");  // no pass without a poll
}

TEST_F(PollerTest, ChallengeReplyWithoutRconIsSilentlyIgnored) {
  ServerCore& core = MakeCore();
  // A line without "rcon" leaves the challenge empty and, unlike no reply at all, prints nothing.
  rcon_->QueueReply({"something else 123"});
  poller_.RunCycle(core);
  EXPECT_EQ(rcon_->Queries().size(), 1u);
  EXPECT_EQ(core.challenge.Challenge(), "");
  EXPECT_TRUE(Console().empty());
}

TEST_F(PollerTest, ChallengeIsTheRestOfTheLineAfterRconAndABlank) {
  struct Case {
    const char* line;
    const char* challenge;
  } cases[] = {
      {"hallenge rcon 123", "123"},
      {"hallenge rcon 123 \r", "123 \r"},  // kept untrimmed
      {"rcon", ""},
      {"rcon ", ""},
      {"xrconX77", "77"},
  };
  // Only FetchChallenge runs here. "xrconX77" gives "77" because the byte after "rcon" is skipped
  // whatever it is, and a bare "rcon" gives an empty challenge.
  for (const Case& c : cases) {
    ServerCore& core = MakeCore();
    rcon_->QueueReply({c.line});
    poller_.FetchChallenge(core);
    EXPECT_EQ(core.challenge.Challenge(), c.challenge) << c.line;
  }
}

TEST_F(PollerTest, EmptyStatusReplyDropsTheChallengeSilently) {
  ServerCore& core = MakeCore();
  core.challenge.SetChallenge("42");
  // No reply to the status query: the challenge is dropped, so the next cycle fetches a new one.
  poller_.RunCycle(core);
  EXPECT_EQ(core.challenge.Challenge(), "");
  EXPECT_TRUE(Console().empty());
  EXPECT_TRUE(rcon_->Commands().empty());
}

TEST_F(PollerTest, RefusedStatusGivesOneLineAndSkipsParserAndPass) {
  for (const char* refusal : {"Bad rcon_password.", "No challenge for your address.", "Bad challenge."}) {
    env_.ClearConsole();
    ServerCore& core = MakeCore();
    core.challenge.SetChallenge("42");
    // Player lines follow the refusal, yet the table stays empty, so the parser never sees this
    // reply.
    rcon_->QueueReply({refusal, "#      name userid uniqueid frag time ping loss adr",
                       "# 1 \"P\" 1 5 0 1:00 0 0 1.2.3.4:5"});
    poller_.RunCycle(core);
    EXPECT_EQ(Console(), std::vector<std::string>{std::string("ERROR: \"") + refusal + "\" !"});
    EXPECT_EQ(core.challenge.Challenge(), "");
    EXPECT_TRUE(rcon_->Commands().empty());
    EXPECT_TRUE(core.players.PlayerTable.empty());
    EXPECT_EQ(core.players.QueriedIds, "");
  }
}

TEST_F(PollerTest, ANewLocalAddressIsAnnouncedAndForcesANewChallenge) {
  // Without QVIP the cycle checks the local addresses, which now differ from the announced one.
  use_qvip_ = false;
  ServerCore& core = MakeCore();
  core.challenge.SetChallenge("42");
  env_.SetLocalAddresses(std::vector<std::string>{"203.0.113.77"});
  rcon_->QueueReply({"hallenge rcon 43"});
  rcon_->QueueReply({"hostname:  x"});
  poller_.RunCycle(core);
  EXPECT_EQ(Console(), std::vector<std::string>{"IP changed to 203.0.113.77"});
  EXPECT_EQ(core.challenge.AnnouncedAddress, "203.0.113.77");
  // The old challenge 42 is not used; the status query carries the fresh 43.
  EXPECT_EQ(rcon_->Queries(), (std::vector<std::string>{"challenge rcon", "rcon 43 secret status"}));
}

TEST_F(PollerTest, NoAddressChangeIsSeenWhenNoneCanBeFound) {
  use_qvip_ = false;
  Settings settings;
  settings.UseIP = 3;  // past the end of the list
  ServerCore& core = MakeCore(settings);
  core.challenge.SetChallenge("42");
  rcon_->QueueReply({"hostname:  x"});
  poller_.RunCycle(core);
  EXPECT_TRUE(Console().empty());
  // Neither the announced address nor the held challenge changes.
  EXPECT_EQ(core.challenge.AnnouncedAddress, "203.0.113.5");
  EXPECT_EQ(core.challenge.Challenge(), "42");
}

TEST_F(PollerTest, TheOperatorsAddressNeverChanges) {
  ServerCore& core = MakeCore();  // QVIP set
  env_.SetLocalAddresses(std::nullopt);  // a query would fail
  core.challenge.SetChallenge("42");
  rcon_->QueueReply({"hostname:  x"});
  // QVIP is set, so the failing address query is never made.
  EXPECT_NO_THROW(poller_.RunCycle(core));
  EXPECT_TRUE(Console().empty());
}

TEST_F(PollerTest, AFailedCycleIsReportedAndPollingGoesOn) {
  use_qvip_ = false;
  MakeCore();
  env_.SetLocalAddresses(std::nullopt);  // every address check throws
  // Starts the background thread on the shared core.
  poller_.Resume(core_);
  // Waits up to 2000 × 5 ms, that is ten seconds, for two console lines.
  for (int i = 0; i < 2000 && Console().size() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  poller_.Terminate();
  poller_.WaitFor();
  const std::vector<std::string> lines = Console();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], "ERROR: \"Cannot list the local IP addresses\" !");
  // The same error twice shows the loop went on after the first failure.
  EXPECT_EQ(lines[1], lines[0]);
}

TEST_F(PollerTest, TheWaitIsEightyQuarterSecondsAndEndsOnTermination) {
  ServerCore& core = MakeCore();
  // 20000 ms in all, eighty sleeps of 250 ms.
  poller_.WaitBetweenCycles(core);
  EXPECT_EQ(env_.SleptMs(), 20000);

  // A clock that asks the poller to stop during its third sleep.
  class StoppingEnv : public FakeEnv {
   public:
    explicit StoppingEnv(TThreadUpdateList* poller) : poller_(poller) {}
    void SleepMs(int ms) override {
      FakeEnv::SleepMs(ms);
      if (++sleeps_ == 3) poller_->Terminate();
    }
    TThreadUpdateList* poller_;
    int sleeps_ = 0;
  } stopping(&poller_);
  // A second core on the stopping clock, with the same settings.
  ServerCore other(stopping, core.settings);
  poller_.WaitBetweenCycles(other);
  // Three sleeps of 250 ms before Terminate ends the wait give 750 ms.
  EXPECT_EQ(stopping.SleptMs(), 750);
}

// A control signal may shut the service down while start-up is still
// starting the poller, on another thread; neither may see the thread handle
// half-made (checked by the thread sanitizer build), and a poller asked to
// stop first never starts.
TEST_F(PollerTest, StartAndStopFromTwoThreadsDoNotRace) {
  MakeCore();
  for (int round = 0; round < 20; ++round) {
    // A fresh poller each round; Terminate and WaitFor race Resume from another thread.
    TThreadUpdateList poller;
    std::thread stopper([&poller] {
      poller.Terminate();
      poller.WaitFor();
    });
    poller.Resume(core_);
    stopper.join();
    poller.WaitFor();
  }
  rcon_->Clear();
  TThreadUpdateList stopped;
  // Terminate comes before Resume, so no thread may start and no query may go out.
  stopped.Terminate();
  stopped.Resume(core_);
  stopped.WaitFor();
  EXPECT_TRUE(rcon_->Queries().empty());
}

// The emptied sv_contact of a shutdown is the last word: once Terminate
// has returned, no advertisement can go out.
TEST_F(PollerTest, NoAdvertisementAfterTerminateHasReturned) {
  ServerCore& core = MakeCore();
  core.challenge.SetChallenge("42");
  rcon_->QueueReply(kStatusReply);
  poller_.Terminate();
  // Even with a challenge and a status reply ready, the cycle must send no advertisement.
  poller_.RunCycle(core);
  EXPECT_TRUE(rcon_->Commands().empty());
}

TEST_F(PollerTest, HealthLineComesHourlyWithTheWorkSinceTheLastOne) {
  ServerCore& core = MakeCore();
  core.players.PlayerTable.push_back(tPlayer{.Name = "a", .UniqueId = "1", .UserId = "2", .Address = "x", .Token = "T"});
  core.players.PlayerTable.push_back(tPlayer{.Name = "b", .UniqueId = "3", .UserId = "4", .Address = "y", .Token = "U"});
  poller_.ReportHealthWhenDue(core);  // starts the hour
  core.health.reports += 7;
  core.health.screenshots += 2;
  // One error line, which the next health line counts.
  core.report.Console("ERROR: one");
  env_.ClearConsole();
  // One second short of an hour: no line yet.
  env_.AdvanceSeconds(3599);
  poller_.ReportHealthWhenDue(core);
  EXPECT_TRUE(Console().empty());

  env_.AdvanceSeconds(1);
  poller_.ReportHealthWhenDue(core);
  const std::string expected =
      "Health: 2 players watched, 7 reports received, 2 screenshots stored, 0 commands sent, 1 errors since the last "
      "health line";
  EXPECT_EQ(Console(), std::vector<std::string>{expected});
  // The line also goes into the daily log, ended by CR LF.
  EXPECT_NE(ReadTextFile(core.report.DailyLogPath()).find(expected + "\r\n"), std::string::npos);

  // The counts start again; a wall-clock jump does not bring the next line early.
  env_.ClearConsole();
  // The wall clock jumps, yet only 3600 advanced seconds after the last line bring the next one.
  env_.SetNow(2026, 12, 13, 12, 0, 0);
  poller_.ReportHealthWhenDue(core);
  EXPECT_TRUE(Console().empty());
  env_.AdvanceSeconds(3600);
  poller_.ReportHealthWhenDue(core);
  EXPECT_EQ(Console(), std::vector<std::string>{"Health: 2 players watched, 0 reports received, 0 screenshots stored, "
                                                "0 commands sent, 0 errors since the last health line"});
}

TEST_F(PollerTest, HealthLineCanBeSwitchedOff) {
  Settings settings;
  // 0 switches the line off, so even two hours later nothing is printed.
  settings.HealthLine = 0;
  ServerCore& core = MakeCore(settings);
  poller_.ReportHealthWhenDue(core);
  env_.AdvanceSeconds(7200);
  poller_.ReportHealthWhenDue(core);
  EXPECT_TRUE(Console().empty());
}

}  // namespace
}  // namespace deriredi
