#include "client/accept_failures.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "client/client_service.h"
#include "testutil/fake_env.h"
#include "testutil/scripted_connection.h"

namespace deriredi {
namespace {

using testing::FakeEnv;
using testing::ScriptedConnection;

constexpr char kShortage[] = "Too many open files";

// What the accepting thread did, in order: each accept, and each wait
// between accepts (the sum of the sleeps since the accept before).
struct AcceptLog {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<int> waits;  // one per accept after the first
  int accepts = 0;
  int pending_sleep_ms = 0;
  bool waiting_for_close = false;
  bool closed = false;
  std::vector<std::string> lines;  // from the accept error handler
};

// A listener that plays a script of accepts (false: a failure with
// kShortage, true: a connection), then blocks until it is closed.
class ScriptedListener : public TcpListener {
 public:
  ScriptedListener(std::vector<bool> script, AcceptLog* log) : script_(std::move(script)), log_(log) {}

  std::unique_ptr<TcpConnection> Accept(std::string* error) override {
    std::unique_lock<std::mutex> lock(log_->mutex);
    if (log_->accepts++ > 0) log_->waits.push_back(log_->pending_sleep_ms);
    log_->pending_sleep_ms = 0;
    if (next_ < script_.size()) {
      if (script_[next_++]) return std::make_unique<ScriptedConnection>("");
      *error = kShortage;
      return nullptr;
    }
    log_->waiting_for_close = true;
    log_->changed.notify_all();
    log_->changed.wait(lock, [this] { return log_->closed; });
    *error = "listener closed";
    return nullptr;
  }

  void Close() override {
    std::lock_guard<std::mutex> lock(log_->mutex);
    log_->closed = true;
    log_->changed.notify_all();
  }

 private:
  const std::vector<bool> script_;
  size_t next_ = 0;
  AcceptLog* const log_;
};

// FakeEnv (sleeps pass at once and move the monotonic clock) whose
// listener is the scripted one and whose sleeps are logged.
class ScriptedEnv : public FakeEnv {
 public:
  ScriptedEnv(std::vector<bool> script, AcceptLog* log) : script_(std::move(script)), log_(log) {}

  std::unique_ptr<TcpListener> ListenTcp(uint16_t, int, std::string*) override {
    return std::make_unique<ScriptedListener>(script_, log_);
  }
  void SleepMs(int ms) override {
    {
      std::lock_guard<std::mutex> lock(log_->mutex);
      log_->pending_sleep_ms += ms;
    }
    FakeEnv::SleepMs(ms);
  }

 private:
  const std::vector<bool> script_;
  AcceptLog* const log_;
};

// Runs the service until the script is played out; the log afterwards.
void PlayScript(std::vector<bool> script, AcceptLog* log) {
  ScriptedEnv env(std::move(script), log);
  ClientService service(
      env, [](TcpConnection&) {}, [](const std::string&, const std::string&) {},
      [log](const std::string& text) {
        std::lock_guard<std::mutex> lock(log->mutex);
        log->lines.push_back(text);
      });
  std::string error;
  ASSERT_TRUE(service.Open(27099, &error)) << error;
  {
    std::unique_lock<std::mutex> lock(log->mutex);
    ASSERT_TRUE(log->changed.wait_for(lock, std::chrono::seconds(30), [log] { return log->waiting_for_close; }));
  }
  // Stop's wait for the connection threads passes at once in fake time, so
  // the thread of an accepted connection is let end in real time first.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (service.RunningConversations() > 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(service.Stop(&error)) << error;
}

TEST(AcceptFailuresTest, FailedAcceptsGiveOneLineAndGrowingWaits) {
  AcceptLog log;
  PlayScript(std::vector<bool>(7, false), &log);
  EXPECT_EQ(log.lines, std::vector<std::string>{"ERROR: Cannot accept client connections: \"Too many open files\" !"});
  EXPECT_EQ(log.waits, (std::vector<int>{250, 500, 1000, 2000, 4000, 4000, 4000}));
}

TEST(AcceptFailuresTest, ASuccessStartsTheWaitOverButNotTheReportInterval) {
  AcceptLog log;
  PlayScript({false, false, false, true, false, false}, &log);
  EXPECT_EQ(log.waits, (std::vector<int>{250, 500, 1000, 0, 250, 500}));
  EXPECT_EQ(log.lines.size(), 1u);
}

TEST(AcceptFailuresTest, ALongShortageIsReportedOnceAMinuteWithItsCount) {
  // Failures 1..4 wait 250 to 2000 ms, the later ones 4000 ms each, so
  // failure k (k >= 5) comes at 3750 + 4000 (k - 5) ms after the first.
  struct Row {
    const char* name;
    int failures;
    std::vector<int64_t> counts;  // of the lines
  };
  const Row rows[] = {
      {"OneFailureOneLine", 1, {1}},
      {"UnderAMinuteStillOneLine", 19, {1}},  // the 19th comes at 59750 ms
      {"TheFirstFailureAfterAMinuteReportsAllSince", 20, {1, 19}},  // the 20th at 63750 ms
      {"ThenAgainAMinuteLater", 35, {1, 19, 15}},  // the 35th at 123750 ms
  };
  for (const Row& row : rows) {
    AcceptFailures failures;
    int64_t now_ms = 5000000;
    std::vector<int64_t> counts;
    for (int i = 0; i < row.failures; ++i) {
      const AcceptFailures::Step step = failures.OnFailure(now_ms);
      if (step.report_count > 0) counts.push_back(step.report_count);
      now_ms += step.wait_ms;
    }
    EXPECT_EQ(counts, row.counts) << row.name;
  }
}

TEST(AcceptFailuresTest, FailuresBeforeASuccessAreCountedInTheNextLine) {
  AcceptFailures failures;
  EXPECT_EQ(failures.OnFailure(0).report_count, 1);
  EXPECT_EQ(failures.OnFailure(250).report_count, 0);
  EXPECT_EQ(failures.OnFailure(750).report_count, 0);
  failures.OnSuccess();
  const AcceptFailures::Step step = failures.OnFailure(90000);
  EXPECT_EQ(step.wait_ms, AcceptFailures::kFirstWaitMs);
  EXPECT_EQ(step.report_count, 3);
}

TEST(AcceptFailuresTest, TheLineCountsOnlyWhenItCoversMoreThanOneFailure) {
  EXPECT_EQ(AcceptFailureText("Too many open files", 1),
            "ERROR: Cannot accept client connections: \"Too many open files\" !");
  EXPECT_EQ(AcceptFailureText("Cannot allocate memory", 19),
            "ERROR: Cannot accept client connections: \"Cannot allocate memory\" (19 failures since the last report) !");
}

}  // namespace
}  // namespace deriredi
