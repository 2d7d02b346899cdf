#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "rcon/rcon.h"
#include "rcon/rcon_wire.h"
#include "testutil/fake_env.h"

namespace deriredi {
namespace {

using namespace std::string_literals;
using ::deriredi::testing::FakeEnv;

const std::string kFF = "\xFF\xFF\xFF\xFF"s;
constexpr uint32_t kServerAddress = 0x7F000005;  // 127.0.0.5; the socket is scripted, nothing goes out
constexpr uint16_t kServerPort = 27015;
const Ipv4Endpoint kServer{kServerAddress, kServerPort};

std::string Single(const std::string& text) { return kFF + "l" + text; }

std::string Fragment(int index, int count, const std::string& text) {
  std::string header = "\xFE\xFF\xFF\xFF\x07\x00\x00\x00"s + static_cast<char>(index << 4 | count);
  return index == 0 ? header + kFF + "l" + text : header + text;
}

// What the scripted socket saw and will answer; shared with the test after
// the client has taken the socket.
struct SocketScript {
  struct Arrival {
    int after_ms = 0;  // fake time that passes before it arrives
    std::string data;
    Ipv4Endpoint from = kServer;
    UdpSocket::Receipt receipt = UdpSocket::Receipt::kDatagram;
  };

  std::mutex mutex;
  std::deque<Arrival> arrivals;
  // When the script runs out: this arrival again and again, if set.
  std::optional<Arrival> flood;
  std::function<void()> on_receive;  // runs at the start of every Receive
  bool refuse_send = false;
  std::vector<std::pair<Ipv4Endpoint, std::string>> sent;
  std::vector<int> receive_timeouts;  // of the receives that wait
  int looks = 0;                      // receives that do not wait
  std::vector<Ipv4Endpoint> connected;

  std::vector<std::string> SentData() {
    std::lock_guard<std::mutex> guard(mutex);
    std::vector<std::string> data;
    for (const auto& [to, datagram] : sent) data.push_back(datagram);
    return data;
  }
};

// A UDP socket whose arrivals follow a script in the FakeEnv's time: a
// wait moves the fake clock on by the time the datagram takes to come, or
// by the whole time-out when nothing comes in time.
class ScriptedSocket : public UdpSocket {
 public:
  ScriptedSocket(FakeEnv& env, std::shared_ptr<SocketScript> script) : env_(env), script_(std::move(script)) {}

  bool SendTo(const Ipv4Endpoint& to, std::string_view data) override {
    std::lock_guard<std::mutex> guard(script_->mutex);
    if (script_->refuse_send) return false;
    script_->sent.emplace_back(to, std::string(data));
    return true;
  }

  Receipt Receive(int timeout_ms, std::string* data, Ipv4Endpoint* from) override {
    if (script_->on_receive) script_->on_receive();
    SocketScript::Arrival next;
    {
      std::lock_guard<std::mutex> guard(script_->mutex);
      // A look without waiting (the drop before a query) is counted apart
      // from the waits.
      if (timeout_ms == 0) ++script_->looks;
      if (timeout_ms != 0) script_->receive_timeouts.push_back(timeout_ms);
      if (script_->arrivals.empty() && (!script_->flood || script_->flood->after_ms > timeout_ms)) {
        next.after_ms = timeout_ms;
        next.receipt = Receipt::kTimeout;
      } else if (script_->arrivals.empty()) {
        next = *script_->flood;
      } else if (script_->arrivals.front().after_ms > timeout_ms) {
        script_->arrivals.front().after_ms -= timeout_ms;
        next.after_ms = timeout_ms;
        next.receipt = Receipt::kTimeout;
      } else {
        next = script_->arrivals.front();
        script_->arrivals.pop_front();
      }
    }
    env_.SleepMs(next.after_ms);
    *data = next.data;
    *from = next.from;
    return next.receipt;
  }

  uint16_t LocalPort() const override { return 40000; }
  bool Connect(const Ipv4Endpoint& peer) override {
    std::lock_guard<std::mutex> guard(script_->mutex);
    script_->connected.push_back(peer);
    return true;
  }

 private:
  FakeEnv& env_;
  std::shared_ptr<SocketScript> script_;
};

// FakeEnv whose name resolution is a table the test controls.
class RconTestEnv : public FakeEnv {
 public:
  bool ResolveIPv4(const std::string& host, uint32_t* address) override {
    std::lock_guard<std::mutex> guard(mutex_);
    ++resolutions_;
    const auto it = hosts_.find(host);
    if (it == hosts_.end()) return false;
    *address = it->second;
    return true;
  }
  void SetHost(const std::string& host, uint32_t address) {
    std::lock_guard<std::mutex> guard(mutex_);
    hosts_[host] = address;
  }
  int Resolutions() {
    std::lock_guard<std::mutex> guard(mutex_);
    return resolutions_;
  }

 private:
  std::mutex mutex_;
  std::map<std::string, uint32_t> hosts_;
  int resolutions_ = 0;
};

double ElapsedMs(DateTime from, DateTime to) { return (to - from) * kSecondsPerDay * 1000.0; }

class RconClientTest : public ::testing::Test {
 protected:
  RconClientTest() {
    env_.SetHost("game.example", kServerAddress);
    env_.SetUdpFactory([this] { return std::make_unique<ScriptedSocket>(env_, script_); });
    client_ = std::make_unique<RconClient>(env_, "pw", challenge_);
    client_->SetDestination("game.example", kServerPort);
  }

  RconTestEnv env_;
  std::shared_ptr<SocketScript> script_ = std::make_shared<SocketScript>();
  ChallengeState challenge_;
  std::unique_ptr<RconClient> client_;
};

TEST_F(RconClientTest, CommandWithoutChallengeSendsNothingButPauses) {
  client_->SendRconCommand("say hi");
  EXPECT_TRUE(script_->SentData().empty());
  EXPECT_EQ(env_.SleptMs(), 150);
}

TEST_F(RconClientTest, CommandGoesOutFramedWithChallengeAndPassword) {
  challenge_.SetChallenge("123");
  client_->SendRconCommand("status");
  ASSERT_EQ(script_->sent.size(), 1u);
  EXPECT_EQ(script_->sent[0].first, kServer);
  EXPECT_EQ(script_->sent[0].second, kFF + "rcon 123 pw status" + '\0');
  EXPECT_EQ(env_.SleptMs(), 150);
  EXPECT_TRUE(script_->receive_timeouts.empty()) << "a command never waits for an answer";
}

TEST_F(RconClientTest, CommandFailuresAreSwallowedAndStillPause) {
  struct Case {
    const char* name;
    std::string host;
    int32_t port;
    bool refuse_send;
  };
  const Case cases[] = {
      {"HostDoesNotResolve", "nowhere.example", kServerPort, false},
      {"NoDestinationYet", "", 0, false},
      {"PortZero", "game.example", 0, false},
      {"PortBeyond65535IsNotWrapped", "game.example", 65536 + kServerPort, false},
      {"NegativePort", "game.example", -1, false},
      {"SendRefused", "game.example", kServerPort, true},
  };
  challenge_.SetChallenge("123");
  for (const Case& c : cases) {
    RconTestEnv env;
    env.SetHost("game.example", kServerAddress);
    auto script = std::make_shared<SocketScript>();
    script->refuse_send = c.refuse_send;
    env.SetUdpFactory([&env, script] { return std::make_unique<ScriptedSocket>(env, script); });
    RconClient client(env, "pw", challenge_);
    client.SetDestination(c.host, c.port);
    client.SendRconCommand("kick x");
    EXPECT_TRUE(script->sent.empty()) << c.name;
    EXPECT_EQ(env.SleptMs(), 150) << c.name;
    std::vector<std::string> lines = {"stale"};
    client.RconQuery("challenge rcon", lines);
    EXPECT_TRUE(lines.empty()) << c.name;
    EXPECT_TRUE(script->receive_timeouts.empty()) << c.name << ": nothing was sent, so nothing is awaited";
  }
}

// Commands never wait on the resolver: the host is looked up when it is set
// and again once per poll cycle, and a server that moves is followed then.
TEST_F(RconClientTest, HostIsResolvedOncePerRefreshNotPerDatagram) {
  challenge_.SetChallenge("1");
  client_->SendRconCommand("a");
  env_.SetHost("game.example", kServerAddress + 1);  // the server moved
  client_->SendRconCommand("b");
  client_->RefreshDestination();
  client_->SendRconCommand("c");
  ASSERT_EQ(script_->sent.size(), 3u);
  EXPECT_EQ(script_->sent[0].first.address, kServerAddress);
  EXPECT_EQ(script_->sent[1].first.address, kServerAddress);
  EXPECT_EQ(script_->sent[2].first.address, kServerAddress + 1);
  EXPECT_EQ(env_.Resolutions(), 2);
  EXPECT_EQ(client_->TakeCommandsSent(), 3u);  // for the health line
  EXPECT_EQ(client_->TakeCommandsSent(), 0u);
  // The socket follows the server, so other senders are dropped by the system.
  EXPECT_EQ(script_->connected,
            (std::vector<Ipv4Endpoint>{kServer, Ipv4Endpoint{kServerAddress + 1, kServerPort}}));
}

TEST_F(RconClientTest, QueryCollectsUntilTheFirstTimeOutAndJoins) {
  script_->arrivals = {
      {5, Fragment(1, 2, "second line\n")},
      {3, Fragment(0, 2, "first ")},
      {1400, Single("last line\n")},  // still inside the 1500 ms wait
  };
  std::vector<std::string> lines = {"left over from before"};
  const DateTime start = env_.Now();
  client_->RconQuery("challenge rcon", lines);

  EXPECT_EQ(script_->SentData(), std::vector<std::string>{kFF + "challenge rcon" + '\0'});
  EXPECT_EQ(script_->sent[0].first, kServer);
  EXPECT_EQ(lines, (std::vector<std::string>{"first second line", "last line"}));
  EXPECT_EQ(script_->receive_timeouts, (std::vector<int>{1500, 1500, 1500, 1500}));
  EXPECT_NEAR(ElapsedMs(start, env_.Now()), 5 + 3 + 1400 + 1500, 0.01);
}

TEST_F(RconClientTest, QueryWithoutAnswerIsEmptyAfterOneTimeOut) {
  std::vector<std::string> lines = {"stale"};
  client_->RconQuery("challenge rcon", lines);
  EXPECT_TRUE(lines.empty());
  EXPECT_EQ(script_->receive_timeouts, std::vector<int>{1500});
}

TEST_F(RconClientTest, WhatWaitsBeforeTheQueryIsDroppedNotJoinedIntoItsReply) {
  // Waiting already (after 0 ms): an answer to an earlier command, the
  // first half of a split reply, a forged line. Then the real reply.
  script_->arrivals = {
      {0, Single("Kicked \"Player\"\n")},
      {0, Fragment(0, 2, "stale first half ")},
      {0, Single("forged line\n")},
      {5, Fragment(1, 2, "second half\n")},
      {5, Single("real\n")},
  };
  std::vector<std::string> lines;
  client_->RconQuery("status", lines);
  EXPECT_EQ(lines, std::vector<std::string>{"real"});
  EXPECT_EQ(script_->looks, 4) << "three dropped, then nothing waiting";

  // A stream that never stops is dropped only up to the bound; the query
  // still goes out.
  script_->arrivals.clear();
  script_->looks = 0;
  script_->flood = SocketScript::Arrival{0, Single("x\n")};
  client_->RconQuery("status", lines);
  EXPECT_EQ(script_->looks, RconClient::kMaxDropDatagrams);
  EXPECT_EQ(script_->SentData().size(), 2u);
}

TEST_F(RconClientTest, DatagramsFromOtherSendersAreIgnored) {
  script_->arrivals = {
      {1, Single("spoofed address\n"), Ipv4Endpoint{kServerAddress + 1, kServerPort}},
      {1, Single("spoofed port\n"), Ipv4Endpoint{kServerAddress, kServerPort + 1}},
      {1, Fragment(0, 2, "fake "), Ipv4Endpoint{0x7F000001, kServerPort}},
      {1, Single("real\n")},
      {1, Fragment(1, 2, "completes nothing\n")},
  };
  std::vector<std::string> lines;
  client_->RconQuery("challenge rcon", lines);
  EXPECT_EQ(lines, std::vector<std::string>{"real"});
}

TEST_F(RconClientTest, ReceiveErrorEndsTheCollectionKeepingWhatCame) {
  script_->arrivals = {
      {1, Single("before\n")},
      {1, "", kServer, UdpSocket::Receipt::kError},
      {1, Single("after\n")},
  };
  std::vector<std::string> lines;
  client_->RconQuery("challenge rcon", lines);
  EXPECT_EQ(lines, std::vector<std::string>{"before"});
  EXPECT_EQ(script_->receive_timeouts.size(), 2u);
}

TEST_F(RconClientTest, FloodCannotHoldThePoller) {
  struct Case {
    const char* name;
    SocketScript::Arrival flood;
    size_t max_receives;
  };
  const Case cases[] = {
      // The server's own stream: stops after 64 datagrams.
      {"ServerFloodStopsAt64Datagrams", {10, Single("x\n")}, 64},
      // A slow trickle just inside the time-out: stops by the 10 s bound.
      {"ServerTrickleStopsAfter10Seconds", {1400, Single("x\n")}, 64},
      // Datagrams from elsewhere are not kept but still cannot prolong it.
      {"SpoofedFloodStopsAfter10Seconds", {20, Single("x\n"), Ipv4Endpoint{kServerAddress + 1, kServerPort}}, 1000},
  };
  for (const Case& c : cases) {
    RconTestEnv env;
    env.SetHost("game.example", kServerAddress);
    auto script = std::make_shared<SocketScript>();
    script->arrivals = {{1, Single("head\n")}};
    script->flood = c.flood;
    env.SetUdpFactory([&env, script] { return std::make_unique<ScriptedSocket>(env, script); });
    ChallengeState challenge;
    RconClient client(env, "pw", challenge);
    client.SetDestination("game.example", kServerPort);

    const DateTime start = env.Now();
    std::vector<std::string> lines;
    client.RconQuery("challenge rcon", lines);
    EXPECT_LE(ElapsedMs(start, env.Now()), 10000 + 1) << c.name;
    EXPECT_LE(script->receive_timeouts.size(), c.max_receives) << c.name;
    ASSERT_FALSE(lines.empty()) << c.name;
    EXPECT_EQ(lines[0], "head") << c.name;
    for (int timeout : script->receive_timeouts) EXPECT_LE(timeout, 1500) << c.name;
  }
}

TEST_F(RconClientTest, CollectionBoundsAreExact) {
  // 70 datagrams 10 ms apart: 64 kept, the rest left unread.
  for (int i = 0; i < 70; ++i) script_->arrivals.push_back({10, Single(std::to_string(i) + "\n")});
  std::vector<std::string> lines;
  client_->RconQuery("challenge rcon", lines);
  ASSERT_EQ(lines.size(), 64u);
  EXPECT_EQ(lines.back(), "63");
  EXPECT_EQ(script_->arrivals.size(), 6u);

  // Datagrams 1000 ms apart: the last wait is cut to what is left of 10 s.
  script_->arrivals.clear();
  script_->receive_timeouts.clear();
  for (int i = 0; i < 20; ++i) script_->arrivals.push_back({1000, Single("y\n")});
  const DateTime start = env_.Now();
  client_->RconQuery("challenge rcon", lines);
  EXPECT_EQ(lines.size(), 10u);
  EXPECT_NEAR(ElapsedMs(start, env_.Now()), 10000, 0.01);
}

TEST_F(RconClientTest, ClockSetBackDoesNotStretchTheCollection) {
  // Local time jumps back an hour during the collection: the 10 s bound
  // counts on from the jump instead of waiting for the clock to catch up.
  bool jumped = false;
  script_->on_receive = [this, &jumped] {
    if (!jumped && script_->receive_timeouts.size() == 2) {
      jumped = true;
      env_.AdvanceSeconds(-3600);
    }
  };
  // From elsewhere, so the datagram bound does not end it first.
  script_->flood = SocketScript::Arrival{500, Single("x\n"), Ipv4Endpoint{kServerAddress + 1, kServerPort}};
  std::vector<std::string> lines;
  client_->RconQuery("challenge rcon", lines);
  EXPECT_TRUE(jumped);
  EXPECT_LE(script_->receive_timeouts.size(), 25u);
}

TEST_F(RconClientTest, CloseStopsEverything) {
  challenge_.SetChallenge("123");
  script_->arrivals = {{1, Single("a\n")}, {1, Single("b\n")}, {1, Single("c\n")}};
  // Another thread closes the link while the poller is collecting (after
  // the look that drops what waited).
  script_->on_receive = [this] {
    if (script_->looks == 1 && script_->receive_timeouts.empty()) client_->Close();
  };
  std::vector<std::string> lines;
  client_->RconQuery("challenge rcon", lines);
  EXPECT_EQ(lines, std::vector<std::string>{"a"}) << "the collection ends after the receive under way";

  const int64_t slept = env_.SleptMs();
  const size_t sent = script_->sent.size();
  client_->SendRconCommand("say bye");
  lines = {"stale"};
  client_->RconQuery("challenge rcon", lines);
  client_->AppendPendingCommand("say queued");
  client_->FlushPendingCommands();
  EXPECT_TRUE(lines.empty());
  EXPECT_EQ(script_->sent.size(), sent);
  EXPECT_EQ(env_.SleptMs(), slept) << "after Close nothing pauses";
}

TEST(RconClientNoSocketTest, MissingSocketSendsNothingYetStillPauses) {
  RconTestEnv env;
  env.SetHost("game.example", kServerAddress);
  env.SetUdpFactory([] { return std::unique_ptr<UdpSocket>(); });
  ChallengeState challenge;
  challenge.SetChallenge("123");
  RconClient client(env, "pw", challenge);
  client.SetDestination("game.example", kServerPort);
  client.SendRconCommand("say hi");
  std::vector<std::string> lines = {"stale"};
  client.RconQuery("challenge rcon", lines);
  EXPECT_TRUE(lines.empty());
  EXPECT_EQ(env.SleptMs(), 150);
}

TEST_F(RconClientTest, FlushSendsQueueOldestFirstThenEmptiesIt) {
  client_->FlushPendingCommands();
  EXPECT_EQ(env_.SleptMs(), 0) << "an empty queue costs no pause";

  challenge_.SetChallenge("5");
  client_->AppendPendingCommand("one");
  client_->AppendPendingCommand("two");
  client_->AppendPendingCommand("three");
  client_->FlushPendingCommands();
  EXPECT_EQ(script_->SentData(), (std::vector<std::string>{kFF + "rcon 5 pw one" + '\0', kFF + "rcon 5 pw two" + '\0',
                                                           kFF + "rcon 5 pw three" + '\0'}));
  EXPECT_EQ(env_.SleptMs(), 450);

  client_->FlushPendingCommands();
  EXPECT_EQ(script_->sent.size(), 3u);
  EXPECT_EQ(env_.SleptMs(), 450);
}

// Records commands and notices when two sends overlap.
class OverlapDetectingLink : public RconLink {
 public:
  void SetDestination(const std::string&, int32_t) override {}
  void RconQuery(const std::string&, std::vector<std::string>& ReplyLines) override { ReplyLines.clear(); }
  void Close() override {}

  void SendRconCommand(const std::string& command) override {
    if (in_flight_.fetch_add(1) != 0) overlapped_ = true;
    for (int i = 0; i < 20; ++i) std::this_thread::yield();  // widen the window
    {
      std::lock_guard<std::mutex> guard(mutex_);
      sent_.push_back(command);
    }
    in_flight_.fetch_sub(1);
  }

  std::vector<std::string> Sent() {
    std::lock_guard<std::mutex> guard(mutex_);
    return sent_;
  }
  bool Overlapped() const { return overlapped_; }

 private:
  std::atomic<int> in_flight_{0};
  std::atomic<bool> overlapped_{false};
  std::mutex mutex_;
  std::vector<std::string> sent_;
};

TEST(PendingCommandsTest, ConcurrentFlushesNeitherMixNorLoseCommands) {
  OverlapDetectingLink link;
  constexpr int kThreads = 4;
  constexpr int kRounds = 200;
  std::atomic<bool> sent_before_return{true};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&link, &sent_before_return, t] {
      for (int round = 0; round < kRounds; ++round) {
        const std::string command = "say " + std::to_string(t) + "/" + std::to_string(round);
        link.AppendPendingCommand(command);
        link.FlushPendingCommands();
        // Whichever flush sent it, it is out by the time ours returns.
        const std::vector<std::string> sent = link.Sent();
        if (std::find(sent.begin(), sent.end(), command) == sent.end()) sent_before_return = false;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();

  EXPECT_FALSE(link.Overlapped());
  EXPECT_TRUE(sent_before_return);
  std::vector<std::string> sent = link.Sent();
  ASSERT_EQ(sent.size(), static_cast<size_t>(kThreads * kRounds)) << "each command exactly once";
  std::sort(sent.begin(), sent.end());
  EXPECT_EQ(std::adjacent_find(sent.begin(), sent.end()), sent.end());
  // One thread's commands keep their order.
  std::vector<std::string> in_order = link.Sent();
  for (int t = 0; t < kThreads; ++t) {
    int last = -1;
    for (const std::string& command : in_order) {
      const std::string prefix = "say " + std::to_string(t) + "/";
      if (command.rfind(prefix, 0) != 0) continue;
      const int round = std::stoi(command.substr(prefix.size()));
      EXPECT_GT(round, last);
      last = round;
    }
  }
}

// A real socket whose waits after the first datagram are short, so that the
// final time-out of a loopback query does not slow the test down.
class QuickEndingSocket : public UdpSocket {
 public:
  explicit QuickEndingSocket(std::unique_ptr<UdpSocket> socket) : socket_(std::move(socket)) {}
  bool SendTo(const Ipv4Endpoint& to, std::string_view data) override { return socket_->SendTo(to, data); }
  Receipt Receive(int timeout_ms, std::string* data, Ipv4Endpoint* from) override {
    const Receipt receipt = socket_->Receive(received_ ? std::min(timeout_ms, 300) : timeout_ms, data, from);
    received_ = received_ || receipt == Receipt::kDatagram;
    return receipt;
  }
  uint16_t LocalPort() const override { return socket_->LocalPort(); }
  bool Connect(const Ipv4Endpoint& peer) override { return socket_->Connect(peer); }

 private:
  std::unique_ptr<UdpSocket> socket_;
  bool received_ = false;
};

TEST(RconClientLoopbackTest, QueryAndCommandOverRealSockets) {
  FakeEnv env;  // real sockets and resolver, fake pauses
  std::string error;
  std::unique_ptr<UdpSocket> game = env.BindUdp("127.0.0.1", 0, &error);
  ASSERT_NE(game, nullptr) << error;
  std::unique_ptr<UdpSocket> stranger = env.BindUdp("127.0.0.1", 0, &error);
  ASSERT_NE(stranger, nullptr) << error;
  env.SetUdpFactory([] { return std::make_unique<QuickEndingSocket>(DefaultEnv()->NewUdpSocket()); });
  ChallengeState challenge;
  RconClient client(env, "pw", challenge);
  client.SetDestination("127.0.0.1", game->LocalPort());

  // The game server answers with a split reply, second fragment first,
  // while a stranger sends a reply of its own to the same port.
  std::string query;
  Ipv4Endpoint query_source;
  std::thread server([&] {
    if (game->Receive(5000, &query, &query_source) != UdpSocket::Receipt::kDatagram) return;
    stranger->SendTo(query_source, Single("spoofed\n"));
    game->SendTo(query_source, Fragment(1, 2, "17\n"));
    game->SendTo(query_source, Fragment(0, 2, "challenge rcon "));
  });
  std::vector<std::string> lines;
  client.RconQuery("challenge rcon", lines);
  server.join();
  EXPECT_EQ(query, kFF + "challenge rcon" + '\0');
  EXPECT_EQ(lines, std::vector<std::string>{"challenge rcon 17"});

  challenge.SetChallenge("17");
  client.SendRconCommand("say hi");
  std::string command;
  Ipv4Endpoint command_source;
  ASSERT_EQ(game->Receive(5000, &command, &command_source), UdpSocket::Receipt::kDatagram);
  EXPECT_EQ(command, kFF + "rcon 17 pw say hi" + '\0');
  EXPECT_EQ(command_source, query_source) << "one socket for queries and commands";
}

}  // namespace
}  // namespace deriredi
