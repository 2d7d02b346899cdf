// The blacklist server: the HTTP server with the blacklist query, the
// public page and their limits, over a store. Used by deriredi-blacklistd's
// main and, through LocalBlacklistServer, by tests.
//
// Threads: requests are answered on the HTTP worker threads; Start and Stop
// are called from one thread. The store must outlive the server.

#pragma once

#include <cstdint>
#include <memory>

#include "blacklistd/access_log.h"
#include "blacklistd/authenticator.h"
#include "blacklistd/http_server.h"
#include "blacklistd/query_handler.h"
#include "blacklistd/router.h"
#include "blacklistd/server_options.h"
#include "blacklistd/store.h"
#include "platform/env.h"

namespace deriredi::blacklistd {

class BlacklistServer {
 public:
  // Listens as the options say. Log lines (access log and server lines) go
  // to `sink`, from any thread. nullptr with *status set on failure.
  static std::unique_ptr<BlacklistServer> Start(const ServerOptions& options, BlacklistStore* store, Env* env,
                                                AccessLog::Sink sink, Status* status);
  ~BlacklistServer();

  uint16_t port() const { return http_->port(); }
  // Stops answering and closes every connection. Idempotent.
  void Stop();
  const Authenticator& authenticator() const { return authenticator_; }

 private:
  BlacklistServer(const ServerOptions& options, BlacklistStore* store, Env* env, AccessLog::Sink sink);

  AccessLog log_;
  Authenticator authenticator_;
  QueryHandler queries_;
  Router router_;
  std::unique_ptr<HttpServer> http_;
};

}  // namespace deriredi::blacklistd
