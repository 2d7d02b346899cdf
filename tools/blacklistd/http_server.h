// The HTTP/1.1 server of the blacklist service, on GNU libmicrohttpd.
//
// A fixed pool of worker threads, each with its own epoll loop, reads
// requests, hands each to the handler and sends its reply. Connections stay
// open between requests (the querying service reuses its connection) unless
// the client asks for "Connection: close". The handler sees the request
// target exactly as it arrived, never percent-decoded.
//
// Bounds enforced here: connections at once and per client address (more
// are closed at once; a few more than the cap may slip in while several
// workers accept at the same moment), a silent connection is closed after the idle time,
// and a request head larger than kMaxRequestHead is refused before the
// handler sees it.
//
// Threads: the handler runs on the worker threads, several at once.
// Start and Stop are called from one thread.

#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "blacklistd/http_types.h"
#include "blacklistd/status.h"

struct MHD_Daemon;

namespace deriredi::blacklistd {

class HttpServer {
 public:
  using Handler = std::function<HttpReply(const HttpRequest&)>;

  // Memory per connection for the request head (request line and header
  // lines): room for the longest request line allowed (8 KiB) and the few
  // short header lines a client sends, so a longer head is refused early.
  static constexpr size_t kMaxRequestHead = 32 * 1024;

  struct Settings {
    std::string address = "0.0.0.0";
    uint16_t port = 0;  // 0: any free port
    unsigned threads = 2;
    unsigned max_connections = 512;
    unsigned max_connections_per_address = 32;
    unsigned idle_timeout_seconds = 10;
  };

  // Listens and starts the workers. nullptr with *status set on failure.
  static std::unique_ptr<HttpServer> Start(const Settings& settings, Handler handler, Status* status);
  ~HttpServer();  // stops

  // The port listened on.
  uint16_t port() const { return port_; }
  // Closes every connection and ends the workers; waits for a request
  // being handled to finish. Idempotent.
  void Stop();

 private:
  HttpServer(Handler handler, unsigned max_connections)
      : handler_(std::move(handler)), max_connections_(max_connections) {}

  class Glue;
  Handler handler_;
  const unsigned max_connections_;
  std::atomic<unsigned> open_connections_{0};
  MHD_Daemon* daemon_ = nullptr;
  uint16_t port_ = 0;
};

}  // namespace deriredi::blacklistd
