#include "gamesim/tool_options.h"

#include <charconv>
#include <functional>

#include "gamesim/scenario.h"

namespace deriredi::gamesim {
namespace {

bool ParseNumber(const std::string& text, int least, int most, int* value) {
  const char* end = text.data() + text.size();
  const auto parsed = std::from_chars(text.data(), end, *value);
  return !text.empty() && parsed.ec == std::errc() && parsed.ptr == end && *value >= least && *value <= most;
}

struct ValueOption {
  const char* name;
  const char* what;  // for the error message
  std::function<bool(const std::string&, ToolOptions*)> apply;
};

const std::vector<ValueOption>& ValueOptions() {
  static const std::vector<ValueOption> kOptions = {
      {"--bind", "an address", [](const std::string& v, ToolOptions* o) { return !(o->bind = v).empty(); }},
      {"--port", "a port from 0 to 65535",
       [](const std::string& v, ToolOptions* o) {
         int port = 0;
         if (!ParseNumber(v, 0, 65535, &port)) return false;
         o->port = static_cast<uint16_t>(port);
         return true;
       }},
      {"--password", "a password", [](const std::string& v, ToolOptions* o) { return !(o->password = v).empty(); }},
      {"--hostname", "a host name", [](const std::string& v, ToolOptions* o) { return !(o->hostname = v).empty(); }},
      {"--map", "a map name", [](const std::string& v, ToolOptions* o) { return !(o->map = v).empty(); }},
      {"--players", "a count from 0 to 32",
       [](const std::string& v, ToolOptions* o) { return ParseNumber(v, 0, 32, &o->players); }},
      {"--scenario", "a file", [](const std::string& v, ToolOptions* o) { return !(o->scenario = v).empty(); }},
      {"--max-players", "a count from 1 to 32",
       [](const std::string& v, ToolOptions* o) { return ParseNumber(v, 1, 32, &o->max_players); }},
      {"--exec-command", "a command name",
       [](const std::string& v, ToolOptions* o) { return !(o->exec_command = v).empty(); }},
      {"--vote-seconds", "seconds from 0 to 600",
       [](const std::string& v, ToolOptions* o) { return ParseNumber(v, 0, 600, &o->vote_seconds); }},
      // The service warns a player whose client has been silent for 100
      // seconds, so an honest client reports more often than that.
      {"--report-interval", "seconds from 1 to 90",
       [](const std::string& v, ToolOptions* o) { return ParseNumber(v, 1, 90, &o->report_interval); }},
      {"--challenge-lifetime", "seconds",
       [](const std::string& v, ToolOptions* o) { return ParseNumber(v, 0, 86400 * 365, &o->challenge_lifetime); }},
  };
  return kOptions;
}

bool ApplyFlag(const std::string& name, ToolOptions* options) {
  if (name == "--help" || name == "-h") {
    options->help = true;
  } else if (name == "--quiet") {
    options->verbosity = Verbosity::kQuiet;
  } else if (name == "--verbose") {
    options->verbosity = Verbosity::kVerbose;
  } else if (name == "--votes-pass") {
    options->votes_pass = true;
  } else if (name == "--no-clients") {
    options->clients = false;
  } else {
    return false;
  }
  return true;
}

}  // namespace

bool ParseToolOptions(const std::vector<std::string>& args, ToolOptions* options, std::string* error) {
  for (size_t i = 0; i < args.size(); ++i) {
    std::string name = args[i];
    std::string value;
    const size_t equals = name.find('=');
    const bool inline_value = name.compare(0, 2, "--") == 0 && equals != std::string::npos;
    if (inline_value) {
      value = name.substr(equals + 1);
      name.resize(equals);
    }
    if (!inline_value && ApplyFlag(name, options)) continue;
    const ValueOption* option = nullptr;
    for (const ValueOption& candidate : ValueOptions()) {
      if (name == candidate.name) option = &candidate;
    }
    if (option == nullptr) {
      *error = "unknown option " + args[i];
      return false;
    }
    if (!inline_value) {
      if (i + 1 >= args.size()) {
        *error = name + " needs " + option->what;
        return false;
      }
      value = args[++i];
    }
    if (!option->apply(value, options)) {
      *error = name + " needs " + option->what + ", not \"" + value + "\"";
      return false;
    }
  }
  if (!options->help && options->password.empty()) {
    *error = "--password is required";
    return false;
  }
  return true;
}

std::string ToolHelp() {
  return "Usage: deriredi-gamesim --password P [options]\n"
         "A stand-in for a Half-Life dedicated server with its client-exec and vote\n"
         "plug-ins, for watching DERiredi work: it answers RCON challenge, status,\n"
         "sv_contact, say, banid, cm_vote and the client-exec command over UDP, and\n"
         "prints every request it receives. Players given a client in the scenario run\n"
         "a simulated anti-cheat client that reports to the address the service prints\n"
         "on their console, with drawn screenshots. Ctrl-C ends it.\n"
         "\n"
         "Options:\n"
         "  --bind ADDR            address to listen on (default 127.0.0.1)\n"
         "  --port N               UDP port (default 27015; 0 picks a free one)\n"
         "  --password P           the rcon password (required)\n"
         "  --hostname TEXT        server name shown by status (default DERiredi Test Server)\n"
         "  --map NAME             map shown by status (default de_dust2)\n"
         "  --players N            players on the server from the start (default 3,\n"
         "                         or 0 when a scenario is given)\n"
         "  --scenario FILE        players joining and leaving over time (format below)\n"
         "  --max-players N        server size (default 32)\n"
         "  --exec-command NAME    name of the client-exec command (default hlg_clexec)\n"
         "  --votes-pass           votes pass unless their player chose (default: they fail)\n"
         "  --vote-seconds S       how long a cm_vote runs before it ends (default 15)\n"
         "  --report-interval S    seconds between the reports of a player's client (default 30)\n"
         "  --no-clients           do not run the players' anti-cheat clients\n"
         "  --challenge-lifetime S challenges expire after S seconds (default 0: never)\n"
         "  --quiet                print changes only, not challenge and status requests\n"
         "  --verbose              also print every datagram received and sent\n"
         "  --help                 this text\n"
         "\n" +
         ScenarioFormatHelp();
}

}  // namespace deriredi::gamesim
