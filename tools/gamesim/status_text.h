// The game server's answer to `status`, in its own column layout. Pure
// functions.
//
// hostname:  <name>
// version :  <version>
// tcp/ip  :  <address:port>
// map     :  <map> at: 0 x, 0 y, 0 z
// players :  <n> active (<max> max)
// (empty line)
// #      name userid uniqueid frag time ping loss adr
// # 1  "Nitro" 305 1284734   5 02:34   52    0 176.32.12.6:27005
// <n> users
//
// Every line ends with LF. In a player line the quoted name is right-aligned
// in 8 characters, frags in 3, the connection time is mm:ss or h:mm:ss (hours
// in 2), ping in 4 and loss in 3 with two blanks between. A bot has "BOT" as
// its id and no address column; an HLTV proxy shows hltv:<slots>/<max>
// delay:<n> where the frags stand.

#pragma once

#include <string>
#include <vector>

#include "gamesim/sim_player.h"

namespace deriredi::gamesim {

struct ServerDescription {
  std::string hostname = "DERiredi Test Server";
  std::string version = "48/1.1.2.7/Stdio 8684 secure  (10)";
  std::string address = "127.0.0.1:27015";  // the tcp/ip line
  std::string map = "de_dust2";
  int max_players = 32;
};

// "02:34" below an hour, " 1:02:03" from an hour on (negative counts as 0).
std::string FormatConnectedTime(int seconds);

// One player line; number counts the listed players from 1.
std::string FormatPlayerLine(int number, const SimPlayer& player, int connected_seconds);

// The whole reply; now is in seconds on the same scale as joined_at.
std::string RenderStatus(const ServerDescription& server, const std::vector<SimPlayer>& players, double now);

}  // namespace deriredi::gamesim
