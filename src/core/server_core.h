// The state the service's threads share: the settings, the report
// operations, the RCON link and the blacklist client, and the process-wide
// state with the three locks that guard it.
//
// The server object (TDERiredi) builds one ServerCore at start-up and hands
// shared ownership to the poller and to the client connection threads, so
// that whatever thread still runs when the server object is released never
// touches freed memory.
//
// Locks. Every lock of the service, in the order in which they may be
// nested (a thread holding one may take only those below it):
//   1. shutdown_mutex (app/entry.cc): held for a whole shutdown.
//   2. PlayerTableLock (PlayerState): held by the per-poll pass for its
//      whole run, commands and the blacklist exchange included; taken
//      briefly by the parser and the connection threads.
//   3. pending_mutex_ (RconLink): held for a whole queue-and-flush;
//      advert_mutex_ (TThreadUpdateList): held while the advertisement is
//      sent. Neither is taken while the other is held.
//   4. ChallengeLock (ChallengeState): taken briefly inside every command.
//   5. destination_mutex (RconClient): taken briefly inside every datagram;
//      the HTTP client's request mutex: held for a whole blacklist exchange,
//      which the per-poll pass runs under PlayerTableLock.
//   Leaves, under which nothing else is taken: ServerInfoLock (never held
//   together with another lock), the poller's thread_mutex_, and the Env's
//   locks (console, console input, each TCP connection's descriptor). The
//   client service's own mutex is taken under no lock but shutdown_mutex,
//   and only a connection's descriptor lock is taken under it.
// PlayerTableLock, ChallengeLock and pending_mutex_ are re-entrant for the
// thread that holds them. No lock is held across a read or write on a
// client connection.
// Every lock is a Mutex or RecursiveMutex (platform/mutex.h) and the
// members it guards are declared GUARDED_BY it, so that a build with clang
// (-Wthread-safety) refuses an access without the lock.

#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/health.h"
#include "core/player.h"
#include "core/rcon_link.h"
#include "core/report.h"
#include "core/settings.h"
#include "platform/env.h"
#include "platform/http_client.h"
#include "platform/mutex.h"

namespace deriredi {

struct ServerInfoState {
  // ServerInfoLock guards ServerInfo and the reset of TotalFrags.
  RecursiveMutex ServerInfoLock;
  tServerInfo ServerInfo GUARDED_BY(ServerInfoLock);
  // Summed by the parser without the lock and read by connection threads.
  std::atomic<int32_t> TotalFrags{0};
};

struct PlayerState {
  // PlayerTableLock guards every member below it.
  RecursiveMutex PlayerTableLock;
  std::vector<tPlayer> PlayerTable GUARDED_BY(PlayerTableLock);
  // Kept players of the latest poll, each followed by two backslashes.
  std::string NameList GUARDED_BY(PlayerTableLock);
  // Blacklist bookkeeping. The date-times are what is shown; the intervals
  // are measured on the twins taken from Env::MonotonicMs() at the same
  // moments (empty: not yet), which no change of the local clock moves.
  std::string QueriedIds GUARDED_BY(PlayerTableLock);            // "/" + id + "/" + id + "/" ...
  DateTime QueriedIdsResetTime GUARDED_BY(PlayerTableLock) = 0;  // when QueriedIds was last reset
  DateTime LastBlacklistQuery GUARDED_BY(PlayerTableLock) = 0;   // when the last query completed
  std::optional<int64_t> QueriedIdsResetMs GUARDED_BY(PlayerTableLock);
  std::optional<int64_t> LastBlacklistQueryMs GUARDED_BY(PlayerTableLock);
  // A look-up index over QueriedIds and the text it was built from
  // (blacklist/queried_ids.h): derived data, rebuilt when the two differ.
  std::unordered_set<std::string> QueriedIdsIndex GUARDED_BY(PlayerTableLock);
  std::string QueriedIdsIndexedText GUARDED_BY(PlayerTableLock);
};

struct ServerCore {
  ServerCore(Env& env, Settings settings);

  // Set at start-up, read-only afterwards.
  Env& env;
  const Settings settings;
  const Report report;
  uint32_t ExecutableCrc = 0;

  // Counters of the hourly health line (see health.h).
  HealthCounters health;

  // Process-wide state, each group guarded by its own lock.
  ChallengeState challenge;
  ServerInfoState server_info;
  PlayerState players;

  // Endpoints. Declared after the state they use, so they are released first.
  std::unique_ptr<RconLink> rcon;
  std::unique_ptr<HttpClient> blacklist;
};

}  // namespace deriredi
