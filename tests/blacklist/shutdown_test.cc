// Shutdown while a blacklist exchange is in progress: the blacklist client
// is closed while the client service still runs, so the pass holding the
// player table ends before the service waits for its connection threads.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "app/TDERiredi.h"
#include "app/load_configuration.h"
#include "blacklist/check_players.h"
#include "core/config.h"
#include "testutil/child_process.h"
#include "testutil/fake_env.h"

namespace deriredi {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

// A blacklist exchange that lasts until the client is closed. At the close
// it notes whether the client service still listened.
class HangingHttpClient : public HttpClient {
 public:
  HangingHttpClient(Env* env, int service_port) : env_(env), service_port_(service_port) {}

  bool Get(const std::string&, std::string* body, std::string* error) override {
    std::unique_lock<std::mutex> lock(mutex_);
    entered_ = true;
    changed_.notify_all();
    changed_.wait(lock, [&] { return closed_; });
    body->clear();
    *error = "closed";
    return false;
  }
  bool Close(std::string*) override {
    // The port cannot be opened a second time while the service listens on
    // it (a probe that connected would leave a connection thread behind).
    std::string error;
    const bool service_open = env_->ListenTcp(static_cast<uint16_t>(service_port_), 1, &error) == nullptr;
    std::lock_guard<std::mutex> guard(mutex_);
    service_open_at_close_ = service_open;
    closed_ = true;
    changed_.notify_all();
    return true;
  }
  void WaitUntilEntered() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return entered_; });
  }
  bool service_open_at_close() {
    std::lock_guard<std::mutex> guard(mutex_);
    return service_open_at_close_;
  }

 private:
  Env* const env_;
  const int service_port_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool entered_ = false;
  bool closed_ = false;
  bool service_open_at_close_ = false;
};

TEST(ShutdownTest, BlacklistExchangeEndsBeforeTheClientServiceStops) {
  testing::ScopedTempDir dir(true);
  testing::FakeEnv env;
  const int port = testing::FreeTcpPort();
  testing::WriteTextFile("DERiredi.ini", "[Network]\nHLHost=127.0.0.1\nRCONPass=secret\nQVIP=203.0.113.9\nQVPort=" +
                                             std::to_string(port) + "\n[Blacklist]\nChAction=1\n");
  testing::WriteTextFile(kKeyFileName, ScrambleKeyFile(ComposeCredentialsText("op@example.org", "net", "pw", "7")));
  auto server = std::make_unique<TDERiredi>(env);
  std::shared_ptr<ServerCore> core = server->core();
  auto hanging = std::make_unique<HangingHttpClient>(&env, port);
  HangingHttpClient* client = hanging.get();
  core->blacklist = std::move(hanging);
  {
    MutexLock guard(core->players.PlayerTableLock);
    tPlayer player;
    player.UniqueId = "100";
    player.Name = "Ann";
    player.UserId = "1";
    player.LastContactMs = env.MonotonicMs();
    core->players.PlayerTable.push_back(player);
  }
  std::thread pass([&] { CheckPlayers(*core); });
  client->WaitUntilEntered();
  server.reset();
  pass.join();
  EXPECT_TRUE(client->service_open_at_close());
  const std::vector<std::string> console = testing::WithoutTimeStamps(env.ConsoleLines());
  EXPECT_THAT(console, Contains("ERROR: Blacklist does not respond !"));
  EXPECT_THAT(console, Not(Contains(HasSubstr("(d)"))));
}

}  // namespace
}  // namespace deriredi
