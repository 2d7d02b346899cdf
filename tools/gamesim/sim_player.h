// A player on the simulated game server, as status lists it and as the
// server-side plug-ins see it. Plain data.

#pragma once

#include <map>
#include <string>
#include <vector>

#include "qvclient/client_kind.h"

namespace deriredi::gamesim {

enum class PlayerKind { kHuman, kBot, kHltv };

// How a vote about this player ends; kDefault follows the server's
// default answer.
enum class VoteAnswer { kDefault, kYes, kNo };

struct SimPlayer {
  PlayerKind kind = PlayerKind::kHuman;
  int user_id = 0;            // the server's id of this connection, new at every join
  std::string name;           // the current name (renames change it)
  std::string scenario_name;  // the name it joined with; scenario events find it by this
  std::string won_id;         // decimal WON ID of a human; "BOT" or "HLTV" otherwise
  std::string address;        // "a.b.c.d:port"; empty for a bot
  int frags = 0;
  int ping = 0;
  int loss = 0;
  double joined_at = 0;       // seconds since the simulator started
  int hltv_slots = 0;         // an HLTV proxy's spectator count and limit, and its delay
  int hltv_max = 128;
  int hltv_delay = 30;

  // What the player's game console shows, oldest first (bounded).
  std::vector<std::string> console;
  bool console_open = false;
  std::map<std::string, std::string> aliases;
  int quelvar_runs = 0;  // times the anti-cheat client was started
  int unbindall_runs = 0;

  // The anti-cheat client this player runs, started by quelvar.
  qvclient::ClientKind client = qvclient::ClientKind::kNone;
  VoteAnswer vote = VoteAnswer::kDefault;
};

}  // namespace deriredi::gamesim
