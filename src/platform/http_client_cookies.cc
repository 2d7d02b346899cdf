/*
 * Keeps the name and value of each cookie set by Set-Cookie header lines, and joins them back into
 * a single Cookie header value. TakeHeaderLine finds the header name whatever its case and takes
 * the first name=value pair. It trims blanks and drops pairs whose name is empty or that hold
 * control bytes. It then removes, replaces or appends the cookie, depending on whether a Max-Age
 * attribute of zero or less is present. The helpers work on string_views into the caller's line,
 * so bytes are copied only when a cookie is stored.
 */
#include "platform/http_client_cookies.h"

#include <algorithm>

namespace deriredi {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

// Only ASCII letters are folded; every other byte compares as it stands.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return Lower(x) == Lower(y);
         });
}

bool HasControlByte(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    const unsigned char byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
  });
}

// The value of a "Set-Cookie" or "Set-Cookie2" line; false for other lines.
bool SetCookieValue(std::string_view line, std::string_view* value) {
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos) return false;
  const std::string_view name = Trim(line.substr(0, colon));
  if (!EqualsIgnoringCase(name, "set-cookie") && !EqualsIgnoringCase(name, "set-cookie2")) return false;
  *value = Trim(line.substr(colon + 1));
  return true;
}

// True when an attribute after the first ";" is "Max-Age" with a value of
// 0 or less: the service asks for the cookie to be forgotten.
bool ExpiresNow(std::string_view attributes) {
  while (!attributes.empty()) {
    const size_t semicolon = attributes.find(';');
    const std::string_view attribute = attributes.substr(0, semicolon);
    // After the last attribute the view becomes empty, which ends the loop.
    attributes = semicolon == std::string_view::npos ? std::string_view() : attributes.substr(semicolon + 1);
    const size_t equals = attribute.find('=');
    if (equals == std::string_view::npos || !EqualsIgnoringCase(Trim(attribute.substr(0, equals)), "max-age")) {
      continue;
    }
    const std::string_view number = Trim(attribute.substr(equals + 1));
    if (number.empty()) continue;
    // "-1" and "000" both count as expired; "05" does not, because a byte other than '0' is found.
    if (number.front() == '-' || number.find_first_not_of('0') == std::string_view::npos) return true;
  }
  return false;
}

}  // namespace

void HttpCookieJar::TakeHeaderLine(std::string_view line) {
  std::string_view value;
  if (!SetCookieValue(line, &value)) return;
  const size_t semicolon = value.find(';');
  const std::string_view pair = value.substr(0, semicolon);
  const size_t equals = pair.find('=');
  if (equals == std::string_view::npos) return;
  const std::string_view name = Trim(pair.substr(0, equals));
  const std::string_view content = Trim(pair.substr(equals + 1));
  if (name.empty() || HasControlByte(name) || HasControlByte(content)) return;
  // A 4000-byte name with a 97-byte value totals 4097 and is dropped.
  if (name.size() + content.size() > kMaxCookieBytes) return;

  // Names compare case-sensitively, so "ID" and "id" are kept as two cookies.
  auto kept = std::find_if(cookies_.begin(), cookies_.end(), [&](const auto& cookie) { return cookie.first == name; });
  const bool forget = semicolon != std::string_view::npos && ExpiresNow(value.substr(semicolon + 1));
  if (forget) {
    if (kept != cookies_.end()) cookies_.erase(kept);
  } else if (kept != cookies_.end()) {
    kept->second = std::string(content);
  } else if (cookies_.size() < kMaxCookies) {
    cookies_.emplace_back(std::string(name), std::string(content));
  }
}

std::string HttpCookieJar::CookieHeaderValue() const {
  std::string header;
  for (const auto& [name, value] : cookies_) {
    // The separator goes only between pairs, so one cookie gives "a=1" with no trailing "; ".
    if (!header.empty()) header += "; ";
    header += name;
    header += '=';
    header += value;
  }
  return header;
}

}  // namespace deriredi
