// A small HTTP client for the blacklist query.
//
// One client keeps its connection open between requests when the service
// allows it, follows no redirection, and gives up after its time-out for
// the connection attempt and for each read. Close() may be called from
// another thread while a request is in progress: the request then fails.

#pragma once

#include <memory>
#include <string>

namespace deriredi {

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  // GETs the URL as it stands (nothing is encoded). True with the body for
  // a 2xx answer; false with a message for no connection, a time-out, a
  // redirection, another status or a closed client.
  virtual bool Get(const std::string& url, std::string* body, std::string* error) = 0;
  // Closes the connection and refuses further requests. False, with a
  // message, when closing fails.
  virtual bool Close(std::string* error) = 0;
};

// The client used by the service, built on libcurl.
std::unique_ptr<HttpClient> NewHttpClient(int timeout_ms);

}  // namespace deriredi
