// The cookies one HTTP client keeps for the service it talks to.
//
// The client feeds every header line of every answer to TakeHeaderLine and
// sends CookieHeaderValue() back, in a "Cookie" header of its own after the
// other headers. Only each cookie's name and value are kept: the service is
// the one host the client talks to, so domain, path and expiry dates do not
// choose between cookies; "Max-Age" of 0 or less removes one.
//
// Plain data; used by one thread at a time.

#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace deriredi {

class HttpCookieJar {
 public:
  // Bounds on what a service can make the client keep and send back: a
  // service that means well sets one or two short cookies.
  static constexpr size_t kMaxCookies = 16;
  static constexpr size_t kMaxCookieBytes = 4096;  // name and value together

  // Takes a "Set-Cookie" or "Set-Cookie2" header line (name in any case,
  // line end included or not); ignores every other line. A cookie whose
  // name is empty, that holds control bytes or that passes the bounds above
  // is ignored.
  void TakeHeaderLine(std::string_view line);
  // "name=value; name=value" in the order the names were first set; empty
  // when no cookie is kept.
  std::string CookieHeaderValue() const;
  bool empty() const { return cookies_.empty(); }

 private:
  std::vector<std::pair<std::string, std::string>> cookies_;
};

}  // namespace deriredi
