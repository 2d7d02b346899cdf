// The status poller: one thread that, about every 20 seconds, checks the
// announced address, fetches an RCON challenge when none is known, queries
// status, advertises the service in sv_contact, parses the reply and runs
// the per-poll pass over the players.
//
// Created without a thread ("suspended") before the server object exists,
// started by Resume once it does. Terminate asks it to stop: a wait ends
// within 250 ms, a cycle that has begun runs to its end. A failure that
// escapes one cycle is reported as an "ERROR: " console line and polling
// goes on with the next cycle.

#pragma once

#include <atomic>
#include <memory>
#include <thread>

#include "core/server_core.h"

namespace deriredi {

class TThreadUpdateList {
 public:
  static constexpr int kWaitSteps = 80;
  static constexpr int kWaitStepMs = 250;

  TThreadUpdateList() = default;
  ~TThreadUpdateList();  // terminates and waits

  // Starts the thread on this core.
  void Resume(std::shared_ptr<ServerCore> core);
  // Asks the thread to stop; returns at once.
  void Terminate();
  // Waits for the thread to end (nothing to wait for if never resumed).
  void WaitFor();

  // One cycle and the wait after it; public so that tests can drive the
  // poller step by step in fake time.
  void RunCycle(ServerCore& core);
  void WaitBetweenCycles(ServerCore& core);
  void FetchChallenge(ServerCore& core);

 private:
  void Execute();

  std::atomic<bool> terminated_{false};
  std::shared_ptr<ServerCore> core_;
  std::thread thread_;
};

}  // namespace deriredi
