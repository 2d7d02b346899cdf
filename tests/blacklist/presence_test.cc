// The presence step: the decision over ages, modes and frags, the commands
// and log lines it becomes, and the pass in fake time.

#include "blacklist/presence.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "blacklist/check_players.h"
#include "pass_fixture.h"

namespace deriredi {
namespace {

using A = PresenceAction;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

const std::vector<A> kWarning = {A::kConnection, A::kStartClient, A::kAuthenticationLog, A::kWarning};
const std::vector<A> kKick = {A::kKickLog, A::kKickNotice, A::kInstallMessage, A::kKick};

std::vector<A> Join(std::vector<A> head, const std::vector<A>& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

TEST(DecidePresenceTest, OutcomesOverAgesModesAndFrags) {
  constexpr int32_t kMaxOptFrags = 20;
  const struct Case {
    const char* name;
    int32_t mode;
    int64_t age;
    bool seen;
    const char* player_name;
    int32_t frags;
    std::vector<A> expected;
  } cases[] = {
      {"NeverSeenAtRenameThresholdNothing", 1, 25, false, "Bob", 0, {}},
      {"NeverSeenPastRenameThresholdRenamedAndWarned", 1, 26, false, "Bob", 0, Join({A::kRename}, kWarning)},
      {"NeverSeenAtKickThresholdStillWarned", 1, 45, false, "Bob", 0, Join({A::kRename}, kWarning)},
      {"OptionalFragsAtLimitStaysWithPrefix", 1, 46, false, "Bob", kMaxOptFrags, {A::kRename}},
      {"OptionalOneFragMoreKicked", 1, 46, false, "Bob", kMaxOptFrags + 1, Join({A::kRename}, kKick)},
      {"PrefixedGetsNoSecondRename", 1, 30, false, "[NOQV] Bob", 0, kWarning},
      {"PrefixAnywhereCounts", 1, 30, false, "Bob[NOQV]x", 0, kWarning},
      {"PrefixIsCaseSensitive", 1, 30, false, "[noqv] Bob", 0, Join({A::kRename}, kWarning)},
      {"FreshPrefixedRestored", 1, 0, false, "[NOQV] Bob", 0, {A::kRestore}},
      {"RequiredNeverRenames", 2, 26, false, "Bob", 0, kWarning},
      {"RequiredKicksWhateverTheFrags", 2, 46, false, "Bob", -5, kKick},
      {"RequiredRestoresOwnPrefix", 2, 25, false, "x[NOQV]", 0, {A::kRestore}},
      {"SeenBeforeAt100Nothing", 2, 100, true, "Bob", 0, {}},
      {"SeenBeforeAt101Warned", 2, 101, true, "Bob", 0, kWarning},
      {"SeenBeforeAt140StillWarned", 2, 140, true, "Bob", 0, kWarning},
      {"SeenBeforeAt141Kicked", 2, 141, true, "Bob", 0, kKick},
      {"SeenBeforeOptionalAt101Renamed", 1, 101, true, "Bob", 0, Join({A::kRename}, kWarning)},
      {"OffDoesNothing", 0, 1000, false, "[NOQV] Bob", 99, {}},
      {"SilentDoesNothing", 3, 1000, false, "[NOQV] Bob", 99, {}},
      {"UnknownModeDoesNothing", 4, 1000, false, "[NOQV] Bob", 99, {}},
      {"NegativeModeDoesNothing", -1, 1000, false, "Bob", 99, {}},
  };
  for (const Case& row : cases) {
    PresenceFacts facts;
    facts.age_seconds = row.age;
    facts.client_seen = row.seen;
    facts.name = row.player_name;
    facts.frags = row.frags;
    EXPECT_EQ(DecidePresence(row.mode, kMaxOptFrags, facts), row.expected) << row.name;
  }
}

TEST(AgeSecondsTest, WholeSecondsTruncated) {
  EXPECT_EQ(AgeSeconds(26999, 1000), 25);
  EXPECT_EQ(AgeSeconds(27000, 1000), 26);
  EXPECT_EQ(AgeSeconds(1000, 1000), 0);
}

// A name that tries to close its quotes and start a command of its own
// stays inside its word; the log line keeps it byte for byte.
TEST(PresenceCommandTest, CommandsAndLogLinesOfEachAction) {
  Settings settings;
  settings.ClientUrl = "http://qv.example/get";
  tPlayer entry;
  entry.UniqueId = "123";
  entry.UserId = "7";
  entry.Token = "0000BEEF";
  entry.Name = "x\" ; quit ; say \"\r\n";
  const std::string x = "x ; quit ; say ";
  const struct Case {
    A action;
    std::string command;
    std::string log_line;
  } cases[] = {
      {A::kRename, "hlg_clexec \"#7\" \"name \\'[NOQV] " + x + "\\'\"", ""},
      {A::kConnection, "hlg_clexec \"#7\" \"console 1; echo \\'qvserver0000BEEF:203.0.113.5:13830\\'\"", ""},
      {A::kStartClient, "hlg_clexec \"#7\" \"quelvar\"", ""},
      {A::kWarning, "say \"" + x + ": Could not be QV authenticated.\"", ""},
      {A::kKickNotice, "say \"" + x + " ignored the warning and will be kicked ...\"", ""},
      {A::kInstallMessage, "hlg_clexec \"#7\" \"clear; echo \\'Install QV: http://qv.example/get\\'\"", ""},
      {A::kKick, "banid 1 123 kick", ""},
      {A::kAuthenticationLog, "", "123 \"x\" ; quit ; say \"\r\n\": Could not be QV authenticated."},
      {A::kKickLog, "", "123 \"x\" ; quit ; say \"\r\n\": Kicked due to no QV."},
  };
  for (const Case& row : cases) {
    EXPECT_EQ(PresenceCommand(row.action, settings, entry, "203.0.113.5"), row.command);
    EXPECT_EQ(PresenceLogLine(row.action, entry), row.log_line);
  }
}

TEST(PresenceCommandTest, RestoreGivesBackTheOwnName) {
  const Settings settings;
  tPlayer entry;
  entry.UserId = "7";
  const struct Case {
    const char* name;
    const char* restored;
  } cases[] = {
      {"[NOQV] Bob[NOQV]", "Bob"},      // both go, and the blank left at the head
      {"  B[NOQV]o\"b ", "Bob"},        // one inside the name goes, the quote too
      {"[NOQV] Bo b\xE9", "Bo b\xE9"},  // inner blanks and bytes above 127 stay
  };
  for (const Case& row : cases) {
    entry.Name = row.name;
    EXPECT_EQ(PresenceCommand(A::kRestore, settings, entry, ""),
              "hlg_clexec \"#7\" \"name \\'" + std::string(row.restored) + "\\'\"")
        << row.name;
  }
}

class PresencePassTest : public testing::PassFixture {
 protected:
  void StartMode(int32_t mode) {
    Settings settings = BaseSettings();
    settings.ACMode = mode;
    settings.ClientUrl = "http://qv.example/";
    Start(settings);
  }
};

// One silent player in the optional mode with more frags than allowed,
// pass by pass in fake time, until his client reports.
TEST_F(PresencePassTest, SilentPlayerIsRenamedWarnedKickedAndRestored) {
  StartMode(1);
  Add(Player("123", "Bob", "7", 21));
  const std::string rename = "hlg_clexec \"#7\" \"name \\'[NOQV] Bob\\'\"";

  env_.AdvanceSeconds(25.999);
  CheckPlayers(*core_);
  EXPECT_THAT(rcon_->Commands(), IsEmpty());

  env_.AdvanceSeconds(0.001);
  CheckPlayers(*core_);
  EXPECT_THAT(rcon_->Commands(),
              ElementsAre(rename, "hlg_clexec \"#7\" \"console 1; echo \\'qvserver0000BEEF:203.0.113.5:13830\\'\"",
                          "hlg_clexec \"#7\" \"quelvar\"", "say \"Bob: Could not be QV authenticated.\""));
  EXPECT_THAT(LogLines(), ElementsAre("123 \"Bob\": Could not be QV authenticated."));
  ClearRecords();

  env_.AdvanceSeconds(20);  // age 46
  CheckPlayers(*core_);
  EXPECT_THAT(rcon_->Commands(),
              ElementsAre(rename, "say \"Bob ignored the warning and will be kicked ...\"",
                          "hlg_clexec \"#7\" \"clear; echo \\'Install QV: http://qv.example/\\'\"", "banid 1 123 kick"));
  EXPECT_THAT(LogLines(), ElementsAre("123 \"Bob\": Kicked due to no QV."));
  ClearRecords();

  // The next status shows the new name, and then the client reports.
  {
    MutexLock guard(core_->players.PlayerTableLock);
    tPlayer& entry = core_->players.PlayerTable[0];
    entry.Name = "[NOQV] Bob";
    entry.ClientSeen = true;
    entry.LastContact = env_.Now();
    entry.LastContactMs = env_.MonotonicMs();
  }
  CheckPlayers(*core_);
  EXPECT_THAT(rcon_->Commands(), ElementsAre("hlg_clexec \"#7\" \"name \\'Bob\\'\""));
  EXPECT_THAT(LogLines(), IsEmpty());
}

// Ages are measured on the monotonic clock: the local time jumping an hour
// (a clock set, a daylight-saving change) neither warns nor kicks anyone.
TEST_F(PresencePassTest, LocalClockJumpChangesNothing) {
  StartMode(2);
  Add(Player("123", "Bob", "7"));
  env_.SetNow(env_.Now() + 1.0 / 24);
  CheckPlayers(*core_);
  env_.SetNow(env_.Now() - 2.0 / 24);
  CheckPlayers(*core_);
  EXPECT_THAT(rcon_->Commands(), IsEmpty());
}

TEST_F(PresencePassTest, BlankedEntryAndSilentModesGetNothing) {
  for (const int32_t mode : {0, 3}) {
    SCOPED_TRACE(mode);
    StartMode(mode);
    Add(Player("123", "[NOQV] Bob", "7", 99));
    env_.AdvanceSeconds(1000);
    CheckPlayers(*core_);
    EXPECT_THAT(rcon_->Commands(), IsEmpty());
  }
  StartMode(2);
  tPlayer departed = Player("", "", "");
  Add(departed);
  env_.AdvanceSeconds(1000);
  CheckPlayers(*core_);
  EXPECT_THAT(rcon_->Commands(), IsEmpty());
  EXPECT_THAT(LogLines(), IsEmpty());
}

// Every live player is handled in table order, blanked entries between
// them passed over.
TEST_F(PresencePassTest, PlayersInTableOrder) {
  StartMode(2);
  Add(Player("1", "Ann", "11"));
  Add(Player("", "", ""));
  env_.AdvanceSeconds(30);
  Add(Player("2", "Ben", "12"));  // joined later: still within his grace
  Add(Player("3", "[NOQV]Cy", "13"));
  env_.AdvanceSeconds(20);  // Ann 50 s: kicked; Ben and Cy 20 s
  CheckPlayers(*core_);
  EXPECT_THAT(rcon_->Commands(),
              ElementsAre("say \"Ann ignored the warning and will be kicked ...\"",
                          "hlg_clexec \"#11\" \"clear; echo \\'Install QV: http://qv.example/\\'\"", "banid 1 1 kick",
                          "hlg_clexec \"#13\" \"name \\'Cy\\'\""));
}

}  // namespace
}  // namespace deriredi
