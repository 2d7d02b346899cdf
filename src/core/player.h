// The player record and the game server's description, as the status
// parser fills them and the connection threads and the per-poll pass read
// them. Plain data; the locks that guard them are in server_core.h.

#pragma once

#include <cstdint>
#include <string>

#include "platform/datetime.h"

namespace deriredi {

// One watched player. The parser drops a departed player's entry at the
// poll that no longer lists the player; an entry with an empty UniqueId is
// never watched (the per-poll pass skips it).
struct tPlayer {
  std::string Name;
  std::string UniqueId;   // WON ID as decimal text
  std::string UserId;     // the game server's user id of the connection
  std::string Address;    // IP address without the port
  std::string Token;      // 8 upper-case hex digits handed to the player's client
  int32_t Frags = 0;
  int32_t ShotCount = 0;
  DateTime LastContact = 0;  // local time of creation or of the last client report, as shown
  int64_t LastContactMs = 0;  // the same moment on Env::MonotonicMs(), which ages are measured on
  bool ForceShot = false;
  bool ClientSeen = false;

  // Address + "-" + UniqueId.
  std::string Key() const { return Address + "-" + UniqueId; }
};

// The game server as its latest status reply describes it.
struct tServerInfo {
  std::string HostName;
  std::string ServerAddress;
  std::string MapName;
};

}  // namespace deriredi
