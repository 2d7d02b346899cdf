/*
 * Stop sets the flag under the mutex and then wakes every waiter, and WaitFor sleeps until the
 * flag is set or its time runs out.
 */
#include "qvclient/stopper.h"

#include <chrono>

namespace deriredi::qvclient {

void Stopper::Stop() {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    stopped_ = true;
  }
  changed_.notify_all();
}

bool Stopper::stopped() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return stopped_;
}

bool Stopper::WaitFor(int ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  // A negative ms becomes zero, a check without waiting; the predicate also catches a stop made
  // before the wait began.
  changed_.wait_for(lock, std::chrono::milliseconds(ms > 0 ? ms : 0), [this] { return stopped_; });
  return stopped_;
}

}  // namespace deriredi::qvclient
