// Scenario files: players joining and leaving the simulated game server
// over time. Pure functions.
//
// One event per line; blank lines and lines starting with '#' are skipped.
// Names may be quoted ("a b") to hold blanks. Times are seconds after the
// simulator starts (decimals allowed); events run in time order, events of
// the same time in file order.
//
//   at <s> join "<name>" <wonid> <ip:port> [<frags> [<ping>]]
//   at <s> bot "<name>" [<frags>]
//   at <s> hltv "<name>" <ip:port>
//   at <s> leave "<name>"
//   at <s> frags "<name>" <n>
//   at <s> map <mapname>
//   at <s> down <seconds>      (the server answers nothing for that long)
//
// Events name players by the name they joined with, so a player renamed by
// the service can still be made to leave.

#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace deriredi::gamesim {

enum class EventKind { kJoin, kBot, kHltv, kLeave, kFrags, kMap, kDown };

struct ScenarioEvent {
  double at = 0;  // seconds after the start
  EventKind kind = EventKind::kJoin;
  std::string name;     // the player, or the map for kMap
  std::string won_id;   // kJoin
  std::string address;  // kJoin, kHltv: "a.b.c.d:port"
  int number = 0;       // frags (kJoin, kBot, kFrags) or seconds (kDown)
  int ping = -1;        // kJoin; -1: the simulator picks one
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
