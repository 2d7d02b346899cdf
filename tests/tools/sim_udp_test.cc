// The in-process network between the service's sockets and the simulator.

#include "testutil/sim_udp.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "gamesim/reply_datagrams.h"

namespace deriredi::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The four 0xFF bytes that start every query sent to the simulated server.
const std::string kHead("\xFF\xFF\xFF\xFF", 4);

class SimUdpTest : public ::testing::Test {
 protected:
  // The simulator accepts rcon password "pw", which the queries below use. The env's UDP factory
  // is switched to the network before socket_ is made, so socket_ lives on the simulated network.
  SimUdpTest() {
    gamesim::SimOptions options;
    options.password = "pw";
    network_ = SimUdpNetwork::Create(env_, options);
    env_.SetUdpFactory(network_->Factory());
    socket_ = env_.NewUdpSocket();
  }

  // Sends a query and returns the next datagram received ("" on a time-out).
  std::string Ask(const std::string& text, UdpSocket* socket = nullptr) {
    socket = socket ? socket : socket_.get();
    EXPECT_TRUE(socket->SendTo(network_->server(), kHead + text + '\0'));
    return Next(socket);
  }

  std::string Next(UdpSocket* socket = nullptr) {
    std::string data;
    Ipv4Endpoint from;
    // Waits up to 1500 ms. Any outcome other than a datagram yields "", and a datagram that does
    // arrive must come from the server endpoint.
    if ((socket ? socket : socket_.get())->Receive(1500, &data, &from) != UdpSocket::Receipt::kDatagram) return "";
    EXPECT_EQ(from, network_->server());
    return data;
  }

  std::string Challenge(UdpSocket* socket = nullptr) {
    const std::string reply = Ask("challenge rcon", socket);
    // Drops 19 leading and 2 trailing bytes of the reply, leaving the challenge. A reply of 21
    // bytes or fewer gives "".
    return reply.size() > 21 ? reply.substr(19, reply.size() - 21) : "";
  }

  FakeEnv env_;
  std::shared_ptr<SimUdpNetwork> network_;
  std::unique_ptr<UdpSocket> socket_;
};

TEST_F(SimUdpTest, RepliesComeFromTheServerAndWaitingMovesTheFakeClock) {
  const DateTime before = env_.Now();
  const std::string challenge = Challenge();
  ASSERT_FALSE(challenge.empty());
  // A reply that is already queued is returned without moving the fake clock.
  EXPECT_EQ(env_.Now(), before) << "a queued reply arrives without waiting";

  std::string data;
  Ipv4Endpoint from;
  EXPECT_EQ(socket_->Receive(1500, &data, &from), UdpSocket::Receipt::kTimeout);
  // A timed-out Receive moves the fake clock forward by its whole 1500 ms wait, and that wait is
  // not counted as sleep.
  EXPECT_NEAR((env_.Now() - before) * kSecondsPerDay, 1.5, 1e-6);
  EXPECT_EQ(env_.SleptMs(), 0) << "waiting for a datagram is no sleep";

  EXPECT_EQ(Ask("rcon " + challenge + " pw sv_contact"), gamesim::PrintDatagram("\"sv_contact\" is \"\"\n"));
  EXPECT_NE(socket_->LocalPort(), 0);
}

TEST_F(SimUdpTest, DatagramsToAnotherEndpointAreLost) {
  // Sent to a port other than the server's, so Sent() records the datagram but nothing answers it.
  ASSERT_TRUE(socket_->SendTo({0x7F000001, 27016}, kHead + "challenge rcon"));
  EXPECT_EQ(Next(), "");
  const std::vector<SimUdpNetwork::Datagram> sent = network_->Sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].peer.port, 27016);
  EXPECT_EQ(sent[0].data, kHead + "challenge rcon");
}

TEST_F(SimUdpTest, ServerDownAnswersNothingAndLosesCommands) {
  const std::string challenge = Challenge();
  network_->SetServerDown(true);
  EXPECT_EQ(Ask("challenge rcon"), "");
  EXPECT_EQ(Ask("rcon " + challenge + " pw say \"lost\""), "");
  network_->SetServerDown(false);
  // The challenge obtained before the outage still works. The "lost" say sent while the server was
  // down never reaches the simulator.
  EXPECT_EQ(Ask("rcon " + challenge + " pw say \"kept\""), "");
  EXPECT_THAT(network_->WithSim([](gamesim::GameServerSim& sim) { return sim.said(); }), ElementsAre("kept"));
}

TEST_F(SimUdpTest, ErrorRepliesReachTheSocket) {
  const std::string challenge = Challenge();
  EXPECT_EQ(Ask("rcon " + challenge + " wrong status"), gamesim::PrintDatagram("Bad rcon_password.\n"));
  EXPECT_EQ(Ask("rcon 1 pw status"), gamesim::PrintDatagram("Bad challenge.\n"));
  // The service's address changes: the server has no challenge for it.
  network_->SetSourceAddress(0xC0000205);
  // After the source address changes, the same challenge arrives from an address the server holds
  // no challenge for.
  EXPECT_EQ(Ask("rcon " + challenge + " pw status"), gamesim::PrintDatagram("No challenge for your address.\n"));
}

TEST_F(SimUdpTest, FragmentsCanBeLostOrArriveLastFirst) {
  network_->WithSim([](gamesim::GameServerSim& sim) { sim.AddEvents(gamesim::DefaultPlayers(32)); });
  const std::string challenge = Challenge();
  const std::string status = "rcon " + challenge + " pw status";

  // With 32 players the status reply comes as two fragments with the 0xFE header. Byte 8 is 0x02
  // in the first and 0x12 in the second, and no third datagram follows.
  const std::string first = Ask(status);
  const std::string second = Next();
  ASSERT_EQ(first.substr(0, 4), "\xFE\xFF\xFF\xFF");
  EXPECT_EQ(static_cast<unsigned char>(first[8]), 0x02);
  EXPECT_EQ(static_cast<unsigned char>(second[8]), 0x12);
  EXPECT_EQ(Next(), "");

  network_->SetReverseReplies(true);
  // Reversed delivery puts the 0x12 fragment first and the 0x02 fragment second.
  EXPECT_EQ(static_cast<unsigned char>(Ask(status)[8]), 0x12);
  EXPECT_EQ(static_cast<unsigned char>(Next()[8]), 0x02);
  network_->SetReverseReplies(false);

  // DropReplies(1) loses one reply datagram, so only the 0x12 fragment arrives.
  network_->DropReplies(1);
  EXPECT_EQ(static_cast<unsigned char>(Ask(status)[8]), 0x12);
  EXPECT_EQ(Next(), "");
}

TEST_F(SimUdpTest, StrayDatagramsReachEveryOpenSocketWithTheirSender) {
  std::unique_ptr<UdpSocket> other = env_.NewUdpSocket();
  const Ipv4Endpoint stranger{0x0A000009, 27015};
  // The stray datagram is delivered to every open socket, with the stranger as its sender.
  network_->InjectStray(stranger, kHead + "lhello\n");
  for (UdpSocket* socket : {socket_.get(), other.get()}) {
    std::string data;
    Ipv4Endpoint from;
    ASSERT_EQ(socket->Receive(1500, &data, &from), UdpSocket::Receipt::kDatagram);
    EXPECT_EQ(from, stranger);
    EXPECT_EQ(data, kHead + "lhello\n");
  }
  // Each socket has its own replies.
  EXPECT_NE(other->LocalPort(), socket_->LocalPort());
  // The challenge reply goes only to the socket that asked, so socket_ receives nothing.
  Challenge(other.get());
  EXPECT_EQ(Next(), "");
}

TEST_F(SimUdpTest, CommandsFromOtherThreadsMeetAReceivingPoller) {
  const std::string challenge = Challenge();
  // The sender thread uses its own socket while the main thread keeps sending and receiving
  // through Ask. All 50 says must still reach the simulator.
  std::thread sender([&] {
    std::unique_ptr<UdpSocket> socket = env_.NewUdpSocket();
    for (int i = 0; i < 50; ++i) {
      socket->SendTo(network_->server(), kHead + "rcon " + challenge + " pw say \"" + std::to_string(i) + "\"");
    }
  });
  for (int i = 0; i < 50; ++i) Ask("rcon " + challenge + " pw sv_contact");
  sender.join();
  EXPECT_EQ(network_->WithSim([](gamesim::GameServerSim& sim) { return sim.said().size(); }), 50u);
}

TEST_F(SimUdpTest, AFactoryOutlivingItsNetworkMakesNoSockets) {
  // The factory is taken before the env's factory, the socket and the network are dropped.
  // Afterwards it returns nullptr instead of a socket.
  auto factory = network_->Factory();
  env_.SetUdpFactory(nullptr);
  socket_.reset();
  network_.reset();
  EXPECT_EQ(factory(), nullptr);
}

}  // namespace
}  // namespace deriredi::testing
