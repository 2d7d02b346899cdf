// The service's channel to the game server: remote console (RCON) over UDP.
//
// RconLink is the interface the rest of the service sends through; the
// status poller alone queries (RconQuery), every thread may send commands
// (SendRconCommand, fire-and-forget, always followed by a 150 ms pause), and
// client connection threads queue commands and flush them (the queue is
// serialised here: a flush holds the queue until it is done, so the
// commands of two connections never interleave). RconClient is the real
// link over one shared UDP socket; tests put a recording fake in its place.

#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/env.h"

namespace deriredi {

// RconChallenge and AnnouncedAddress. Lock order: ChallengeLock is taken
// last: it may be taken while PlayerTableLock is held, never the reverse.
struct ChallengeState {
  // ChallengeLock guards the members below it.
  std::recursive_mutex ChallengeLock;
  std::string RconChallenge;     // as the server sent it; empty: none known
  std::string AnnouncedAddress;  // dotted address told to clients, or empty

  std::string Challenge() {
    std::lock_guard<std::recursive_mutex> guard(ChallengeLock);
    return RconChallenge;
  }
  void SetChallenge(const std::string& challenge) {
    std::lock_guard<std::recursive_mutex> guard(ChallengeLock);
    RconChallenge = challenge;
  }
};

class RconLink {
 public:
  // Pause after every command, spacing the commands the server receives.
  static constexpr int kCommandPauseMs = 150;

  virtual ~RconLink() = default;

  // Where datagrams go from now on (the poller sets it at each challenge fetch).
  virtual void SetDestination(const std::string& host, int32_t port) = 0;
  // Sends the query datagram and collects the reply's lines into ReplyLines
  // (emptied first). Empty when no usable reply came. Poller thread only.
  virtual void RconQuery(const std::string& request, std::vector<std::string>& ReplyLines) = 0;
  // Sends one command when a challenge is known, swallowing every failure,
  // then pauses 150 ms in every case.
  virtual void SendRconCommand(const std::string& command) = 0;
  // After Close nothing more is sent; commands and queries return at once.
  virtual void Close() = 0;

  // PendingCommands: client connection threads append a command and flush.
  void AppendPendingCommand(const std::string& command);
  // Sends the queued commands oldest first, each with SendRconCommand, then
  // empties the queue. Nothing to send: returns at once.
  void FlushPendingCommands();

 private:
  // pending_mutex_ guards PendingCommands_ and is held for a whole flush.
  std::mutex pending_mutex_;
  std::vector<std::string> PendingCommands_;
};

// The real link: one UDP socket shared by every thread, receive time-out
// 1500 ms. The destination host is resolved anew for every datagram.
class RconClient : public RconLink {
 public:
  static constexpr int kReceiveTimeoutMs = 1500;
  // Bounds of one collection, so that a flood cannot hold the poller.
  static constexpr int kMaxCollectMs = 10000;
  static constexpr int kMaxCollectDatagrams = 64;

  // password is RCONPass; challenge supplies RconChallenge under its lock.
  RconClient(Env& env, std::string password, ChallengeState& challenge);
  ~RconClient() override;

  void SetDestination(const std::string& host, int32_t port) override;
  void RconQuery(const std::string& request, std::vector<std::string>& ReplyLines) override;
  void SendRconCommand(const std::string& command) override;
  void Close() override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace deriredi
