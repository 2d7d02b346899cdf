// The TCP service that anti-cheat clients connect to.
//
// Listens on all local IPv4 addresses with a backlog of 64; one accepting
// thread, and one thread per accepted connection that runs the connection
// handler once. At most kMaxConversations handlers run at once, and at
// most kMaxConversationsPerAddress for one peer address: a connection
// accepted beyond either is closed at once, unserved. The service
// sends nothing of its own on a connection. A failure that escapes the
// handler ends only that connection and goes to the error handler. A failed
// accept is tried again after a growing wait and reported, at most once a
// minute, to the accept error handler (accept_failures.h). Stop closes the
// listener and every open connection, then waits up to 5000 ms, testing
// every 250 ms, for the connection threads to end.
//
// The connection threads share the service's inner state, so a thread that
// outlives a timed-out Stop never touches freed memory.

#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/env.h"

namespace deriredi {

class ClientService {
 public:
  static constexpr int kBacklog = 64;
  static constexpr int kStopWaitMs = 5000;
  static constexpr int kStopPollMs = 250;
  // A conversation lasts well under a second and each player's client
  // holds at most one at a time, so this is far above what a full game
  // server brings; it bounds the threads and memory that a flood of
  // connections can take.
  static constexpr int kMaxConversations = 256;
  // Every player of a full server behind one address (a LAN, a shared
  // connection) still fits; one address alone cannot take every slot and
  // lock the other players' clients out.
  static constexpr int kMaxConversationsPerAddress = 32;

  // Runs on the connection's own thread; the service closes the connection
  // afterwards if the handler has not.
  using Handler = std::function<void(TcpConnection& connection)>;
  // Called with the peer's address and the message of a failure that
  // escaped the handler.
  using ErrorHandler = std::function<void(const std::string& peer_address, const std::string& message)>;
  // Called on the accepting thread with the text of a line about failed
  // accepts (AcceptFailureText, without a time stamp).
  using AcceptErrorHandler = std::function<void(const std::string& text)>;

  // on_accept_error may be empty: failed accepts are then paced but not
  // reported.
  ClientService(Env& env, Handler handler, ErrorHandler on_error, AcceptErrorHandler on_accept_error = nullptr);
  ~ClientService();  // stops the service

  // Opens the port and starts accepting. False, with the system's message,
  // when the port cannot be opened.
  bool Open(uint16_t port, std::string* error);
  bool IsOpen() const;
  // Stops the service; stopping a closed service does nothing. False with
  // "Terminate Thread Timeout" when connection threads remain after the wait.
  bool Stop(std::string* error);
  // Connection threads still running (counted from accept to their end).
  int RunningConversations() const;

 private:
  struct Shared;
  static void AcceptConnections(std::shared_ptr<Shared> shared);
  static void ServeConnection(std::shared_ptr<Shared> shared, std::unique_ptr<TcpConnection> connection);

  std::shared_ptr<Shared> shared_;
};

}  // namespace deriredi
