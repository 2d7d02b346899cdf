#include "blacklist/check_players.h"

#include <mutex>

namespace deriredi {

void CheckPlayers(ServerCore& core) {
  PlayerState& players = core.players;
  std::lock_guard<std::recursive_mutex> guard(players.PlayerTableLock);
  // The ids already asked about are forgotten once a day, so that a player
  // listed later is found on a later visit. The first pass always resets.
  const DateTime now = core.env.Now();
  if (now > players.QueriedIdsResetTime + kQueriedIdsResetMinutes / (24 * 60)) {
    players.QueriedIds = "/";
    players.QueriedIdsResetTime = now;
  }
}

}  // namespace deriredi
