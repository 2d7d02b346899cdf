// The interface every part of the service sends game-server commands
// through, and the challenge state the link and the poller share.
//
// The status poller alone queries (RconQuery); every thread may send
// commands (SendRconCommand, fire-and-forget, always followed by a 150 ms
// pause). Client connection threads queue a command and flush the queue in
// one call (QueueAndFlush), so the commands of two connections never
// interleave. The real link over UDP is RconClient (rcon/rcon.h); tests put
// a recording fake in its place. Lock order: see server_core.h.

#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/mutex.h"

namespace deriredi {

// RconChallenge and AnnouncedAddress.
struct ChallengeState {
  // ChallengeLock guards the members below it.
  RecursiveMutex ChallengeLock;
  std::string RconChallenge GUARDED_BY(ChallengeLock);     // as the server sent it; empty: none known
  std::string AnnouncedAddress GUARDED_BY(ChallengeLock);  // dotted address told to clients, or empty

  std::string Challenge() EXCLUDES(ChallengeLock) {
    MutexLock guard(ChallengeLock);
    return RconChallenge;
  }
  void SetChallenge(const std::string& challenge) EXCLUDES(ChallengeLock) {
    MutexLock guard(ChallengeLock);
    RconChallenge = challenge;
  }
  std::string Announced() EXCLUDES(ChallengeLock) {
    MutexLock guard(ChallengeLock);
    return AnnouncedAddress;
  }
  void SetAnnounced(const std::string& address) EXCLUDES(ChallengeLock) {
    MutexLock guard(ChallengeLock);
    AnnouncedAddress = address;
  }
};

class RconLink {
 public:
  // Pause after every command, spacing the commands the server receives.
  static constexpr int kCommandPauseMs = 150;

  virtual ~RconLink() = default;

  // Where datagrams go from now on (the poller sets it at each challenge
  // fetch and resolves the host once per cycle through Refresh).
  virtual void SetDestination(const std::string& host, int32_t port) = 0;
  // Resolves the destination host again (once per poll cycle), so that
  // commands never wait on the resolver. Does nothing when the host does not
  // resolve: the last known address stays.
  virtual void RefreshDestination() {}
  // Sends the query datagram and collects the reply's lines into ReplyLines
  // (emptied first). Empty when no usable reply came. Poller thread only.
  virtual void RconQuery(const std::string& request, std::vector<std::string>& ReplyLines) = 0;
  // Sends one command when a challenge is known, swallowing every failure,
  // then pauses 150 ms in every case.
  virtual void SendRconCommand(const std::string& command) = 0;
  // After Close nothing more is sent; commands and queries return at once.
  virtual void Close() = 0;

  // PendingCommands: appends a command and sends the queue at once, oldest
  // first, each with SendRconCommand; the queue is held for the whole call.
  void QueueAndFlush(const std::string& command);
  // The two halves of QueueAndFlush, for callers that queue several.
  void AppendPendingCommand(const std::string& command);
  void FlushPendingCommands();

  // Commands that went out since the last call, and starts counting anew.
  uint64_t TakeCommandsSent() { return commands_sent_.exchange(0); }

 protected:
  void CountCommandSent() { ++commands_sent_; }

 private:
  // pending_mutex_ guards PendingCommands_ and is held for a whole flush.
  RecursiveMutex pending_mutex_;
  std::vector<std::string> PendingCommands_ GUARDED_BY(pending_mutex_);
  std::atomic<uint64_t> commands_sent_{0};
};

}  // namespace deriredi
