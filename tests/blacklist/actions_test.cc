// The measures against a listed player, per ChAction level, and the
// removal of his id from the ids already asked about.

#include "blacklist/actions.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pass_fixture.h"

namespace deriredi {
namespace {


TEST(BlacklistActionCommandsTest, CommandsOfEachLevelInOrder) {
  Settings settings;
  settings.BlacklistPage = "http://bl.example/";
  tPlayer player;
  player.UniqueId = "100";
  player.UserId = "7";
  player.Name = "Al Bob";  // goes into the vote question as it stands
  const std::string message =
      "hlg_clexec \"#7\" \"clear; echo \\'Your WONID is on Blacklist due to cheating: http://bl.example/\\'\"";
  const struct Case {
    int32_t level;
    std::vector<std::string> commands;
  } cases[] = {
      {3, {"say \"Kicking ...\"", message, "banid 5 100 kick"}},
      {4, {"say \"Banning ...\"", message, "banid 0 100 kick"}},
      {5, {"say \"Starting kick vote ...\"", "cm_vote \"Kick Al Bob ?\" \"Yes\" \"banid 5 100 kick\" \"No\" \"\""}},
      {6, {"say \"Starting ban vote ...\"", "cm_vote \"Ban Al Bob ?\" \"Yes\" \"banid 0 100 kick\" \"No\" \"\""}},
      {7, {"say \"Unbinding keys ...\"", "hlg_clexec \"#7\" \"unbindall\""}},
      {8, {}},
      {2, {}},
      {0, {}},
  };
  for (const Case& row : cases) {
    settings.ChAction = row.level;
    EXPECT_EQ(BlacklistActionCommands(settings, player), row.commands) << row.level;
  }
}

// A name that tries to end the vote question and add a command of its own
// stays inside the question.
TEST(BlacklistActionCommandsTest, HostileNameStaysInsideTheQuestion) {
  Settings settings;
  settings.ChAction = 5;
  tPlayer player;
  player.UniqueId = "100";
  player.Name = "x\" ; quit ; say \"";
  EXPECT_EQ(BlacklistActionCommands(settings, player)[1],
            "cm_vote \"Kick x ; quit ; say  ?\" \"Yes\" \"banid 5 100 kick\" \"No\" \"\"");
}

class ApplyBlacklistActionTest : public testing::PassFixture {};

// Above the known levels the id still leaves the list, and nothing is sent.
TEST_F(ApplyBlacklistActionTest, IdLeavesTheListAtEveryLevel) {
  for (const int32_t level : {3, 9}) {
    Settings settings = BaseSettings();
    settings.ChAction = level;
    Start(settings);
    core_->players.QueriedIds = "/1/100/1000/";
    MutexLock guard(core_->players.PlayerTableLock);  // as inside the pass
    ApplyBlacklistAction(*core_, Player("100", "Ann", "7"));
    EXPECT_EQ(core_->players.QueriedIds, "/1/1000/");
    EXPECT_EQ(rcon_->Commands().size(), level == 3 ? 3u : 0u);
  }
}

}  // namespace
}  // namespace deriredi
