// A scripted stand-in for the anti-cheat service's side of the client
// conversation, on a loopback TCP port, for the tests of the simulated
// clients. It speaks the service's side byte for byte: reads the greeting,
// sends a start key, reads the scrambled version, the plain token, the
// access code and the unused line, refuses (closes) on an unknown token,
// an old version or a wrong code, answers NOP or PIC, and after PIC reads
// the info line, sends two scrambled captions, reads the checksum line, the
// length and the scrambled upload, and closes.
//
// One thread accepts and serves connections one after the other; every
// read has a time limit, so a stalled client holds it up only that long.
// The answers follow the service's flags: a token's first accepted report
// is answered NOP and the later ones PIC, unless answers were queued.

#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/env.h"

namespace deriredi::testing {

class FakeQvService {
 public:
  enum class Answer { kNop, kPic, kOdd /* "HUH" */, kSilent /* never answers */ };

  // What one connection brought.
  struct Report {
    bool greeting_ok = false;
    uint32_t start_key = 0;
    std::string version_line;  // descrambled
    std::string version;       // its characters 11 to 17
    std::string token;
    std::string access_code;
    std::string extra_line;
    std::string refusal;       // why the fake closed without an answer; empty when it answered
    std::string answer;        // "NOP", "PIC", ...
    std::string info_line;
    std::string checksum_line;
    int32_t length = 0;
    std::string upload;        // descrambled
    bool upload_complete = false;
    bool checksum_ok = false;  // the checksum line matches the upload
  };

  // tokens: the tokens the fake knows; an empty set accepts every token.
  FakeQvService(Env& env, std::set<std::string> tokens = {}, int read_timeout_ms = 3000);
  ~FakeQvService();

  uint16_t port() const { return port_; }
  bool listening() const { return listener_ != nullptr; }
  void SetCaptions(std::string first, std::string second);
  void QueueAnswers(std::vector<Answer> answers);

  // The reports of the connections that have ended, oldest first.
  std::vector<Report> Reports() const;
  // Waits (in real time) until at least n connections have ended.
  bool WaitForReports(size_t n, int timeout_ms) const;
  // Waits (in real time) until n uploads have begun: their length has come.
  bool WaitForUploads(size_t n, int timeout_ms) const;

 private:
  void Serve();
  Report Converse(TcpConnection& connection);

  Env& env_;
  const std::set<std::string> tokens_;
  const int read_timeout_ms_;
  uint16_t port_ = 0;
  std::unique_ptr<TcpListener> listener_;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::string captions_[2];             // guarded by mutex_
  std::deque<Answer> answers_;          // guarded by mutex_
  std::set<std::string> seen_tokens_;   // guarded by mutex_
  std::vector<Report> reports_;         // guarded by mutex_
  size_t uploads_begun_ = 0;            // guarded by mutex_
  std::thread thread_;
};

}  // namespace deriredi::testing
