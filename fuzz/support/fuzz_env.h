// A sealed environment for fuzz targets: a clock that moves only when the
// code under test sleeps (or the target moves it), a fixed sequence of
// random numbers, a console that swallows its lines, and no files, sockets
// or name lookups at all (every such request fails), so that a fuzz run
// never touches the machine it runs on and every run of one input is the
// same. Used by one thread at a time.

#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/env.h"

namespace deriredi::fuzz {

class FuzzEnv : public Env {
 public:
  FuzzEnv();

  DateTime Now() override { return now_; }
  void SleepMs(int ms) override;
  void AdvanceSeconds(double seconds) {
    now_ += seconds / kSecondsPerDay;
    monotonic_ms_ += static_cast<int64_t>(seconds * 1000);
  }
  int64_t MonotonicMs() override { return monotonic_ms_; }
  const RegionalFormats& Formats() override { return formats_; }
  void WriteLine(std::string_view) override {}
  ReadResult ReadLine(std::string*) override { return ReadResult::kEnd; }

  bool FileExists(const std::string&) override { return false; }
  bool DirectoryExists(const std::string&) override { return false; }
  bool CreateDir(const std::string&) override { return false; }
  bool AppendToFile(const std::string&, std::string_view) override { return false; }
  bool WriteFile(const std::string&, std::string_view) override { return false; }
  bool CreateFileExclusive(const std::string&) override { return false; }
  bool ReadFile(const std::string&, std::string*) override { return false; }
  std::unique_ptr<SequentialFile> OpenSequentialFile(const std::string&) override { return nullptr; }
  bool RenameFile(const std::string&, const std::string&) override { return false; }
  bool RemoveFile(const std::string&) override { return false; }
  bool ExecutablePath(std::string*) override { return false; }

  bool ResolveIPv4(const std::string&, uint32_t*) override { return false; }
  bool LocalIPv4Addresses(std::vector<std::string>*) override { return false; }
  std::unique_ptr<UdpSocket> NewUdpSocket() override { return nullptr; }
  std::unique_ptr<UdpSocket> BindUdp(const std::string&, uint16_t, std::string*) override { return nullptr; }
  std::unique_ptr<TcpListener> ListenTcp(uint16_t, int, std::string*) override { return nullptr; }
  std::unique_ptr<TcpConnection> ConnectTcp(const std::string&, uint16_t, std::string*) override {
    return nullptr;
  }

  // A fixed linear congruential sequence: the same input always meets the
  // same numbers.
  uint32_t Random32() override;

 private:
  DateTime now_;
  int64_t monotonic_ms_ = 1000000;
  RegionalFormats formats_;
  uint32_t random_state_ = 0x2545F491;
};

}  // namespace deriredi::fuzz
