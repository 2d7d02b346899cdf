/*
 * Plays a fixed input as a connection: Read hands out at most piece_ bytes per call, then ends as
 * end_ says, and Write records bytes until the connection is closed or the failure threshold is
 * reached.
 */
#include "testutil/scripted_connection.h"

#include <algorithm>
#include <cstring>

namespace deriredi::testing {

ScriptedConnection::ScriptedConnection(std::string input, End end, size_t piece)
    : input_(std::move(input)), end_(end), piece_(std::max<size_t>(piece, 1)) {}

long ScriptedConnection::Read(char* buffer, size_t n) {
  // The hook runs before the closed check, so it also sees reads made after Close.
  if (hook_) hook_(position_);
  if (closed_) return -1;
  if (position_ < input_.size()) {
    const size_t count = std::min({n, piece_, input_.size() - position_});
    std::memcpy(buffer, input_.data() + position_, count);
    position_ += count;
    return static_cast<long>(count);
  }
  switch (end_) {
    case End::kClose: return 0;
    case End::kError: return -1;
    case End::kStall:
      if (timeout_ms_ > 0) {
        timed_out_ = true;
      } else {
        waited_for_ever_ = true;
      }
      return -1;
  }
  return -1;
}

bool ScriptedConnection::Write(std::string_view data) {
  if (hook_) hook_(position_);
  if (write_hook_) write_hook_(position_);
  // Failed writes are counted too, so FailWritesFrom(2) fails the second and every later write.
  ++writes_;
  if (closed_ || (fail_writes_from_ > 0 && writes_ >= fail_writes_from_)) return false;
  written_.append(data);
  return true;
}

bool ScriptedConnection::Close(std::string* error) {
  closed_ = true;
  if (close_error_.empty()) return true;
  *error = close_error_;
  // Cleared so that only the first Close fails.
  close_error_.clear();
  return false;
}

}  // namespace deriredi::testing
