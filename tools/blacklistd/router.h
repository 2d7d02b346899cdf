// Decides what each HTTP request gets: the blacklist query, the public
// page, the benchmark's fixed reply, or a refusal. No sockets here: the
// HTTP layer hands in a parsed request and sends back the reply, so the
// whole behaviour is tested without a network.
//
// Thread-safe: runs on the HTTP server's worker threads.

#pragma once

#include <cstddef>
#include <string>

#include "blacklistd/access_log.h"
#include "blacklistd/address_limiter.h"
#include "blacklistd/http_types.h"
#include "blacklistd/query_handler.h"
#include "blacklistd/store.h"
#include "platform/env.h"

namespace deriredi::blacklistd {

// Longest request line ("GET " + target + " HTTP/1.1" + CR LF). A query of
// 256 ids fits in half of it.
inline constexpr size_t kMaxRequestLine = 8192;

// The path of the fixed reply that benchmarks compare with.
inline constexpr const char kBenchStaticPath[] = "/bench-static";

class Router {
 public:
  // queries_per_minute: requests per client address and minute (0: no limit).
  // static_reply_bytes > 0 enables kBenchStaticPath.
  Router(Env* env, BlacklistStore* store, QueryHandler* queries, AccessLog* log, unsigned queries_per_minute,
         size_t static_reply_bytes);

  HttpReply Handle(const HttpRequest& request);

 private:
  HttpReply Page(std::string_view query, std::string_view client);

  Env* const env_;
  BlacklistStore* const store_;
  QueryHandler* const queries_;
  AccessLog* const log_;
  AddressLimiter request_limit_;
  const std::string static_reply_;
};

}  // namespace deriredi::blacklistd
