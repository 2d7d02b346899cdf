// deriredi-blacklistd: the blacklist service that game-server operators'
// DERiredi services query, run by the operator of a community.
//
//   deriredi-blacklistd [--config FILE] [--bench-static-reply BYTES]
//
// Reads its settings from FILE (default: blacklistd.ini in the working
// directory, optional), opens the database, serves until SIGTERM, SIGINT,
// SIGHUP or SIGQUIT, then closes every connection and the database and ends
// with status 0. Log lines go to standard output, one per request.

#include <future>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "blacklistd/password.h"
#include "blacklistd/server.h"
#include "blacklistd/server_options.h"
#include "blacklistd/sqlite_store.h"
#include "platform/env.h"
#include "platform/process.h"

namespace deriredi::blacklistd {
namespace {

constexpr const char kUsage[] = R"(Usage: deriredi-blacklistd [--config FILE] [--bench-static-reply BYTES]

Serves a DERiredi blacklist: the query of DERiredi services on
/dbrequest.php and a public look-up page on /.

  --config FILE               settings (default: blacklistd.ini in the working
                              directory when it exists, else built-in defaults)
  --bench-static-reply BYTES  also serve a fixed reply of BYTES bytes on
                              /bench-static (for benchmarks only)

Manage accounts and records with deriredi-blacklist.
)";

// What the control handler stops. Lives for the whole process.
struct Running {
  std::mutex mutex;
  std::unique_ptr<SqliteStore> store;       // guarded by mutex
  std::unique_ptr<BlacklistServer> server;  // guarded by mutex
};

Running& TheRunning() {
  static Running* running = new Running;
  return *running;
}

void Stop(Env* env, int signal_number) {
  Running& running = TheRunning();
  std::lock_guard<std::mutex> lock(running.mutex);
  if (!running.server) return;
  env->WriteLine("deriredi-blacklistd: stopping on signal " + std::to_string(signal_number));
  running.server->Stop();
  running.server.reset();
  running.store.reset();
  env->WriteLine("deriredi-blacklistd: stopped");
}

int Fail(const std::string& message, int status = 1) {
  std::cerr << "deriredi-blacklistd: " << message << "\n";
  if (status == 2) std::cerr << "Try 'deriredi-blacklistd --help'.\n";
  return status;
}

int Run(const std::vector<std::string>& args) {
  Env* env = DefaultEnv();
  std::optional<std::string> config;
  ServerOptions options;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--help" || args[i] == "-h") {
      std::cout << kUsage;
      return 0;
    }
    if (i + 1 >= args.size()) return Fail("unknown option or missing value: " + args[i], 2);
    if (args[i] == "--config") {
      config = args[++i];
    } else if (args[i] == "--bench-static-reply") {
      const std::string& bytes = args[++i];
      if (bytes.empty() || bytes.size() > 7 || bytes.find_first_not_of("0123456789") != std::string::npos) {
        return Fail("--bench-static-reply needs a byte count below 10000000", 2);
      }
      options.static_reply_bytes = std::stoul(bytes);
    } else {
      return Fail("unknown option: " + args[i], 2);
    }
  }
  const std::string config_file = config.value_or("blacklistd.ini");
  std::string text;
  if (env->ReadFile(config_file, &text)) {
    const Status status = ReadServerOptions(text, &options);
    if (!status.ok()) return Fail(config_file + ": " + status.message());
  } else if (config) {
    return Fail("cannot read " + config_file);
  }
  if (!InitCrypto()) return Fail("libsodium cannot be used");

  Running& running = TheRunning();
  std::lock_guard<std::mutex> lock(running.mutex);
  Status status;
  running.store = SqliteStore::Open(options.database, &status);
  if (!running.store) return Fail(status.message());
  running.server = BlacklistServer::Start(options, running.store.get(), env,
                                          [env](std::string_view line) { env->WriteLine(line); }, &status);
  if (!running.server) return Fail(status.message());
  env->WriteLine("deriredi-blacklistd: listening on " + options.address + ":" +
                 std::to_string(running.server->port()) + ", database " + options.database);
  return -1;  // serving
}

}  // namespace
}  // namespace deriredi::blacklistd

int main(int argc, char** argv) {
  using namespace deriredi;
  // Before any thread starts, so that every thread has the signals blocked.
  if (!InstallControlHandler([](int signal_number) { blacklistd::Stop(DefaultEnv(), signal_number); })) {
    return blacklistd::Fail("cannot install the signal handler");
  }
  int status = 0;
  try {
    status = blacklistd::Run(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const std::exception& error) {
    status = blacklistd::Fail(error.what(), 2);
  }
  if (status >= 0) EndProcess(status);
  // Serving until a signal: its handler stops the server and ends the process.
  std::promise<void> never;
  never.get_future().wait();
}
