// The pace and the reports of the client service's accepting loop after a
// failed accept (out of file descriptors, out of memory, ...).
//
// A failed accept is tried again after a wait that starts at 250 ms and
// doubles with every further failure in a row up to 4 s: a lasting
// shortage neither spins the loop nor keeps a queued connection waiting
// long once it has passed. The next successful accept starts the wait over.
// The failures are reported in console lines, at most one a minute, each
// saying how many failures it covers, so that a shortage that lasts for
// hours cannot flood the console.
//
// Plain data, used by the accepting thread alone. Times are milliseconds
// of Env::MonotonicMs().

#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace deriredi {

class AcceptFailures {
 public:
  static constexpr int kFirstWaitMs = 250;
  static constexpr int kMaxWaitMs = 4000;
  // At most one line in this interval; the line counts the failures since
  // the previous one.
  static constexpr int64_t kReportIntervalMs = 60 * 1000;

  // What to do after one failure.
  struct Step {
    int wait_ms = 0;           // before the next accept
    int64_t report_count = 0;  // 0: no line now; else the failures the line covers
  };

  // Records a failure at now_ms.
  Step OnFailure(int64_t now_ms);
  // Records a successful accept: the next failure waits kFirstWaitMs again.
  // Failures not yet reported stay counted for the next line.
  void OnSuccess() { next_wait_ms_ = kFirstWaitMs; }

 private:
  int next_wait_ms_ = kFirstWaitMs;
  int64_t unreported_ = 0;
  std::optional<int64_t> last_report_ms_;  // empty: nothing reported yet
};

// The text of the line (without its time stamp) that reports `failures`
// failed accepts, the latest of them with the system's message:
//   ERROR: Cannot accept client connections: "<message>" !
// and, when it covers more than one failure,
//   ERROR: Cannot accept client connections: "<message>" (<n> failures since the last report) !
std::string AcceptFailureText(std::string_view message, int64_t failures);

}  // namespace deriredi
