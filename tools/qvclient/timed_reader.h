// Reads from one TCP connection with a time limit on every read.
//
// The reader sets the connection's own time-out; a read that fails after
// waiting that long is reported as timed out, one that fails sooner as a
// broken connection. Reads are buffered: bytes that arrive after a line
// stay for the next read. Used on one thread; destroy the reader before
// the connection.

#pragma once

#include <string>
#include <string_view>

#include "platform/env.h"

namespace deriredi::qvclient {

enum class ReadStatus { kOk, kClosed, kTimedOut, kError, kTooLong };
const char* ReadStatusText(ReadStatus status);

class TimedReader {
 public:
  TimedReader(TcpConnection& connection, int timeout_ms);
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

  TcpConnection& connection_;
  const int timeout_ms_;
  std::string buffer_;      // read but not yet taken
  bool timed_out_ = false;  // a read timed out: the connection is of no more use
};

}  // namespace deriredi::qvclient
