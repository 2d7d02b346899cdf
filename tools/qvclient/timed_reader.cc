/*
 * Buffers one TCP connection for line and block reads. Fill appends one read of up to 4096 bytes
 * to buffer_. ReadExact, ReadUntil and WaitForClose take their data from buffer_ and call Fill
 * only when it lacks what they need. The connection's own time-out, set once in the constructor,
 * bounds each Fill, and the time a failed read took tells a time-out apart from a broken
 * connection. After one time-out, every later Fill returns kTimedOut at once without touching the
 * connection.
 */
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
  // Reached only for a value outside the enum.
  return "?";
}

TimedReader::TimedReader(TcpConnection& connection, int timeout_ms)
    : connection_(connection), timeout_ms_(timeout_ms) {
  connection_.SetTimeoutMs(timeout_ms);
}

ReadStatus TimedReader::Fill() {
  if (timed_out_) return ReadStatus::kTimedOut;
  const long long start_ms = MonotonicMs();
  char chunk[4096];
  const long n = connection_.Read(chunk, sizeof chunk);
  if (n < 0) {
    // The connection reports a time-out and a failure alike; only a
    // time-out waits out the limit (less a margin for the clocks' steps).
    constexpr long long kMarginMs = 20;
    // With a 30000 ms limit, a failure after 29985 ms counts as a time-out and one after 5 ms as
    // kError; a limit of zero or less never yields a time-out.
    timed_out_ = timeout_ms_ > 0 && MonotonicMs() - start_ms >= timeout_ms_ - kMarginMs;
    return timed_out_ ? ReadStatus::kTimedOut : ReadStatus::kError;
  }
  // A read of zero bytes is the peer's orderly close.
  if (n == 0) return ReadStatus::kClosed;
  buffer_.append(chunk, static_cast<size_t>(n));
  return ReadStatus::kOk;
}

ReadStatus TimedReader::ReadExact(size_t n, std::string* out) {
  while (buffer_.size() < n) {
    const ReadStatus status = Fill();
    if (status != ReadStatus::kOk) return status;
  }
  // Any bytes beyond n stay in buffer_ for the next call.
  out->assign(buffer_, 0, n);
  buffer_.erase(0, n);
  return ReadStatus::kOk;
}

ReadStatus TimedReader::ReadUntil(std::string_view marker, size_t max_length, std::string* out) {
  size_t searched = 0;
  for (;;) {
    const size_t at = buffer_.find(marker, searched);
    // at <= max_length, so a line of exactly max_length bytes is still accepted.
    if (at != std::string::npos && at <= max_length) {
      out->assign(buffer_, 0, at);
      buffer_.erase(0, at + marker.size());
      return ReadStatus::kOk;
    }
    // Once this many bytes hold no acceptable marker, no later byte can produce a short enough
    // line.
    if (buffer_.size() >= max_length + marker.size()) return ReadStatus::kTooLong;
    // The search resumes marker.size() - 1 bytes back, so a marker split across two reads is still
    // found without rescanning; with "\r\n" and 10 bytes buffered, it starts at 9.
    searched = buffer_.size() >= marker.size() ? buffer_.size() - marker.size() + 1 : 0;
    const ReadStatus status = Fill();
    if (status != ReadStatus::kOk) return status;
  }
}

ReadStatus TimedReader::WaitForClose(size_t max_length) {
  for (;;) {
    // Only more than max_length bytes fails here; otherwise the loop ends with kClosed, kTimedOut
    // or kError.
    if (buffer_.size() > max_length) return ReadStatus::kTooLong;
    const ReadStatus status = Fill();
    if (status != ReadStatus::kOk) return status;
  }
}

}  // namespace deriredi::qvclient
