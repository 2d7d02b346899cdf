// The program entry: the console control handler, the server object, the
// poller and the console loop.
//
// RunService starts up in this order: control handler, server object (which
// creates the poller without starting it), poller started, console lines
// read until "quit". The control handler comes first so that a signal
// during start-up ends the process at once rather than killing it midway. ShutdownOnce destroys
// the server object at most once, whether "quit", the end of a failed
// console, or control events (on their own thread) ask for it, in any mix.

#pragma once

#include <atomic>

#include "app/TDERiredi.h"
#include "platform/env.h"

namespace deriredi {

// The server object while the service runs; empty before start-up has
// finished and after shutdown has begun.
extern std::atomic<TDERiredi*> ServerObject;

// Takes the server object out of ServerObject in one atomic step and
// destroys it. A caller that comes while another shutdown runs waits for it
// to finish, so the process never ends in the middle of a shutdown.
void ShutdownOnce();

// Reads console lines until one equals "quit" in any mix of case (no
// trimming) or the console fails. At the end of input the service goes on
// running: the call then returns only after a shutdown has been done by a
// control event.
void ConsoleLoop(Env& env);

// The whole run; returns the process's exit status (always 0).
int RunService(Env& env);

}  // namespace deriredi
