// The state the service's threads share: the settings, the report
// operations, the RCON link and the blacklist client, and the process-wide
// state with the three locks that guard it.
//
// The server object (TDERiredi) builds one ServerCore at start-up and hands
// shared ownership to the poller and to the client connection threads, so
// that whatever thread still runs when the server object is released never
// touches freed memory.
//
// Locks, all re-entrant for the thread that holds them. Lock order:
// PlayerTableLock may be held while ChallengeLock is taken (every command
// sent inside the per-poll pass does so), never the reverse; ServerInfoLock
// is never held together with another lock; no lock is held across a read
// on a client connection.

#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/report.h"
#include "core/settings.h"
#include "platform/env.h"
#include "platform/http_client.h"
#include "rcon/player.h"
#include "rcon/rcon.h"

namespace deriredi {

struct ServerInfoState {
  // ServerInfoLock guards ServerInfo and the reset of TotalFrags.
  std::recursive_mutex ServerInfoLock;
  tServerInfo ServerInfo;
  // Summed by the parser without the lock and read by connection threads.
  std::atomic<int32_t> TotalFrags{0};
};

struct PlayerState {
  // PlayerTableLock guards every member below it.
  std::recursive_mutex PlayerTableLock;
  std::vector<tPlayer> PlayerTable;
  std::string NameList;  // kept players of the latest poll, each followed by two backslashes
  // Blacklist bookkeeping.
  std::string QueriedIds;            // "/" + id + "/" + id + "/" ...
  DateTime QueriedIdsResetTime = 0;  // when QueriedIds was last reset
  DateTime LastBlacklistQuery = 0;   // when the last query completed
};

struct ServerCore {
  ServerCore(Env& env, Settings settings);

  // Set at start-up, read-only afterwards.
  Env& env;
  const Settings settings;
  const Report report;
  uint32_t ExecutableCrc = 0;

  // Process-wide state, each group guarded by its own lock.
  ChallengeState challenge;
  ServerInfoState server_info;
  PlayerState players;

  // Endpoints. Declared after the state they use, so they are released first.
  std::unique_ptr<RconLink> rcon;
  std::unique_ptr<HttpClient> blacklist;
};

}  // namespace deriredi
