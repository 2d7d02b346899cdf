/*
 * Turns the ChAction level into the RCON commands for one listed player. It applies them by first
 * taking the player's WON ID out of QueriedIds under the table lock, then sending the commands one
 * by one.
 */
#include "blacklist/actions.h"

#include "blacklist/queried_ids.h"
#include "core/commands.h"
#include "platform/mutex.h"

namespace deriredi {
namespace {

// Minutes of a kick (banid 5) and of a ban (banid 0: for ever).
constexpr int kKickMinutes = 5;
constexpr int kBanMinutes = 0;

std::string ListedMessage(const Settings& settings, const tPlayer& player) {
  return ConsoleMessageCommand(settings, player.UserId,
                               "Your WONID is on Blacklist due to cheating: " + settings.BlacklistPage);
}

}  // namespace

std::vector<std::string> BlacklistActionCommands(const Settings& settings, const tPlayer& player) {
  const std::string& id = player.UniqueId;
  switch (settings.ChAction) {
    // Levels 3 and 4 differ only in the announcement and the banid minutes; 5 and 6 put the same
    // banid command into a vote.
    case 3: return {Say("Kicking ..."), ListedMessage(settings, player), BanId(kKickMinutes, id)};
    case 4: return {Say("Banning ..."), ListedMessage(settings, player), BanId(kBanMinutes, id)};
    case 5: return {Say("Starting kick vote ..."), CmVote("Kick " + player.Name + " ?", BanId(kKickMinutes, id))};
    case 6: return {Say("Starting ban vote ..."), CmVote("Ban " + player.Name + " ?", BanId(kBanMinutes, id))};
    case 7: return {Say("Unbinding keys ..."), ClientExec(settings, player.UserId, "unbindall")};
    default: return {};
  }
}

void ApplyBlacklistAction(ServerCore& core, tPlayer player) {
  {
    MutexLock guard(core.players.PlayerTableLock);
    RemoveQueriedId(&core.players.QueriedIds, player.UniqueId);
  }
  // Without an RCON link the id still leaves QueriedIds; only the commands are skipped.
  if (!core.rcon) return;
  for (const std::string& command : BlacklistActionCommands(core.settings, player)) {
    core.rcon->SendRconCommand(command);
  }
}

}  // namespace deriredi
