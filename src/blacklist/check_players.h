// CheckPlayers: the pass over the player table that ends every poll cycle.
//
// Runs on the status poller thread, holding PlayerTableLock for the whole
// pass. So far it does the daily reset of the blacklist bookkeeping.

#pragma once

#include "core/server_core.h"

namespace deriredi {

// QueriedIds is started afresh once a day.
inline constexpr double kQueriedIdsResetMinutes = 1440;

void CheckPlayers(ServerCore& core);

}  // namespace deriredi
