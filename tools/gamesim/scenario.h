// Scenario files: players joining and leaving the simulated game server
// over time. Pure functions.
//
// One event per line; blank lines and lines starting with '#' are skipped.
// Names may be quoted ("a b") to hold blanks. Times are seconds after the
// simulator starts (decimals allowed); events run in time order, events of
// the same time in file order.
//
//   at <s> join "<name>" <wonid> <ip:port> [<frags> [<ping>]] [client=<kind>] [vote=yes|no]
//   at <s> bot "<name>" [<frags>]
//   at <s> hltv "<name>" <ip:port>
//   at <s> leave "<name>"
//   at <s> frags "<name>" <n>
//   at <s> map <mapname>
//   at <s> down <seconds>      (the server answers nothing for that long)
//   at <s> votes yes|no        (how later votes end unless their player chose)
//
// client= gives the player an anti-cheat client that starts when the
// service runs quelvar on the player's console: none (the default), honest,
// old, badcode, tampered or slow. vote= is how a vote about this player
// ends.
//
// Events name players by the name they joined with, so a player renamed by
// the service can still be made to leave.

#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "gamesim/sim_player.h"
#include "qvclient/client_kind.h"

namespace deriredi::gamesim {

enum class EventKind { kJoin, kBot, kHltv, kLeave, kFrags, kMap, kDown, kVotes };

struct ScenarioEvent {
  double at = 0;  // seconds after the start
  EventKind kind = EventKind::kJoin;
  std::string name;     // the player, or the map for kMap
  std::string won_id;   // kJoin
  std::string address;  // kJoin, kHltv: "a.b.c.d:port"
  int number = 0;       // frags (kJoin, kBot, kFrags), seconds (kDown), 1 for yes and 0 for no (kVotes)
  int ping = -1;        // kJoin; -1: the simulator picks one
  qvclient::ClientKind client = qvclient::ClientKind::kNone;  // kJoin
  VoteAnswer vote = VoteAnswer::kDefault;                     // kJoin
  int line = 0;         // where it came from, for messages
};

// Longest name the server keeps; longer names are cut to this.
inline constexpr size_t kMaxNameLength = 31;

// Parses a whole scenario. On failure *error says which line is wrong and
// why, and *events is left unchanged.
bool ParseScenario(std::string_view text, std::vector<ScenarioEvent>* events, std::string* error);

// count players joining at once, with distinct names, WON IDs and ports on
// 127.0.0.1.
std::vector<ScenarioEvent> DefaultPlayers(int count);

// The format above, for the tool's help text.
std::string ScenarioFormatHelp();

}  // namespace deriredi::gamesim
