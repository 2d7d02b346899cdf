// Cost of one status parse with its merge into the player table, for a full
// 32-player server. Each iteration is one parse; the time reported is the
// time per parse.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "core/server_core.h"
#include "rcon/status_parser.h"

namespace deriredi {
namespace {

// Sends nowhere and does not pause, so that only the parser is measured.
class NullRcon : public RconLink {
 public:
  void SetDestination(const std::string&, int32_t) override {}
  void RconQuery(const std::string&, std::vector<std::string>& ReplyLines) override { ReplyLines.clear(); }
  void SendRconCommand(const std::string& command) override { benchmark::DoNotOptimize(command.data()); }
  void Close() override {}
};

// A status reply in the game server's own layout with `players` players.
std::vector<std::string> FullServerReply(int players) {
  std::vector<std::string> lines = {
      "hostname:  Clan Server #1",
      "version :  48/1.1.2.7/Stdio 8684 secure  (10)",
      "tcp/ip  :  192.0.2.1:27015",
      "map     :  de_dust2 at: 0 x, 0 y, 0 z",
      "players :  " + std::to_string(players) + " active (32 max)",
      "#      name userid uniqueid frag time ping loss adr",
  };
  for (int i = 1; i <= players; ++i) {
    char line[160];
    std::snprintf(line, sizeof line, "#%2d %8s %6d %8d %3d %s %4d %3d 198.51.%d.%d:27005", i,
                  ("\"Player " + std::to_string(i) + "\"").c_str(), 300 + i, 1284700 + i, (i * 7) % 40 - 3,
                  i % 3 == 0 ? " 1:02:03" : "12:34", 20 + i, i % 4, i / 8, 10 + i);
    lines.push_back(line);
  }
  lines.push_back(std::to_string(players) + " users");
  return lines;
}

std::unique_ptr<ServerCore> MakeCore() {
  Settings settings;
  settings.ACMode = 2;
  settings.ChAction = 3;
  auto core = std::make_unique<ServerCore>(*DefaultEnv(), settings);
  core->rcon = std::make_unique<NullRcon>();
  core->challenge.AnnouncedAddress = "203.0.113.7";
  return core;
}

// The usual poll: the same 32 players as last time, nobody new.
void BM_ParseSteadyState(benchmark::State& state) {
  auto core = MakeCore();
  // Entries of players who left earlier in the day stay blanked in the table.
  core->players.PlayerTable.resize(static_cast<size_t>(state.range(0)));
  const std::vector<std::string> reply = FullServerReply(32);
  ParseStatusReply(*core, reply);
  for (auto _ : state) ParseStatusReply(*core, reply);
  state.counters["entries"] = static_cast<double>(core->players.PlayerTable.size());
}
BENCHMARK(BM_ParseSteadyState)->Arg(0)->Arg(1000)->Unit(benchmark::kMicrosecond);

// The first poll after a challenge fetch: 32 new players, each with a fresh
// token and four set-up commands.
void BM_ParseFirstPoll(benchmark::State& state) {
  auto core = MakeCore();
  const std::vector<std::string> reply = FullServerReply(32);
  for (auto _ : state) {
    state.PauseTiming();
    core->players.PlayerTable.clear();
    state.ResumeTiming();
    ParseStatusReply(*core, reply);
  }
}
BENCHMARK(BM_ParseFirstPoll)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace deriredi

BENCHMARK_MAIN();
