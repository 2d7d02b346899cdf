// The measures against a player the blacklist service lists.
//
// ApplyBlacklistAction runs on the status poller thread inside
// CheckPlayers, with PlayerTableLock held (taken again here: it is
// re-entrant), once the player's violations have been reported. It takes
// the player's WON ID out of QueriedIds, so that the next query asks about
// him again, and sends the commands of the ChAction level:
//   3 kick (5 minutes), 4 ban, 5 kick vote, 6 ban vote, 7 unbind keys;
//   any other level sends nothing.
// Levels 3 and 4 tell the player on his console where the blacklist
// service's public page is (BlacklistPage).

#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/player.h"
#include "core/server_core.h"
#include "core/settings.h"

namespace deriredi {

// The commands of the settings' ChAction level for this player, in the
// order they are sent.
std::vector<std::string> BlacklistActionCommands(const Settings& settings, const tPlayer& player);

// The player is a copy of the matched entry. Every command goes through
// SendRconCommand (150 ms pause each); nothing is awaited.
void ApplyBlacklistAction(ServerCore& core, tPlayer player);

}  // namespace deriredi
