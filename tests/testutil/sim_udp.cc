/*
 * Connects simulated sockets to one GameServerSim through per-port inboxes. A socket's SendTo
 * passes to Send, which records the datagram and, when it is addressed to the server and the
 * server is not down, runs the simulator at once and queues its replies in the sender's inbox.
 * Receive drains that inbox through TakeQueued. Each socket holds a shared_ptr to the network, so
 * the network lives until its last socket is gone, and the socket's destructor removes its inbox.
 */
#include "testutil/sim_udp.h"

#include <algorithm>
#include <optional>

namespace deriredi::testing {

class SimUdpNetwork::Socket : public UdpSocket {
 public:
  Socket(std::shared_ptr<SimUdpNetwork> network, uint16_t port) : network_(std::move(network)), port_(port) {}
  ~Socket() override { network_->Close(port_); }

  bool SendTo(const Ipv4Endpoint& to, std::string_view data) override { return network_->Send(port_, to, data); }

  Receipt Receive(int timeout_ms, std::string* data, Ipv4Endpoint* from) override {
    // Once the socket is connected, datagrams from other senders are still taken off the queue and
    // discarded.
    while (network_->TakeQueued(port_, data, from)) {
      // A connected socket never sees other senders' datagrams.
      if (!peer_ || *from == *peer_) return Receipt::kDatagram;
    }
    // With nothing queued the fake clock moves on by the whole time-out, e.g. 1500 ms as 1.5 s; a
    // negative time-out moves it by nothing.
    network_->env_.AdvanceSeconds(std::max(timeout_ms, 0) / 1000.0);
    return Receipt::kTimeout;
  }

  uint16_t LocalPort() const override { return port_; }
  bool Connect(const Ipv4Endpoint& peer) override {
    peer_ = peer;
    return true;
  }

 private:
  std::optional<Ipv4Endpoint> peer_;
  const std::shared_ptr<SimUdpNetwork> network_;
  const uint16_t port_;
};

std::shared_ptr<SimUdpNetwork> SimUdpNetwork::Create(FakeEnv& env, gamesim::SimOptions options,
                                                     Ipv4Endpoint server) {
  // Plain new, since make_shared cannot reach the private constructor.
  return std::shared_ptr<SimUdpNetwork>(new SimUdpNetwork(env, std::move(options), server));
}

SimUdpNetwork::SimUdpNetwork(FakeEnv& env, gamesim::SimOptions options, Ipv4Endpoint server)
    : env_(env), server_(server), sim_(std::move(options), env.Now()) {}

std::function<std::unique_ptr<UdpSocket>()> SimUdpNetwork::Factory() {
  // The factory holds only a weak pointer, so keeping it does not keep the network alive; once the
  // network is gone it returns null.
  std::weak_ptr<SimUdpNetwork> weak = weak_from_this();
  return [weak]() -> std::unique_ptr<UdpSocket> {
    const std::shared_ptr<SimUdpNetwork> network = weak.lock();
    return network ? network->NewSocket() : nullptr;
  };
}

std::unique_ptr<UdpSocket> SimUdpNetwork::NewSocket() {
  std::lock_guard<std::mutex> guard(mutex_);
  const uint16_t port = next_port_++;
  // Creates the empty inbox so InjectStray reaches this socket before it has sent anything.
  inboxes_[port];
  return std::make_unique<Socket>(shared_from_this(), port);
}

void SimUdpNetwork::SetServerDown(bool down) {
  std::lock_guard<std::mutex> guard(mutex_);
  down_ = down;
}

void SimUdpNetwork::DropReplies(int count) {
  std::lock_guard<std::mutex> guard(mutex_);
  drop_replies_ = count;
}

void SimUdpNetwork::SetReverseReplies(bool reverse) {
  std::lock_guard<std::mutex> guard(mutex_);
  reverse_replies_ = reverse;
}

void SimUdpNetwork::SetSourceAddress(uint32_t address) {
  std::lock_guard<std::mutex> guard(mutex_);
  source_address_ = address;
}

void SimUdpNetwork::InjectStray(const Ipv4Endpoint& from, const std::string& data) {
  std::lock_guard<std::mutex> guard(mutex_);
  for (auto& inbox : inboxes_) inbox.second.push_back({from, data});
}

std::vector<SimUdpNetwork::Datagram> SimUdpNetwork::Sent() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return sent_;
}

bool SimUdpNetwork::Send(uint16_t port, const Ipv4Endpoint& to, std::string_view data) {
  std::lock_guard<std::mutex> guard(mutex_);
  // Recorded before any loss, so Sent also lists datagrams to a down server or to other endpoints.
  sent_.push_back({to, std::string(data)});
  if (!(to == server_) || down_) return true;  // lost on the way, as UDP would
  // The server sees the configured source address with the sending socket's port, at the current
  // fake time.
  std::vector<std::string> replies = sim_.HandleDatagram({source_address_, port}, data, env_.Now());
  if (reverse_replies_) std::reverse(replies.begin(), replies.end());
  std::deque<Datagram>& inbox = inboxes_[port];
  for (std::string& reply : replies) {
    // The drop count applies after any reversal and carries over to later sends until used up.
    if (drop_replies_ > 0) {
      --drop_replies_;
      continue;
    }
    inbox.push_back({server_, std::move(reply)});
  }
  return true;
}

bool SimUdpNetwork::TakeQueued(uint16_t port, std::string* data, Ipv4Endpoint* from) {
  std::lock_guard<std::mutex> guard(mutex_);
  std::deque<Datagram>& inbox = inboxes_[port];
  if (inbox.empty()) return false;
  *data = std::move(inbox.front().data);
  *from = inbox.front().peer;
  inbox.pop_front();
  return true;
}

void SimUdpNetwork::Close(uint16_t port) {
  std::lock_guard<std::mutex> guard(mutex_);
  // Datagrams still queued for the port are discarded with its inbox.
  inboxes_.erase(port);
}

}  // namespace deriredi::testing
