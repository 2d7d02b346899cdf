// The simulated anti-cheat clients of the players on a simulated game
// server: one thread per player's client, each reporting to the service
// again and again, one connection per report, until the player leaves, is
// kicked or the fleet stops.
//
// Thread-safe: the simulator's thread launches, renames and retires
// clients while the clients' threads report. Lock order: the fleet's lock,
// then a client's lock, then its Stopper's; the fleet's lock is never held
// while a thread is joined.

#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/env.h"
#include "qvclient/client_kind.h"
#include "qvclient/protocol.h"
#include "qvclient/report.h"

namespace deriredi::qvclient {

struct FleetTiming {
  // The service warns a player whose client has not reported 25 s after
  // joining, and one whose last report is 100 s old: the first report
  // comes within a few seconds and the next ones well inside 100 s.
  int first_report_ms = 3000;
  int interval_ms = 30000;
  ReportTiming report;
};

class ClientFleet {
 public:
  // log receives one line per report and per change, from any thread.
  using Log = std::function<void(const std::string& line)>;

  ClientFleet(Env& env, FleetTiming timing, Log log);
  ~ClientFleet();  // StopAll
  ClientFleet(const ClientFleet&) = delete;
  ClientFleet& operator=(const ClientFleet&) = delete;

  // Starts the client of player id (the game server's user id) with its
  // first report after timing.first_report_ms; when it runs already, its
  // next report goes to this target. ClientKind::kNone starts nothing.
  void Launch(int id, const std::string& name, ClientKind kind, const Discovery& target);
  // The name the client writes on its screenshots.
  void Rename(int id, const std::string& name);
  // Stops the client of player id and waits for its thread. A report under
  // way is cut off.
  void Retire(int id);
  // Stops every client; later launches are ignored.
  void StopAll();
  int running() const;

 private:
  struct Client;
  void Run(Client& client);
  ReportOutcome ReportOnce(Client& client, const std::string& name, const Discovery& target);
  static void Stop(Client& client);

  Env& env_;
  const FleetTiming timing_;
  const Log log_;

  mutable std::mutex mutex_;
  bool stopped_ = false;                             // guarded by mutex_
  std::map<int, std::unique_ptr<Client>> clients_;  // guarded by mutex_
};

}  // namespace deriredi::qvclient
