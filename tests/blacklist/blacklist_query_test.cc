// The blacklist query inside the pass: which ids go out and when, how the
// reply is handled at each ChAction level, and what failures do.

#include "blacklist/blacklist_query.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "blacklist/check_players.h"
#include "pass_fixture.h"

namespace deriredi {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr char kNoResponse[] = "ERROR: Blacklist does not respond !";

std::string UrlFor(const std::string& ids) {
  return std::string(testing::kTestBlacklistUrl) + "?tool=DERiredi&name=op@example.org&pw=pw&ids=" + ids;
}

class BlacklistQueryTest : public testing::PassFixture {
 protected:
  void StartLevel(int32_t level, const std::string& white_list = "") {
    Settings settings = BaseSettings();
    settings.ChAction = level;
    settings.WhiteList = white_list;
    settings.BlacklistPage = "http://bl.example/";
    Start(settings);
  }
  const std::string& QueriedIds() const { return core_->players.QueriedIds; }
};

TEST_F(BlacklistQueryTest, NewIdsGoOutOnceInOneRequest) {
  StartLevel(1, "/300/");
  Add(Player("100", "Ann", "1"));
  Add(Player("200", "Ben", "2"));
  Add(Player("100", "Ann again", "3"));  // the same id twice goes once
  Add(Player("", "", ""));
  Add(Player("300", "Exempt", "4"));
  Add(Player("30", "Inside a longer exempt id", "5"));
  http_->Queue({true, ""});
  CheckPlayers(*core_);
  EXPECT_THAT(http_->Urls(), ElementsAre(UrlFor("100,200,30")));
  EXPECT_EQ(QueriedIds(), "/100/200/30/");
  EXPECT_THAT(Console(), IsEmpty());
  EXPECT_EQ(core_->players.LastBlacklistQuery, env_.Now());
}

// At most one completed query every 5 minutes on the monotonic clock;
// players who joined meanwhile go into the first request after that.
TEST_F(BlacklistQueryTest, RateLimitInFakeTime) {
  StartLevel(1);
  Add(Player("100", "Ann", "1"));
  http_->Queue({true, ""});
  CheckPlayers(*core_);
  Add(Player("200", "Ben", "2"));
  env_.AdvanceSeconds(300);  // exactly 5 minutes: not yet
  CheckPlayers(*core_);
  env_.SetNow(env_.Now() + 1);  // the local clock jumping a day changes nothing
  CheckPlayers(*core_);
  EXPECT_EQ(http_->Urls().size(), 1u);
  EXPECT_EQ(QueriedIds(), "/100/");
  env_.AdvanceSeconds(0.001);
  http_->Queue({true, ""});
  CheckPlayers(*core_);
  EXPECT_THAT(http_->Urls(), ElementsAre(UrlFor("100"), UrlFor("200")));
}

// A failed query leaves LastBlacklistQuery, so the next pass collects
// again, but the failed ids stay recorded and are not asked about again.
TEST_F(BlacklistQueryTest, FailedQueryKeepsItsIdsAndTheLastQueryTime) {
  StartLevel(1);
  Add(Player("100", "Ann", "1"));
  http_->Queue({false, ""});
  CheckPlayers(*core_);
  EXPECT_THAT(Console(), ElementsAre(kNoResponse));
  EXPECT_EQ(core_->players.LastBlacklistQuery, 0);
  EXPECT_FALSE(core_->players.LastBlacklistQueryMs.has_value());
  Add(Player("200", "Ben", "2"));
  env_.AdvanceSeconds(20);
  http_->Queue({true, ""});
  CheckPlayers(*core_);
  EXPECT_THAT(http_->Urls(), ElementsAre(UrlFor("100"), UrlFor("200")));
  EXPECT_EQ(QueriedIds(), "/100/200/");
}

TEST_F(BlacklistQueryTest, LevelZeroRecordsIdsButSendsNothing) {
  StartLevel(0);
  Add(Player("100", "Ann", "1"));
  CheckPlayers(*core_);
  EXPECT_THAT(http_->Urls(), IsEmpty());
  EXPECT_EQ(QueriedIds(), "/100/");
}

TEST_F(BlacklistQueryTest, MissingEmailIsReportedInPassesThatCollected) {
  Settings settings = BaseSettings();
  settings.ChAction = 1;
  settings.AccountEmail = "";
  Start(settings);
  Add(Player("100", "Ann", "1"));
  CheckPlayers(*core_);
  CheckPlayers(*core_);  // nothing new collected: no line
  EXPECT_THAT(Console(), ElementsAre("ERROR: No Blacklist registration email address entered !"));
  EXPECT_THAT(http_->Urls(), IsEmpty());
  EXPECT_EQ(QueriedIds(), "/100/");
}

// The ids asked about are forgotten once a day (on the monotonic clock),
// so a player still on the server is asked about again.
TEST_F(BlacklistQueryTest, DailyResetInFakeTime) {
  StartLevel(1);
  Add(Player("100", "Ann", "1"));
  http_->Queue({true, ""});
  CheckPlayers(*core_);
  EXPECT_EQ(core_->players.QueriedIdsResetTime, env_.Now());
  env_.SetNow(env_.Now() + 2);  // two days on the local clock only
  CheckPlayers(*core_);
  EXPECT_EQ(QueriedIds(), "/100/");
  env_.AdvanceSeconds(24 * 3600);  // exactly a day: not yet
  CheckPlayers(*core_);
  EXPECT_EQ(http_->Urls().size(), 1u);
  env_.AdvanceSeconds(0.001);
  http_->Queue({true, ""});
  CheckPlayers(*core_);
  EXPECT_EQ(http_->Urls().size(), 2u);
  EXPECT_EQ(QueriedIds(), "/100/");
}

TEST_F(BlacklistQueryTest, EmptyTableStillResets) {
  StartLevel(1);
  CheckPlayers(*core_);
  EXPECT_EQ(QueriedIds(), "/");
  EXPECT_THAT(http_->Urls(), IsEmpty());
}

// One reply per row, handled at one ChAction level. Players in the table:
// 100 "Ann" (user id 1) and 200 "Ben" (user id 2); both are asked about.
TEST_F(BlacklistQueryTest, RepliesAtEachLevel) {
  const std::string ann_log = "100 \"Ann\" is on blacklist. Violations:";
  const std::vector<std::string> ann_said = {"say \"Ann(100) is on blacklist !\"", "say \"Listing violations ...\""};
  const std::vector<std::string> kick = {"say \"Kicking ...\"",
                                         "hlg_clexec \"#1\" \"clear; echo \\'Your WONID is on Blacklist due to "
                                         "cheating: http://bl.example/\\'\"",
                                         "banid 5 100 kick"};
  auto join = [](std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const struct Case {
    const char* name;
    int32_t level;
    std::string body;
    std::vector<std::string> log;
    std::vector<std::string> commands;
    std::vector<std::string> console;
    std::string queried_after;
  } cases[] = {
      {"LevelOneLogsOnly", 1, "d1//100//v1//t1//\r\n", {ann_log, "  d1 v1 [t1]"}, {}, {}, "/100/200/"},
      {"LevelTwoAlsoSays", 2, "d1//100//v1//t1//", {ann_log, "  d1 v1 [t1]"},
       join(ann_said, {"say \"  d1 v1 [t1]\""}), {}, "/100/200/"},
      {"LevelThreeActsAfterTheViolations", 3, "d1//100//v1//t1//", {ann_log, "  d1 v1 [t1]"},
       join(join(ann_said, {"say \"  d1 v1 [t1]\""}), kick), {}, "/200/"},
      {"TwoRecords", 2, "d1//100//v1//t1//d2//100//v2//t2//", {ann_log, "  d1 v1 [t1]", "  d2 v2 [t2]"},
       join(ann_said, {"say \"  d1 v1 [t1]\"", "say \"  d2 v2 [t2]\""}), {}, "/100/200/"},
      {"OneByteFirstFieldEndsTheRecords", 1, "d1//100//v1//t1//x//100//v2//t2//", {ann_log, "  d1 v1 [t1]"}, {},
       {}, "/100/200/"},
      {"NoteEndsTheReplyAndIsNoLogLine", 3, "Note: account locked\nd1//100//v1//t1//", {}, {},
       {"ERROR: Blacklist returns \"Note: account locked\" !"}, "/100/200/"},
      {"NoteShowsControlBytesEscaped", 1, "Note\x1b[2J\tx", {}, {},
       {"ERROR: Blacklist returns \"Note\\x1B[2J\\x09x\" !"}, "/100/200/"},
      {"NoteAfterAListingStopsTheRest", 1, "d1//100//v1//t1//\nNote x\nd2//200//v2//t2//", {ann_log, "  d1 v1 [t1]"},
       {}, {"ERROR: Blacklist returns \"Note x\" !"}, "/100/200/"},
      {"EmptyBodyChangesNothing", 3, "", {}, {}, {}, "/100/200/"},
      {"UnknownIdIgnored", 3, "d1//999//v1//t1//", {}, {}, {}, "/100/200/"},
      {"OtherLinesIgnored", 3, "hello\n<html>\n\n", {}, {}, {}, "/100/200/"},
      {"TwoLinesForOneIdBothHandled", 3, "d1//100//v1//t1//\nd2//100//v2//t2//",
       {ann_log, "  d1 v1 [t1]", ann_log, "  d2 v2 [t2]"},
       join(join(join(ann_said, {"say \"  d1 v1 [t1]\""}), kick), join(join(ann_said, {"say \"  d2 v2 [t2]\""}), kick)),
       {}, "/200/"},
      {"NulEndsTheReply", 1, std::string("d1//100//v1//t1//\n\0d2//200//v2//t2//", 36), {ann_log, "  d1 v1 [t1]"}, {},
       {}, "/100/200/"},
      // Text from the service never closes the quotes of a command; the
      // log keeps it byte for byte (the third field loses its quotes).
      {"HostileTextStaysInsideItsQuotes", 2, "a\"; quit; say \"//100//\"x\"//t\"\x01//",
       {ann_log, "  a\"; quit; say \" x [t\"\x01]"}, join(ann_said, {"say \"  a; quit; say  x [t\x01]\""}), {},
       "/100/200/"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    StartLevel(row.level);
    RemoveLog();
    Add(Player("100", "Ann", "1"));
    Add(Player("200", "Ben", "2"));
    http_->Queue({true, row.body});
    CheckPlayers(*core_);
    EXPECT_THAT(http_->Urls(), ElementsAre(UrlFor("100,200")));
    EXPECT_EQ(LogLines(), row.log);
    EXPECT_EQ(rcon_->Commands(), row.commands);
    EXPECT_EQ(Console(), row.console);
    EXPECT_EQ(QueriedIds(), row.queried_after);
    EXPECT_EQ(core_->players.LastBlacklistQuery, env_.Now()) << "a reply that was read counts as a completed query";
    env_.ClearConsole();
  }
}

// A listing for a live player who was not part of this request is handled
// like any other.
TEST_F(BlacklistQueryTest, ListingForAPlayerAskedAboutEarlier) {
  StartLevel(1);
  Add(Player("100", "Ann", "1"));
  http_->Queue({true, ""});
  CheckPlayers(*core_);
  Add(Player("200", "Ben", "2"));
  env_.AdvanceSeconds(301);
  http_->Queue({true, "d1//100//v1//t1//"});
  CheckPlayers(*core_);
  EXPECT_THAT(http_->Urls(), ElementsAre(UrlFor("100"), UrlFor("200")));
  EXPECT_THAT(LogLines(), ElementsAre("100 \"Ann\" is on blacklist. Violations:", "  d1 v1 [t1]"));
}

// A flood of listings for one player cannot hold the table for long: the
// listings and violations handled per reply are bounded.
TEST_F(BlacklistQueryTest, FloodIsBounded) {
  StartLevel(3);
  Add(Player("100", "Ann", "1"));
  std::string body;
  for (int i = 0; i < 1000; ++i) body += "d1//100//v1//t1//d2//100//v2//t2//\n";
  http_->Queue({true, body});
  CheckPlayers(*core_);
  const std::vector<std::string> log = LogLines();
  EXPECT_EQ(std::count(log.begin(), log.end(), "100 \"Ann\" is on blacklist. Violations:"),
            static_cast<long>(kMaxListingsPerReply));
  EXPECT_EQ(log.size(), kMaxListingsPerReply + kMaxViolationsPerReply);
  EXPECT_EQ(rcon_->Commands().size(), kMaxListingsPerReply * (2 + 3) + kMaxViolationsPerReply);
}

}  // namespace
}  // namespace deriredi
