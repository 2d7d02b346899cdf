// deriredi-gamesim: the game-server simulator on a UDP port.

#include <atomic>
#include <string>
#include <vector>

#include "gamesim/game_server_sim.h"
#include "gamesim/scenario.h"
#include "gamesim/server_loop.h"
#include "gamesim/tool_options.h"
#include "platform/env.h"
#include "platform/process.h"
#include "qvclient/fleet.h"

namespace {

using namespace deriredi;
using namespace deriredi::gamesim;

// The scenario's events, or false after printing why there are none.
bool LoadScenario(Env& env, const ToolOptions& options, std::vector<ScenarioEvent>* events) {
  *events = DefaultPlayers(options.DefaultPlayerCount());
  // With no scenario file only the default players join; a scenario's events are appended after
  // those joins rather than replacing them.
  if (options.scenario.empty()) return true;
  std::string text;
  if (!env.ReadFile(options.scenario, &text)) {
    env.WriteLine("ERROR: cannot read the scenario file " + options.scenario);
    return false;
  }
  std::vector<ScenarioEvent> scenario;
  std::string error;
  if (!ParseScenario(text, &scenario, &error)) {
    env.WriteLine("ERROR: " + options.scenario + ": " + error);
    return false;
  }
  events->insert(events->end(), scenario.begin(), scenario.end());
  return true;
}

SimOptions MakeSimOptions(Env& env, const ToolOptions& options, uint16_t port) {
  SimOptions sim;
  sim.password = options.password;
  sim.server.hostname = options.hostname;
  sim.server.map = options.map;
  // The status address carries the port the socket actually got, which Run reads back after
  // binding, so it need not be the requested one.
  sim.server.address = options.bind + ":" + std::to_string(port);
  sim.server.max_players = options.max_players;
  sim.exec_command = options.exec_command;
  sim.votes_pass = options.votes_pass;
  sim.vote_seconds = options.vote_seconds;
  sim.challenge_lifetime = options.challenge_lifetime;
  sim.seed = env.Random32();
  // One plus a random value below 300, so user ids, like the seed, differ from run to run.
  sim.first_user_id = 1 + static_cast<int>(env.RandomBelow(300));
  return sim;
}

int Run(const std::vector<std::string>& args) {
  Env& env = *DefaultEnv();
  ToolOptions options;
  std::string error;
  if (!ParseToolOptions(args, &options, &error)) {
    env.WriteLine("deriredi-gamesim: " + error + " (see --help)");
    // Exit status 2 marks bad arguments; the setup failures below return 1.
    return 2;
  }
  if (options.help) {
    std::string help = ToolHelp();
    help.pop_back();  // WriteLine ends the last line
    env.WriteLine(help);
    return 0;
  }
  std::vector<ScenarioEvent> events;
  if (!LoadScenario(env, options, &events)) return 1;
  // Made before the control handler, which stops its clients.
  qvclient::FleetTiming timing;
  // The fleet's timing is in milliseconds while the option is in seconds.
  timing.interval_ms = options.report_interval * 1000;
  qvclient::ClientFleet fleet(env, timing, [&env](const std::string& line) { env.WriteLine(TimeStamped(env, line)); });
  // On Ctrl-C the handler stops the fleet's clients and prints a closing line.
  if (!InstallControlHandler([&env, &fleet](int) {
        fleet.StopAll();
        env.WriteLine("Game server simulator stopped.");
      })) {
    env.WriteLine("ERROR: cannot watch for Ctrl-C");
    return 1;
  }
  std::unique_ptr<UdpSocket> socket = env.BindUdp(options.bind, options.port, &error);
  if (!socket) {
    env.WriteLine("ERROR: cannot bind " + options.bind + ":" + std::to_string(options.port) + ": " + error);
    return 1;
  }
  // Read back from the socket so the simulator and the banner report the port actually bound.
  const uint16_t port = socket->LocalPort();
  GameServerSim sim(MakeSimOptions(env, options, port), env.Now());
  sim.AddEvents(events);
  env.WriteLine("Game server simulator listening on " + options.bind + ":" + std::to_string(port) + ", map " +
                options.map + ", " + std::to_string(events.size()) + " scenario events");
  // The fleet reaches the server only with the clients option; otherwise the server gets a null
  // fleet.
  SimServer server(env, *socket, sim, options.verbosity, options.clients ? &fleet : nullptr);
  std::atomic<bool> stop{false};  // Ctrl-C ends the process from the handler's thread
  server.Run(stop);
  return 0;
}

}  // namespace

// The program name is dropped; Run sees only the arguments.
int main(int argc, char** argv) { return Run(std::vector<std::string>(argv + 1, argv + argc)); }
