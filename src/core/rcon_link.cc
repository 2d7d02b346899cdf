#include "core/rcon_link.h"

namespace deriredi {

// The queue mutex is held across the whole flush, so the commands queued by
// two connections go out one flush after the other, never mixed. Each send
// takes ChallengeLock briefly inside it: the queue mutex comes first.
void RconLink::QueueAndFlush(const std::string& command) {
  MutexLock guard(pending_mutex_);
  AppendPendingCommand(command);
  FlushPendingCommands();
}

void RconLink::AppendPendingCommand(const std::string& command) {
  MutexLock guard(pending_mutex_);
  PendingCommands_.push_back(command);
}

void RconLink::FlushPendingCommands() {
  MutexLock guard(pending_mutex_);
  for (const std::string& command : PendingCommands_) SendRconCommand(command);
  PendingCommands_.clear();
}

}  // namespace deriredi
