// A stop request that waiting threads see at once: the simulated clients
// wait between reports and while stalling, and a stop must end those
// waits without delay. Thread-safe.
//
// The waits run on the system's monotonic clock: they pace a client's
// traffic in real time, like a socket time-out, and are not ages that the
// service judges.

#pragma once

#include <condition_variable>
#include <mutex>

namespace deriredi::qvclient {

class Stopper {
 public:
  void Stop();
  bool stopped() const;
  // Waits up to ms milliseconds; true when a stop was requested (before or
  // during the wait).
  bool WaitFor(int ms);

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool stopped_ = false;  // guarded by mutex_
};

}  // namespace deriredi::qvclient
