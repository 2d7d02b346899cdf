#include "rcon/rcon.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <optional>

#include "platform/mutex.h"
#include "rcon/rcon_wire.h"

namespace deriredi {

struct RconClient::Impl {
  Impl(Env& env_in, std::string password_in, ChallengeState& challenge_in)
      : env(env_in), password(std::move(password_in)), challenge(challenge_in), socket(env_in.NewUdpSocket()) {}

  // Resolves the destination and sends one datagram. The server's endpoint
  // when the datagram went out, nothing on any failure.
  std::optional<Ipv4Endpoint> Send(std::string_view datagram) EXCLUDES(destination_mutex);
  // Receives the reply datagrams that come from server, until the first
  // time-out, a receive error, Close or one of the collection's bounds.
  std::vector<std::string> Collect(const Ipv4Endpoint& server);
  // Drops the datagrams already waiting, without waiting for more: they
  // cannot answer a query not yet sent (late parts of an earlier reply,
  // the server's answers to commands, forged ones), and would otherwise be
  // joined into the next reply. Also clears an error left by an earlier
  // send.
  void DropWaiting();

  // Set at construction, read-only afterwards.
  Env& env;
  const std::string password;
  ChallengeState& challenge;
  // Shared by every thread without a lock: senders only send, and only the
  // poller receives. nullptr when the system gave no socket: then nothing
  // is ever sent.
  const std::unique_ptr<UdpSocket> socket;
  std::atomic<bool> closed{false};

  // destination_mutex guards the members below it.
  Mutex destination_mutex;
  std::string host GUARDED_BY(destination_mutex);
  int32_t port GUARDED_BY(destination_mutex) = 0;
  // host and port resolved; none: nothing is sent
  std::optional<Ipv4Endpoint> server GUARDED_BY(destination_mutex);

  // Resolves host and port into server, with no lock held while the
  // resolver runs. A host that does not resolve keeps the last address.
  void Resolve() EXCLUDES(destination_mutex);
};

void RconClient::Impl::Resolve() {
  std::string to_host;
  int32_t to_port = 0;
  {
    MutexLock guard(destination_mutex);
    to_host = host;
    to_port = port;
  }
  // A port outside 1..65535 names no server; it is not wrapped around.
  std::optional<Ipv4Endpoint> resolved;
  if (!to_host.empty() && to_port >= 1 && to_port <= 65535) {
    Ipv4Endpoint endpoint{0, static_cast<uint16_t>(to_port)};
    if (env.ResolveIPv4(to_host, &endpoint.address)) resolved = endpoint;
  }
  MutexLock guard(destination_mutex);
  if (host != to_host || port != to_port) return;  // the destination changed meanwhile
  if (!resolved && !to_host.empty() && to_port >= 1 && to_port <= 65535) return;
  // The socket takes datagrams from the game server alone; the kernel drops
  // everyone else's before they can crowd out the server's replies.
  if (resolved && resolved != server && socket != nullptr) socket->Connect(*resolved);
  server = resolved;
}

std::optional<Ipv4Endpoint> RconClient::Impl::Send(std::string_view datagram) {
  std::optional<Ipv4Endpoint> to;
  {
    MutexLock guard(destination_mutex);
    to = server;
  }
  if (socket == nullptr || !to) return std::nullopt;
  if (!socket->SendTo(*to, datagram)) return std::nullopt;
  return to;
}

std::vector<std::string> RconClient::Impl::Collect(const Ipv4Endpoint& server) {
  std::vector<std::string> datagrams;
  DateTime start = env.Now();
  // Both bounds only matter when something keeps sending: the game server's
  // replies are a handful of datagrams well inside them.
  while (datagrams.size() < static_cast<size_t>(kMaxCollectDatagrams) && !closed) {
    const DateTime now = env.Now();
    if (now < start) start = now;  // the local clock was set back
    const double elapsed_ms = (now - start) * kSecondsPerDay * 1000.0;
    const long wait_ms = std::min<long>(kReceiveTimeoutMs, std::lround(kMaxCollectMs - elapsed_ms));
    if (wait_ms <= 0) break;
    std::string data;
    Ipv4Endpoint from;
    if (socket->Receive(static_cast<int>(wait_ms), &data, &from) != UdpSocket::Receipt::kDatagram) break;
    // Anyone can send to our port; only the server's own datagrams count.
    if (from == server) datagrams.push_back(std::move(data));
  }
  return datagrams;
}

void RconClient::Impl::DropWaiting() {
  if (socket == nullptr) return;
  std::string data;
  Ipv4Endpoint from;
  for (int dropped = 0; dropped < kMaxDropDatagrams; ++dropped) {
    if (socket->Receive(0, &data, &from) != UdpSocket::Receipt::kDatagram) return;
  }
}

RconClient::RconClient(Env& env, std::string password, ChallengeState& challenge)
    : impl_(std::make_unique<Impl>(env, std::move(password), challenge)) {}

RconClient::~RconClient() = default;

void RconClient::SetDestination(const std::string& host, int32_t port) {
  {
    MutexLock guard(impl_->destination_mutex);
    if (impl_->host != host || impl_->port != port) impl_->server.reset();
    impl_->host = host;
    impl_->port = port;
  }
  impl_->Resolve();
}

void RconClient::RefreshDestination() { impl_->Resolve(); }

void RconClient::RconQuery(const std::string& request, std::vector<std::string>& ReplyLines) {
  ReplyLines.clear();
  if (impl_->closed) return;
  impl_->DropWaiting();
  const std::optional<Ipv4Endpoint> server = impl_->Send(BuildQueryDatagram(request));
  if (!server) return;
  ReplyLines = SplitReplyLines(JoinReplyDatagrams(impl_->Collect(*server)));
}

void RconClient::SendRconCommand(const std::string& command) {
  if (impl_->closed) return;
  // Copied under ChallengeLock, which is not held while sending or pausing.
  const std::string challenge = impl_->challenge.Challenge();
  if (!challenge.empty() && impl_->Send(BuildCommandDatagram(challenge, impl_->password, command))) {
    CountCommandSent();
  }
  // Spaces the commands the server receives, whether one went out or not.
  impl_->env.SleepMs(kCommandPauseMs);
}

void RconClient::Close() { impl_->closed = true; }

}  // namespace deriredi
