/*
 * Builds one access-log line per event, puts a local time stamp in front and hands the whole line
 * to the sink in a single call. The account, the WON id and the refusal text pass through LogSafe.
 * The client, the result and the Server text are joined as given.
 */
#include "blacklistd/access_log.h"

#include <cstdio>

namespace deriredi::blacklistd {

std::string LogSafe(std::string_view text, size_t max_length) {
  std::string safe;
  const std::string_view shown = text.substr(0, max_length);
  for (const char c : shown) {
    const auto byte = static_cast<unsigned char>(c);
    // The backslash is escaped as well, so every escape in the output comes from LogSafe: a
    // newline becomes \x0A and "\" becomes \x5C.
    if (byte < 0x20 || byte >= 0x7F || c == '\\') {
      char escaped[5];
      // Five bytes hold "\xHH" plus the terminating NUL.
      std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
      safe += escaped;
    } else {
      safe += c;
    }
  }
  // The "..." depends on the original length, not the output length. Escaping can make the result
  // longer than max_length.
  if (text.size() > max_length) safe += "...";
  return safe;
}

void AccessLog::Query(std::string_view client, std::string_view account, size_t ids_asked, size_t ids_listed,
                      std::string_view result) {
  Write(std::string(client) + " query account=" + LogSafe(account) + " ids=" + std::to_string(ids_asked) +
        " listed=" + std::to_string(ids_listed) + " result=" + std::string(result));
}

void AccessLog::Page(std::string_view client, std::string_view won_id, size_t records) {
  Write(std::string(client) + " page id=" + LogSafe(won_id) + " records=" + std::to_string(records));
}

void AccessLog::Refused(std::string_view client, int status, std::string_view what) {
  Write(std::string(client) + " refused status=" + std::to_string(status) + " " + LogSafe(what));
}

void AccessLog::Server(std::string_view text) { Write("server " + std::string(text)); }

void AccessLog::Write(const std::string& text) {
  const LocalTime t = DecodeDateTime(env_->Now());
  char stamp[32];
  // The stamp ends with a space, so the text follows it directly.
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d ", t.year, t.month, t.day, t.hour, t.minute,
                t.second);
  sink_(stamp + text);
}

}  // namespace deriredi::blacklistd
