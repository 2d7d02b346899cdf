#include "client/client_service.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "testutil/child_process.h"
#include "testutil/fake_env.h"

namespace deriredi {
namespace {

using testing::FakeEnv;
using testing::FreeTcpPort;

// Reads until the peer closes; true when it closed without sending.
bool ClosedWithoutData(TcpConnection& connection) {
  char buffer[16];
  return connection.Read(buffer, sizeof buffer) == 0;
}

std::unique_ptr<TcpConnection> Connect(uint16_t port) {
  std::string error;
  std::unique_ptr<TcpConnection> connection = DefaultEnv()->ConnectTcp("127.0.0.1", port, &error);
  EXPECT_TRUE(connection) << error;
  return connection;
}

TEST(ClientServiceTest, EachConnectionRunsTheHandlerOnItsOwnThreadAndIsClosedAfter) {
  std::mutex mutex;
  std::condition_variable both_running;
  std::vector<std::thread::id> handler_threads;
  std::vector<std::string> peers;
  ClientService service(
      *DefaultEnv(),
      [&](TcpConnection& connection) {
        // Both handlers wait for each other, so that two threads run at
        // once (a finished thread's id may be given to the next thread).
        std::unique_lock<std::mutex> lock(mutex);
        handler_threads.push_back(std::this_thread::get_id());
        peers.push_back(connection.PeerAddress());
        both_running.notify_all();
        both_running.wait_for(lock, std::chrono::seconds(10), [&] { return handler_threads.size() == 2; });
      },
      [](const std::string&, const std::string&) { FAIL() << "no error expected"; });
  const uint16_t port = static_cast<uint16_t>(FreeTcpPort());
  std::string error;
  ASSERT_TRUE(service.Open(port, &error)) << error;
  EXPECT_TRUE(service.IsOpen());

  auto first = Connect(port);
  auto second = Connect(port);
  EXPECT_TRUE(ClosedWithoutData(*first));
  EXPECT_TRUE(ClosedWithoutData(*second));
  ASSERT_TRUE(service.Stop(&error)) << error;
  EXPECT_FALSE(service.IsOpen());

  ASSERT_EQ(handler_threads.size(), 2u);
  EXPECT_NE(handler_threads[0], handler_threads[1]);
  EXPECT_NE(handler_threads[0], std::this_thread::get_id());
  EXPECT_EQ(peers, (std::vector<std::string>{"127.0.0.1", "127.0.0.1"}));
}

TEST(ClientServiceTest, AFailureInTheHandlerEndsOnlyThatConnection) {
  std::promise<std::pair<std::string, std::string>> reported;
  std::atomic<int> calls{0};
  ClientService service(
      *DefaultEnv(),
      [&](TcpConnection& connection) {
        if (calls++ == 0) throw std::runtime_error("broken conversation");
        connection.Write("still serving");
      },
      [&](const std::string& peer, const std::string& message) { reported.set_value({peer, message}); });
  const uint16_t port = static_cast<uint16_t>(FreeTcpPort());
  std::string error;
  ASSERT_TRUE(service.Open(port, &error)) << error;

  auto failing = Connect(port);
  EXPECT_TRUE(ClosedWithoutData(*failing));
  const auto [peer, message] = reported.get_future().get();
  EXPECT_EQ(peer, "127.0.0.1");
  EXPECT_EQ(message, "broken conversation");

  auto next = Connect(port);
  char buffer[32] = {};
  EXPECT_EQ(next->Read(buffer, sizeof buffer), 13);
  EXPECT_STREQ(buffer, "still serving");
}

TEST(ClientServiceTest, APortInUseCannotBeOpened) {
  const uint16_t port = static_cast<uint16_t>(FreeTcpPort());
  std::string error;
  auto holder = DefaultEnv()->ListenTcp(port, 1, &error);
  ASSERT_TRUE(holder) << error;
  ClientService service(*DefaultEnv(), [](TcpConnection&) {}, [](const std::string&, const std::string&) {});
  EXPECT_FALSE(service.Open(port, &error));
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(service.IsOpen());
  EXPECT_TRUE(service.Stop(&error));  // never opened: nothing to stop
}

TEST(ClientServiceTest, StopWakesHandlersBlockedInARead) {
  std::atomic<int> blocked{0};
  ClientService service(
      *DefaultEnv(),
      [&](TcpConnection& connection) {
        ++blocked;
        char buffer[8];
        while (connection.Read(buffer, sizeof buffer) > 0) {
        }
      },
      [](const std::string&, const std::string&) {});
  const uint16_t port = static_cast<uint16_t>(FreeTcpPort());
  std::string error;
  ASSERT_TRUE(service.Open(port, &error)) << error;
  auto a = Connect(port);
  auto b = Connect(port);
  while (blocked < 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_TRUE(service.Stop(&error)) << error;
  // The listener is gone too.
  EXPECT_FALSE(DefaultEnv()->ConnectTcp("127.0.0.1", port, &error));
}

// A listener of the test's own: it hands the service connections from the
// peer addresses the test chooses (a real socket test could use only
// 127.0.0.1), and tells which of them the service closed.
class QueuedListener : public TcpListener {
 public:
  struct Connection : TcpConnection {
    Connection(std::string peer, std::atomic<int>* closed) : peer_(std::move(peer)), closed_(closed) {}
    long Read(char*, size_t) override { return 0; }
    bool Write(std::string_view) override { return true; }
    void SetTimeoutMs(int) override {}
    bool Close(std::string*) override {
      if (!is_closed_) ++*closed_;
      is_closed_ = true;
      return true;
    }
    void Shutdown() override {}
    std::string PeerAddress() const override { return peer_; }
    const std::string peer_;
    std::atomic<int>* const closed_;
    bool is_closed_ = false;
  };

  // Queues a connection from peer and waits until the service took it.
  void Offer(const std::string& peer) {
    std::unique_lock<std::mutex> lock(mutex_);
    queue_.push_back(peer);
    changed_.notify_all();
    changed_.wait_for(lock, std::chrono::seconds(10), [&] { return queue_.empty(); });
  }
  std::unique_ptr<TcpConnection> Accept(std::string* error) override {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return closed_listener_ || !queue_.empty(); });
    if (closed_listener_) {
      *error = "closed";
      return nullptr;
    }
    auto connection = std::make_unique<Connection>(queue_.front(), &closed_connections);
    queue_.erase(queue_.begin());
    changed_.notify_all();
    return connection;
  }
  void Close() override {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_listener_ = true;
    changed_.notify_all();
  }

  std::atomic<int> closed_connections{0};

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> queue_;
  bool closed_listener_ = false;
};

// Hands out one QueuedListener, which the test keeps a pointer to.
class QueuedListenerEnv : public EnvWrapper {
 public:
  QueuedListenerEnv() : EnvWrapper(DefaultEnv()) {}
  std::unique_ptr<TcpListener> ListenTcp(uint16_t, int, std::string*) override {
    auto listener = std::make_unique<QueuedListener>();
    listener_ = listener.get();
    return listener;
  }
  QueuedListener* listener_ = nullptr;
};

TEST(ClientServiceTest, ConnectionsOverEitherCapAreClosedUnserved) {
  std::promise<void> release;
  const std::shared_future<void> released = release.get_future().share();
  std::mutex mutex;
  std::map<std::string, int> served;  // per peer address
  QueuedListenerEnv env;
  ClientService service(
      env,
      [&](TcpConnection& connection) {
        {
          std::lock_guard<std::mutex> lock(mutex);
          ++served[connection.PeerAddress()];
        }
        released.wait();
      },
      [](const std::string&, const std::string&) {});
  std::string error;
  ASSERT_TRUE(service.Open(1, &error)) << error;
  QueuedListener& listener = *env.listener_;
  const auto served_from = [&](const std::string& peer) {
    std::lock_guard<std::mutex> lock(mutex);
    return served[peer];
  };
  const auto wait_for = [](const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return done();
  };

  // One address gets its share and no more; the next connection from it is
  // closed at once, and another address is still served.
  const int per_address = ClientService::kMaxConversationsPerAddress;
  for (int i = 0; i <= per_address; ++i) listener.Offer("198.51.100.1");
  ASSERT_TRUE(wait_for([&] { return listener.closed_connections == 1; }));
  listener.Offer("198.51.100.2");
  ASSERT_TRUE(wait_for([&] { return served_from("198.51.100.2") == 1; }));
  EXPECT_TRUE(wait_for([&] { return served_from("198.51.100.1") == per_address; }));

  // Many addresses together reach the overall cap.
  int offered = per_address + 1;
  for (int address = 3; offered < ClientService::kMaxConversations; ++address) {
    for (int i = 0; i < per_address && offered < ClientService::kMaxConversations; ++i, ++offered) {
      listener.Offer("198.51.100." + std::to_string(address));
    }
  }
  ASSERT_TRUE(wait_for([&] { return service.RunningConversations() == ClientService::kMaxConversations; }));
  listener.Offer("203.0.113.1");  // a new address, but no slot left
  ASSERT_TRUE(wait_for([&] { return listener.closed_connections == 2; }));
  EXPECT_EQ(served_from("203.0.113.1"), 0);

  // Once the conversations end, both are served again.
  release.set_value();
  ASSERT_TRUE(wait_for([&] { return service.RunningConversations() == 0; }));
  listener.Offer("198.51.100.1");
  listener.Offer("203.0.113.1");
  EXPECT_TRUE(wait_for([&] { return served_from("198.51.100.1") == per_address + 1; }));
  EXPECT_TRUE(wait_for([&] { return served_from("203.0.113.1") == 1; }));
  EXPECT_TRUE(service.Stop(&error)) << error;
}

TEST(ClientServiceTest, AHandlerThatDoesNotEndMakesStopFailAfterItsWait) {
  // What the handler touches is shared with it, so the connection thread,
  // which outlives the service object and this test, never reaches into
  // the test's stack.
  struct State {
    FakeEnv env;  // the 5000 ms wait passes in fake time
    std::mutex gate;
    std::atomic<bool> entered{false};
    std::atomic<bool> finished{false};
  };
  auto state = std::make_shared<State>();
  std::unique_lock<std::mutex> closed_gate(state->gate);
  auto service = std::make_unique<ClientService>(
      state->env,
      [state](TcpConnection&) {
        state->entered = true;
        {
          std::lock_guard<std::mutex> wait_for_gate(state->gate);  // ignores the shutdown of its connection
        }
        state->finished = true;
      },
      [](const std::string&, const std::string&) {});
  const uint16_t port = static_cast<uint16_t>(FreeTcpPort());
  std::string error;
  ASSERT_TRUE(service->Open(port, &error)) << error;
  auto client = Connect(port);
  while (!state->entered) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  EXPECT_FALSE(service->Stop(&error));
  EXPECT_EQ(error, "Terminate Thread Timeout");
  EXPECT_EQ(state->env.SleptMs(), 5000);
  // The service object may go while the thread still runs; the thread
  // finishes later without touching freed memory (the sanitizer builds
  // would report it).
  service.reset();
  closed_gate.unlock();
  while (!state->finished) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

}  // namespace
}  // namespace deriredi
