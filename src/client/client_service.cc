#include "client/client_service.h"

#include <algorithm>
#include <exception>
#include <map>
#include <set>
#include <thread>

#include "client/accept_failures.h"
#include "platform/mutex.h"

namespace deriredi {

// What the accepting thread and the connection threads share with the
// service; each of them holds it, so it lives as long as the last of them.
struct ClientService::Shared {
  Shared(Env& env_in, Handler handler_in, ErrorHandler on_error_in, AcceptErrorHandler on_accept_error_in)
      : env(env_in),
        handler(std::move(handler_in)),
        on_error(std::move(on_error_in)),
        on_accept_error(std::move(on_accept_error_in)) {}

  bool Stopping() EXCLUDES(mutex) {
    MutexLock guard(mutex);
    return stopping;
  }
  // After a failed accept: reports it when a line is due, then waits as
  // long as failures says, in steps of kStopPollMs so that Stop is not kept
  // waiting. False when the service is stopping.
  bool PauseAfterFailedAccept(AcceptFailures& failures, const std::string& error) EXCLUDES(mutex);
  // A connection thread's start and end in the counts.
  void CountStart(TcpConnection* connection, const std::string& peer) REQUIRES(mutex) {
    open_connections.insert(connection);
    ++running_threads;
    ++running_per_address[peer];
  }
  void CountEnd(TcpConnection* connection, const std::string& peer) REQUIRES(mutex) {
    open_connections.erase(connection);
    --running_threads;
    const auto entry = running_per_address.find(peer);
    if (entry != running_per_address.end() && --entry->second <= 0) running_per_address.erase(entry);
  }

  // Set at construction, read-only afterwards.
  Env& env;
  const Handler handler;
  const ErrorHandler on_error;
  const AcceptErrorHandler on_accept_error;

  // mutex guards the members below it.
  Mutex mutex;
  std::unique_ptr<TcpListener> listener GUARDED_BY(mutex);
  std::thread accept_thread GUARDED_BY(mutex);
  std::set<TcpConnection*> open_connections GUARDED_BY(mutex);
  int running_threads GUARDED_BY(mutex) = 0;
  // Running connection threads per peer address; an address leaves the
  // map with its last one.
  std::map<std::string, int> running_per_address GUARDED_BY(mutex);
  bool stopping GUARDED_BY(mutex) = false;
};

bool ClientService::Shared::PauseAfterFailedAccept(AcceptFailures& failures, const std::string& error) {
  const AcceptFailures::Step step = failures.OnFailure(env.MonotonicMs());
  if (step.report_count > 0 && on_accept_error) on_accept_error(AcceptFailureText(error, step.report_count));
  for (int waited = 0; waited < step.wait_ms; waited += kStopPollMs) {
    if (Stopping()) return false;
    env.SleepMs(std::min(kStopPollMs, step.wait_ms - waited));
  }
  return !Stopping();
}

ClientService::ClientService(Env& env, Handler handler, ErrorHandler on_error, AcceptErrorHandler on_accept_error)
    : shared_(std::make_shared<Shared>(env, std::move(handler), std::move(on_error), std::move(on_accept_error))) {}

ClientService::~ClientService() {
  std::string ignored;
  Stop(&ignored);
}

bool ClientService::Open(uint16_t port, std::string* error) {
  std::unique_ptr<TcpListener> listener = shared_->env.ListenTcp(port, kBacklog, error);
  if (!listener) return false;
  MutexLock guard(shared_->mutex);
  shared_->listener = std::move(listener);
  shared_->stopping = false;
  try {
    shared_->accept_thread = std::thread(AcceptConnections, shared_);
  } catch (const std::exception& failure) {
    *error = failure.what();
    shared_->listener.reset();
    return false;
  }
  return true;
}

bool ClientService::IsOpen() const {
  MutexLock guard(shared_->mutex);
  return shared_->listener != nullptr && !shared_->stopping;
}

bool ClientService::Stop(std::string* error) {
  std::thread accept_thread;
  {
    MutexLock guard(shared_->mutex);
    if (!shared_->listener || shared_->stopping) return true;
    shared_->stopping = true;
    shared_->listener->Close();
    accept_thread = std::move(shared_->accept_thread);
  }
  if (accept_thread.joinable()) accept_thread.join();
  {
    // Wakes every connection thread blocked in a read.
    MutexLock guard(shared_->mutex);
    for (TcpConnection* connection : shared_->open_connections) connection->Shutdown();
  }
  for (int waited = 0;; waited += kStopPollMs) {
    {
      MutexLock guard(shared_->mutex);
      if (shared_->running_threads == 0) {
        shared_->listener.reset();
        return true;
      }
    }
    if (waited >= kStopWaitMs) break;
    shared_->env.SleepMs(kStopPollMs);
  }
  *error = "Terminate Thread Timeout";
  return false;
}

int ClientService::RunningConversations() const {
  MutexLock guard(shared_->mutex);
  return shared_->running_threads;
}

void ClientService::AcceptConnections(std::shared_ptr<Shared> shared) {
  TcpListener* listener;
  {
    MutexLock guard(shared->mutex);
    listener = shared->listener.get();
  }
  AcceptFailures failures;
  for (;;) {
    std::string error;
    std::unique_ptr<TcpConnection> connection = listener->Accept(&error);
    if (!connection) {
      // Stop closes the listener, which makes Accept fail: not a failure.
      if (shared->Stopping()) return;
      // Out of descriptors or a similar shortage, which may pass: tried
      // again after a wait, rather than spinning.
      if (!shared->PauseAfterFailedAccept(failures, error)) return;
      continue;
    }
    failures.OnSuccess();
    const std::string peer = connection->PeerAddress();
    MutexLock guard(shared->mutex);
    if (shared->stopping) return;
    const auto same_peer = shared->running_per_address.find(peer);
    if (shared->running_threads >= kMaxConversations ||
        (same_peer != shared->running_per_address.end() && same_peer->second >= kMaxConversationsPerAddress)) {
      // Over a cap: closed unserved.
      std::string ignored;
      connection->Close(&ignored);
      continue;
    }
    // Counted before the thread starts, so that Stop waits for it.
    TcpConnection* raw = connection.get();
    shared->CountStart(raw, peer);
    try {
      std::thread(ServeConnection, shared, std::move(connection)).detach();
    } catch (const std::exception&) {
      // No thread to serve it: the connection has been closed with it.
      shared->CountEnd(raw, peer);
    }
  }
}

void ClientService::ServeConnection(std::shared_ptr<Shared> shared, std::unique_ptr<TcpConnection> connection) {
  const std::string peer = connection->PeerAddress();
  // A failure that escapes the handler ends only this connection.
  try {
    shared->handler(*connection);
  } catch (const std::exception& failure) {
    shared->on_error(peer, failure.what());
  } catch (...) {
    shared->on_error(peer, "unknown failure");
  }
  std::string ignored;
  connection->Close(&ignored);
  MutexLock guard(shared->mutex);
  shared->CountEnd(connection.get(), peer);
}

}  // namespace deriredi
