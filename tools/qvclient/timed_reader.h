// Reads from one TCP connection with a time limit on every read.
//
// Env's connections block without a limit. A TimedReader keeps one helper
// thread that shuts the connection down when a read outlasts its limit, so
// the blocked read returns and is reported as timed out. Reads are buffered:
// bytes that arrive after a line stay for the next read.
//
// The owner's thread reads; the helper thread only watches. Destroy the
// reader before the connection.

#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "platform/env.h"

namespace deriredi::qvclient {

enum class ReadStatus { kOk, kClosed, kTimedOut, kError, kTooLong };
const char* ReadStatusText(ReadStatus status);

class TimedReader {
 public:
  TimedReader(TcpConnection& connection, int timeout_ms);
  ~TimedReader();
  TimedReader(const TimedReader&) = delete;
  TimedReader& operator=(const TimedReader&) = delete;

  // Exactly n bytes into *out.
  ReadStatus ReadExact(size_t n, std::string* out);
  // The bytes up to the first `marker` into *out (the marker is consumed,
  // not stored); kTooLong when max_length bytes come without it.
  ReadStatus ReadUntil(std::string_view marker, size_t max_length, std::string* out);
  // Waits for the peer to close; kOk never (bytes that still come are
  // dropped, up to max_length).
  ReadStatus WaitForClose(size_t max_length);

 private:
  // One read of the connection into buffer_, limited by timeout_ms_.
  ReadStatus Fill();
  void Watch();

  TcpConnection& connection_;
  const int timeout_ms_;
  std::string buffer_;  // read but not yet taken; owner's thread only

  std::mutex mutex_;
  std::condition_variable changed_;
  bool armed_ = false;     // guarded by mutex_: a read is under way
  bool fired_ = false;     // guarded by mutex_: the limit shut the connection down
  bool quit_ = false;      // guarded by mutex_
  long long deadline_ms_ = 0;  // guarded by mutex_: monotonic time the read must end by
  std::thread watcher_;    // started last
};

}  // namespace deriredi::qvclient
