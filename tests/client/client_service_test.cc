#include "client/client_service.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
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

TEST(ClientServiceTest, ConnectionsOverTheCapAreClosedUnserved) {
  std::promise<void> release;
  const std::shared_future<void> released = release.get_future().share();
  std::atomic<int> served{0};
  ClientService service(
      *DefaultEnv(),
      [&](TcpConnection&) {
        ++served;
        released.wait();
      },
      [](const std::string&, const std::string&) {});
  const uint16_t port = static_cast<uint16_t>(FreeTcpPort());
  std::string error;
  ASSERT_TRUE(service.Open(port, &error)) << error;

  std::vector<std::unique_ptr<TcpConnection>> held;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (int i = 1; i <= ClientService::kMaxConversations; ++i) {
    held.push_back(Connect(port));
    // In steps below the backlog, so that no connection waits for a retry.
    if (i % 32 != 0) continue;
    while (served < i && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  ASSERT_EQ(served, ClientService::kMaxConversations);
  EXPECT_EQ(service.RunningConversations(), ClientService::kMaxConversations);

  // One more is closed at once, without a handler.
  auto extra = Connect(port);
  extra->SetTimeoutMs(5000);
  EXPECT_TRUE(ClosedWithoutData(*extra));
  EXPECT_EQ(served, ClientService::kMaxConversations);

  // Once the conversations end, the next connection is served again.
  release.set_value();
  for (auto& connection : held) EXPECT_TRUE(ClosedWithoutData(*connection));
  while (service.RunningConversations() > 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  auto next = Connect(port);
  EXPECT_TRUE(ClosedWithoutData(*next));
  EXPECT_EQ(served, ClientService::kMaxConversations + 1);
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
