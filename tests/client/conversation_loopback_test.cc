// The conversation over real sockets, served by the client service as the
// running program serves it.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "client/client_service.h"
#include "client/conversation.h"
#include "conversation_fixture.h"
#include "testutil/child_process.h"

namespace deriredi {
namespace {

class ConversationLoopbackTest : public testing::ConversationFixture {
 protected:
  void SetUp() override {
    ServerCore& core = Core();
    // The service waits in real time when it stops; the conversations
    // keep the fake clock.
    service_ = std::make_unique<ClientService>(
        *DefaultEnv(), [&core](TcpConnection& connection) { HandleClientConnection(core, connection); },
        [](const std::string& peer, const std::string& message) { FAIL() << peer << ": " << message; });
    port_ = static_cast<uint16_t>(testing::FreeTcpPort());
    std::string error;
    ASSERT_TRUE(service_->Open(port_, &error)) << error;
  }
  void TearDown() override {
    std::string error;
    EXPECT_TRUE(service_->Stop(&error)) << error;
  }

  std::unique_ptr<ClientService> service_;
  uint16_t port_ = 0;
};

TEST_F(ConversationLoopbackTest, AClientReportsThenSendsItsScreenshot) {
  const testing::ServiceAnswer first = testing::RunClient(port_, HonestScript(false));
  EXPECT_TRUE(first.key_received);
  EXPECT_EQ(first.reply, "NOP");
  EXPECT_TRUE(first.closed);
  EXPECT_TRUE(LockedEntry().ClientSeen);

  const testing::ServiceAnswer second = testing::RunClient(port_, HonestScript(true, 300 * 1024));
  EXPECT_EQ(second.reply, "PIC");
  EXPECT_EQ(second.captions.size(), 2u);
  EXPECT_TRUE(second.closed);
  EXPECT_FALSE(LockedEntry().ForceShot);
  EXPECT_EQ(LockedEntry().ShotCount, 1);
  EXPECT_EQ(DayFiles(".jpg").size(), 1u);
}

TEST_F(ConversationLoopbackTest, AWrongGreetingIsClosedWithoutTheKey) {
  testing::ClientScript script = HonestScript(false);
  script.greeting = "GET / HTTP/1.0";
  const testing::ServiceAnswer answer = testing::RunClient(port_, script);
  EXPECT_FALSE(answer.key_received);
  EXPECT_TRUE(answer.closed);
  EXPECT_FALSE(LockedEntry().ClientSeen);
}

TEST_F(ConversationLoopbackTest, ASilentConnectionDoesNotHoldUpOthers) {
  std::string error;
  auto silent = DefaultEnv()->ConnectTcp("127.0.0.1", port_, &error);
  ASSERT_TRUE(silent) << error;
  const testing::ServiceAnswer answer = testing::RunClient(port_, HonestScript(false));
  EXPECT_EQ(answer.reply, "NOP");
  EXPECT_TRUE(LockedEntry().ClientSeen);
  // Stopping the service wakes the conversation that waits on the silent one.
}

}  // namespace
}  // namespace deriredi
