// A request as the HTTP layer hands it to the blacklist service, and the
// reply the service hands back. Plain data.

#pragma once

#include <string>
#include <utility>
#include <vector>

namespace deriredi::blacklistd {

struct HttpRequest {
  std::string method;   // "GET", ...
  std::string target;   // the request target exactly as on the request line
  std::string version;  // "HTTP/1.1", ...
  std::string client;   // the client's address, dotted
};

struct HttpReply {
  int status = 200;
  std::string content_type = "text/plain";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;  // besides Content-Type
};

inline HttpReply PlainReply(int status, std::string body) {
  HttpReply reply;
  reply.status = status;
  reply.body = std::move(body);
  return reply;
}

}  // namespace deriredi::blacklistd
