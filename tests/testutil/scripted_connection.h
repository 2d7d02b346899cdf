// A TcpConnection that plays a script: it hands out the given bytes (in
// pieces of a chosen size, to try every split of the reads), then ends the
// way the test chooses, and records what is written to it.
//
// Ends: kClose (the peer closed: Read returns 0), kError (a broken
// connection: -1), kStall (the peer stays silent: with a time-out set the
// read times out and returns -1; without one a real read would wait for
// ever, which is recorded and also returns -1 so the test can fail
// instead of hanging). Used by one thread, like a real connection.

#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/env.h"

namespace deriredi::testing {

class ScriptedConnection : public TcpConnection {
 public:
  enum class End { kClose, kError, kStall };

  explicit ScriptedConnection(std::string input, End end = End::kClose, size_t piece = SIZE_MAX);

  long Read(char* buffer, size_t n) override;
  bool Write(std::string_view data) override;
  void SetTimeoutMs(int ms) override { timeout_ms_ = ms; }
  bool Close(std::string* error) override;
  void Shutdown() override {}
  std::string PeerAddress() const override { return peer_; }

  // The nth write (1-based) and all later ones fail.
  void FailWritesFrom(int n) { fail_writes_from_ = n; }
  // Close fails once with this message.
  void FailClose(std::string message) { close_error_ = std::move(message); }
  void SetPeerAddress(std::string peer) { peer_ = std::move(peer); }
  // Called at the start of every Read and Write, on the reading thread:
  // lets a test look at shared state while the conversation waits on the
  // network, or change it meanwhile. The argument is the count of script
  // bytes handed out so far.
  void SetHook(std::function<void(size_t position)> hook) { hook_ = std::move(hook); }
  // Called at the start of every Write only (after the hook above): lets a
  // test spend time on the service's side, between the peer's lines.
  void SetWriteHook(std::function<void(size_t position)> hook) { write_hook_ = std::move(hook); }

  const std::string& written() const { return written_; }
  size_t bytes_read() const { return position_; }
  bool closed() const { return closed_; }
  int timeout_ms() const { return timeout_ms_; }
  bool timed_out() const { return timed_out_; }
  // A read reached the stall with no time-out set: it would never return.
  bool waited_for_ever() const { return waited_for_ever_; }

 private:
  const std::string input_;
  const End end_;
  const size_t piece_;
  size_t position_ = 0;
  std::string written_;
  int writes_ = 0;
  int fail_writes_from_ = 0;
  std::string close_error_;
  std::string peer_ = "192.0.2.7";
  int timeout_ms_ = 0;
  bool closed_ = false;
  bool timed_out_ = false;
  bool waited_for_ever_ = false;
  std::function<void(size_t)> hook_;
  std::function<void(size_t)> write_hook_;
};

}  // namespace deriredi::testing
