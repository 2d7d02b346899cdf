// The access log of the blacklist service: one line per request, with the
// local time, the client's address, the account, how many ids were asked
// and how many were listed. Passwords never reach it. Texts that came from
// the client are cut and shown with their control and non-ASCII bytes
// escaped, so that a request cannot forge log lines.
//
// Thread-safe when the sink is (lines are handed over whole).

#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "platform/env.h"

namespace deriredi::blacklistd {

// Client text shown in a log line at most this long.
inline constexpr size_t kMaxLoggedText = 100;

// Bytes outside printable ASCII, and "\", as \xHH; cut after max_length.
std::string LogSafe(std::string_view text, size_t max_length = kMaxLoggedText);

class AccessLog {
 public:
  using Sink = std::function<void(std::string_view line)>;

  AccessLog(Env* env, Sink sink) : env_(env), sink_(std::move(sink)) {}

  // result: "ok" or the reason of a refusal ("wrong-login", ...).
  void Query(std::string_view client, std::string_view account, size_t ids_asked, size_t ids_listed,
             std::string_view result);
  void Page(std::string_view client, std::string_view won_id, size_t records);
  // A request refused before it was understood (status and what was wrong).
  void Refused(std::string_view client, int status, std::string_view what);
  // A line about the server itself.
  void Server(std::string_view text);

 private:
  void Write(const std::string& text);

  Env* const env_;
  const Sink sink_;
};

}  // namespace deriredi::blacklistd
