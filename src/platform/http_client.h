// A small HTTP client for the blacklist query.
//
// One client keeps its connection open between requests when the service
// allows it, follows no redirection, and gives up after its time-out for
// the connection attempt and for each read, and after an overall limit for
// a whole exchange. It keeps the cookies the service sets and sends them
// back. Close() may be called from another thread while a request is in
// progress: the request then fails at once.

#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace deriredi {

// The largest answer body taken: the blacklist service answers with a line
// or two per player asked about, so anything near this is a fault or a
// flood, and it is refused as soon as it is seen to be larger.
inline constexpr size_t kMaxHttpBodyBytes = size_t{1} << 20;

// The longest a whole exchange may take, from the connection attempt to the
// last byte. The per-read time-out alone would let a service that sends a
// byte every few seconds hold the caller for days; the caller holds the
// player table meanwhile. A working service answers within a second.
inline constexpr int kDefaultExchangeLimitMs = 30000;

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  // GETs the URL as it stands (nothing is encoded). True with the body for
  // a 2xx answer; false with a message for no connection, a time-out, a
  // redirection, another status, an answer over kMaxHttpBodyBytes, a URL
  // that cannot be sent (a blank in it, for one) or a closed client.
  virtual bool Get(const std::string& url, std::string* body, std::string* error) = 0;
  // Closes the connection and refuses further requests. False, with a
  // message, when closing fails.
  virtual bool Close(std::string* error) = 0;
};

// The client used by the service, built on libcurl. timeout_ms bounds the
// connection attempt and each wait for a byte; exchange_limit_ms a whole
// request.
std::unique_ptr<HttpClient> NewHttpClient(int timeout_ms, int exchange_limit_ms = kDefaultExchangeLimitMs);

}  // namespace deriredi
