// The wire format of the anti-cheat client's conversation, and a bounded
// reader for it.
//
// Three kinds of message travel on a client connection: plain lines (bytes
// ended by LF, a CR before the LF is dropped), scrambled lines (the text
// through the client cipher from the connection's start key, followed by
// the five plain bytes "<EOL>") and big-endian 32-bit numbers. The client
// program expects exactly these forms, so they are kept byte for byte.
//
// WireReader reads from one connection on the connection's thread. Every
// read is bounded: a line longer than kMaxLineBytes fails, and each wait
// for bytes ends with the connection's own time-out (see conversation.h).
// A budget can bound the time a stretch of reads waits for the peer in all,
// so that a peer that trickles a byte now and then cannot keep the reader
// waiting for long; time the reader's owner spends between reads does not
// count. A failed read (closed or broken connection, time-out, budget
// spent, over-long line) returns false; the reader is then of no further
// use.

#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/env.h"

namespace deriredi {

// The client's first line, compared exactly.
inline constexpr std::string_view kClientGreeting = "Quelvar";
// Ends every scrambled line, in both directions.
inline constexpr std::string_view kScrambledLineEnd = "<EOL>";
// The client version the service accepts, and the access code that proves
// a genuine client.
inline constexpr std::string_view RequiredClientVersion = "1.3.040";
inline constexpr std::string_view ClientAccessCode = "58204719";
// The replies after the access code.
inline constexpr std::string_view kReplyNothing = "NOP\r\n";
inline constexpr std::string_view kReplyPicture = "PIC\r\n";

// No line of the conversation comes near this; a longer one is a broken or
// hostile client, and the bound keeps what one connection can make the
// service hold small.
inline constexpr size_t kMaxLineBytes = 16384;

// The text scrambled from start_key, followed by "<EOL>".
std::string ScrambledLine(std::string_view text, uint32_t start_key);
// value as 4 bytes, most significant first.
std::string BigEndian32(uint32_t value);

class WireReader {
 public:
  explicit WireReader(TcpConnection& connection) : connection_(connection) {}

  // The bytes up to the next LF, without the LF and a CR before it.
  bool ReadPlainLine(std::string* line);
  // The bytes up to the next "<EOL>", descrambled from start_key.
  bool ReadScrambledLine(uint32_t start_key, std::string* line);
  // A signed 32-bit number, most significant byte first.
  bool ReadInt32(int32_t* value);
  // Appends exactly count bytes to *out. Memory grows with the bytes that
  // have arrived, not with the count announced, so a client that announces
  // a large upload and sends little makes the service hold little.
  bool ReadBytes(size_t count, std::string* out);

  // From now until ClearWaitBudget, the waits for bytes may last budget_ms
  // in all (measured on env's monotonic clock), however steadily bytes
  // arrive, and each one at most idle_ms; reading fails once the budget is
  // spent.
  void SetWaitBudget(Env& env, int budget_ms, int idle_ms);
  // Back to waits of idle_ms each, with no budget.
  void ClearWaitBudget();

  // Bytes taken from the connection so far (for tests and benchmarks).
  uint64_t BytesReceived() const { return received_; }

 private:
  // Reads until `terminator` follows at most max_content bytes; the content
  // goes to *line and both are consumed.
  bool ReadUntil(std::string_view terminator, size_t max_content, std::string* line);
  // Adds at least one byte to the buffer; false on close, error or time-out.
  bool Fill();
  // One read of the connection, within the budget when one is set: -1 when
  // it is spent.
  long ReadSome(char* buffer, size_t n);
  size_t Buffered() const { return buffer_.size() - start_; }
  void Consume(size_t n);

  TcpConnection& connection_;
  std::string buffer_;  // received and not yet consumed from start_ on
  size_t start_ = 0;
  uint64_t received_ = 0;
  Env* budget_env_ = nullptr;  // none: no budget
  int64_t budget_left_ms_ = 0;
  int idle_ms_ = 0;
};

}  // namespace deriredi
