// TDERiredi: the one server object. Its constructor is the service's
// start-up, its destructor the shutdown.
//
// Start-up runs on the main thread before any other thread of the service
// exists: it greets, computes the program's own checksum, reads the
// configuration, chooses the address announced to clients, echoes the
// settings, refuses a configuration it cannot run with, and opens the
// client service. A fatal condition prints its "FATAL ERROR: " line and
// throws StartupAborted; the caller then ends the process with status 0.
//
// Shutdown (the destructor) says so, stops the poller, clears sv_contact on
// the game server, closes the blacklist client and stops the client service.
// It runs once, from ShutdownOnce (entry.h). Threads that outlive it share
// the ServerCore and so never touch released memory.

#pragma once

#include <exception>
#include <memory>

#include "client/client_service.h"
#include "core/server_core.h"
#include "platform/env.h"
#include "rcon/update_thread.h"

namespace deriredi {

// Thrown by the constructor after it has printed a fatal start-up line.
class StartupAborted : public std::exception {
 public:
  const char* what() const noexcept override { return "start-up aborted"; }
};

class TDERiredi {
 public:
  explicit TDERiredi(Env& env);
  ~TDERiredi();
  TDERiredi(const TDERiredi&) = delete;
  TDERiredi& operator=(const TDERiredi&) = delete;

  const std::shared_ptr<ServerCore>& core() const { return core_; }
  // Starts the status poller, which the constructor created without its
  // thread. Safe to call while another thread shuts the server down.
  void StartPoller();

 private:
  [[noreturn]] void Fatal(const std::string& line);
  uint32_t OwnExecutableCrc();
  std::string ChooseAnnouncedAddress(const Settings& settings);
  void EchoSettings(const Settings& settings);
  void OpenClientService(const Settings& settings);

  Env& env_;
  std::shared_ptr<ServerCore> core_;
  // Created by the constructor, started by StartPoller; stopped by the
  // destructor before the endpoints it may be blocked on go.
  std::unique_ptr<TThreadUpdateList> poller_;
  std::unique_ptr<ClientService> service_;
};

}  // namespace deriredi
