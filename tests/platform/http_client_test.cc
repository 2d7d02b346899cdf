// The HTTP client against a tiny HTTP/1.1 server on the loopback address.

#include "platform/http_client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "loopback.h"
#include "platform/env.h"

namespace deriredi {
namespace {

using ::testing::HasSubstr;

// What the server does with one request. A class with a constructor, not an
// aggregate: GCC 12 at -O3 takes the strings of aggregates nested in a table
// of aggregates for uninitialized (-Wmaybe-uninitialized on the clean-up
// path of the table).
struct Reply {
  Reply(std::string bytes_in, bool close_after_in = false, bool never_answer_in = false)
      : bytes(std::move(bytes_in)), close_after(close_after_in), never_answer(never_answer_in) {}

  std::string bytes;  // sent as they stand
  bool close_after;   // closes the connection after sending
  bool never_answer;  // keeps the connection open and says nothing
};

// Answers each request with what the test's responder returns, one thread
// per connection. Records every request head and counts the connections.
class TinyHttpServer {
 public:
  using Responder = std::function<Reply(int request_index, const std::string& request)>;

  explicit TinyHttpServer(Responder responder) : responder_(std::move(responder)) {
    listener_ = testing::ListenOnFreePort(DefaultEnv(), &port_);
    if (listener_) acceptor_ = std::thread([this] { AcceptLoop(); });
  }

  ~TinyHttpServer() {
    if (listener_) listener_->Close();
    if (acceptor_.joinable()) acceptor_.join();
    {
      std::lock_guard<std::mutex> guard(mutex_);
      for (const std::shared_ptr<TcpConnection>& connection : connections_) connection->Shutdown();
    }
    for (std::thread& thread : threads_) thread.join();
  }

  bool ok() const { return listener_ != nullptr; }
  std::string Url(const std::string& path_and_query) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path_and_query;
  }
  uint16_t port() const { return port_; }
  int connections() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return static_cast<int>(connections_.size());
  }
  std::vector<std::string> requests() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return requests_;
  }
  // Resolves when the first request has arrived.
  std::future<void> FirstRequest() { return first_request_.get_future(); }
  int closed_by_client() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return closed_by_client_;
  }
  // Waits until a client has closed `count` connections (false after 30 s).
  bool WaitForClientCloses(int count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return closed_by_client_changed_.wait_for(lock, std::chrono::seconds(30),
                                              [&] { return closed_by_client_ >= count; });
  }

 private:
  void AcceptLoop() {
    for (;;) {
      std::string error;
      std::unique_ptr<TcpConnection> accepted = listener_->Accept(&error);
      if (!accepted) return;
      std::shared_ptr<TcpConnection> connection(std::move(accepted));
      std::lock_guard<std::mutex> guard(mutex_);
      connections_.push_back(connection);
      threads_.emplace_back([this, connection] { Serve(connection.get()); });
    }
  }

  void Serve(TcpConnection* connection) {
    std::string pending;
    for (;;) {
      if (!testing::ReadUntil(connection, "\r\n\r\n", &pending)) {
        std::lock_guard<std::mutex> guard(mutex_);
        ++closed_by_client_;
        closed_by_client_changed_.notify_all();
        return;
      }
      const size_t end = pending.find("\r\n\r\n") + 4;
      const std::string request = pending.substr(0, end);
      pending.erase(0, end);
      int index;
      {
        std::lock_guard<std::mutex> guard(mutex_);
        index = static_cast<int>(requests_.size());
        requests_.push_back(request);
      }
      if (index == 0) first_request_.set_value();
      const Reply reply = responder_(index, request);
      if (reply.never_answer) {
        char buffer[256];
        while (connection->Read(buffer, sizeof buffer) > 0) {
        }
        return;
      }
      if (!connection->Write(reply.bytes)) return;
      if (reply.close_after) {
        std::string error;
        connection->Close(&error);
        return;
      }
    }
  }

  const Responder responder_;
  uint16_t port_ = 0;
  std::unique_ptr<TcpListener> listener_;
  std::thread acceptor_;
  std::promise<void> first_request_;
  // mutex_ guards the members below.
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<TcpConnection>> connections_;
  std::vector<std::thread> threads_;
  std::vector<std::string> requests_;
  int closed_by_client_ = 0;
  std::condition_variable closed_by_client_changed_;
};

TinyHttpServer::Responder Always(Reply reply) {
  return [reply](int, const std::string&) { return reply; };
}

constexpr int kTimeoutMs = 10000;

struct AnswerCase {
  const char* name;  // the fault the row guards against
  Reply reply;
  bool ok;
  std::string body;   // when ok
  std::string error;  // a part of the message when not ok
};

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
    TinyHttpServer server(Always(row.reply));
    ASSERT_TRUE(server.ok());
    std::unique_ptr<HttpClient> client = NewHttpClient(kTimeoutMs);
    std::string body = "stale";
    std::string error;
    EXPECT_EQ(client->Get(server.Url("/dbrequest.php?tool=DERiredi"), &body, &error), row.ok) << error;
    if (row.ok) {
      EXPECT_EQ(body, row.body);
    } else {
      EXPECT_EQ(body, "") << "a failed request leaves no body";
      EXPECT_THAT(error, HasSubstr(row.error));
      EXPECT_FALSE(error.empty());
    }
  }
}

TEST(HttpClientTest, AnswerTooLargeToHoldIsRefused) {
  const size_t size = (16u << 20) + 1;
  TinyHttpServer server(Always(
      {"HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(size) + "\r\n\r\n" + std::string(size, 'x'), true}));
  ASSERT_TRUE(server.ok());
  std::unique_ptr<HttpClient> client = NewHttpClient(kTimeoutMs);
  std::string body;
  std::string error;
  EXPECT_FALSE(client->Get(server.Url("/dbrequest.php"), &body, &error));
  EXPECT_THAT(error, HasSubstr("larger"));
  EXPECT_EQ(body, "");
}

TEST(HttpClientTest, RedirectionIsNotFollowed) {
  TinyHttpServer server([](int index, const std::string&) {
    if (index == 0) return Reply{"HTTP/1.1 301 Moved\r\nLocation: /moved\r\nContent-Length: 0\r\n\r\n"};
    return Reply{"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nmoved"};
  });
  ASSERT_TRUE(server.ok());
  std::unique_ptr<HttpClient> client = NewHttpClient(kTimeoutMs);
  std::string body;
  std::string error;
  EXPECT_FALSE(client->Get(server.Url("/dbrequest.php"), &body, &error));
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST(HttpClientTest, RequestIsSentAsTheServiceExpectsIt) {
  TinyHttpServer server(Always({"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"}));
  ASSERT_TRUE(server.ok());
  std::unique_ptr<HttpClient> client = NewHttpClient(kTimeoutMs);
  std::string body;
  std::string error;
  // Nothing is percent-encoded, a backslash becomes a slash, and everything
  // from "#" on stays behind.
  ASSERT_TRUE(client->Get(server.Url("\\dbrequest.php?tool=DERiredi&name=op@example.org&pw=se%41cret#tail&ids=1,2"),
                          &body, &error))
      << error;
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0],
            "GET /dbrequest.php?tool=DERiredi&name=op@example.org&pw=se%41cret HTTP/1.1\r\n"
            "Host: 127.0.0.1:" +
                std::to_string(server.port()) +
                "\r\n"
                "Content-Type: text/html\r\n"
                "Accept: text/html, */*\r\n"
                "User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n"
                "\r\n");
}

TEST(HttpClientTest, ConnectionIsKeptOpenBetweenRequests) {
  TinyHttpServer server([](int index, const std::string&) {
    return Reply{"HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\n" + std::to_string(index)};
  });
  ASSERT_TRUE(server.ok());
  std::unique_ptr<HttpClient> client = NewHttpClient(kTimeoutMs);
  std::string body;
  std::string error;
  ASSERT_TRUE(client->Get(server.Url("/dbrequest.php?ids=1"), &body, &error)) << error;
  EXPECT_EQ(body, "0");
  ASSERT_TRUE(client->Get(server.Url("/dbrequest.php?ids=2"), &body, &error)) << error;
  EXPECT_EQ(body, "1");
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
    TinyHttpServer server(Always({c.answer, true}));
    ASSERT_TRUE(server.ok()) << c.name;
    std::unique_ptr<HttpClient> client = NewHttpClient(kTimeoutMs);
    std::string body;
    std::string error;
    ASSERT_TRUE(client->Get(server.Url("/dbrequest.php"), &body, &error)) << c.name << ": " << error;
    ASSERT_TRUE(client->Get(server.Url("/dbrequest.php"), &body, &error)) << c.name << ": " << error;
    EXPECT_EQ(body, "ok") << c.name;
    EXPECT_EQ(server.connections(), 2) << c.name;
  }
}

TEST(HttpClientTest, CookiesOfTheServiceGoBackToIt) {
  TinyHttpServer server(Always({"HTTP/1.1 200 OK\r\nSet-Cookie: session=abc123\r\nContent-Length: 0\r\n\r\n"}));
  ASSERT_TRUE(server.ok());
  std::unique_ptr<HttpClient> client = NewHttpClient(kTimeoutMs);
  std::string body;
  std::string error;
  ASSERT_TRUE(client->Get(server.Url("/dbrequest.php"), &body, &error)) << error;
  ASSERT_TRUE(client->Get(server.Url("/dbrequest.php"), &body, &error)) << error;
  ASSERT_EQ(server.requests().size(), 2u);
  EXPECT_THAT(server.requests()[0], ::testing::Not(HasSubstr("Cookie")));
  EXPECT_THAT(server.requests()[1], HasSubstr("\r\nCookie: session=abc123\r\n"));
}

TEST(HttpClientTest, NoServiceIsAnError) {
  uint16_t port = 0;
  testing::ListenOnFreePort(DefaultEnv(), &port).reset();  // a port nobody listens on
  std::unique_ptr<HttpClient> client = NewHttpClient(kTimeoutMs);
  std::string body = "stale";
  std::string error;
  EXPECT_FALSE(client->Get("http://127.0.0.1:" + std::to_string(port) + "/dbrequest.php", &body, &error));
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(body, "");
}

TEST(HttpClientTest, MalformedUrlIsAnError) {
  std::unique_ptr<HttpClient> client = NewHttpClient(kTimeoutMs);
  std::string body;
  std::string error;
  EXPECT_FALSE(client->Get("http://", &body, &error));
  EXPECT_FALSE(error.empty());
}

TEST(HttpClientTest, SilentServiceTimesOut) {
  TinyHttpServer server(Always({"", false, true}));
  ASSERT_TRUE(server.ok());
  std::unique_ptr<HttpClient> client = NewHttpClient(300);
  std::string body;
  std::string error;
  EXPECT_FALSE(client->Get(server.Url("/dbrequest.php"), &body, &error));
  EXPECT_THAT(error, HasSubstr("timed out"));
}

TEST(HttpClientTest, SilentServiceOnAKeptConnectionTimesOut) {
  TinyHttpServer server([](int index, const std::string&) {
    if (index == 0) return Reply{"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"};
    return Reply{"", false, true};
  });
  ASSERT_TRUE(server.ok());
  std::unique_ptr<HttpClient> client = NewHttpClient(300);
  std::string body;
  std::string error;
  ASSERT_TRUE(client->Get(server.Url("/dbrequest.php"), &body, &error)) << error;
  EXPECT_FALSE(client->Get(server.Url("/dbrequest.php"), &body, &error));
  EXPECT_THAT(error, HasSubstr("timed out"));
  EXPECT_EQ(server.connections(), 1);
}

TEST(HttpClientTest, ServiceThatStopsHalfwayTimesOut) {
  TinyHttpServer server(Always({"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nfirst part", false, false}));
  ASSERT_TRUE(server.ok());
  std::unique_ptr<HttpClient> client = NewHttpClient(300);
  std::string body;
  std::string error;
  EXPECT_FALSE(client->Get(server.Url("/dbrequest.php"), &body, &error));
  EXPECT_THAT(error, HasSubstr("timed out"));
  EXPECT_EQ(body, "");
}

TEST(HttpClientTest, CloseMakesARunningRequestFailAndRefusesLaterOnes) {
  TinyHttpServer server(Always({"", false, true}));
  ASSERT_TRUE(server.ok());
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
  ASSERT_EQ(request.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "Close did not end the request";
  EXPECT_FALSE(request.get());
  EXPECT_THAT(error, HasSubstr("closed"));

  error.clear();
  EXPECT_FALSE(client->Get(server.Url("/dbrequest.php"), &body, &error));
  EXPECT_THAT(error, HasSubstr("closed"));
  EXPECT_EQ(server.requests().size(), 1u) << "a closed client sends nothing";
  EXPECT_TRUE(client->Close(&close_error)) << "closing twice is harmless";
}

TEST(HttpClientTest, CloseEndsTheKeptConnection) {
  TinyHttpServer server(Always({"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"}));
  ASSERT_TRUE(server.ok());
  std::unique_ptr<HttpClient> client = NewHttpClient(kTimeoutMs);
  std::string body;
  std::string error;
  ASSERT_TRUE(client->Get(server.Url("/dbrequest.php"), &body, &error)) << error;
  EXPECT_EQ(server.closed_by_client(), 0) << "kept open while the client is open";
  EXPECT_TRUE(client->Close(&error)) << error;
  EXPECT_TRUE(server.WaitForClientCloses(1));
}

}  // namespace
}  // namespace deriredi
