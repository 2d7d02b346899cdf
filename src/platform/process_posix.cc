// Console control events and the end of the process on POSIX systems.

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "platform/process.h"

namespace deriredi {
namespace {

sigset_t ControlSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  sigaddset(&set, SIGQUIT);
  return set;
}

}  // namespace

bool InstallControlHandler(std::function<void(int event)> handler) {
  // A closed console or client connection must not end the process.
  signal(SIGPIPE, SIG_IGN);
  sigset_t set = ControlSignals();
  if (pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0) return false;
  try {
    std::thread([set, handler = std::move(handler)]() {
      int event = 0;
      while (sigwait(&set, &event) != 0) {
      }
      // Later control signals stay blocked and pending: the handler runs
      // once, and the process ends with status 0 whatever it does.
      try {
        handler(event);
      } catch (...) {
      }
      EndProcess(0);
    }).detach();
  } catch (...) {
    return false;
  }
  return true;
}

void EndProcess(int status) {
  std::fflush(stdout);
  std::_Exit(status);
}

}  // namespace deriredi
