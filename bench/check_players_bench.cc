// Cost of the per-poll pass over a full 32-player server.
//
// BM_QuietPass: every player's client reported lately and every id was
// asked about already, so the pass sends nothing; the CPU time per pass is
// what the poller pays every 20 seconds (goal: under 50 us). Measured both
// inside the 5 minutes after a query and after them, when each id is
// looked up in a day's worth of queried ids.
//
// BM_WarningPassLockTime: one silent player gets the warning sequence
// (rename, connection and start-client commands, log line, warning) with
// the real 150 ms pause after each command. It reports how long the pass
// held the player table beside the sum of its command pauses.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "blacklist/check_players.h"
#include "core/server_core.h"

namespace deriredi {
namespace {

// Counts commands; pauses as the real link does only when asked to.
class CountingRcon : public RconLink {
 public:
  explicit CountingRcon(Env* env, int pause_ms) : env_(env), pause_ms_(pause_ms) {}
  void SetDestination(const std::string&, int32_t) override {}
  void RconQuery(const std::string&, std::vector<std::string>& ReplyLines) override { ReplyLines.clear(); }
  void SendRconCommand(const std::string& command) override {
    benchmark::DoNotOptimize(command.data());
    ++commands;
    if (pause_ms_ > 0) env_->SleepMs(pause_ms_);
  }
  void Close() override {}
  int commands = 0;

 private:
  Env* const env_;
  const int pause_ms_;
};

// A fresh directory for the day's log; removed with the object.
struct TempShotsDir {
  TempShotsDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "deriredi-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) path = pattern;
  }
  ~TempShotsDir() {
    std::error_code ignored;
    if (!path.empty()) std::filesystem::remove_all(path, ignored);
  }
  std::string path;
};

std::unique_ptr<ServerCore> MakeCore(const std::string& shots_dir, int pause_ms) {
  Settings settings;
  settings.ShotsDir = shots_dir + "/";
  settings.ACMode = 1;
  settings.ChAction = 5;
  settings.AccountEmail = "op@example.org";
  settings.AccountPassword = "pw";
  Env* env = DefaultEnv();
  auto core = std::make_unique<ServerCore>(*env, settings);
  core->rcon = std::make_unique<CountingRcon>(env, pause_ms);
  core->challenge.AnnouncedAddress = "203.0.113.7";
  return core;
}

tPlayer Player(Env* env, int i) {
  tPlayer entry;
  entry.UniqueId = std::to_string(1284700 + i);
  entry.Name = "Player " + std::to_string(i);
  entry.UserId = std::to_string(300 + i);
  entry.Address = "198.51.100." + std::to_string(i);
  entry.Token = "0000BEEF";
  entry.Frags = i % 30;
  entry.ClientSeen = true;
  entry.LastContact = env->Now();
  entry.LastContactMs = env->MonotonicMs();
  return entry;
}

// range(0): 0 = inside the query interval, 1 = after it.
void BM_QuietPass(benchmark::State& state) {
  TempShotsDir dir;
  auto core = MakeCore(dir.path, 0);
  Env* env = DefaultEnv();
  PlayerState& players = core->players;
  CheckPlayers(*core);  // the first pass resets the queried ids
  // A day's worth of players asked about, ours among them.
  for (int i = 0; i < 1000; ++i) players.QueriedIds += std::to_string(9000000 + i) + "/";
  for (int i = 1; i <= 32; ++i) {
    players.PlayerTable.push_back(Player(env, i));
    players.QueriedIds += players.PlayerTable.back().UniqueId + "/";
  }
  const bool after_interval = state.range(0) == 1;
  players.LastBlacklistQueryMs = env->MonotonicMs() - (after_interval ? 10 * 60 * 1000 : 0);
  for (auto _ : state) CheckPlayers(*core);
  if (static_cast<CountingRcon*>(core->rcon.get())->commands != 0) state.SkipWithError("the pass sent commands");
}
BENCHMARK(BM_QuietPass)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_WarningPassLockTime(benchmark::State& state) {
  TempShotsDir dir;
  auto core = MakeCore(dir.path, RconLink::kCommandPauseMs);
  Env* env = DefaultEnv();
  CheckPlayers(*core);
  tPlayer silent = Player(env, 1);
  silent.ClientSeen = false;
  auto* rcon = static_cast<CountingRcon*>(core->rcon.get());
  double held_ms = 0;
  int commands = 0;
  for (auto _ : state) {
    state.PauseTiming();
    silent.LastContactMs = env->MonotonicMs() - 30 * 1000;  // 30 s without a report
    core->players.PlayerTable.assign(1, silent);
    core->players.LastBlacklistQueryMs = env->MonotonicMs();
    rcon->commands = 0;
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    CheckPlayers(*core);
    held_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    commands = rcon->commands;
  }
  state.counters["commands"] = commands;
  state.counters["lock_held_ms"] = held_ms;
  state.counters["pauses_ms"] = commands * RconLink::kCommandPauseMs;
  state.counters["beyond_pauses_ms"] = held_ms - commands * RconLink::kCommandPauseMs;
}
BENCHMARK(BM_WarningPassLockTime)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace deriredi

BENCHMARK_MAIN();
