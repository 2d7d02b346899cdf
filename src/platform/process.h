// Process-level services of the host: console control events and the end
// of the process.
//
// The service stops on "quit" or on a console control event. On this
// platform SIGINT, SIGTERM, SIGHUP and SIGQUIT are those events. They are
// not handled inside an asynchronous signal handler: InstallControlHandler
// blocks them for every thread and waits for them on a thread of its own,
// which calls the handler in ordinary thread context and then ends the
// process with status 0.

#pragma once

#include <functional>

namespace deriredi {

// Blocks the control signals and starts the thread that waits for them.
// Must be called before any other thread is started, so that every later
// thread inherits the blocked mask. For each control event the handler
// runs on that thread; when it returns the process ends with status 0.
// False when the thread cannot be started.
bool InstallControlHandler(std::function<void(int event)> handler);

// Flushes standard output and ends the process at once with this status,
// without running static destructors (other threads may still be blocked
// in the system).
[[noreturn]] void EndProcess(int status);

}  // namespace deriredi
