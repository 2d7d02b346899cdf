#include "client/wire.h"

#include <algorithm>
#include <cstdint>

#include "client/cipher.h"

namespace deriredi {
namespace {

// Bytes asked of the connection at once while reading lines and numbers.
constexpr size_t kReadChunk = 4096;
// Bytes read straight into the upload at once.
constexpr size_t kUploadChunk = 64 * 1024;

}  // namespace

std::string ScrambledLine(std::string_view text, uint32_t start_key) {
  std::string line = EncryptString(text, ClientCipherMultiplier, ClientCipherAddend, start_key);
  line += kScrambledLineEnd;
  return line;
}

std::string BigEndian32(uint32_t value) {
  std::string bytes(4, '\0');
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>(value >> (24 - 8 * i));
  return bytes;
}

bool WireReader::ReadPlainLine(std::string* line) {
  // One byte more than a line may hold, for the CR before the LF.
  if (!ReadUntil("\n", kMaxLineBytes + 1, line)) return false;
  if (!line->empty() && line->back() == '\r') line->pop_back();
  return line->size() <= kMaxLineBytes;
}

bool WireReader::ReadScrambledLine(uint32_t start_key, std::string* line) {
  std::string scrambled;
  if (!ReadUntil(kScrambledLineEnd, kMaxLineBytes, &scrambled)) return false;
  *line = DecryptString(scrambled, ClientCipherMultiplier, ClientCipherAddend, start_key);
  return true;
}

bool WireReader::ReadInt32(int32_t* value) {
  std::string bytes;
  if (!ReadBytes(4, &bytes)) return false;
  uint32_t result = 0;
  for (const char c : bytes) result = result << 8 | static_cast<uint8_t>(c);
  *value = static_cast<int32_t>(result);
  return true;
}

bool WireReader::ReadBytes(size_t count, std::string* out) {
  // Reserving takes address space only; pages are used as bytes arrive, and
  // the string never moves while it fills, so it exists once.
  out->reserve(out->size() + count);
  const size_t from_buffer = std::min(count, Buffered());
  out->append(buffer_, start_, from_buffer);
  Consume(from_buffer);
  size_t left = count - from_buffer;
  while (left > 0) {
    const size_t chunk = std::min(left, kUploadChunk);
    const size_t old_size = out->size();
    out->resize(old_size + chunk);
    const long got = ReadSome(out->data() + old_size, chunk);
    if (got <= 0) {
      out->resize(old_size);
      return false;
    }
    out->resize(old_size + static_cast<size_t>(got));
    left -= static_cast<size_t>(got);
    received_ += static_cast<uint64_t>(got);
  }
  return true;
}

bool WireReader::ReadUntil(std::string_view terminator, size_t max_content, std::string* line) {
  // Bytes from start_ on that are known to hold no start of the terminator,
  // so a line arriving a byte at a time is not searched again and again.
  size_t scanned = 0;
  for (;;) {
    const std::string_view data(buffer_.data() + start_, Buffered());
    const size_t found = data.find(terminator, scanned);
    if (found != std::string_view::npos) {
      if (found > max_content) return false;
      line->assign(data.substr(0, found));
      Consume(found + terminator.size());
      return true;
    }
    // Any terminator still to come would start past the longest content.
    if (data.size() >= max_content + terminator.size()) return false;
    scanned = data.size() >= terminator.size() ? data.size() - terminator.size() + 1 : 0;
    if (!Fill()) return false;
  }
}

bool WireReader::Fill() {
  if (start_ > 0) {
    buffer_.erase(0, start_);
    start_ = 0;
  }
  const size_t old_size = buffer_.size();
  buffer_.resize(old_size + kReadChunk);
  const long got = ReadSome(buffer_.data() + old_size, kReadChunk);
  if (got <= 0) {
    buffer_.resize(old_size);
    return false;
  }
  buffer_.resize(old_size + static_cast<size_t>(got));
  received_ += static_cast<uint64_t>(got);
  return true;
}

void WireReader::Consume(size_t n) {
  start_ += n;
  if (start_ == buffer_.size()) {
    buffer_.clear();
    start_ = 0;
  }
}

void WireReader::SetWaitBudget(Env& env, int budget_ms, int idle_ms) {
  budget_env_ = &env;
  budget_left_ms_ = budget_ms;
  idle_ms_ = idle_ms;
}

void WireReader::ClearWaitBudget() {
  if (budget_env_ == nullptr) return;
  budget_env_ = nullptr;
  connection_.SetTimeoutMs(idle_ms_);
}

long WireReader::ReadSome(char* buffer, size_t n) {
  if (budget_env_ == nullptr) return connection_.Read(buffer, n);
  if (budget_left_ms_ <= 0) return -1;
  // An idle time-out of 0 means none: the budget alone bounds the wait.
  const int64_t wait_ms = idle_ms_ > 0 ? std::min<int64_t>(idle_ms_, budget_left_ms_) : budget_left_ms_;
  connection_.SetTimeoutMs(static_cast<int>(std::min<int64_t>(wait_ms, INT32_MAX)));
  const int64_t start_ms = budget_env_->MonotonicMs();
  const long got = connection_.Read(buffer, n);
  budget_left_ms_ -= std::max<int64_t>(budget_env_->MonotonicMs() - start_ms, 0);
  return got;
}

}  // namespace deriredi
