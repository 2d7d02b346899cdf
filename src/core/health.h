// The hourly health line: how much work a long-running instance has done
// since the previous line, so that an operator sees at a glance that it is
// still watching, hearing from clients and talking to the game server.
//
// The counters are bumped from any thread without a lock; the poller thread
// alone reads and resets them when a line is due.

#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace deriredi {

// One line per hour of the monotonic clock.
inline constexpr int64_t kHealthIntervalMs = 3600 * 1000;

struct HealthCounters {
  std::atomic<uint64_t> reports{0};      // client reports recorded
  std::atomic<uint64_t> screenshots{0};  // screenshots stored
  // Poller thread only: when the next line is due (0: not yet planned).
  int64_t next_line_ms = 0;
};

// What one health line shows.
struct HealthFigures {
  size_t players = 0;
  uint64_t reports = 0;
  uint64_t screenshots = 0;
  uint64_t commands = 0;
  uint64_t errors = 0;
};

// The line's text after the time stamp.
std::string HealthLineText(const HealthFigures& figures);

}  // namespace deriredi
