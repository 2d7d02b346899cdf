// The presence step of the per-poll pass: what to do about one player whose
// anti-cheat client has or has not reported lately.
//
// The decision is a pure function of the anti-cheat mode, the age of the
// player's last client contact, whether the client ever reported, the name
// and the frags; it keeps no state, so every pass decides afresh. In the
// optional mode (1) a silent player is renamed with the "[NOQV]" prefix,
// told to start the client and warned, and kicked once past the kick
// threshold if his frags exceed MaxOptFrags; in the required mode (2) he is
// told, warned and kicked, never renamed. Other modes do nothing. A player
// whose contact is fresh gets his own name back when it holds the prefix.
//
// RunPresenceStep runs on the status poller thread inside CheckPlayers,
// with PlayerTableLock held.

#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/player.h"
#include "core/server_core.h"
#include "core/settings.h"

namespace deriredi {

// Ages in whole seconds past which a silent player is renamed and warned,
// and kicked. A threshold is passed only by an age strictly greater.
struct GracePeriods {
  int64_t rename_seconds;
  int64_t kick_seconds;
};
// The client never reported: it is given time to start.
inline constexpr GracePeriods kGraceNeverSeen{25, 45};
// The client reported before: a few missed reports are forgiven.
inline constexpr GracePeriods kGraceSeenBefore{100, 140};

// One thing the presence step does, in the order DecidePresence lists them.
enum class PresenceAction {
  kRestore,             // the player's own name back, without "[NOQV]"
  kRename,              // "[NOQV] " + name
  kKickLog,             // log line: kicked due to no client
  kKickNotice,          // say: ignored the warning and will be kicked
  kInstallMessage,      // the player's console: where to get the client
  kKick,                // banid 1 <W> kick
  kConnection,          // the player's console prints the service's address
  kStartClient,         // runs the client command on the player's game
  kAuthenticationLog,   // log line: could not be authenticated
  kWarning,             // say: could not be authenticated
};

struct PresenceFacts {
  int64_t age_seconds = 0;  // since the last client contact
  bool client_seen = false;
  std::string_view name;
  int32_t frags = 0;
};

// The actions for one live player, in the order they are to be done.
std::vector<PresenceAction> DecidePresence(int32_t ac_mode, int32_t max_opt_frags, const PresenceFacts& facts);

// Whole seconds from since_ms to now_ms, truncated toward zero.
int64_t AgeSeconds(int64_t now_ms, int64_t since_ms);

// The game-server command of a command action for this entry; empty for
// the two log actions.
std::string PresenceCommand(PresenceAction action, const Settings& settings, const tPlayer& entry,
                            std::string_view announced_address);
// The log line of a log action, without the time stamp; empty for others.
std::string PresenceLogLine(PresenceAction action, const tPlayer& entry);

// Decides for one live entry and does it: one command per action through
// SendRconCommand, log lines to the day's log file only. Caller holds
// PlayerTableLock.
void RunPresenceStep(ServerCore& core, const tPlayer& entry);

}  // namespace deriredi
