// The HTTP client against a tiny HTTP/1.1 server on the loopback address,
// and the cookies it keeps.

#include "platform/http_client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "testutil/loopback.h"
#include "platform/env.h"
#include "platform/http_client_cookies.h"
#include "testutil/tiny_http_server.h"

namespace deriredi {
namespace {

using ::testing::HasSubstr;

using testing::AlwaysReply;
using testing::HttpReply;
using testing::OkAnswer;
using testing::TinyHttpServer;

constexpr int kTimeoutMs = 10000;

struct AnswerCase {
  const char* name;  // the fault the row guards against
  // The exact bytes the server writes for every request in this row.
  HttpReply reply;
  // Whether Get is expected to return true.
  bool ok;
  std::string body;   // when ok
  std::string error;  // a part of the message when not ok
};

// Each row gets its own server and client, so a connection or cookie from one row never reaches
// the next. In BodyInChunks, the 8-byte chunk is " world\r\n", which is why the expected body ends
// in CRLF. In BodyWithNulBytes, the length 41 is 17 for the status line, 19 for Content-Length, 2
// for the blank line and 3 for "a\0b"; this makes std::string keep the NUL byte.
TEST(HttpClientTest, AnswersBecomeBodiesOrErrors) {
  const AnswerCase cases[] = {
      {"BodyOfContentLength", {"HTTP/1.1 200 OK\r\nContent-Length: 11\r\n\r\nhello world"}, true, "hello world", ""},
      {"BodyInChunks",
       {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n8\r\n world\r\n\r\n0\r\n\r\n"},
       true,
       "hello world\r\n",
       ""},
      {"BodyUntilTheServiceCloses", {"HTTP/1.1 200 OK\r\n\r\nNote: one\r\nx//123//y//z//", true}, true,
       "Note: one\r\nx//123//y//z//", ""},
      {"EmptyBody", {"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"}, true, "", ""},
      {"BodyWithNulBytes", {std::string("HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\na\0b", 41)}, true,
       std::string("a\0b", 3), ""},
      {"OtherSuccessStatus", {"HTTP/1.1 203 Non-Authoritative\r\nContent-Length: 2\r\n\r\nok"}, true, "ok", ""},
      {"NotFoundIsAnError", {"HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\nnot found"}, false, "", "404"},
      {"ServerErrorIsAnError", {"HTTP/1.1 500 Oops\r\nContent-Length: 0\r\n\r\n"}, false, "", "500"},
      {"RedirectionIsAnError",
       {"HTTP/1.1 302 Found\r\nLocation: /elsewhere\r\nContent-Length: 0\r\n\r\n"},
       false,
       "",
       "302"},
      {"BodyCutShortIsAnError", {"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nshort", true}, false, "", ""},
      {"GarbageIsAnError", {"this is no HTTP\r\n\r\n", true}, false, "", ""},
  };
  for (const AnswerCase& row : cases) {
    SCOPED_TRACE(row.name);
    TinyHttpServer server(AlwaysReply(row.reply));
    ASSERT_TRUE(server.ok());
    std::unique_ptr<HttpClient> client = NewHttpClient(kTimeoutMs);
    // Starting from a non-empty value shows that a failed Get clears the body instead of leaving
    // what was there.
    std::string body = "stale";
    std::string error;
    EXPECT_EQ(client->Get(server.Url("/dbrequest.php?tool=DERiredi"), &body, &error), row.ok) << error;
    if (row.ok) {
      EXPECT_EQ(body, row.body);
    } else {
      EXPECT_EQ(body, "") << "a failed request leaves no body";
      EXPECT_THAT(error, HasSubstr(row.error));
      // Rows with an empty error fragment match any message, so this still requires that some
      // message was written.
      EXPECT_FALSE(error.empty());
    }
  }
}

// An answer larger than the bound is refused, however its length is told,
// and nothing of it is handed on; one of exactly the bound is taken.
TEST(HttpClientTest, AnswerLargerThanTheBoundIsRefused) {
  // One byte past the bound, so each over-the-bound row misses the limit by the smallest amount.
  const size_t over = kMaxHttpBodyBytes + 1;
  const std::string chunk = std::string(64 * 1024, 'x');
  std::string chunks;
  // Each chunk is 64 KiB, which is 0x10000, hence the size line "10000". The loop stops once at
  // least `over` bytes are queued, and no closing zero-size chunk is ever sent, so the client can
  // only stop by counting.
  for (size_t sent = 0; sent < over; sent += chunk.size()) chunks += "10000\r\n" + chunk + "\r\n";
  const struct Case {
    const char* name;
    HttpReply reply;
    bool ok;
  } cases[] = {
      {"AnnouncedLengthOverTheBound",
       {"HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(over) + "\r\n\r\n" + std::string(over, 'x'), true},
       false},
      {"AnnouncedLengthOverTheBoundWithoutTheBody",
       {"HTTP/1.1 200 OK\r\nContent-Length: 99999999999\r\n\r\n", false},
       false},
      {"EndlessChunks", {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + chunks, false}, false},
      {"UntilCloseOverTheBound", {"HTTP/1.1 200 OK\r\n\r\n" + std::string(over, 'x'), true}, false},
      {"HeaderFlood",
       {"HTTP/1.1 200 OK\r\n" + [] {
          // 2000 lines of 72 bytes plus their index digits (10·1 + 90·2 + 900·3 + 1000·4 = 6890)
          // come to 150890 header bytes, with an empty body. The test expects this to be refused
          // as "larger" as well.
          std::string headers;
          for (int i = 0; i < 2000; ++i) headers += "X-Flood-" + std::to_string(i) + ": " + std::string(60, 'y') + "\r\n";
          return headers;
        }() + "Content-Length: 0\r\n\r\n",
        true},
       false},
      {"ExactlyTheBound", {OkAnswer(std::string(kMaxHttpBodyBytes, 'x')), true}, true},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    TinyHttpServer server(AlwaysReply(row.reply));
    ASSERT_TRUE(server.ok());
    std::unique_ptr<HttpClient> client = NewHttpClient(kTimeoutMs);
    std::string body;
    std::string error;
    // The same checks apply whether the size came from Content-Length, from the chunks or from
    // reading until close.
    EXPECT_EQ(client->Get(server.Url("/dbrequest.php"), &body, &error), row.ok) << error;
    if (row.ok) {
      EXPECT_EQ(body.size(), kMaxHttpBodyBytes);
    } else {
      EXPECT_THAT(error, HasSubstr("larger"));
      EXPECT_EQ(body, "");
    }
  }
}

// The server would answer a second request with 200 "moved", so a client that followed the
// Location would pass Get. Only the request count of one shows that the client did not follow.
TEST(HttpClientTest, RedirectionIsNotFollowed) {
  TinyHttpServer server([](int index, const std::string&) {
    if (index == 0) return HttpReply{"HTTP/1.1 301 Moved\r\nLocation: /moved\r\nContent-Length: 0\r\n\r\n"};
    return HttpReply{"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nmoved"};
  });
  ASSERT_TRUE(server.ok());
  std::unique_ptr<HttpClient> client = NewHttpClient(kTimeoutMs);
  std::string body;
  std::string error;
  EXPECT_FALSE(client->Get(server.Url("/dbrequest.php"), &body, &error));
  EXPECT_EQ(server.requests().size(), 1u);
}

// The bytes as the service receives them. Host comes right after the
// request line (libcurl writes it there); the other headers follow in their
// fixed order, and the cookies the service set come last.
TEST(HttpClientTest, RequestIsSentAsTheServiceExpectsIt) {
  // The first answer sets a cookie with Path=/. The second request must carry it, and the first
  // must not, since the jar starts empty.
  TinyHttpServer server([](int index, const std::string&) {
    if (index == 0) return HttpReply{"HTTP/1.1 200 OK\r\nSet-Cookie: session=abc123; Path=/\r\nContent-Length: 0\r\n\r\n"};
    return HttpReply{OkAnswer("")};
  });
  ASSERT_TRUE(server.ok());
  std::unique_ptr<HttpClient> client = NewHttpClient(kTimeoutMs);
  std::string body;
  std::string error;
  // Nothing is percent-encoded (not "%41", not bytes above 127, not "{|}"),
  // a backslash becomes a slash, the path is not normalised, and
  // everything from "#" on stays behind.
  const std::string query = "?tool=DERiredi&name=op@example.org&pw=se%41cr\xE9t{|}^%zz&x=y?#tail&ids=1,2";
  // The leading backslash and "/../" are part of what is checked: the expected request line keeps
  // "/x/../" as it is.
  ASSERT_TRUE(client->Get(server.Url("\\x/../dbrequest.php" + query), &body, &error)) << error;
  ASSERT_TRUE(client->Get(server.Url("/dbrequest.php?ids=3"), &body, &error)) << error;
  ASSERT_EQ(server.requests().size(), 2u);
  // The port is chosen at run time, so the Host line is built from it rather than written out.
  const std::string host = "Host: 127.0.0.1:" + std::to_string(server.port()) + "\r\n";
  const std::string fixed =
      "Content-Type: text/html\r\n"
      "Accept: text/html, */*\r\n"
      "User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n";
  EXPECT_EQ(server.requests()[0],
            "GET /x/../dbrequest.php?tool=DERiredi&name=op@example.org&pw=se%41cr\xE9t{|}^%zz&x=y? HTTP/1.1\r\n" + host +
                fixed + "\r\n");
  // The cookie from the first answer appears only here, after the fixed headers, with its Path
  // attribute removed.
  EXPECT_EQ(server.requests()[1],
            "GET /dbrequest.php?ids=3 HTTP/1.1\r\n" + host + fixed + "Cookie: session=abc123\r\n\r\n");
}

TEST(HttpClientTest, UrlWithABlankIsRefusedWithoutARequest) {
  TinyHttpServer server(AlwaysReply({OkAnswer("")}));
  ASSERT_TRUE(server.ok());
  std::unique_ptr<HttpClient> client = NewHttpClient(kTimeoutMs);
  std::string body;
  std::string error;
  // The URL is refused before any connection is made, so the server records no request at all.
  EXPECT_FALSE(client->Get(server.Url("/dbrequest.php?name=a b"), &body, &error));
  EXPECT_FALSE(error.empty());
  EXPECT_TRUE(server.requests().empty());
}

TEST(HttpClientTest, ConnectionIsKeptOpenBetweenRequests) {
  // The body is the index of the request on the server, so "0" then "1" shows that both answers
  // came from the same server in order.
  TinyHttpServer server([](int index, const std::string&) {
    return HttpReply{"HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\n" + std::to_string(index)};
  });
  ASSERT_TRUE(server.ok());
  std::unique_ptr<HttpClient> client = NewHttpClient(kTimeoutMs);
  std::string body;
  std::string error;
  ASSERT_TRUE(client->Get(server.Url("/dbrequest.php?ids=1"), &body, &error)) << error;
  EXPECT_EQ(body, "0");
  ASSERT_TRUE(client->Get(server.Url("/dbrequest.php?ids=2"), &body, &error)) << error;
  EXPECT_EQ(body, "1");
  // A single accepted connection for two Gets shows that the client reused it.
  EXPECT_EQ(server.connections(), 1);
}

TEST(HttpClientTest, AClosedConnectionIsOpenedAgainForTheNextRequest) {
  struct Case {
    const char* name;
    const char* answer;
  } cases[] = {
      // The service says it closes.
      {"ConnectionCloseAnswer", "HTTP/1.1 200 OK\r\nConnection: Close\r\nContent-Length: 2\r\n\r\nok"},
      // The service closes without saying so: the next request finds the
      // kept connection gone.
      {"DroppedWithoutNotice", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"},
  };
  for (const Case& c : cases) {
    // Both rows use the same reply, so in both the server ends the connection after answering.
    // Only the first row announces it in a header.
    TinyHttpServer server(AlwaysReply({c.answer, true}));
    ASSERT_TRUE(server.ok()) << c.name;
    std::unique_ptr<HttpClient> client = NewHttpClient(kTimeoutMs);
    std::string body;
    std::string error;
    ASSERT_TRUE(client->Get(server.Url("/dbrequest.php"), &body, &error)) << c.name << ": " << error;
    ASSERT_TRUE(client->Get(server.Url("/dbrequest.php"), &body, &error)) << c.name << ": " << error;
    EXPECT_EQ(body, "ok") << c.name;
    // Two connections means the second Get opened a new one instead of failing on the dead one.
    EXPECT_EQ(server.connections(), 2) << c.name;
  }
}

TEST(HttpClientTest, CookiesOfTheServiceGoBackToIt) {
  TinyHttpServer server([](int index, const std::string&) {
    // Answer 0 sets session and, through Set-Cookie2, other. Answer 1 replaces session and removes
    // other with Max-Age=0. Every later answer sets nothing, because std::min caps the index at 2.
    const char* cookies[] = {"Set-Cookie: session=abc123\r\nSet-Cookie2: other=1; Version=1\r\n",
                             "Set-Cookie: session=def456; Path=/\r\nSet-Cookie: other=; Max-Age=0\r\n", ""};
    return HttpReply{"HTTP/1.1 200 OK\r\n" + std::string(cookies[std::min(index, 2)]) + "Content-Length: 0\r\n\r\n"};
  });
  ASSERT_TRUE(server.ok());
  std::unique_ptr<HttpClient> client = NewHttpClient(kTimeoutMs);
  std::string body;
  std::string error;
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(client->Get(server.Url("/dbrequest.php"), &body, &error)) << error;
  ASSERT_EQ(server.requests().size(), 3u);
  EXPECT_THAT(server.requests()[0], ::testing::Not(HasSubstr("Cookie")));
  // Cookies from answer i are sent with request i+1. Attributes such as Version are dropped, and
  // the names keep the order in which they were first set.
  EXPECT_THAT(server.requests()[1], HasSubstr("\r\nCookie: session=abc123; other=1\r\n\r\n"));
  // session keeps its place with the new value, and other is gone.
  EXPECT_THAT(server.requests()[2], HasSubstr("\r\nCookie: session=def456\r\n\r\n"));
}

TEST(HttpCookieJarTest, KeepsNameAndValueWithinBounds) {
  const struct Case {
    const char* name;
    std::vector<std::string> lines;
    std::string header;
  } cases[] = {
      {"OtherHeadersIgnored", {"Content-Type: a=b\r\n", "HTTP/1.1 200 OK\r\n"}, ""},
      {"NameInAnyCase", {"SET-COOKIE: a=1\r\n", "set-cookie2: b=2\r\n"}, "a=1; b=2"},
      {"AttributesDropped", {"Set-Cookie: a = 1 ; Path=/; HttpOnly\r\n"}, "a=1"},
      {"LaterValueReplacesInPlace", {"Set-Cookie: a=1\r\n", "Set-Cookie: b=2\r\n", "Set-Cookie: a=3\r\n"}, "a=3; b=2"},
      {"MaxAgeZeroOrLessForgets", {"Set-Cookie: a=1\r\n", "Set-Cookie: b=2\r\n", "Set-Cookie: a=x; max-age=0\r\n",
                                   "Set-Cookie: b=x; Max-Age=-1\r\n"}, ""},
      {"PositiveMaxAgeKeeps", {"Set-Cookie: a=1; Max-Age=60\r\n"}, "a=1"},
      {"WithoutEqualsOrNameIgnored", {"Set-Cookie: flag\r\n", "Set-Cookie: =1\r\n"}, ""},
      {"ControlBytesIgnored", {std::string("Set-Cookie: a=1\0b\r\n", 19), "Set-Cookie: c=\x1b[2J\r\n"}, ""},
      {"OverlongIgnored", {"Set-Cookie: a=" + std::string(HttpCookieJar::kMaxCookieBytes, 'x') + "\r\n"}, ""},
  };
  for (const Case& row : cases) {
    // A fresh jar for each row, so earlier rows cannot affect the expected header.
    HttpCookieJar jar;
    for (const std::string& line : row.lines) jar.TakeHeaderLine(line);
    EXPECT_EQ(jar.CookieHeaderValue(), row.header) << row.name;
  }
  HttpCookieJar flooded;
  // A thousand distinct names, far beyond what the jar holds.
  for (size_t i = 0; i < 1000; ++i) flooded.TakeHeaderLine("Set-Cookie: c" + std::to_string(i) + "=1\r\n");
  // c15 present and c16 absent pins the cut between the sixteenth and seventeenth name. Names that
  // arrive later do not push out the first sixteen. Since HasSubstr also matches "c116=1" and
  // similar, the second check also rules out every later name ending in 16.
  EXPECT_THAT(flooded.CookieHeaderValue(), HasSubstr("c15=1"));
  EXPECT_THAT(flooded.CookieHeaderValue(), ::testing::Not(HasSubstr("c16=1")));
}

TEST(HttpClientTest, NoServiceIsAnError) {
  uint16_t port = 0;
  // Dropping the listener at once frees the port, so the connection attempt below is refused.
  testing::ListenOnFreePort(DefaultEnv(), &port).reset();  // a port nobody listens on
  std::unique_ptr<HttpClient> client = NewHttpClient(kTimeoutMs);
  std::string body = "stale";
  std::string error;
  EXPECT_FALSE(client->Get("http://127.0.0.1:" + std::to_string(port) + "/dbrequest.php", &body, &error));
  EXPECT_FALSE(error.empty());
  // As with a bad status, a failed connection also clears the stale body.
  EXPECT_EQ(body, "");
}

TEST(HttpClientTest, MalformedUrlIsAnError) {
  std::unique_ptr<HttpClient> client = NewHttpClient(kTimeoutMs);
  std::string body;
  std::string error;
  // A scheme with no host must fail with a message rather than send anything.
  EXPECT_FALSE(client->Get("http://", &body, &error));
  EXPECT_FALSE(error.empty());
}

TEST(HttpClientTest, SilentServiceTimesOut) {
  // The server accepts the request but never answers. The 300 ms time-out given to the client
  // below is what ends the Get.
  TinyHttpServer server(AlwaysReply({"", false, true}));
  ASSERT_TRUE(server.ok());
  std::unique_ptr<HttpClient> client = NewHttpClient(300);
  std::string body;
  std::string error;
  EXPECT_FALSE(client->Get(server.Url("/dbrequest.php"), &body, &error));
  EXPECT_THAT(error, HasSubstr("timed out"));
}

TEST(HttpClientTest, SilentServiceOnAKeptConnectionTimesOut) {
  TinyHttpServer server([](int index, const std::string&) {
    if (index == 0) return HttpReply{"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"};
    return HttpReply{"", false, true};
  });
  ASSERT_TRUE(server.ok());
  std::unique_ptr<HttpClient> client = NewHttpClient(300);
  std::string body;
  std::string error;
  ASSERT_TRUE(client->Get(server.Url("/dbrequest.php"), &body, &error)) << error;
  EXPECT_FALSE(client->Get(server.Url("/dbrequest.php"), &body, &error));
  EXPECT_THAT(error, HasSubstr("timed out"));
  // One connection shows that the time-out happened on the reused connection, not on a fresh one.
  EXPECT_EQ(server.connections(), 1);
}

// A service that keeps sending a byte now and then never lets the read
// time-out pass; the overall limit ends the exchange.
TEST(HttpClientTest, TrickleEndsAtTheOverallLimit) {
  // The announced length matches the body, so only the pace of sending keeps the exchange running.
  HttpReply trickle{"HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + std::string(100000, 'x')};
  trickle.trickle_ms = 50;
  TinyHttpServer server(AlwaysReply(trickle));
  ASSERT_TRUE(server.ok());
  // The second argument is the overall limit checked in the message below. The 5000 ms read
  // time-out is never reached between bytes.
  std::unique_ptr<HttpClient> client = NewHttpClient(5000, 1000);
  std::string body;
  std::string error;
  EXPECT_FALSE(client->Get(server.Url("/dbrequest.php"), &body, &error));
  EXPECT_THAT(error, HasSubstr("longer than 1000 ms"));
  EXPECT_EQ(body, "");
}

TEST(HttpClientTest, ServiceThatStopsHalfwayTimesOut) {
  // Only 10 of the announced 100 bytes are sent and the connection stays open. The read time-out
  // fires, and those 10 bytes are not handed back.
  TinyHttpServer server(AlwaysReply({"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nfirst part", false, false}));
  ASSERT_TRUE(server.ok());
  std::unique_ptr<HttpClient> client = NewHttpClient(300);
  std::string body;
  std::string error;
  EXPECT_FALSE(client->Get(server.Url("/dbrequest.php"), &body, &error));
  EXPECT_THAT(error, HasSubstr("timed out"));
  EXPECT_EQ(body, "");
}

TEST(HttpClientTest, CloseMakesARunningRequestFailAndRefusesLaterOnes) {
  TinyHttpServer server(AlwaysReply({"", false, true}));
  ASSERT_TRUE(server.ok());
  // This future is ready once the server has received the request, so Close below is called while
  // Get is waiting for an answer.
  std::future<void> arrived = server.FirstRequest();
  // A time-out far beyond the wait below: only Close can end the request.
  std::unique_ptr<HttpClient> client = NewHttpClient(600000);
  std::string body;
  std::string error;
  std::future<bool> request =
      std::async(std::launch::async, [&] { return client->Get(server.Url("/dbrequest.php"), &body, &error); });
  ASSERT_EQ(arrived.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  std::string close_error;
  EXPECT_TRUE(client->Close(&close_error)) << close_error;
  // The bounded wait keeps a Close that fails to interrupt Get from hanging the test.
  ASSERT_EQ(request.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "Close did not end the request";
  EXPECT_FALSE(request.get());
  EXPECT_THAT(error, HasSubstr("closed"));

  error.clear();
  // After Close, a Get fails at once with the same "closed" message and contacts no server.
  EXPECT_FALSE(client->Get(server.Url("/dbrequest.php"), &body, &error));
  EXPECT_THAT(error, HasSubstr("closed"));
  EXPECT_EQ(server.requests().size(), 1u) << "a closed client sends nothing";
  EXPECT_TRUE(client->Close(&close_error)) << "closing twice is harmless";
}

TEST(HttpClientTest, CloseEndsTheKeptConnection) {
  TinyHttpServer server(AlwaysReply({"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"}));
  ASSERT_TRUE(server.ok());
  std::unique_ptr<HttpClient> client = NewHttpClient(kTimeoutMs);
  std::string body;
  std::string error;
  ASSERT_TRUE(client->Get(server.Url("/dbrequest.php"), &body, &error)) << error;
  // After a successful Get the connection stays open, so the server has seen no close yet.
  EXPECT_EQ(server.closed_by_client(), 0) << "kept open while the client is open";
  EXPECT_TRUE(client->Close(&error)) << error;
  // The server sees the client's close only after some delay, so the test waits for it rather than
  // checking at once.
  EXPECT_TRUE(server.WaitForClientCloses(1));
}

}  // namespace
}  // namespace deriredi
