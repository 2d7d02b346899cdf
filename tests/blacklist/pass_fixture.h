// A server core for tests of the per-poll pass: FakeEnv (fake time, files
// in a temporary directory), a recording RCON link and a scripted
// blacklist client, and helpers to read what the pass did.

#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/server_core.h"
#include "platform/http_client.h"
#include "testutil/fake_env.h"
#include "testutil/fake_rcon.h"

namespace deriredi::testing {

// Answers each GET with the next scripted answer (a failure when none is
// left) and records the URLs asked for.
class ScriptedHttpClient : public HttpClient {
 public:
  struct Answer {
    bool ok = true;
    std::string body;
  };

  void Queue(Answer answer) {
    std::lock_guard<std::mutex> guard(mutex_);
    answers_.push_back(std::move(answer));
  }
  std::vector<std::string> Urls() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return urls_;
  }
  bool Get(const std::string& url, std::string* body, std::string* error) override {
    std::lock_guard<std::mutex> guard(mutex_);
    urls_.push_back(url);
    body->clear();
    if (answers_.empty()) {
      *error = "no answer scripted";
      return false;
    }
    const Answer answer = answers_.front();
    answers_.pop_front();
    if (!answer.ok) {
      *error = "scripted failure";
      return false;
    }
    *body = answer.body;
    return true;
  }
  bool Close(std::string*) override { return true; }

 private:
  mutable std::mutex mutex_;
  std::deque<Answer> answers_;
  std::vector<std::string> urls_;
};

inline constexpr char kTestBlacklistUrl[] = "http://blacklist.test:1040/dbrequest.php";

class PassFixture : public ::testing::Test {
 protected:
  // Settings with the presence step and the blacklist off; tests switch on
  // what they look at.
  Settings BaseSettings() const {
    Settings settings;
    settings.ShotsDir = dir_.path() + "/";
    settings.ACMode = 0;
    settings.ChAction = 0;
    settings.AccountEmail = "op@example.org";
    settings.AccountPassword = "pw";
    settings.BlacklistUrl = kTestBlacklistUrl;
    return settings;
  }

  // Builds the core; the blacklist client is the scripted one unless one
  // is given.
  void Start(const Settings& settings, std::unique_ptr<HttpClient> blacklist = nullptr) {
    core_ = std::make_unique<ServerCore>(env_, settings);
    core_->challenge.AnnouncedAddress = "203.0.113.5";
    auto rcon = std::make_unique<FakeRcon>();
    rcon_ = rcon.get();
    core_->rcon = std::move(rcon);
    if (blacklist) {
      core_->blacklist = std::move(blacklist);
    } else {
      auto scripted = std::make_unique<ScriptedHttpClient>();
      http_ = scripted.get();
      core_->blacklist = std::move(scripted);
    }
    log_path_ = core_->report.DailyLogPath();
  }

  // A live entry whose client contact is now.
  tPlayer Player(const std::string& won_id, const std::string& name, const std::string& user_id, int frags = 0) {
    tPlayer entry;
    entry.UniqueId = won_id;
    entry.Name = name;
    entry.UserId = user_id;
    entry.Frags = frags;
    entry.Address = "198.51.100.7";
    entry.Token = "0000BEEF";
    entry.LastContact = env_.Now();
    entry.LastContactMs = env_.MonotonicMs();
    return entry;
  }
  void Add(const tPlayer& entry) {
    MutexLock guard(core_->players.PlayerTableLock);
    core_->players.PlayerTable.push_back(entry);
  }

  // The lines of the day's log file (of the day the core started), without
  // their time stamps.
  std::vector<std::string> LogLines() const {
    std::vector<std::string> lines;
    const std::string text = ReadTextFile(log_path_);
    size_t at = 0;
    while (at < text.size()) {
      size_t end = text.find("\r\n", at);
      if (end == std::string::npos) end = text.size();
      lines.push_back(text.substr(at, end - at));
      at = end + 2;
    }
    return WithoutTimeStamps(lines);
  }
  std::vector<std::string> Console() const { return WithoutTimeStamps(env_.ConsoleLines()); }
  void ClearRecords() {
    rcon_->Clear();
    env_.ClearConsole();
    RemoveLog();
  }
  void RemoveLog() const { std::remove(log_path_.c_str()); }

  ScopedTempDir dir_;
  FakeEnv env_;
  std::unique_ptr<ServerCore> core_;
  FakeRcon* rcon_ = nullptr;
  ScriptedHttpClient* http_ = nullptr;
  std::string log_path_;
};

}  // namespace deriredi::testing
