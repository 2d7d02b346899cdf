#include "app/entry.h"

#include <condition_variable>
#include <string>

#include "core/text.h"
#include "platform/mutex.h"
#include "platform/process.h"

namespace deriredi {

std::atomic<TDERiredi*> ServerObject{nullptr};

namespace {

// shutdown_mutex is held for a whole shutdown; shutdown_done tells a
// console that has no more input that the service has been shut down.
Mutex shutdown_mutex;
std::condition_variable_any shutdown_done;
bool shutdown_finished GUARDED_BY(shutdown_mutex) = false;

}  // namespace

void ShutdownOnce() {
  MutexLock guard(shutdown_mutex);
  TDERiredi* server = ServerObject.exchange(nullptr);
  if (server == nullptr) return;
  delete server;
  shutdown_finished = true;
  shutdown_done.notify_all();
}

void ConsoleLoop(Env& env) {
  for (;;) {
    std::string line;
    switch (env.ReadLine(&line)) {
      case Env::ReadResult::kLine:
        if (ToLowerAscii(line) == "quit") return;
        break;
      case Env::ReadResult::kError:
        return;
      case Env::ReadResult::kEnd: {
        // No more input can come (a service manager started us without a
        // terminal): run on until a control event has shut the service down.
        MutexLock guard(shutdown_mutex);
        while (!shutdown_finished) shutdown_done.wait(shutdown_mutex);
        return;
      }
    }
  }
}

int RunService(Env& env) {
  if (!InstallControlHandler([](int) { ShutdownOnce(); })) {
    env.WriteLine("FATAL ERROR: Cannot set console handler !");
    return 0;
  }
  // Tokens and keys come from the system's unpredictable source, which
  // needs no seeding.
  TDERiredi* server = nullptr;
  try {
    server = new TDERiredi(env);
  } catch (const StartupAborted&) {
    return 0;
  } catch (const std::exception& failure) {
    env.WriteLine("FATAL ERROR: " + std::string(failure.what()) + " !");
    return 0;
  }
  {
    // A control event that comes now waits for the poller to be started,
    // then shuts the server down with it.
    MutexLock guard(shutdown_mutex);
    ServerObject.store(server);
    server->StartPoller();
  }
  ConsoleLoop(env);
  ShutdownOnce();
  return 0;
}

}  // namespace deriredi
