#include "blacklist/check_players.h"

#include <string>

#include "blacklist/blacklist_query.h"
#include "blacklist/presence.h"
#include "platform/mutex.h"

namespace deriredi {

void CheckPlayers(ServerCore& core) {
  PlayerState& players = core.players;
  MutexLock guard(players.PlayerTableLock);
  ResetQueriedIdsDaily(core);
  if (players.PlayerTable.empty()) return;
  BlacklistCollection collection;
  // By index: nothing else changes the table while the lock is held, and
  // an index stays good whatever happens to the vector's storage.
  for (size_t i = 0; i < players.PlayerTable.size(); ++i) {
    if (players.PlayerTable[i].UniqueId.empty()) continue;  // a departed player
    RunPresenceStep(core, players.PlayerTable[i]);
    CollectForQuery(core, players.PlayerTable[i], &collection);
  }
  RunBlacklistQuery(core, collection.query_ids);
}

}  // namespace deriredi
