// CheckPlayers: the pass over the player table that ends every poll cycle
// that got a status reply.
//
// Runs on the status poller thread and holds PlayerTableLock for the whole
// pass, on every path: the daily reset of the blacklist bookkeeping, then
// for every live entry (non-empty UniqueId) in table order the presence
// step (presence.h) and the blacklist collection (blacklist_query.h), and
// after the loop the blacklist query. The lock is held across every
// command pause and the blacklist exchange, so client connections that
// need the table wait meanwhile; that keeps a player's entry from changing
// between what the pass decides and what it sends. A failure that escapes
// (none is expected) releases the lock on its way to the poller, which
// reports it.

#pragma once

#include "core/server_core.h"

namespace deriredi {

void CheckPlayers(ServerCore& core);

}  // namespace deriredi
