/*
 * Paces retries after failed accepts, batches their reports, and formats the report line.
 */
#include "client/accept_failures.h"

#include <algorithm>

namespace deriredi {

AcceptFailures::Step AcceptFailures::OnFailure(int64_t now_ms) {
  Step step;
  step.wait_ms = next_wait_ms_;
  // Waits run 250, 500, 1000, 2000, then 4000 ms on.
  next_wait_ms_ = std::min(next_wait_ms_ * 2, kMaxWaitMs);
  ++unreported_;
  // The first failure ever is reported at once; after that, one line a minute counts all failures
  // since the last one.
  if (!last_report_ms_ || now_ms - *last_report_ms_ >= kReportIntervalMs) {
    step.report_count = unreported_;
    unreported_ = 0;
    last_report_ms_ = now_ms;
  }
  return step;
}

std::string AcceptFailureText(std::string_view message, int64_t failures) {
  std::string text = "ERROR: Cannot accept client connections: \"";
  text += message;
  text += "\"";
  if (failures > 1) text += " (" + std::to_string(failures) + " failures since the last report)";
  text += " !";
  return text;
}

}  // namespace deriredi
