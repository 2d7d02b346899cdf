// Scenario files, their timing in the simulator, and the program's options.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "gamesim/game_server_sim.h"
#include "gamesim/scenario.h"
#include "gamesim/tool_options.h"

namespace deriredi::gamesim {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// Simulator time is a DateTime counted in days, so At turns seconds after this start into a
// fraction of a day: At(30) is kStart + 30 / kSecondsPerDay.
const DateTime kStart = 46000.25;
DateTime At(double seconds) { return kStart + seconds / kSecondsPerDay; }

// If the text is rejected, this records a failure with the parser's error message, then returns
// whatever events the parser left.
std::vector<ScenarioEvent> Parse(const std::string& text) {
  std::vector<ScenarioEvent> events;
  std::string error;
  EXPECT_TRUE(ParseScenario(text, &events, &error)) << error;
  return events;
}

TEST(ScenarioTest, ParsesEveryEventKind) {
  const std::vector<ScenarioEvent> events = Parse(
      "# a comment\n"
      "\n"
      "at 0 join \"Nitro\" 1284734 176.32.12.6:27005\r\n"
      "at 0 join \"a b  c\" 7 198.51.100.9:27005 -3 120\n"
      "at 1.5 bot uBaH 6\n"
      "at 2 hltv \"Proxy\" 203.0.113.4:27020\n"
      "at 3 frags Nitro 12\n"
      "at 4 map cs_office\n"
      "at 5 down 30\n"
      "  at 6 leave \"a b  c\"\n");
  // Comment lines and blank lines give no event, while a CRLF ending and leading blanks are
  // accepted.
  ASSERT_EQ(events.size(), 8u);
  EXPECT_EQ(events[0].kind, EventKind::kJoin);
  EXPECT_EQ(events[0].name, "Nitro");
  EXPECT_EQ(events[0].won_id, "1284734");
  EXPECT_EQ(events[0].address, "176.32.12.6:27005");
  // A join without a ping gets -1.
  EXPECT_EQ(events[0].ping, -1);
  EXPECT_EQ(events[0].line, 3);
  EXPECT_EQ(events[1].name, "a b  c");
  // For a join, the first trailing number (the frags, here -3) goes to number and the second goes
  // to ping.
  EXPECT_EQ(events[1].number, -3);
  EXPECT_EQ(events[1].ping, 120);
  EXPECT_EQ(events[2].kind, EventKind::kBot);
  EXPECT_DOUBLE_EQ(events[2].at, 1.5);
  // A bot's number, here 6, is its frags.
  EXPECT_EQ(events[2].number, 6);
  EXPECT_EQ(events[3].kind, EventKind::kHltv);
  EXPECT_EQ(events[3].address, "203.0.113.4:27020");
  EXPECT_EQ(events[4].kind, EventKind::kFrags);
  EXPECT_EQ(events[4].number, 12);
  EXPECT_EQ(events[5].kind, EventKind::kMap);
  EXPECT_EQ(events[5].name, "cs_office");
  EXPECT_EQ(events[6].kind, EventKind::kDown);
  EXPECT_EQ(events[6].number, 30);
  EXPECT_EQ(events[7].kind, EventKind::kLeave);
}

TEST(ScenarioTest, JoinsCarryAClientAndAVoteAndVotesChangeTheDefault) {
  using qvclient::ClientKind;
  const std::vector<ScenarioEvent> events = Parse(
      "at 0 join Nitro 1 1.2.3.4:1 client=honest\n"
      "at 0 join \"a=b\" 2 1.2.3.4:2 5 80 vote=yes client=slow\n"
      "at 0 join Old 3 1.2.3.4:3 client=old 7\n"
      "at 0 join Plain 4 1.2.3.4:4\n"
      "at 9 votes yes\n"
      "at 9 votes no\n");
  ASSERT_EQ(events.size(), 6u);
  EXPECT_EQ(events[0].client, ClientKind::kHonest);
  EXPECT_EQ(events[0].vote, VoteAnswer::kDefault);
  // Options are recognized only after the address, so a quoted name holding '=' stays a name.
  EXPECT_EQ(events[1].name, "a=b");  // a name with '=' is still a name
  EXPECT_EQ(events[1].client, ClientKind::kSlow);
  EXPECT_EQ(events[1].vote, VoteAnswer::kYes);
  EXPECT_EQ(events[1].number, 5);
  EXPECT_EQ(events[1].ping, 80);
  EXPECT_EQ(events[2].client, ClientKind::kOldVersion);
  // A plain number may follow an option and is still taken as the frags.
  EXPECT_EQ(events[2].number, 7);
  EXPECT_EQ(events[3].client, ClientKind::kNone);
  EXPECT_EQ(events[4].kind, EventKind::kVotes);
  // "votes yes" gives number 1 and "votes no" gives number 0.
  EXPECT_EQ(events[4].number, 1);
  EXPECT_EQ(events[5].number, 0);
}

TEST(ScenarioTest, EventsRunInTimeOrderAndSameTimesInFileOrder) {
  const std::vector<ScenarioEvent> events = Parse(
      "at 20 leave A\n"
      "at 10 join A 1 1.2.3.4:5\n"
      "at 20 join B 2 1.2.3.4:6\n"
      "at 5 map x\n");
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0].line, 4);
  EXPECT_EQ(events[1].line, 2);
  EXPECT_EQ(events[2].line, 1);
  EXPECT_EQ(events[3].line, 3);
}

// Each error starts with "line N:" for the line that failed. Only the start is checked, so more
// text may follow it.
TEST(ScenarioTest, RejectsMalformedLinesNamingTheLine) {
  const struct {
    const char* name;
    const char* text;
    const char* error;
  } cases[] = {
      {"NoAtWord", "join A 1 1.2.3.4:5", "line 1: expected: at <seconds>"},
      {"NegativeTime", "at -1 map x", "line 1: not a time"},
      {"TimeWithLetters", "at 1s map x", "line 1: not a time"},
      {"UnknownEvent", "\nat 1 explode A", "line 2: unknown event: explode"},
      {"JoinWithoutAddress", "at 1 join A 1", "line 1: expected join"},
      {"WonIdNotDigits", "at 1 join A BOT 1.2.3.4:5", "line 1: WON ID must be decimal digits"},
      {"AddressWithoutPort", "at 1 join A 1 1.2.3.4", "line 1: address must be"},
      {"AddressPortOutOfRange", "at 1 join A 1 1.2.3.4:70000", "line 1: address must be"},
      {"AddressNotDotted", "at 1 join A 1 host:27005", "line 1: address must be"},
      {"FragsNotANumber", "at 1 frags A many", "line 1: frags must be a number"},
      {"TooManyWords", "at 1 leave A B", "line 1: expected leave"},
      {"NameTooLong", "at 1 bot \"12345678901234567890123456789012\"", "line 1: the name is longer than 31 bytes"},
      {"EmptyName", "at 1 leave \"\"", "line 1: the name is empty"},
      {"DownWithoutTime", "at 1 down 0", "line 1: down needs a positive number"},
      {"UnknownClient", "at 1 join A 1 1.2.3.4:5 client=cheater", "line 1: client must be one of none, honest"},
      {"VoteNeitherYesNorNo", "at 1 join A 1 1.2.3.4:5 vote=maybe", "line 1: vote must be yes or no"},
      {"UnknownJoinOption", "at 1 join A 1 1.2.3.4:5 team=ct", "line 1: unknown option team"},
      {"OptionOnABot", "at 1 bot B client=honest", "line 1: frags must be a number: client=honest"},
      {"VotesWithoutAnswer", "at 1 votes", "line 1: expected votes yes|no"},
      {"VotesOtherWord", "at 1 votes perhaps", "line 1: expected votes yes|no"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The vector starts with one event, so the test can tell that a failed parse leaves it
    // untouched rather than cleared or half filled.
    std::vector<ScenarioEvent> events = {ScenarioEvent()};
    std::string error;
    EXPECT_FALSE(ParseScenario(c.text, &events, &error));
    EXPECT_THAT(error, StartsWith(c.error));
    EXPECT_EQ(events.size(), 1u) << "events changed on failure";
  }
}

TEST(ScenarioTest, DefaultPlayersHaveDistinctNamesIdsAndAddresses) {
  // Every pair of default players differs in name, WON ID and address, and zero players gives an
  // empty list.
  const std::vector<ScenarioEvent> players = DefaultPlayers(10);
  ASSERT_EQ(players.size(), 10u);
  for (size_t i = 0; i < players.size(); ++i) {
    for (size_t j = i + 1; j < players.size(); ++j) {
      EXPECT_NE(players[i].name, players[j].name);
      EXPECT_NE(players[i].won_id, players[j].won_id);
      EXPECT_NE(players[i].address, players[j].address);
    }
  }
  EXPECT_THAT(DefaultPlayers(0), IsEmpty());
}

// A simulator running a scenario; Status() lists who is on at a time.
class ScenarioTimingTest : public ::testing::Test {
 protected:
  // The server holds three players, so a fourth join is refused.
  ScenarioTimingTest() : sim_(Options(), kStart) {}
  static SimOptions Options() {
    SimOptions options;
    options.password = "pw";
    options.server.max_players = 3;
    return options;
  }
  // Runs "status" at the given second. The checks below show that events due by then have been
  // applied before it answers.
  std::string Status(double at) { return sim_.RunCommand("status", At(at)); }
  GameServerSim sim_;
};

TEST_F(ScenarioTimingTest, PlayersJoinAndLeaveAtTheirSeconds) {
  sim_.AddEvents(Parse(
      "at 10 join Nitro 1284734 176.32.12.6:27005 5\n"
      "at 20 frags Nitro 9\n"
      "at 30 leave Nitro\n"));
  // At 9.9 s the join at 10 is not yet due.
  EXPECT_THAT(Status(9.9), HasSubstr("0 users"));
  EXPECT_THAT(Status(10), HasSubstr("\"Nitro\""));
  // The 5 frags come from the join line, and the connected time starts at 00:00.
  EXPECT_THAT(Status(10), HasSubstr("1284734   5 00:00"));
  // At 25 s the frags event of second 20 has set 9, and 15 seconds have passed since the join.
  EXPECT_THAT(Status(25), HasSubstr("1284734   9 00:15"));
  EXPECT_THAT(Status(30), HasSubstr("0 users"));
}

TEST_F(ScenarioTimingTest, EventsThatMeetAChangedServerAreReportedNotApplied) {
  sim_.AddEvents(Parse(
      "at 0 join Nitro 1 1.2.3.4:1\n"
      "at 0 join Nitro 2 1.2.3.4:2\n"  // the same name twice
      "at 0 join B 3 1.2.3.4:3\n"
      "at 0 join C 4 1.2.3.4:4\n"
      "at 0 join D 5 1.2.3.4:5\n"  // a fourth on a server for three
      "at 5 leave Nobody\n"));
  // Advance applies every event due by second 5. A failed event is reported as a SimEvent and does
  // not stop the rest.
  sim_.Advance(At(5));
  // Nitro, B and C are on; the second Nitro and D were turned away.
  EXPECT_EQ(sim_.players().size(), 3u);
  std::string events;
  for (const SimEvent& event : sim_.TakeEvents()) events += event.text + "\n";
  EXPECT_THAT(events, HasSubstr("\"Nitro\" is on the server already"));
  EXPECT_THAT(events, HasSubstr("\"D\" refused: server full"));
  EXPECT_THAT(events, HasSubstr("no player \"Nobody\" to leave"));
}

TEST_F(ScenarioTimingTest, LeaveFindsAPlayerTheServiceRenamed) {
  sim_.AddEvents(Parse("at 0 join Nitro 1 1.2.3.4:1\nat 40 leave Nitro\n"));
  // The exec command renames the player to "[NOQV] Nitro", yet the leave naming Nitro still finds
  // the player at 40.
  sim_.RunCommand("hlg_clexec \"#1\" \"name \\'[NOQV] Nitro\\'\"", At(1));
  EXPECT_THAT(Status(39), HasSubstr("\"[NOQV] Nitro\""));
  EXPECT_THAT(Status(40), HasSubstr("0 users"));
}

TEST_F(ScenarioTimingTest, ARejoinGetsANewUserId) {
  sim_.AddEvents(Parse("at 0 join A 1 1.2.3.4:1\nat 5 leave A\nat 6 join A 1 1.2.3.4:1\n"));
  sim_.Advance(At(0));
  // The first join sets the id; after the leave at 5, the same name and WON ID join again at 6.
  const int first = sim_.FindPlayer("A")->user_id;
  sim_.Advance(At(6));
  EXPECT_NE(sim_.FindPlayer("A")->user_id, first);
}

TEST_F(ScenarioTimingTest, ServerAnswersNothingWhileDownAndMapChangesShow) {
  // The server is down from second 10 for 20 seconds, so requests at 10 and 29.9 get nothing and
  // the one at 30 is answered again.
  sim_.AddEvents(Parse("at 10 down 20\nat 10 map cs_office\n"));
  const Ipv4Endpoint client{0x7F000001, 4000};
  // 18 bytes: the four head bytes and the 14 of "challenge rcon", with no closing byte.
  const std::string request("\xFF\xFF\xFF\xFF" "challenge rcon", 18);
  EXPECT_EQ(sim_.HandleDatagram(client, request, At(9)).size(), 1u);
  EXPECT_THAT(sim_.HandleDatagram(client, request, At(10)), IsEmpty());
  EXPECT_THAT(sim_.HandleDatagram(client, request, At(29.9)), IsEmpty());
  EXPECT_EQ(sim_.HandleDatagram(client, request, At(30)).size(), 1u);
  // The map change at 10 shows in status once the server is back.
  EXPECT_THAT(Status(30), HasSubstr("map     :  cs_office at: 0 x, 0 y, 0 z\n"));
}

// --- Options ------------------------------------------------------------------

TEST(ToolOptionsTest, ReadsEveryOptionInBothForms) {
  // Values come both as "--name value" and as "--name=value"; flags such as --votes-pass and
  // --no-clients take none.
  ToolOptions options;
  std::string error;
  ASSERT_TRUE(ParseToolOptions({"--bind", "0.0.0.0", "--port=27016", "--password", "pw", "--hostname", "My Server",
                                "--map=cs_office", "--players", "5", "--max-players", "10", "--exec-command", "x_exec",
                                "--votes-pass", "--challenge-lifetime", "600", "--verbose", "--vote-seconds=0",
                                "--report-interval", "20", "--no-clients"},
                               &options, &error))
      << error;
  EXPECT_EQ(options.bind, "0.0.0.0");
  EXPECT_EQ(options.port, 27016);
  EXPECT_EQ(options.password, "pw");
  EXPECT_EQ(options.hostname, "My Server");
  EXPECT_EQ(options.map, "cs_office");
  // --players sets the count that DefaultPlayerCount reports.
  EXPECT_EQ(options.DefaultPlayerCount(), 5);
  EXPECT_EQ(options.max_players, 10);
  EXPECT_EQ(options.exec_command, "x_exec");
  EXPECT_TRUE(options.votes_pass);
  EXPECT_EQ(options.challenge_lifetime, 600);
  EXPECT_EQ(options.verbosity, Verbosity::kVerbose);
  EXPECT_EQ(options.vote_seconds, 0);
  EXPECT_EQ(options.report_interval, 20);
  // --no-clients turns the clients option off.
  EXPECT_FALSE(options.clients);
}

// Without a scenario three default players join, a scenario alone brings none, and an explicit
// --players wins in either case.
TEST(ToolOptionsTest, DefaultPlayersGiveWayToAScenario) {
  const struct {
    const char* name;
    std::vector<std::string> args;
    int players;
  } cases[] = {
      {"NoScenario", {"--password", "pw"}, 3},
      {"ScenarioAlone", {"--password", "pw", "--scenario", "s.txt"}, 0},
      {"ScenarioAndPlayers", {"--password", "pw", "--scenario", "s.txt", "--players", "2"}, 2},
      {"NoPlayersAtAll", {"--password", "pw", "--players", "0"}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ToolOptions options;
    std::string error;
    ASSERT_TRUE(ParseToolOptions(c.args, &options, &error)) << error;
    EXPECT_EQ(options.DefaultPlayerCount(), c.players);
  }
}

TEST(ToolOptionsTest, RejectsWhatCannotBeRun) {
  const struct {
    const char* name;
    std::vector<std::string> args;
    const char* error;
  } cases[] = {
      {"NoPassword", {}, "--password is required"},
      {"EmptyPassword", {"--password="}, "--password needs a password"},
      {"UnknownOption", {"--password", "pw", "--colour"}, "unknown option --colour"},
      {"ValueMissingAtTheEnd", {"--password"}, "--password needs a password"},
      {"PortOutOfRange", {"--password", "pw", "--port", "65536"}, "--port needs a port from 0 to 65535"},
      {"PortNotANumber", {"--password", "pw", "--port", "http"}, "--port needs a port"},
      {"TooManyPlayers", {"--password", "pw", "--players", "33"}, "--players needs a count from 0 to 32"},
      {"FlagWithAValue", {"--password", "pw", "--quiet=yes"}, "unknown option --quiet=yes"},
      // Reports 100 s apart would get an honest player warned.
      {"ReportIntervalTooLong", {"--password", "pw", "--report-interval", "100"}, "--report-interval needs seconds"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ToolOptions options;
    std::string error;
    // Each command line that cannot be run fails, and the error begins by naming its problem.
    EXPECT_FALSE(ParseToolOptions(c.args, &options, &error));
    EXPECT_THAT(error, StartsWith(c.error));
  }
  ToolOptions options;
  std::string error;
  // --help parses without the otherwise required password and sets help.
  EXPECT_TRUE(ParseToolOptions({"--help"}, &options, &error)) << "help needs no password";
  EXPECT_TRUE(options.help);
}

}  // namespace
}  // namespace deriredi::gamesim
