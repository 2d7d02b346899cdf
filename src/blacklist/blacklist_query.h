// The blacklist query: the WON IDs of players not yet asked about go, at
// most once every 5 minutes, in one HTTP GET to the blacklist service; the
// players its reply lists are reported in the day's log and, by ChAction,
// announced in the game and handed to the measures of actions.h.
//
// Three steps run inside CheckPlayers on the status poller thread, with
// PlayerTableLock held (it guards QueriedIds and the two times):
//   1. ResetQueriedIdsDaily at the start of the pass;
//   2. CollectForQuery for every live entry;
//   3. RunBlacklistQuery once after the loop.
// Intervals are measured on Env::MonotonicMs(); the date-times beside them
// are what is shown. An id goes into QueriedIds when it is collected and
// stays there until the next daily reset (or until a measure takes it out),
// also when the query that carried it failed.
//
// Failures end the query with a console line ("ERROR: Blacklist does not
// respond !") and leave LastBlacklistQuery as it was, so that the next pass
// asks again about ids collected meanwhile.

#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/player.h"
#include "core/server_core.h"
#include "core/settings.h"

namespace deriredi {

// At most one query in this interval after the last that completed.
inline constexpr int64_t kBlacklistQueryIntervalMs = 5 * 60 * 1000;
// QueriedIds is started afresh after this interval, so that a player
// listed meanwhile is found on a later visit.
inline constexpr int64_t kQueriedIdsResetIntervalMs = 1440 * 60 * 1000;

// Bounds on what one reply can make the pass do while it holds the player
// table: every line shown in the game costs a 150 ms command pause. A
// server has at most 32 player slots, and a listed player a few
// violations; the bounds leave room for twice that and stop a flood.
inline constexpr size_t kMaxListingsPerReply = 64;     // listing lines that match a player
inline constexpr size_t kMaxViolationsPerReply = 128;  // violation records shown in all

// Step 1: empties QueriedIds to "/" once a day (the first pass always).
void ResetQueriedIdsDaily(ServerCore& core);

// What the collection steps of one pass gather.
struct BlacklistCollection {
  std::string query_ids;       // comma separated, no blanks
  bool index_checked = false;  // see QueriedIdsHold (queried_ids.h)
};

// Step 2, for one live entry: outside the 5 minutes after the last
// completed query, an id neither in WhiteList nor in QueriedIds (each
// searched for "/" + id + "/") is appended to the query ids and to
// QueriedIds.
void CollectForQuery(ServerCore& core, const tPlayer& entry, BlacklistCollection* collection);

// BlacklistUrl + "?tool=DERiredi&name=" + AccountEmail + "&pw=" +
// AccountPassword + "&ids=" + query_ids, nothing encoded.
std::string BlacklistRequestUrl(const Settings& settings, std::string_view query_ids);

// Step 3: sends the query when ChAction is above 0 and ids were collected,
// handles the reply and sets LastBlacklistQuery when all went well.
void RunBlacklistQuery(ServerCore& core, const std::string& query_ids);

// Handles the reply body line by line: a "Note" line is shown on the
// console and ends the handling; a listing line of a live player is
// reported and, by ChAction, acted on. Within the bounds above.
void HandleBlacklistReply(ServerCore& core, std::string_view body);

}  // namespace deriredi
