// The blacklist query over the real HTTP client against a loopback server:
// the request as sent, and replies good, bad and hostile.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "blacklist/check_players.h"
#include "pass_fixture.h"
#include "platform/http_client.h"
#include "testutil/child_process.h"
#include "testutil/tiny_http_server.h"

namespace deriredi {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::HttpReply;
using testing::OkAnswer;
using testing::TinyHttpServer;

constexpr char kNoResponse[] = "ERROR: Blacklist does not respond !";
// Short time-outs keep the failing rows quick.
constexpr int kReadTimeoutMs = 1000;
constexpr int kExchangeLimitMs = 3000;

class BlacklistHttpTest : public testing::PassFixture {
 protected:
  void StartWith(const std::string& url, const std::string& password = "pw") {
    Settings settings = BaseSettings();
    settings.ChAction = 2;
    settings.BlacklistUrl = url;
    settings.AccountPassword = password;
    Start(settings, NewHttpClient(kReadTimeoutMs, kExchangeLimitMs));
  }
};

// The bytes the service receives: the request line with the query as
// built (nothing encoded, the password cut at "#"), Host, the fixed
// headers in order, and the service's cookie last.
TEST_F(BlacklistHttpTest, RequestAsTheServiceReceivesIt) {
  TinyHttpServer server([](int index, const std::string&) {
    if (index == 0) return HttpReply{"HTTP/1.1 200 OK\r\nSet-Cookie: sid=42\r\nContent-Length: 0\r\n\r\n"};
    return HttpReply{OkAnswer("")};
  });
  ASSERT_TRUE(server.ok());
  StartWith(server.Url("/dbrequest.php"), "p%41ss&x#tail");
  Add(Player("100", "Ann", "1"));
  Add(Player("200", "Ben", "2"));
  CheckPlayers(*core_);
  Add(Player("300", "Cy", "3"));
  env_.AdvanceSeconds(301);
  CheckPlayers(*core_);
  const std::string head = "Host: 127.0.0.1:" + std::to_string(server.port()) +
                           "\r\n"
                           "Content-Type: text/html\r\n"
                           "Accept: text/html, */*\r\n"
                           "User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n";
  EXPECT_THAT(server.requests(),
              ElementsAre("GET /dbrequest.php?tool=DERiredi&name=op@example.org&pw=p%41ss&x HTTP/1.1\r\n" + head + "\r\n",
                          "GET /dbrequest.php?tool=DERiredi&name=op@example.org&pw=p%41ss&x HTTP/1.1\r\n" + head +
                              "Cookie: sid=42\r\n\r\n"));
  EXPECT_EQ(server.connections(), 1) << "the connection is kept for the next query";
}

// A blank in the URL cannot be sent: the query fails like any other.
TEST_F(BlacklistHttpTest, BlankInTheRequestFails) {
  TinyHttpServer server(testing::AlwaysReply({OkAnswer("")}));
  ASSERT_TRUE(server.ok());
  StartWith(server.Url("/dbrequest.php"), "pass word");
  Add(Player("100", "Ann", "1"));
  CheckPlayers(*core_);
  EXPECT_THAT(Console(), ElementsAre(kNoResponse));
  EXPECT_THAT(server.requests(), IsEmpty());
}

// Each row: what the service answers to a query about player 100 "Ann".
// A reply that is read reports Ann; every failure gives one console line,
// leaves LastBlacklistQuery alone, sends no command, and the next pass
// queries again.
TEST_F(BlacklistHttpTest, RepliesGoodBadAndHostile) {
  const std::string listing = "d1//100//v1//t1//\r\n";
  std::string flood;
  while (flood.size() <= kMaxHttpBodyBytes) flood += listing;
  HttpReply trickle{"HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + std::string(100000, 'x')};
  trickle.trickle_ms = 20;
  const struct Case {
    const char* name;
    HttpReply reply;
    bool read;
  } cases[] = {
      {"ContentLength", {OkAnswer(listing)}, true},
      {"Chunked", {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nd1//\r\n" +
                       std::string("F\r\n100//v1//t1//\r\n\r\n0\r\n\r\n")}, true},
      {"UntilClose", {"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + listing, true}, true},
      {"ServerError", {"HTTP/1.1 500 Internal Server Error\r\nContent-Length: " + std::to_string(listing.size()) +
                       "\r\n\r\n" + listing}, false},
      {"Redirection", {"HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:1/\r\nContent-Length: 0\r\n\r\n"}, false},
      {"Silent", {"", false, true}, false},
      {"StopsHalfway", {"HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" + listing}, false},
      {"LengthLongerThanTheBody", {"HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" + listing, true}, false},
      {"Oversized", {"HTTP/1.1 200 OK\r\n\r\n" + flood, true}, false},
      {"Slow", trickle, false},
      {"NotHttp", {"SSH-2.0-OpenSSH\r\n\r\n", true}, false},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    TinyHttpServer server(testing::AlwaysReply(row.reply));
    ASSERT_TRUE(server.ok());
    StartWith(server.Url("/dbrequest.php"));
    RemoveLog();
    env_.ClearConsole();
    Add(Player("100", "Ann", "1"));
    CheckPlayers(*core_);
    if (row.read) {
      EXPECT_THAT(LogLines(), ElementsAre("100 \"Ann\" is on blacklist. Violations:", "  d1 v1 [t1]"));
      EXPECT_THAT(Console(), IsEmpty());
      EXPECT_TRUE(core_->players.LastBlacklistQueryMs.has_value());
    } else {
      EXPECT_THAT(LogLines(), IsEmpty());
      EXPECT_THAT(rcon_->Commands(), IsEmpty());
      EXPECT_THAT(Console(), ElementsAre(kNoResponse));
      EXPECT_FALSE(core_->players.LastBlacklistQueryMs.has_value());
      Add(Player("200", "Ben", "2"));
      env_.AdvanceSeconds(20);
      CheckPlayers(*core_);
      EXPECT_EQ(server.requests().size(), 2u) << "the next pass asks again";
    }
  }
}

TEST_F(BlacklistHttpTest, ServiceDown) {
  StartWith("http://127.0.0.1:" + std::to_string(testing::FreeTcpPort()) + "/dbrequest.php");
  Add(Player("100", "Ann", "1"));
  CheckPlayers(*core_);
  EXPECT_THAT(Console(), ElementsAre(kNoResponse));
}

}  // namespace
}  // namespace deriredi
