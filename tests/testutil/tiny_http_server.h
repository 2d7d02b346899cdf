// A tiny HTTP/1.1 server on the loopback address for tests of the HTTP
// client and of the blacklist query: it records every request head as the
// bytes arrived and answers each with what the test's responder returns.
// One thread per connection; the destructor ends them all.

#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/env.h"

namespace deriredi::testing {

// What the server does with one request.
// A class with a constructor, not an aggregate: GCC 12 at -O3 takes the
// strings of aggregates nested in a table of aggregates for uninitialized
// (-Wmaybe-uninitialized on the clean-up path of the table).
struct HttpReply {
  HttpReply(std::string bytes_in = "", bool close_after_in = false, bool never_answer_in = false)
      : bytes(std::move(bytes_in)), close_after(close_after_in), never_answer(never_answer_in) {}

  std::string bytes;          // sent as they stand
  bool close_after = false;   // closes the connection after sending
  bool never_answer = false;  // keeps the connection open and says nothing
  int trickle_ms = 0;         // > 0: sends one byte at a time with this pause
};

class TinyHttpServer {
 public:
  using Responder = std::function<HttpReply(int request_index, const std::string& request)>;

  explicit TinyHttpServer(Responder responder);
  ~TinyHttpServer();

  bool ok() const { return listener_ != nullptr; }
  uint16_t port() const { return port_; }
  // "http://127.0.0.1:<port>" + path_and_query
  std::string Url(const std::string& path_and_query) const;
  int connections() const;
  std::vector<std::string> requests() const;
  // Resolves when the first request has arrived.
  std::future<void> FirstRequest() { return first_request_.get_future(); }
  int closed_by_client() const;
  // Waits until a client has closed `count` connections (false after 30 s).
  bool WaitForClientCloses(int count);

 private:
  void AcceptLoop();
  void Serve(TcpConnection* connection);
  bool Send(TcpConnection* connection, const HttpReply& reply);

  const Responder responder_;
  uint16_t port_ = 0;
  std::unique_ptr<TcpListener> listener_;
  std::thread acceptor_;
  std::promise<void> first_request_;
  // mutex_ guards the members below.
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<TcpConnection>> connections_;
  std::vector<std::thread> threads_;
  std::vector<std::string> requests_;
  int closed_by_client_ = 0;
  bool stopping_ = false;
  std::condition_variable changed_;
};

// A responder that gives every request the same reply.
TinyHttpServer::Responder AlwaysReply(HttpReply reply);

// "HTTP/1.1 200 OK" with a Content-Length and the body.
std::string OkAnswer(const std::string& body);

}  // namespace deriredi::testing
