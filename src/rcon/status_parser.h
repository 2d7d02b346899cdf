// Parsing of the game server's status reply into ServerInfo, TotalFrags,
// NameList and PlayerTable, with the set-up commands for new players.
//
// Runs on the status poller thread only. Takes ServerInfoLock per scanned
// line, PlayerTableLock per kept record and once for the departures; sends
// commands with no lock held.

#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/server_core.h"

namespace deriredi {

// One parsed player line.
struct tTemp {
  std::string Name;
  std::string UniqueId;
  std::string UserId;
  std::string Address;
  int32_t Frags = 0;
};

// Cuts one player line ("# 1 "Name" 12 123456 5 12:34 50 0 1.2.3.4:27005").
// *frags_parsed tells whether the frag column was an integer (only those
// frags count in TotalFrags).
tTemp CutPlayerLine(std::string_view line, bool* frags_parsed);

// Whether a cut record is watched: it has an address, a WON ID other than
// "0", and its WON ID (between slashes) is not in the blind list. A record
// whose user id or WON ID holds a double quote, a semicolon or a control
// byte is not watched either: those ids go into RCON commands.
bool KeepPlayer(const tTemp& record, const std::string& blind_list);

// Refreshes ServerInfo, TotalFrags, NameList and PlayerTable from the lines
// of one status reply, and sends the set-up commands to new players.
void ParseStatusReply(ServerCore& core, const std::vector<std::string>& lines);

}  // namespace deriredi
