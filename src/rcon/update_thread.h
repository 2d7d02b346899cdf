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
#include <functional>
#include <memory>
#include <thread>

#include "core/server_core.h"
#include "platform/mutex.h"

namespace deriredi {

class TThreadUpdateList {
 public:
  static constexpr int kWaitSteps = 80;
  static constexpr int kWaitStepMs = 250;

  // The pass over the players that ends every cycle that got a status
  // reply (CheckPlayers, given by the server object).
  using PerPollPass = std::function<void(ServerCore& core)>;

  explicit TThreadUpdateList(PerPollPass per_poll_pass = nullptr) : per_poll_pass_(std::move(per_poll_pass)) {}
  ~TThreadUpdateList();  // terminates and waits

  // Starts the thread on this core; does nothing once Terminate was called.
  void Resume(std::shared_ptr<ServerCore> core);
  // Asks the thread to stop; returns at once, except that it waits for an
  // advertisement being sent (at most one command), so that no
  // advertisement follows a shutdown's emptied sv_contact.
  void Terminate();
  // Waits for the thread to end (nothing to wait for if never resumed).
  // Resume, Terminate and WaitFor may be called from different threads.
  void WaitFor();
  bool Terminated() const { return terminated_; }

  // One cycle and the wait after it; public so that tests can drive the
  // poller step by step in fake time.
  void RunCycle(ServerCore& core);
  void WaitBetweenCycles(ServerCore& core);
  // Writes the health line (console and day log) once an hour of the
  // monotonic clock has passed since start or since the previous one,
  // unless HealthLine is 0. The first call starts the hour.
  void ReportHealthWhenDue(ServerCore& core);
  void FetchChallenge(ServerCore& core);

 private:
  void Execute();

  const PerPollPass per_poll_pass_;
  std::atomic<bool> terminated_{false};
  // Held while the advertisement is checked against terminated_ and sent.
  Mutex advert_mutex_;
  // thread_mutex_ guards the members below it.
  Mutex thread_mutex_;
  std::shared_ptr<ServerCore> core_ GUARDED_BY(thread_mutex_);
  std::thread thread_ GUARDED_BY(thread_mutex_);
};

}  // namespace deriredi
