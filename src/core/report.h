// How the service reports: time stamps, the per-day directory, and lines
// written to the console and to text files.
//
// Lines written to files end with CR LF; files are opened, appended to and
// closed for every line, each line in one write, so lines of different
// threads follow each other but never mix. Nothing here reports an error or
// stops its caller: a line that cannot be written is dropped. Safe on any
// thread; holds no state but the (read-only) base directory.

#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/env.h"

namespace deriredi {

// "[" + local date (short date format) + " " + local time (long time
// format) + "] "; the time is left out at exactly 00:00:00.
std::string FormatTimeStamp(const RegionalFormats& formats, DateTime now);

// The local date as "yyyymmdd".
std::string DateDigits(DateTime now);

inline constexpr const char kViolationsFile[] = "violations.txt";
inline constexpr const char kLogFileName[] = "log.txt";

class Report {
 public:
  // shots_dir is the ShotsDir setting, ending with "/".
  Report(Env& env, std::string shots_dir);

  std::string TimeStampPrefix() const;
  // ShotsDir + "yyyymmdd/" for today, creating ShotsDir and the day's
  // directory (one level each) when missing.
  std::string DayDirectory() const;
  // DayDirectory() + "log.txt".
  std::string DailyLogPath() const;
  // Appends line + CR LF; does nothing for an empty line.
  void AppendLineToFile(const std::string& path, std::string_view line) const;
  // The line on the console, then appended to path; nothing for an empty line.
  void ConsoleAndLog(const std::string& path, std::string_view line) const;
  // The console line for a client connection that failed inside the TCP
  // service's own processing: prefix, peer address, ": ", quoted message, " (b)".
  void ReportServiceError(const std::string& peer_address, std::string_view message) const;
  // A console line, as it stands.
  void Console(std::string_view line) const;

  // Error lines written since the last call (lines holding "ERROR: " and
  // the error lines of the client service), and starts counting anew.
  uint64_t TakeErrorCount() const { return errors_.exchange(0); }

 private:
  void CountIfError(std::string_view line) const;

  Env& env_;
  const std::string shots_dir_;
  mutable std::atomic<uint64_t> errors_{0};
};

}  // namespace deriredi
