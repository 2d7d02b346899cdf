/*
 * Runs the blacklist check for one status pass. It resets the queried ids once a day, gathers ids
 * not yet asked about, sends them in one request, and handles the reply line by line. Every step
 * takes PlayerTableLock. Listing lines for live players are logged, announced and acted on within
 * a ReplyBudget made fresh for each reply.
 */
#include "blacklist/blacklist_query.h"

#include <exception>
#include <vector>

#include "blacklist/actions.h"
#include "blacklist/blacklist_reply.h"
#include "blacklist/queried_ids.h"
#include "core/commands.h"
#include "core/text.h"
#include "platform/mutex.h"

namespace deriredi {
namespace {

// What is left of a reply's bounds while it is handled.
struct ReplyBudget {
  size_t listings = kMaxListingsPerReply;
  size_t violations = kMaxViolationsPerReply;
};

// The line with its control bytes written as "\xNN": text from the service
// must not steer the operator's terminal.
std::string ForConsole(std::string_view line) {
  std::string shown;
  shown.reserve(line.size());
  for (const char c : line) {
    const unsigned char byte = static_cast<unsigned char>(c);
    // Bytes 0x00 to 0x1F and DEL are escaped; bytes of 0x80 and above pass unchanged.
    if (byte < 0x20 || byte == 0x7F) {
      shown += HexEscape(byte);
    } else {
      shown += c;
    }
  }
  return shown;
}

void Console(ServerCore& core, const std::string& text) {
  core.report.Console(core.report.TimeStampPrefix() + text);
}

void Log(ServerCore& core, const std::string& text) {
  core.report.AppendLineToFile(core.report.DailyLogPath(), core.report.TimeStampPrefix() + text);
}

void Send(ServerCore& core, const std::string& command) {
  if (core.rcon) core.rcon->SendRconCommand(command);
}

// The first live entry with this WON ID; nullptr when none.
const tPlayer* FindLivePlayer(const std::vector<tPlayer>& table, std::string_view won_id) {
  // An empty id never matches, so a listing whose id field could not be read acts on no player,
  // even one whose UniqueId is empty.
  if (won_id.empty()) return nullptr;
  for (const tPlayer& entry : table) {
    if (entry.UniqueId == won_id) return &entry;
  }
  return nullptr;
}

// Reports one listing line of a live player and acts on it.
void HandleListing(ServerCore& core, std::string_view line, ReplyBudget* budget)
    REQUIRES(core.players.PlayerTableLock) {
  const tPlayer* found = FindLivePlayer(core.players.PlayerTable, ListingWonId(line));
  // A listing beyond the budget is neither logged nor acted on; lines for players not on the
  // server cost none of it.
  if (found == nullptr || budget->listings == 0) return;
  --budget->listings;
  const tPlayer player = *found;
  const int32_t level = core.settings.ChAction;
  Log(core, player.UniqueId + " \"" + player.Name + "\" is on blacklist. Violations:");
  // Level 1 only logs, 2 also announces in the game, and 3 and above also apply the measure.
  if (level > 1) {
    Send(core, Say(player.Name + "(" + player.UniqueId + ") is on blacklist !"));
    Send(core, Say("Listing violations ..."));
  }
  // The parse is capped by the violations left, so the subtraction below cannot wrap: with 3 left
  // and 5 records, 3 are taken and the budget reaches 0.
  const Listing listing = ParseListingLine(line, budget->violations);
  budget->violations -= listing.records.size();
  for (const ViolationRecord& record : listing.records) {
    const std::string text = ViolationText(record);
    Log(core, text);
    if (level > 1) Send(core, Say(text));
  }
  if (level > 2) ApplyBlacklistAction(core, player);
}

}  // namespace

void ResetQueriedIdsDaily(ServerCore& core) {
  PlayerState& players = core.players;
  MutexLock guard(players.PlayerTableLock);
  const int64_t now_ms = core.env.MonotonicMs();
  // Nothing happens until a full day has passed since the last reset; the first pass has no reset
  // time and always resets.
  if (players.QueriedIdsResetMs && now_ms - *players.QueriedIdsResetMs <= kQueriedIdsResetIntervalMs) return;
  players.QueriedIds = "/";
  players.QueriedIdsResetTime = core.env.Now();
  players.QueriedIdsResetMs = now_ms;
}

void CollectForQuery(ServerCore& core, const tPlayer& entry, BlacklistCollection* collection) {
  PlayerState& players = core.players;
  MutexLock guard(players.PlayerTableLock);
  // Within 5 minutes of the last completed query nothing is collected.
  if (players.LastBlacklistQueryMs &&
      core.env.MonotonicMs() - *players.LastBlacklistQueryMs <= kBlacklistQueryIntervalMs) {
    return;
  }
  const std::string& id = entry.UniqueId;
  // Slashes on both sides keep id 12 from matching inside /123/.
  if (Contains(core.settings.WhiteList, "/" + id + "/")) return;
  if (QueriedIdsHold(players, id, &collection->index_checked)) return;
  if (!collection->query_ids.empty()) collection->query_ids += ",";
  collection->query_ids += id;
  AppendQueriedId(players, id);
}

std::string BlacklistRequestUrl(const Settings& settings, std::string_view query_ids) {
  return settings.BlacklistUrl + "?tool=DERiredi&name=" + settings.AccountEmail + "&pw=" +
         settings.AccountPassword + "&ids=" + std::string(query_ids);
}

void RunBlacklistQuery(ServerCore& core, const std::string& query_ids) {
  const Settings& settings = core.settings;
  if (settings.ChAction <= 0 || query_ids.empty()) return;
  if (settings.AccountEmail.empty()) {
    Console(core, "ERROR: No Blacklist registration email address entered !");
    return;
  }
  PlayerState& players = core.players;
  // Held through the HTTP exchange and the reply handling, so the pass keeps the player table for
  // the whole wait.
  MutexLock guard(players.PlayerTableLock);
  try {
    std::string body;
    std::string error;
    if (!core.blacklist || !core.blacklist->Get(BlacklistRequestUrl(settings, query_ids), &body, &error)) {
      Console(core, "ERROR: Blacklist does not respond !");
      return;
    }
    HandleBlacklistReply(core, body);
    players.LastBlacklistQuery = core.env.Now();
    players.LastBlacklistQueryMs = core.env.MonotonicMs();
  } catch (const std::exception&) {
    Console(core, "ERROR: Blacklist does not respond !");
  }
}

void HandleBlacklistReply(ServerCore& core, std::string_view body) {
  MutexLock guard(core.players.PlayerTableLock);
  ReplyBudget budget;
  for (const std::string_view line : SplitReplyLines(body)) {
    switch (ClassifyReplyLine(line)) {
      case ReplyLineKind::kNotice:
        // Listing lines after a notice are ignored; those before it have already been acted on.
        Console(core, "ERROR: Blacklist returns \"" + ForConsole(line) + "\" !");
        return;
      case ReplyLineKind::kListing:
        HandleListing(core, line, &budget);
        break;
      case ReplyLineKind::kOther:
        break;
    }
  }
}

}  // namespace deriredi
