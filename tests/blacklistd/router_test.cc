// What each request gets, without sockets: query replies line by line, the
// refusals the querying service's operator sees, bounds, the access log,
// the public page, and requests of arbitrary bytes.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "blacklistd/csv.h"
#include "blacklistd/fields.h"
#include "blacklistd/local_server.h"
#include "blacklistd/router.h"
#include "blacklistd/server_options.h"
#include "testutil/fake_env.h"

namespace deriredi::blacklistd {
namespace {

using deriredi::testing::FakeEnv;
using deriredi::testing::ScopedTempDir;

// This is the password of the only seeded account. Query pastes it unencoded into pw=, so it must
// hold no "&", which would end the value.
constexpr char kPassword[] = "s3cret-pass";

// The fixture wires the store, authenticator, query handler, access log and router by hand on a
// fake clock. Tests can then rebuild the router with other options over the same database.
class BlacklistRouterTest : public ::testing::Test {
 protected:
  void SetUp() override { Build(LocalBlacklistServer::TestOptions()); }

  void Build(const ServerOptions& options) {
    ASSERT_TRUE(InitCrypto());
    Status status;
    // The store is opened and seeded only on the first Build. Later Build calls replace the log,
    // authenticator, handler and router, so records a test seeds before rebuilding are kept.
    if (!store_) {
      store_ = SqliteStore::Open(dir_.File("router.db"), &status);
      ASSERT_TRUE(store_) << status.message();
      std::string hash;
      ASSERT_TRUE(HashPassword(kPassword, HashCost::kMinimal, &hash).ok());
      ASSERT_TRUE(store_->AddAccount("op@example.org", hash).ok());
      Seed({{"1284734", "2026-01-02", "wallhack", "net-1"},
            {"1284734", "2025-12-31", "aimbot", "shot-1.jpg"},
            {"2750011", "2024-05-05", "speedhack <fast> & 'sneaky'", ""}});
    }
    // Every access log line is appended to lines_, so tests can read exactly what was logged, in
    // order.
    log_ = std::make_unique<AccessLog>(&env_, [this](std::string_view line) { lines_.emplace_back(line); });
    LoginLimits limits;
    limits.dummy_hash_cost = HashCost::kMinimal;
    auth_ = std::make_unique<Authenticator>(store_.get(), limits);
    queries_ = std::make_unique<QueryHandler>(store_.get(), auth_.get(), log_.get(), options.max_records_per_id);
    router_ = std::make_unique<Router>(&env_, store_.get(), queries_.get(), log_.get(), options.queries_per_minute,
                                       options.static_reply_bytes);
  }

  // Each row is won_id, date, reason, source. CheckRecord must accept every row before any are
  // added, and the added count is ignored, so reseeding a record already stored does not fail.
  void Seed(const std::vector<std::array<std::string, 4>>& rows) {
    std::vector<Record> records;
    for (const auto& row : rows) {
      Record record;
      record.won_id = row[0];
      record.date = row[1];
      record.reason = row[2];
      record.source = row[3];
      ASSERT_TRUE(CheckRecord(record).ok());
      records.push_back(record);
    }
    size_t added = 0;
    ASSERT_TRUE(store_->AddRecords(records, &added).ok());
  }

  HttpReply Get(const std::string& target, const std::string& client = "192.0.2.7", const std::string& method = "GET") {
    return router_->Handle(HttpRequest{method, target, "HTTP/1.1", client});
  }

  HttpReply Query(const std::string& ids, const std::string& password = kPassword,
                  const std::string& client = "192.0.2.7") {
    // The password and ids are pasted unencoded into the target.
    return Get("/dbrequest.php?tool=DERiredi&name=op@example.org&pw=" + password + "&ids=" + ids, client);
  }

  // This dumps every record as CSV plus each account's email and hash. Comparing dumps taken
  // before and after then catches a change to either table.
  std::string Everything() {
    std::vector<Record> records;
    EXPECT_TRUE(store_->ListRecords(std::nullopt, &records).ok());
    std::vector<Account> accounts;
    EXPECT_TRUE(store_->ListAccounts(&accounts).ok());
    std::string text = RecordsToCsv(records);
    for (const Account& account : accounts) text += account.email + " " + account.password_hash + "\n";
    return text;
  }

  FakeEnv env_;
  ScopedTempDir dir_;
  std::unique_ptr<SqliteStore> store_;
  std::vector<std::string> lines_;
  std::unique_ptr<AccessLog> log_;
  std::unique_ptr<Authenticator> auth_;
  std::unique_ptr<QueryHandler> queries_;
  std::unique_ptr<Router> router_;
};

TEST_F(BlacklistRouterTest, ListedIdsGetOneListingLineEachInTheOrderAsked) {
  // The ids are answered in the order asked, and each listed id gets one line. Each record is
  // written as date//id//reason//source//, newest first, and the line ends in CRLF. The unlisted
  // 555 gives nothing, the repeated 2750011 appears once, and an empty source still takes its
  // slot, giving "////".
  const HttpReply reply = Query("555,2750011,1284734,2750011");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body,
            "2024-05-05//2750011//speedhack <fast> & 'sneaky'////\r\n"
            "2026-01-02//1284734//wallhack//net-1//2025-12-31//1284734//aimbot//shot-1.jpg//\r\n");
  EXPECT_EQ(Query("555,9").body, "");
  ASSERT_FALSE(lines_.empty());
  EXPECT_NE(lines_[0].find(" 192.0.2.7 query account=op@example.org ids=4 listed=2 result=ok"), std::string::npos)
      << lines_[0];
  // Each log line starts with the fake clock's time, a 19-character date and time, followed by a
  // space. The address and the outcome come after it.
  EXPECT_EQ(lines_[0].rfind("2026-12-12 12:00:00 ", 0), 0u) << lines_[0];
}

TEST_F(BlacklistRouterTest, ListingsAreCutToTheNewestRecords) {
  Seed({{"77", "2020-01-01", "r1", "n"}, {"77", "2021-01-01", "r2", "n"}, {"77", "2022-01-01", "r3", "n"}});
  ServerOptions options = LocalBlacklistServer::TestOptions();
  // With max_records_per_id at 2, id 77's three records are cut to the two newest, 2022 then 2021.
  // Build keeps the seeded store and uses the new limit.
  options.max_records_per_id = 2;
  Build(options);
  EXPECT_EQ(Query("77").body, "2022-01-01//77//r3//n//2021-01-01//77//r2//n//\r\n");
}

TEST_F(BlacklistRouterTest, IdsThatAreNoWonIdsAreCountedAfterTheListings) {
  // Three of the ids are not WON IDs: the quoted SQL, "%27;DROP TABLE records" and "x y". They are
  // not reported one by one. Only their count follows the listing, in one Note line.
  const HttpReply reply = Query("1' OR '1'='1,1284734,%27;DROP TABLE records,x y");
  EXPECT_EQ(reply.status, 200);
  const std::string listing = "2026-01-02//1284734//wallhack//net-1//2025-12-31//1284734//aimbot//shot-1.jpg//\r\n";
  EXPECT_EQ(reply.body, listing + "Note: 3 ids are not a WON ID and went unchecked\r\n");
}

// Refusals the querying service must pass on come back as status 200 with one Note line, not as an
// HTTP error status.
TEST_F(BlacklistRouterTest, RefusalsTheOperatorMustSeeAreOneNoteLine) {
  // 256 ids is the most one query may hold, and a 257th id brings the too-many note.
  std::string ids = "1";
  for (int i = 2; i <= 256; ++i) ids += "," + std::to_string(i);
  EXPECT_EQ(Query(ids).body.find("Note"), std::string::npos);
  EXPECT_EQ(Query(ids + ",257").body, "Note: too many ids in one query (at most 256)\r\n");
  // A wrong password and an unknown account get the same text, so the reply does not tell whether
  // the account exists.
  EXPECT_EQ(Query("1", "wrong-pass").body, "Note: unknown account or wrong password\r\n");
  EXPECT_EQ(Get("/dbrequest.php?tool=DERiredi&name=nobody@example.org&pw=s3cret-pass&ids=1").body,
            "Note: unknown account or wrong password\r\n");
  for (int i = 0; i < 3; ++i) Query("1", "wrong-pass");
  const HttpReply limited = Query("1");
  EXPECT_EQ(limited.status, 200);
  EXPECT_EQ(limited.body, "Note: too many failed logins from this address, try again in 1 minute\r\n");
  EXPECT_EQ(Query("1284734", kPassword, "192.0.2.8").body.substr(0, 10), "2026-01-02");
  env_.AdvanceSeconds(60);
  EXPECT_EQ(Query("1284734").body.substr(0, 10), "2026-01-02");
}

TEST_F(BlacklistRouterTest, MalformedRequestsAreRefusedWithTheirStatus) {
  struct Case {
    const char* name;
    std::string method;
    std::string target;
    int status;
  };
  // long_ids is sized so that "GET " + target + " HTTP/1.1\r\n" comes to exactly 8192 bytes. That
  // line is still parsed and gets 400 because tool, name and pw are missing. One more digit makes
  // it 8193 bytes and brings 414.
  const std::string long_ids(8192 - std::string("GET /dbrequest.php?ids= HTTP/1.1\r\n").size(), '1');
  const Case cases[] = {
      {"MissingPassword", "GET", "/dbrequest.php?tool=DERiredi&name=op@example.org&ids=1", 400},
      {"NoQuery", "GET", "/dbrequest.php", 400},
      {"EmptyId", "GET", "/dbrequest.php?tool=DERiredi&name=op@example.org&pw=x&ids=1,,2", 400},
      {"UnknownPath", "GET", "/dbrequest.php.bak?x", 404},
      {"AbsoluteTarget", "GET", "http://host:1040/dbrequest.php?x", 404},
      {"Post", "POST", "/dbrequest.php", 405},
      {"LongestLineIsRead", "GET", "/dbrequest.php?ids=" + long_ids, 400},
      {"LineOneByteTooLong", "GET", "/dbrequest.php?ids=" + long_ids + "1", 414},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Get(c.target, "192.0.2.7", c.method).status, c.status) << c.name;
  }
}

TEST_F(BlacklistRouterTest, RequestsPerAddressAreLimitedWhenConfigured) {
  ServerOptions options = LocalBlacklistServer::TestOptions();
  options.queries_per_minute = 3;
  // With queries_per_minute at 3, the fourth query from one address gets a Note and the public
  // page from it gets 429. Another address is still answered, and after only 20 fake seconds the
  // first address is answered again.
  Build(options);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(Query("1").status, 200);
  EXPECT_EQ(Query("1").body, "Note: too many queries from this address, try again in a minute\r\n");
  EXPECT_EQ(Get("/?id=1").status, 429);
  EXPECT_EQ(Query("1", kPassword, "192.0.2.9").body, "");
  env_.AdvanceSeconds(20);
  EXPECT_EQ(Query("1").body, "");
}

TEST_F(BlacklistRouterTest, TheAccessLogNeverHoldsThePassword) {
  // Five requests give five log lines: a good query, a wrong login, an empty id element, 600
  // commas, and a name carrying both an encoded and a raw CR LF. No line may contain any password
  // that was sent, or any CR or LF.
  Query("1284734");
  Query("1", "Wrong-Secret-1");
  Get("/dbrequest.php?tool=DERiredi&name=op@example.org&pw=Secret-In-Bad-Query&ids=1,");
  Get("/dbrequest.php?tool=DERiredi&name=op@example.org&pw=Secret-Too-Many&ids=" + std::string(600, ','));
  Get("/dbrequest.php?tool=DERiredi&name=a%0D%0Aforged\r\nline&pw=Secret-Forged&ids=1");
  ASSERT_EQ(lines_.size(), 5u);
  for (const std::string& line : lines_) {
    for (const char* secret : {kPassword, "Wrong-Secret-1", "Secret-In-Bad-Query", "Secret-Too-Many", "Secret-Forged"}) {
      EXPECT_EQ(line.find(secret), std::string::npos) << line;
    }
    EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << line;
  }
  EXPECT_NE(lines_[1].find("account=op@example.org ids=1 listed=0 result=wrong-login"), std::string::npos);
  // The name's "%0D%0A", sent already encoded, is logged as it stands. The raw CR LF is written as
  // \x0D\x0A, so the name cannot start a second log line.
  EXPECT_NE(lines_[4].find("account=a%0D%0Aforged\\x0D\\x0Aline "), std::string::npos) << lines_[4];
}

TEST_F(BlacklistRouterTest, ThePublicPageShowsRecordsEscaped) {
  // The "+" signs decode to spaces and are trimmed, so the record is found and the form shows the
  // bare id back.
  const HttpReply page = Get("/?id=+2750011+");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.content_type, "text/html; charset=utf-8");
  // The stored reason's <, >, & and ' come out as HTML entities.
  EXPECT_NE(page.body.find("<td>speedhack &lt;fast&gt; &amp; &#39;sneaky&#39;</td>"), std::string::npos);
  EXPECT_NE(page.body.find("value=\"2750011\""), std::string::npos);
  EXPECT_NE(Get("/?id=STEAM_0%3A1%3A2").body.find("STEAM_0:1:2 is not on the blacklist"), std::string::npos);

  // These ids decode to a script tag, an attribute breakout, a quote breakout, and NUL with CR LF.
  // None of them may appear raw in the page, and each is reported as no WON ID.
  for (const char* hostile : {"%3Cscript%3Ealert(1)%3C/script%3E", "%22%3E%3Cimg+src=x+onerror=alert(1)%3E",
                                     "%27onmouseover=%27alert(1)", "%00%0D%0A"}) {
    const HttpReply reply = Get(std::string("/?id=") + hostile);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body.find("<script"), std::string::npos) << hostile;
    EXPECT_EQ(reply.body.find("<img"), std::string::npos) << hostile;
    EXPECT_EQ(reply.body.find("'onmouseover"), std::string::npos) << hostile;
    EXPECT_EQ(reply.body.find('\0'), std::string::npos) << hostile;
    EXPECT_NE(reply.body.find("is not a WON ID"), std::string::npos) << hostile;
  }
  bool has_policy = false;
  for (const auto& [name, value] : page.headers) has_policy |= name == "Content-Security-Policy";
  EXPECT_TRUE(has_policy);
}

// There are 3000 random targets made of request pieces, SQL-like text, NUL, CR LF and random
// bytes, sent from up to 250 addresses. Each reply must have one of four statuses, and neither
// table may change. The fixed seed makes any failure repeat.
TEST_F(BlacklistRouterTest, RequestsOfArbitraryBytesChangeNothing) {
  const std::string before = Everything();
  std::mt19937 random(1040);
  const std::vector<std::string> pieces = {"/dbrequest.php?", "/", "tool=DERiredi", "&", "name=op@example.org",
                                           "pw=s3cret-pass", "ids=", ",", "1284734", "'", "\"", ";", "--",
                                           "DROP TABLE records", "%00", std::string(1, '\0'), "\r\n", "\xFF", "=", "?"};
  for (int i = 0; i < 3000; ++i) {
    std::string target;
    // The count runs from 0 to 11 pieces, so empty targets occur.
    const size_t parts = random() % 12;
    for (size_t p = 0; p < parts; ++p) {
      if (random() % 4 == 0) {
        target += static_cast<char>(random() % 256);
      } else {
        target += pieces[random() % pieces.size()];
      }
    }
    const HttpReply reply = Get(target, "192.0.2." + std::to_string(random() % 250));
    ASSERT_TRUE(reply.status == 200 || reply.status == 400 || reply.status == 404 || reply.status == 414)
        << reply.status;
  }
  EXPECT_EQ(Everything(), before);
}

TEST(BlacklistServerOptionsTest, ReadsKeysAndRefusesBadValues) {
  ServerOptions options;
  // Section and key names match whatever their case, the spaces around "=" and the quotes around a
  // value are dropped, and QueriesPerMinute 0 is accepted. Keys that are not given keep their
  // defaults, such as 512 for max_connections.
  ASSERT_TRUE(ReadServerOptions("[server]\nport=11040\naddress = 127.0.0.1\nDatabase=\"/var/lib/x.db\"\n"
                                "[Limits]\nIdleTimeout=3\nQueriesPerMinute=0\n",
                                &options)
                  .ok());
  EXPECT_EQ(options.port, 11040u);
  EXPECT_EQ(options.address, "127.0.0.1");
  EXPECT_EQ(options.database, "/var/lib/x.db");
  EXPECT_EQ(options.idle_timeout, 3u);
  EXPECT_EQ(options.queries_per_minute, 0u);
  EXPECT_EQ(options.max_connections, 512u);

  // Each of these is refused: a port above 65535 or below 0, zero threads, a host name where an
  // address belongs, a timeout that is no number, and an empty database path.
  for (const char* bad : {"[Server]\nPort=65536\n", "[Server]\nPort=-1\n", "[Server]\nThreads=0\n",
                          "[Server]\nAddress=localhost\n", "[Limits]\nIdleTimeout=ten\n", "[Server]\nDatabase=\n"}) {
    ServerOptions ignored;
    const Status status = ReadServerOptions(bad, &ignored);
    EXPECT_FALSE(status.ok()) << bad;
  }
}

}  // namespace
}  // namespace deriredi::blacklistd
