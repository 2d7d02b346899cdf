// deriredi-qvclient: one report of a simulated anti-cheat client, for
// trying a service by hand.
//
//   deriredi-qvclient HOST PORT TOKEN [--jpeg FILE] [--kind KIND] [--name NAME]

#include <charconv>
#include <string>
#include <vector>

#include "core/text.h"
#include "platform/env.h"
#include "qvclient/client_kind.h"
#include "qvclient/report.h"
#include "qvclient/shot_picture.h"

namespace {

using namespace deriredi;
using namespace deriredi::qvclient;

// A picture given on the command line is sent as it is; the service holds
// an upload in memory, so anything this large is a mistake.
constexpr size_t kMaxJpegFile = 16 * 1024 * 1024;

struct Options {
  std::string host;
  uint16_t port = 0;
  std::string token;
  std::string jpeg_file;
  ClientKind kind = ClientKind::kHonest;
  std::string name = "Player";
  int timeout_s = 30;
};

std::string Usage() {
  return "Usage: deriredi-qvclient HOST PORT TOKEN [--jpeg FILE] [--kind KIND] [--name NAME] [--timeout S]\n"
         "Makes one report to an anti-cheat service as a player's client would and prints\n"
         "what happened: the answer (NOP or PIC), the captions the service sent after PIC\n"
         "(descrambled) and the screenshot bytes sent.\n"
         "  --jpeg FILE   the screenshot to send (default: a picture drawn with NAME and the time)\n"
         "  --kind KIND   how the client behaves: " +
         ClientKindList() +
         " (default honest)\n"
         "  --name NAME   the player's name on the drawn picture (default Player)\n"
         "  --timeout S   longest wait for any answer of the service (default 30)";
}

bool ParseNumber(const std::string& text, int least, int most, int* value) {
  const auto parsed = std::from_chars(text.data(), text.data() + text.size(), *value);
  return !text.empty() && parsed.ec == std::errc() && parsed.ptr == text.data() + text.size() && *value >= least &&
         *value <= most;
}

bool ParseOptions(const std::vector<std::string>& args, Options* options, std::string* error) {
  std::vector<std::string> positional;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg.compare(0, 2, "--") != 0) {
      positional.push_back(arg);
      continue;
    }
    if (i + 1 >= args.size()) {
      *error = arg + " needs a value";
      return false;
    }
    const std::string& value = args[++i];
    if (arg == "--jpeg") {
      options->jpeg_file = value;
    } else if (arg == "--kind") {
      if (!ParseClientKind(value, &options->kind) || options->kind == ClientKind::kNone) {
        *error = "unknown kind " + value;
        return false;
      }
    } else if (arg == "--name") {
      options->name = value;
    } else if (arg == "--timeout") {
      if (!ParseNumber(value, 1, 3600, &options->timeout_s)) {
        *error = "--timeout needs seconds from 1 to 3600";
        return false;
      }
    } else {
      *error = "unknown option " + arg;
      return false;
    }
  }
  int port = 0;
  if (positional.size() != 3 || !ParseNumber(positional[1], 1, 65535, &port) || positional[2].empty()) {
    *error = "expected HOST PORT TOKEN";
    return false;
  }
  options->host = positional[0];
  options->port = static_cast<uint16_t>(port);
  options->token = positional[2];
  return true;
}

int Run(const std::vector<std::string>& args) {
  Env& env = *DefaultEnv();
  if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) {
    env.WriteLine(Usage());
    return 0;
  }
  Options options;
  std::string error;
  if (!ParseOptions(args, &options, &error)) {
    env.WriteLine("deriredi-qvclient: " + error + "\n" + Usage());
    return 2;
  }
  std::string file_jpeg;
  if (!options.jpeg_file.empty()) {
    if (!env.ReadFile(options.jpeg_file, &file_jpeg) || file_jpeg.size() > kMaxJpegFile) {
      env.WriteLine("ERROR: cannot read " + options.jpeg_file + " (or it is over 16 MiB)");
      return 1;
    }
  }
  std::unique_ptr<TcpConnection> connection = env.ConnectTcp(options.host, options.port, &error);
  if (!connection) {
    env.WriteLine("ERROR: cannot connect to " + options.host + ":" + std::to_string(options.port) + ": " + error);
    return 1;
  }
  const ReportRequest request = RequestFor(options.kind, options.token);
  ReportTiming timing;
  timing.read_timeout_ms = options.timeout_s * 1000;
  timing.stall_ms = options.timeout_s * 1000;
  const PictureMaker picture = [&](const std::vector<std::string>& captions, std::string* jpeg, std::string* why) {
    if (!file_jpeg.empty()) {
      *jpeg = file_jpeg;
      return true;
    }
    return MakeShotJpeg(ShotText{options.name, FormatShotTime(env.Now()), captions}, jpeg, why);
  };
  Stopper stopper;
  const ReportOutcome outcome = RunReport(*connection, request, timing, picture, stopper);
  connection->Close(&error);
  if (outcome.got_start_key) env.WriteLine("start key " + Hex8(outcome.start_key));
  for (const std::string& caption : outcome.captions) env.WriteLine("caption: " + Printable(caption));
  env.WriteLine(DescribeOutcome(outcome));
  const bool answered = outcome.result == ReportOutcome::Result::kNop ||
                        outcome.result == ReportOutcome::Result::kPicSent ||
                        outcome.result == ReportOutcome::Result::kStalled;
  return answered ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) { return Run(std::vector<std::string>(argv + 1, argv + argc)); }
