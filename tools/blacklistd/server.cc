/*
 * Builds the blacklist server and connects it to the HTTP server. The constructor wires the access
 * log, authenticator, query handler and router together, and Start hands the router to an HTTP
 * server whose workers call Router::Handle for each request.
 */
#include "blacklistd/server.h"

namespace deriredi::blacklistd {
namespace {

// dummy_hash_cost is not read from the INI file, so it keeps whatever the caller put into the
// options.
LoginLimits LimitsOf(const ServerOptions& options) {
  LoginLimits limits;
  limits.cache_seconds = options.login_cache_seconds;
  limits.failed_logins = options.failed_logins;
  limits.failed_login_period = options.failed_login_period;
  limits.dummy_hash_cost = options.dummy_hash_cost;
  return limits;
}

}  // namespace

// Members are initialized in declaration order (log_, authenticator_, queries_, router_), so every
// pointer handed on here refers to a member that is already built.
BlacklistServer::BlacklistServer(const ServerOptions& options, BlacklistStore* store, Env* env,
                                 AccessLog::Sink sink)
    : log_(env, std::move(sink)),
      authenticator_(store, LimitsOf(options)),
      queries_(store, &authenticator_, &log_, options.max_records_per_id),
      router_(env, store, &queries_, &log_, options.queries_per_minute, options.static_reply_bytes) {}

std::unique_ptr<BlacklistServer> BlacklistServer::Start(const ServerOptions& options, BlacklistStore* store,
                                                        Env* env, AccessLog::Sink sink, Status* status) {
  std::unique_ptr<BlacklistServer> server(new BlacklistServer(options, store, env, std::move(sink)));
  HttpServer::Settings settings;
  settings.address = options.address;
  settings.port = static_cast<uint16_t>(options.port);
  settings.threads = options.threads;
  settings.max_connections = options.max_connections;
  settings.max_connections_per_address = options.max_connections_per_address;
  settings.idle_timeout_seconds = options.idle_timeout;
  // The router sits inside the heap-allocated server, so this address stays valid for as long as
  // the returned unique_ptr owns the server.
  Router* router = &server->router_;
  server->http_ = HttpServer::Start(
      settings, [router](const HttpRequest& request) { return router->Handle(request); }, status);
  // On failure the half-built server is destroyed here; its destructor's Stop does nothing because
  // http_ is null.
  if (!server->http_) return nullptr;
  return server;
}

BlacklistServer::~BlacklistServer() { Stop(); }

void BlacklistServer::Stop() {
  if (http_) http_->Stop();
}

}  // namespace deriredi::blacklistd
