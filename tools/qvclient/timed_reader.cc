#include "qvclient/timed_reader.h"

#include <chrono>

namespace deriredi::qvclient {
namespace {

long long MonotonicMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

const char* ReadStatusText(ReadStatus status) {
  switch (status) {
    case ReadStatus::kOk:
      return "ok";
    case ReadStatus::kClosed:
      return "the connection was closed";
    case ReadStatus::kTimedOut:
      return "no data in time";
    case ReadStatus::kError:
      return "the connection broke";
    case ReadStatus::kTooLong:
      return "a line without its end";
  }
  return "?";
}

TimedReader::TimedReader(TcpConnection& connection, int timeout_ms)
    : connection_(connection), timeout_ms_(timeout_ms), watcher_([this] { Watch(); }) {}

TimedReader::~TimedReader() {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    quit_ = true;
  }
  changed_.notify_all();
  watcher_.join();
}

void TimedReader::Watch() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!quit_) {
    if (!armed_) {
      changed_.wait(lock);
      continue;
    }
    const long long left = deadline_ms_ - MonotonicMs();
    if (left > 0) {
      changed_.wait_for(lock, std::chrono::milliseconds(left));
      continue;
    }
    fired_ = true;
    armed_ = false;
    connection_.Shutdown();
  }
}

ReadStatus TimedReader::Fill() {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    if (fired_) return ReadStatus::kTimedOut;
    armed_ = true;
    deadline_ms_ = MonotonicMs() + timeout_ms_;
  }
  changed_.notify_all();
  char chunk[4096];
  const long n = connection_.Read(chunk, sizeof chunk);
  {
    std::lock_guard<std::mutex> guard(mutex_);
    armed_ = false;
    if (fired_) return ReadStatus::kTimedOut;
  }
  if (n < 0) return ReadStatus::kError;
  if (n == 0) return ReadStatus::kClosed;
  buffer_.append(chunk, static_cast<size_t>(n));
  return ReadStatus::kOk;
}

ReadStatus TimedReader::ReadExact(size_t n, std::string* out) {
  while (buffer_.size() < n) {
    const ReadStatus status = Fill();
    if (status != ReadStatus::kOk) return status;
  }
  out->assign(buffer_, 0, n);
  buffer_.erase(0, n);
  return ReadStatus::kOk;
}

ReadStatus TimedReader::ReadUntil(std::string_view marker, size_t max_length, std::string* out) {
  size_t searched = 0;
  for (;;) {
    const size_t at = buffer_.find(marker, searched);
    if (at != std::string::npos && at <= max_length) {
      out->assign(buffer_, 0, at);
      buffer_.erase(0, at + marker.size());
      return ReadStatus::kOk;
    }
    if (buffer_.size() >= max_length + marker.size()) return ReadStatus::kTooLong;
    searched = buffer_.size() >= marker.size() ? buffer_.size() - marker.size() + 1 : 0;
    const ReadStatus status = Fill();
    if (status != ReadStatus::kOk) return status;
  }
}

ReadStatus TimedReader::WaitForClose(size_t max_length) {
  for (;;) {
    if (buffer_.size() > max_length) return ReadStatus::kTooLong;
    const ReadStatus status = Fill();
    if (status != ReadStatus::kOk) return status;
  }
}

}  // namespace deriredi::qvclient
