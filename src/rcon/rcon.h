// The real channel to the game server: remote console (RCON) over UDP.
//
// RconClient implements RconLink (core/rcon_link.h) over one UDP socket
// that every thread shares: senders only send, and only the poller
// receives.

#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/rcon_link.h"
#include "platform/env.h"

namespace deriredi {

// The real link: one UDP socket shared by every thread, receive time-out
// 1500 ms. Each query first drops whatever waits on the socket, so that
// its reply is read alone. The destination host is resolved when it is set and once per
// poll cycle (RefreshDestination), never while a command is sent.
class RconClient : public RconLink {
 public:
  static constexpr int kReceiveTimeoutMs = 1500;
  // Bounds of one collection, so that a flood cannot hold the poller.
  static constexpr int kMaxCollectMs = 10000;
  static constexpr int kMaxCollectDatagrams = 64;
  // Datagrams dropped at most before a query: more than the socket's
  // receive buffer holds, so a steady stream cannot keep the drop going.
  static constexpr int kMaxDropDatagrams = 1024;

  // password is RCONPass; challenge supplies RconChallenge under its lock.
  RconClient(Env& env, std::string password, ChallengeState& challenge);
  ~RconClient() override;

  void SetDestination(const std::string& host, int32_t port) override;
  void RefreshDestination() override;
  void RconQuery(const std::string& request, std::vector<std::string>& ReplyLines) override;
  void SendRconCommand(const std::string& command) override;
  void Close() override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace deriredi
