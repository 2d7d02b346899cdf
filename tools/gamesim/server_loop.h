// The simulator on a real UDP socket: receives datagrams, hands them to the
// GameServerSim, sends its replies back to the sender, runs the scenario as
// time passes, and prints what happens with a time stamp.
//
// Runs on one thread (the tool's main thread); the socket and the simulator
// belong to it. With a ClientFleet it also carries out the simulator's
// client orders, so that the players' anti-cheat clients start, follow
// renames and stop with their players; the fleet's threads report on their
// own.

#pragma once

#include <atomic>
#include <string>
#include <string_view>

#include "gamesim/game_server_sim.h"
#include "platform/env.h"
#include "qvclient/fleet.h"

namespace deriredi::gamesim {

// kQuiet: changes only (commands other than status, refusals, joins,
// leaves); kNormal: also challenge and status requests; kVerbose: also
// every datagram's bytes.
enum class Verbosity { kQuiet, kNormal, kVerbose };

// The bytes of a datagram in readable form: printable ASCII as it stands,
// every other byte (and the backslash) as \xNN.
std::string DescribeBytes(std::string_view data);

// text after the local time of day as "[hh:mm:ss] ".
std::string TimeStamped(Env& env, std::string_view text);

class SimServer {
 public:
  // How long one wait for a datagram lasts, so that scenario events are
  // run on time even when nobody sends.
  static constexpr int kTickMs = 250;

  // fleet may be null: the players' clients are then not run.
  SimServer(Env& env, UdpSocket& socket, GameServerSim& sim, Verbosity verbosity,
            qvclient::ClientFleet* fleet = nullptr);

  // Waits up to timeout_ms for one datagram and answers it, then runs the
  // scenario events that are due and prints the events.
  void RunOnce(int timeout_ms);
  // RunOnce with kTickMs until *stop becomes true.
  void Run(const std::atomic<bool>& stop);

 private:
  void Print(std::string_view text);
  void PrintEvents();
  void CarryOutClientOrders();

  Env& env_;
  UdpSocket& socket_;
  GameServerSim& sim_;
  const Verbosity verbosity_;
  qvclient::ClientFleet* const fleet_;
};

}  // namespace deriredi::gamesim
