/*
 * Runs an HTTP test server. The constructor listens on a free loopback port and starts AcceptLoop,
 * which keeps each accepted connection in connections_ and starts one Serve thread for it. Serve
 * reads request heads, records them, asks the responder and sends the reply, at once or a byte at
 * a time. The destructor stops things in order: listener, acceptor, then the Serve threads.
 */
#include "testutil/tiny_http_server.h"

#include <chrono>

#include "testutil/loopback.h"

namespace deriredi::testing {

TinyHttpServer::TinyHttpServer(Responder responder) : responder_(std::move(responder)) {
  listener_ = ListenOnFreePort(DefaultEnv(), &port_);
  // Without a listener no thread starts and ok() is false.
  if (listener_) acceptor_ = std::thread([this] { AcceptLoop(); });
}

TinyHttpServer::~TinyHttpServer() {
  if (listener_) listener_->Close();
  // The acceptor is joined before threads_ is taken, so no new Serve thread can be added
  // afterwards.
  if (acceptor_.joinable()) acceptor_.join();
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    stopping_ = true;
    changed_.notify_all();
    for (const std::shared_ptr<TcpConnection>& connection : connections_) connection->Shutdown();
    // Joined outside the lock, because a finishing Serve thread takes mutex_ to count its close.
    threads.swap(threads_);
  }
  for (std::thread& thread : threads) thread.join();
}

std::string TinyHttpServer::Url(const std::string& path_and_query) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path_and_query;
}

int TinyHttpServer::connections() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return static_cast<int>(connections_.size());
}

std::vector<std::string> TinyHttpServer::requests() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return requests_;
}

int TinyHttpServer::closed_by_client() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return closed_by_client_;
}

bool TinyHttpServer::WaitForClientCloses(int count) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return closed_by_client_ >= count; });
}

void TinyHttpServer::AcceptLoop() {
  for (;;) {
    std::string error;
    std::unique_ptr<TcpConnection> accepted = listener_->Accept(&error);
    if (!accepted) return;
    std::shared_ptr<TcpConnection> connection(std::move(accepted));
    std::lock_guard<std::mutex> guard(mutex_);
    connections_.push_back(connection);
    // The shared_ptr is also captured, so the connection lives until both the list and the thread
    // have let go of it.
    threads_.emplace_back([this, connection] { Serve(connection.get()); });
  }
}

void TinyHttpServer::Serve(TcpConnection* connection) {
  std::string pending;
  for (;;) {
    // Any failed read counts as closed by the client, including reads ended during destruction.
    if (!ReadUntil(connection, "\r\n\r\n", &pending)) {
      std::lock_guard<std::mutex> guard(mutex_);
      ++closed_by_client_;
      changed_.notify_all();
      return;
    }
    const size_t end = pending.find("\r\n\r\n") + 4;
    const std::string request = pending.substr(0, end);
    // Bytes after the head stay in pending as the start of the next request; request bodies are
    // never read separately.
    pending.erase(0, end);
    int index;
    {
      std::lock_guard<std::mutex> guard(mutex_);
      index = static_cast<int>(requests_.size());
      requests_.push_back(request);
    }
    // Only index 0 sets the promise, so it is set once.
    if (index == 0) first_request_.set_value();
    const HttpReply reply = responder_(index, request);
    if (reply.never_answer) {
      char buffer[256];
      // Drains until the peer closes or the read fails; this path does not count a close.
      while (connection->Read(buffer, sizeof buffer) > 0) {
      }
      return;
    }
    if (!Send(connection, reply)) return;
    if (reply.close_after) {
      std::string error;
      connection->Close(&error);
      return;
    }
  }
}

bool TinyHttpServer::Send(TcpConnection* connection, const HttpReply& reply) {
  if (reply.trickle_ms <= 0) return connection->Write(reply.bytes);
  for (const char byte : reply.bytes) {
    if (!connection->Write(std::string_view(&byte, 1))) return false;
    std::unique_lock<std::mutex> lock(mutex_);
    // Returns false at once when the destructor sets stopping_, instead of finishing the trickle.
    if (changed_.wait_for(lock, std::chrono::milliseconds(reply.trickle_ms), [&] { return stopping_; })) return false;
  }
  return true;
}

TinyHttpServer::Responder AlwaysReply(HttpReply reply) {
  return [reply](int, const std::string&) { return reply; };
}

std::string OkAnswer(const std::string& body) {
  return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

}  // namespace deriredi::testing
