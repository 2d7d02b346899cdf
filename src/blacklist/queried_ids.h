// QueriedIds: the WON IDs already put into a blacklist query, kept as one
// text "/" + id + "/" + id + "/" ... (PlayerState), and the operations on it.
//
// Every pass asks, for every live player, whether "/" + id + "/" occurs in
// it; a day's list holds some thousand ids. So that this stays cheap, a
// look-up index is kept beside the text (QueriedIdsIndex, built from the
// copy QueriedIdsIndexedText). A pass checks once that the copy still
// equals the text, rebuilding the index when it does not, and keeps both
// in step as it appends; whoever else changes the text only makes the next
// pass rebuild.
//
// All of it runs with PlayerTableLock held.

#pragma once

#include <string>
#include <string_view>
#include <unordered_set>

#include "core/server_core.h"
#include "platform/thread_annotations.h"

namespace deriredi {

// The ids of a list in that form: every text between two neighbouring
// "/". "/1/22/" gives 1 and 22.
std::unordered_set<std::string> IndexQueriedIds(std::string_view text);

// True when "/" + id + "/" occurs in players.QueriedIds. *checked is the
// pass's note that the index was checked against the text; the first call
// of a pass checks it (and rebuilds the index when the text changed).
bool QueriedIdsHold(PlayerState& players, std::string_view id, bool* checked) REQUIRES(players.PlayerTableLock);

// Appends id + "/" to players.QueriedIds, and to the index when it was in
// step with the text.
void AppendQueriedId(PlayerState& players, std::string_view id) REQUIRES(players.PlayerTableLock);

// Replaces the first "/" + id + "/" in queried_ids by a single "/", so that
// the list keeps its form and every other id stays whole.
void RemoveQueriedId(std::string* queried_ids, std::string_view id);

}  // namespace deriredi
