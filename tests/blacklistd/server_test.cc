// The server over real loopback sockets: the querying service's exact
// request on a kept-alive connection, "Connection: close", and the bounds
// on request lines, silent clients, connections at once and per address,
// and bytes that are no HTTP at all.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "blacklistd/http_server.h"
#include "blacklistd/local_server.h"
#include "http_probe.h"
#include "testutil/fake_env.h"

namespace deriredi::blacklistd {
namespace {

using deriredi::testing::ScopedTempDir;
using testing::HttpProbe;
using testing::ServiceRequest;

// The query asks about one listed id and one unlisted id, so the expected body is the single line
// for 1284734.
constexpr char kQuery[] = "tool=DERiredi&name=op@example.org&pw=s3cret-pass&ids=1284734,555";
constexpr char kListing[] = "2026-01-02//1284734//wallhack//net-1//\r\n";

class BlacklistServerTest : public ::testing::Test {
 protected:
  // This starts a server on a fresh file in the temp dir and adds the account and one record
  // through it. Each test calls it itself so it can change the options first.
  void Start(ServerOptions options = LocalBlacklistServer::TestOptions()) {
    Status status;
    server_ = LocalBlacklistServer::Start(dir_.File("server.db"), &status, options);
    ASSERT_TRUE(server_) << status.message();
    ASSERT_TRUE(server_->AddAccount("op@example.org", "s3cret-pass").ok());
    ASSERT_TRUE(server_->AddRecord("1284734", "2026-01-02", "wallhack", "net-1").ok());
  }

  // True when the server answers a query on a new connection.
  bool Answers(const char* source = "127.0.0.1") {
    HttpProbe probe(server_->port(), source);
    const auto reply = probe.Exchange(ServiceRequest(server_->port(), kQuery), 3000);
    // Only the exact listing counts as an answer. A Note, a refusal or a closed connection gives
    // false.
    return reply && reply->body == kListing;
  }
  // The same, asked again every 100 ms for up to 10 s: the server lets a
  // connection that a client dropped go only when it notices, which under
  // load can take a moment, and until then it counts against the caps.
  bool AnswersSoon() {
    for (int i = 0; i < 100; ++i) {
      if (Answers()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }

  ScopedTempDir dir_;
  std::unique_ptr<LocalBlacklistServer> server_;
};

TEST_F(BlacklistServerTest, TheServiceRequestIsAnsweredOnAKeptAliveConnection) {
  Start();
  HttpProbe probe(server_->port());
  ASSERT_TRUE(probe.connected());
  // Three requests on one connection get replies without "Connection: close". A fourth request
  // that asks to close is still answered in full, and then the server closes.
  for (int i = 0; i < 3; ++i) {
    const auto reply = probe.Exchange(ServiceRequest(server_->port(), kQuery));
    ASSERT_TRUE(reply) << "request " << i;
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(reply->body, kListing);
    EXPECT_FALSE(reply->Has("Connection: close"));
  }
  const auto last = probe.Exchange(ServiceRequest(server_->port(), kQuery, "Connection: close\r\n"));
  ASSERT_TRUE(last);
  EXPECT_EQ(last->body, kListing);
  EXPECT_TRUE(probe.ClosedWithin(3000));
}

TEST_F(BlacklistServerTest, APipelinedQueryAndAnHttp10ClientAreServed) {
  Start();
  HttpProbe probe(server_->port());
  const std::string request = ServiceRequest(server_->port(), kQuery);
  // Two requests sent in one write must get two replies in order. An HTTP/1.0 request with no
  // headers is answered and the connection then closed.
  ASSERT_TRUE(probe.Send(request + request));
  for (int i = 0; i < 2; ++i) {
    const auto reply = probe.Read();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->body, kListing);
  }
  HttpProbe old(server_->port());
  const auto reply = old.Exchange(std::string("GET /dbrequest.php?") + kQuery + " HTTP/1.0\r\n\r\n");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body, kListing);
  EXPECT_TRUE(old.ClosedWithin(3000));
}

TEST_F(BlacklistServerTest, OverlongRequestLinesAreRefusedAndTheConnectionClosed) {
  Start();
  // These lengths are all over the 8192-byte line bound. The server may close before replying, so
  // the status is checked only if a reply arrives, but the connection must end either way.
  for (const size_t length : {size_t{9000}, size_t{40000}, size_t{200000}}) {
    HttpProbe probe(server_->port());
    const std::string target = "/dbrequest.php?ids=" + std::string(length, '1');
    const auto reply = probe.Exchange("GET " + target + " HTTP/1.1\r\nHost: x\r\n\r\n");
    if (reply) {
      EXPECT_GE(reply->status, 400) << length;
    }
    EXPECT_TRUE(probe.ClosedWithin(5000)) << length;
  }
  EXPECT_TRUE(Answers());
}

TEST_F(BlacklistServerTest, SilentAndTricklingClientsAreDropped) {
  ServerOptions options = LocalBlacklistServer::TestOptions();
  // With idle_timeout at 1, three kinds of client are all closed within 5 s: one that sends
  // nothing, one that stops mid-line, and one that goes quiet after its reply.
  options.idle_timeout = 1;
  Start(options);
  HttpProbe silent(server_->port());
  HttpProbe half_line(server_->port());
  ASSERT_TRUE(half_line.Send("GET /dbrequest.php?tool=DER"));
  HttpProbe idle_after_reply(server_->port());
  ASSERT_TRUE(idle_after_reply.Exchange(ServiceRequest(server_->port(), kQuery)));
  for (HttpProbe* probe : {&silent, &half_line, &idle_after_reply}) EXPECT_TRUE(probe->ClosedWithin(5000));
}

TEST_F(BlacklistServerTest, ConnectionsBeyondTheCapAreClosedAtOnce) {
  ServerOptions options = LocalBlacklistServer::TestOptions();
  options.max_connections = 4;
  Start(options);
  std::vector<std::unique_ptr<HttpProbe>> held;
  for (int i = 0; i < 4; ++i) {
    held.push_back(std::make_unique<HttpProbe>(server_->port()));
    ASSERT_TRUE(held.back()->Send("GET /"));  // an unfinished request keeps its place
  }
  // The pause lets the server take in all four held connections before the fifth one connects.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  HttpProbe extra(server_->port());
  extra.Send(ServiceRequest(server_->port(), kQuery));
  // Beyond the cap of 4, the fifth connection is closed and gets no reply.
  EXPECT_TRUE(extra.ClosedWithin(3000));
  EXPECT_FALSE(extra.Read(100));
  // Destroying one held probe frees a place, and AnswersSoon waits for the server to notice.
  held.pop_back();
  EXPECT_TRUE(AnswersSoon());
}

TEST_F(BlacklistServerTest, OneAddressCannotTakeEveryConnection) {
  ServerOptions options = LocalBlacklistServer::TestOptions();
  options.max_connections_per_address = 3;
  Start(options);
  std::vector<std::unique_ptr<HttpProbe>> slow;
  for (int i = 0; i < 6; ++i) {
    slow.push_back(std::make_unique<HttpProbe>(server_->port(), "127.0.0.2"));
    slow.back()->Send("GET /dbrequest.php?");
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  int dropped = 0;
  for (auto& probe : slow) dropped += probe->ClosedWithin(200);
  EXPECT_EQ(dropped, 3);
  EXPECT_TRUE(Answers("127.0.0.1"));
  EXPECT_FALSE(Answers("127.0.0.2"));
}

TEST_F(BlacklistServerTest, BytesThatAreNoHttpNeverHarmTheServer) {
  Start();
  std::mt19937 random(27015);
  // The starts include nothing, a POST promising a body, an unended header block, a bare blank
  // line and an unknown HTTP version. Up to 299 random bytes follow each one.
  const std::vector<std::string> starts = {"", "GET ", "GET /dbrequest.php?", "POST / HTTP/1.1\r\nContent-Length: 5\r\n\r\n",
                                           "GET / HTTP/1.1\r\n", "\r\n\r\n", "GET / HTTP/9.9\r\n\r\n"};
  for (int i = 0; i < 150; ++i) {
    HttpProbe probe(server_->port());
    std::string bytes = starts[random() % starts.size()];
    const size_t length = random() % 300;
    for (size_t b = 0; b < length; ++b) bytes += static_cast<char>(random() % 256);
    // Half the time the head is ended and a reply awaited for up to 300 ms. Each probe is
    // destroyed at the end of its turn, closing the connection.
    const bool whole_head = random() % 2 == 0;
    if (whole_head) bytes += "\r\n\r\n";
    probe.Send(bytes);
    if (whole_head) probe.Read(300);  // the rest are left unfinished and dropped by the client
  }
  // Afterwards the server must still answer, and the store must still hold its single record.
  EXPECT_TRUE(AnswersSoon());
  std::vector<Record> records;
  ASSERT_TRUE(server_->store()->ListRecords(std::nullopt, &records).ok());
  EXPECT_EQ(records.size(), 1u);
}

TEST_F(BlacklistServerTest, ThePublicPageIsServedWithItsHeaders) {
  Start();
  HttpProbe probe(server_->port());
  // Over real sockets the page carries its content type and a Content-Security-Policy that begins
  // with default-src 'none'.
  const auto reply = probe.Exchange("GET /?id=1284734 HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200);
  EXPECT_TRUE(reply->Has("Content-Type: text/html; charset=utf-8"));
  EXPECT_TRUE(reply->Has("Content-Security-Policy: default-src 'none'"));
  EXPECT_NE(reply->body.find("<td>wallhack</td>"), std::string::npos);
}

TEST_F(BlacklistServerTest, StopEndsEveryConnectionQuickly) {
  Start();
  HttpProbe kept(server_->port());
  ASSERT_TRUE(kept.Exchange(ServiceRequest(server_->port(), kQuery)));
  HttpProbe half(server_->port());
  half.Send("GET /dbrequest.php?");
  // Stop must close both a kept-alive connection that sits idle and one in the middle of a
  // request, each within one second.
  server_->Stop();
  EXPECT_TRUE(kept.ClosedWithin(1000));
  EXPECT_TRUE(half.ClosedWithin(1000));
}

}  // namespace
}  // namespace deriredi::blacklistd
