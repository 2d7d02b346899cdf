/*
 * Wraps the real Env, passing files and sockets through while replacing the clock, console, locale
 * formats, address list, random numbers and UDP socket factory with state a test sets. Every
 * member is guarded by one mutex, so the fake can be used from several threads. Sleeping and
 * advancing move a local time and a monotonic clock that only the test controls. ScopedTempDir and
 * the free functions help tests build files and times.
 */
#include "testutil/fake_env.h"

#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace deriredi::testing {

FakeEnv::FakeEnv() : EnvWrapper(DefaultEnv()), formats_(CLocaleFormats()) {
  SetNow(2026, 12, 12, 12, 0, 0);
}

DateTime FakeEnv::Now() {
  std::lock_guard<std::mutex> guard(mutex_);
  return now_;
}

void FakeEnv::SleepMs(int ms) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (ms <= 0) return;
  slept_ms_ += ms;
  monotonic_ms_ += ms;
  // DateTime counts days, so 1500 ms moves now_ on by 1500 / 86 400 000 of a day.
  now_ += ms / (kSecondsPerDay * 1000.0);
}

int64_t FakeEnv::MonotonicMs() {
  std::lock_guard<std::mutex> guard(mutex_);
  return static_cast<int64_t>(monotonic_ms_);
}

void FakeEnv::SetNow(DateTime now) {
  std::lock_guard<std::mutex> guard(mutex_);
  now_ = now;
}

void FakeEnv::SetNow(int year, int month, int day, int hour, int minute, int second, int millisecond) {
  SetNow(MakeDateTime(year, month, day, hour, minute, second, millisecond));
}

void FakeEnv::AdvanceSeconds(double seconds) {
  std::lock_guard<std::mutex> guard(mutex_);
  now_ += seconds / kSecondsPerDay;
  // monotonic_ms_ is a double, so fractions add up: two calls with 0.0004 s give 0.8 ms, which
  // MonotonicMs still truncates to the old value.
  monotonic_ms_ += seconds * 1000.0;
}

int64_t FakeEnv::SleptMs() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return slept_ms_;
}

const RegionalFormats& FakeEnv::Formats() {
  std::lock_guard<std::mutex> guard(mutex_);
  // The reference stays bound to formats_ after the lock is released, so a later SetFormats
  // changes what the caller holds.
  return formats_;
}

void FakeEnv::SetFormats(const RegionalFormats& formats) {
  std::lock_guard<std::mutex> guard(mutex_);
  formats_ = formats;
}

void FakeEnv::WriteLine(std::string_view text) {
  std::lock_guard<std::mutex> guard(mutex_);
  console_.emplace_back(text);
}

std::vector<std::string> FakeEnv::ConsoleLines() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return console_;
}

void FakeEnv::ClearConsole() {
  std::lock_guard<std::mutex> guard(mutex_);
  console_.clear();
}

Env::ReadResult FakeEnv::ReadLine(std::string* line) {
  std::lock_guard<std::mutex> guard(mutex_);
  // Once the queued lines run out, every later call reports kEnd and leaves *line unchanged.
  if (input_.empty()) return ReadResult::kEnd;
  *line = input_.front();
  input_.pop_front();
  return ReadResult::kLine;
}

void FakeEnv::SetInput(std::vector<std::string> lines) {
  std::lock_guard<std::mutex> guard(mutex_);
  input_.assign(lines.begin(), lines.end());
}

bool FakeEnv::LocalIPv4Addresses(std::vector<std::string>* addresses) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (!local_addresses_) return false;
  *addresses = *local_addresses_;
  return true;
}

void FakeEnv::SetLocalAddresses(std::optional<std::vector<std::string>> addresses) {
  std::lock_guard<std::mutex> guard(mutex_);
  local_addresses_ = std::move(addresses);
}

std::unique_ptr<UdpSocket> FakeEnv::NewUdpSocket() {
  std::function<std::unique_ptr<UdpSocket>()> factory;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    // The factory is copied under the lock and called outside it, so it may call back into this
    // FakeEnv without locking the non-recursive mutex twice.
    factory = udp_factory_;
  }
  return factory ? factory() : EnvWrapper::NewUdpSocket();
}

void FakeEnv::SetUdpFactory(std::function<std::unique_ptr<UdpSocket>()> factory) {
  std::lock_guard<std::mutex> guard(mutex_);
  udp_factory_ = std::move(factory);
}

uint32_t FakeEnv::Random32() {
  std::lock_guard<std::mutex> guard(mutex_);
  // Queued values are handed out first and do not advance random_state_.
  if (!random_.empty()) {
    const uint32_t value = random_.front();
    random_.pop_front();
    return value;
  }
  // A fixed xorshift sequence keeps runs repeatable.
  random_state_ ^= random_state_ << 13;
  random_state_ ^= random_state_ >> 17;
  random_state_ ^= random_state_ << 5;
  return random_state_;
}

void FakeEnv::QueueRandom(std::vector<uint32_t> values) {
  std::lock_guard<std::mutex> guard(mutex_);
  random_.insert(random_.end(), values.begin(), values.end());
}

ScopedTempDir::ScopedTempDir(bool enter) {
  std::string pattern = (std::filesystem::temp_directory_path() / "deriredi-test-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in place, which is why the string's own buffer is passed.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot create a temporary directory");
  path_ = pattern;
  if (enter) {
    previous_cwd_ = std::filesystem::current_path().string();
    std::filesystem::current_path(path_);
  }
}

ScopedTempDir::~ScopedTempDir() {
  std::error_code ignored;
  // previous_cwd_ is set only when the directory was entered; the old working directory is
  // restored before removal, and the error_code overloads keep the destructor from throwing.
  if (!previous_cwd_.empty()) std::filesystem::current_path(previous_cwd_, ignored);
  std::filesystem::remove_all(path_, ignored);
}

std::string ReadTextFile(const std::string& path) {
  // Binary mode keeps carriage returns and line feeds exactly as stored.
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

void WriteTextFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

LocalTime MakeLocalTime(int year, int month, int day, int hour, int minute, int second, int millisecond) {
  LocalTime t;
  t.year = year;
  t.month = month;
  t.day = day;
  t.hour = hour;
  t.minute = minute;
  t.second = second;
  t.millisecond = millisecond;
  // The weekday comes from a round trip through the day count, so it always matches the date.
  t.weekday = DecodeDateTime(EncodeDateTime(t)).weekday;
  return t;
}

DateTime MakeDateTime(int year, int month, int day, int hour, int minute, int second, int millisecond) {
  return EncodeDateTime(MakeLocalTime(year, month, day, hour, minute, second, millisecond));
}

std::vector<std::string> WithoutTimeStamps(const std::vector<std::string>& lines) {
  std::vector<std::string> result;
  for (const std::string& line : lines) {
    const size_t end = line.find("] ");
    // Only lines beginning with '[' are cut, through the first "] ": "[12:00:01] hello" becomes
    // "hello", while "x] y" stays as it is.
    result.push_back(line.rfind('[', 0) == 0 && end != std::string::npos ? line.substr(end + 2) : line);
  }
  return result;
}

std::string TestDataPath(const std::string& name) { return std::string(DERIREDI_TEST_DATA) + "/" + name; }

}  // namespace deriredi::testing
