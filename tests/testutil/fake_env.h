// Test doubles for the platform seam.
//
// FakeEnv forwards to the real Env for files and sockets but keeps its own
// clock (SleepMs moves it on instantly), captures console lines, reports
// the C locale's formats, and lets a test set the local address list, the
// random numbers, the standard input and the UDP socket factory.
// ScopedTempDir makes a fresh directory and, when asked, makes it the
// working directory for the test's duration.

#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/env.h"

namespace deriredi::testing {

class FakeEnv : public EnvWrapper {
 public:
  FakeEnv();

  // --- Clock: starts at 2026-12-12 12:00:00 local.
  DateTime Now() override;
  void SleepMs(int ms) override;
  void SetNow(DateTime now);
  void SetNow(int year, int month, int day, int hour, int minute, int second, int millisecond = 0);
  // Moves both the local time and the monotonic clock on.
  void AdvanceSeconds(double seconds);
  // The monotonic clock moves with SleepMs and AdvanceSeconds only; SetNow
  // changes the local time alone, as a clock set or a daylight-saving
  // change does.
  int64_t MonotonicMs() override;
  int64_t SleptMs() const;  // total of all SleepMs calls

  // --- Formats: the C locale's unless set.
  const RegionalFormats& Formats() override;
  void SetFormats(const RegionalFormats& formats);

  // --- Console.
  void WriteLine(std::string_view text) override;
  std::vector<std::string> ConsoleLines() const;
  void ClearConsole();
  ReadResult ReadLine(std::string* line) override;
  void SetInput(std::vector<std::string> lines);  // then kEnd

  // --- Network.
  bool LocalIPv4Addresses(std::vector<std::string>* addresses) override;
  // nullopt: the query fails.
  void SetLocalAddresses(std::optional<std::vector<std::string>> addresses);
  std::unique_ptr<UdpSocket> NewUdpSocket() override;
  void SetUdpFactory(std::function<std::unique_ptr<UdpSocket>()> factory);

  // --- Randomness: queued values first, then a fixed sequence.
  uint32_t Random32() override;
  void QueueRandom(std::vector<uint32_t> values);

 private:
  mutable std::mutex mutex_;
  DateTime now_;
  int64_t slept_ms_ = 0;
  double monotonic_ms_ = 1000000;
  RegionalFormats formats_;
  std::vector<std::string> console_;
  std::deque<std::string> input_;
  std::optional<std::vector<std::string>> local_addresses_;
  std::function<std::unique_ptr<UdpSocket>()> udp_factory_;
  std::deque<uint32_t> random_;
  uint32_t random_state_ = 0x12345678;
};

class ScopedTempDir {
 public:
  // enter: also make it the working directory until destruction.
  explicit ScopedTempDir(bool enter = false);
  ~ScopedTempDir();
  const std::string& path() const { return path_; }
  // path() + "/" + name
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
  std::string previous_cwd_;
};

// Reads a whole file ("" when missing); writes one, creating its directory
// chain is the caller's job.
std::string ReadTextFile(const std::string& path);
void WriteTextFile(const std::string& path, const std::string& text);

// A broken-down local time (its weekday filled in) and its day count.
LocalTime MakeLocalTime(int year, int month, int day, int hour = 0, int minute = 0, int second = 0,
                        int millisecond = 0);
DateTime MakeDateTime(int year, int month, int day, int hour = 0, int minute = 0, int second = 0,
                      int millisecond = 0);

// Console lines with their leading time stamp ("[...] ") cut off.
std::vector<std::string> WithoutTimeStamps(const std::vector<std::string>& lines);

// Path of a file in tests/data.
std::string TestDataPath(const std::string& name);

}  // namespace deriredi::testing
