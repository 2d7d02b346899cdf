// An in-process network between the service's UDP sockets and a simulated
// game server, for tests in fake time.
//
// Install it with FakeEnv::SetUdpFactory(network->Factory()). Every socket
// the service then creates sends to the network: a datagram addressed to
// the simulator's endpoint is handed to the GameServerSim at once (with the
// FakeEnv's time) and its replies are queued on the sending socket; a
// datagram to any other endpoint is lost. Receive returns the queued
// datagrams in order; with none queued it returns kTimeout and moves the
// FakeEnv's clock on by the time-out, so every wait of the service passes
// in fake time. Tests can inject stray datagrams, lose replies, turn the
// server off, reverse the order of replies and change the address the
// server sees the service send from.
//
// Thread-safe: one lock guards the simulator, the queues and the faults, so
// the service's threads may send while the poller receives.

#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "gamesim/game_server_sim.h"
#include "platform/env.h"
#include "testutil/fake_env.h"

namespace deriredi::testing {

class SimUdpNetwork : public std::enable_shared_from_this<SimUdpNetwork> {
 public:
  static constexpr Ipv4Endpoint kDefaultServer{0x7F000001, 27015};  // 127.0.0.1:27015
  static constexpr uint32_t kDefaultSource = 0x7F000001;

  struct Datagram {
    Ipv4Endpoint peer;  // the receiver of a sent datagram, the sender of a received one
    std::string data;
  };

  // env must outlive the network and its sockets. The simulator's time
  // starts at env's current time.
  static std::shared_ptr<SimUdpNetwork> Create(FakeEnv& env, gamesim::SimOptions options,
                                               Ipv4Endpoint server = kDefaultServer);

  std::function<std::unique_ptr<UdpSocket>()> Factory();
  std::unique_ptr<UdpSocket> NewSocket();
  Ipv4Endpoint server() const { return server_; }

  // Runs fn(sim) under the network's lock and returns its result.
  template <typename F>
  auto WithSim(F&& fn) {
    std::lock_guard<std::mutex> guard(mutex_);
    return fn(sim_);
  }

  // --- Faults.
  // While down, datagrams to the server are lost: no reply, no effect.
  void SetServerDown(bool down);
  // The next count reply datagrams are lost (a fragment, for example).
  void DropReplies(int count);
  // The replies to each datagram are queued last first.
  void SetReverseReplies(bool reverse);
  // The address the server sees as the sender (the port is the socket's).
  void SetSourceAddress(uint32_t address);
  // Queues a datagram from `from` on every open socket.
  void InjectStray(const Ipv4Endpoint& from, const std::string& data);

  // Every datagram the sockets sent, to whomever, oldest first.
  std::vector<Datagram> Sent() const;

 private:
  class Socket;
  friend class Socket;

  SimUdpNetwork(FakeEnv& env, gamesim::SimOptions options, Ipv4Endpoint server);
  bool Send(uint16_t port, const Ipv4Endpoint& to, std::string_view data);
  bool TakeQueued(uint16_t port, std::string* data, Ipv4Endpoint* from);
  void Close(uint16_t port);

  FakeEnv& env_;
  const Ipv4Endpoint server_;

  // mutex_ guards every member below it.
  mutable std::mutex mutex_;
  gamesim::GameServerSim sim_;
  uint16_t next_port_ = 40000;
  std::map<uint16_t, std::deque<Datagram>> inboxes_;  // one per open socket
  std::vector<Datagram> sent_;
  bool down_ = false;
  int drop_replies_ = 0;
  bool reverse_replies_ = false;
  uint32_t source_address_ = kDefaultSource;
};

}  // namespace deriredi::testing
