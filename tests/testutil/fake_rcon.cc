/*
 * Records the RCON queries and commands a test's code sends, and answers queries from a queue of
 * replies the test provides; one mutex guards everything.
 */
#include "testutil/fake_rcon.h"

namespace deriredi::testing {

void FakeRcon::SetDestination(const std::string& new_host, int32_t new_port) {
  std::lock_guard<std::mutex> guard(mutex_);
  host = new_host;
  port = new_port;
}

void FakeRcon::RconQuery(const std::string& request, std::vector<std::string>& ReplyLines) {
  std::lock_guard<std::mutex> guard(mutex_);
  ReplyLines.clear();
  queries_.push_back(request);
  // Every query is recorded, even after Close; each answered query uses up one queued reply, and
  // once closed or with no reply queued, ReplyLines stays empty.
  if (closed_ || replies_.empty()) return;
  ReplyLines = replies_.front();
  replies_.pop_front();
}

void FakeRcon::SendRconCommand(const std::string& command) {
  std::lock_guard<std::mutex> guard(mutex_);
  // Commands sent after Close are dropped without a trace.
  if (!closed_) commands_.push_back(command);
}

void FakeRcon::Close() {
  std::lock_guard<std::mutex> guard(mutex_);
  closed_ = true;
}

void FakeRcon::QueueReply(std::vector<std::string> lines) {
  std::lock_guard<std::mutex> guard(mutex_);
  replies_.push_back(std::move(lines));
}

std::vector<std::string> FakeRcon::Commands() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return commands_;
}

std::vector<std::string> FakeRcon::Queries() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return queries_;
}

void FakeRcon::Clear() {
  std::lock_guard<std::mutex> guard(mutex_);
  // Queued replies and the closed flag are kept.
  commands_.clear();
  queries_.clear();
}

}  // namespace deriredi::testing
