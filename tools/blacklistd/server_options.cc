/*
 * Reads the blacklist server's INI settings over the defaults already in a ServerOptions. Numeric
 * keys go through one table of section, key, member pointer and inclusive range, so a single loop
 * parses and checks them all. The listen address and the database path are checked separately
 * afterwards. The first bad value stops reading with an error that names the key.
 */
#include "blacklistd/server_options.h"

#include <optional>

#include "platform/env.h"
#include "platform/profile.h"

namespace deriredi::blacklistd {
namespace {

struct NumberSetting {
  const char* section;
  const char* key;
  unsigned ServerOptions::*field;
  unsigned min;
  unsigned max;
};

// Every numeric key with its range. The ranges keep a typo from making the
// server unusable or unbounded.
constexpr NumberSetting kNumbers[] = {
    {"Server", "Port", &ServerOptions::port, 0, 65535},
    {"Server", "Threads", &ServerOptions::threads, 1, 64},
    {"Limits", "MaxConnections", &ServerOptions::max_connections, 1, 100000},
    {"Limits", "MaxConnectionsPerAddress", &ServerOptions::max_connections_per_address, 1, 100000},
    {"Limits", "IdleTimeout", &ServerOptions::idle_timeout, 1, 3600},
    {"Limits", "MaxRecordsPerId", &ServerOptions::max_records_per_id, 1, 100},
    {"Limits", "LoginCacheSeconds", &ServerOptions::login_cache_seconds, 0, 86400},
    {"Limits", "FailedLogins", &ServerOptions::failed_logins, 1, 1000},
    {"Limits", "FailedLoginPeriod", &ServerOptions::failed_login_period, 1, 86400},
    {"Limits", "QueriesPerMinute", &ServerOptions::queries_per_minute, 0, 1000000},
};

std::optional<unsigned> ParseUnsigned(std::string_view text) {
  // Nine digits at most: the largest, 999999999, fits a 32-bit unsigned, so the loop cannot wrap.
  // Empty text, signs and spaces are refused, but leading zeros pass, so "0065" gives 65.
  if (text.empty() || text.size() > 9) return std::nullopt;
  unsigned value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value;
}

}  // namespace

Status ReadServerOptions(std::string_view ini_text, ServerOptions* options) {
  const Profile profile = Profile::Parse(ini_text);
  for (const NumberSetting& setting : kNumbers) {
    const std::optional<std::string> text = profile.Get(setting.section, setting.key);
    // A key missing from the file keeps its default.
    if (!text) continue;
    const std::optional<unsigned> value = ParseUnsigned(*text);
    // Returning here leaves the keys earlier in the table already written to *options. Example:
    // Threads = 0 gives [Server] Threads: "0" is not a whole number from 1 to 64.
    if (!value || *value < setting.min || *value > setting.max) {
      return Status::Error(std::string("[") + setting.section + "] " + setting.key + ": \"" + *text +
                           "\" is not a whole number from " + std::to_string(setting.min) + " to " +
                           std::to_string(setting.max));
    }
    options->*setting.field = *value;
  }
  if (const std::optional<std::string> address = profile.Get("Server", "Address")) {
    uint32_t parsed = 0;
    // The parsed number serves only as a check; the text itself is what gets stored.
    if (!ParseIpv4(*address, &parsed)) {
      return Status::Error("[Server] Address: \"" + *address + "\" is not a dotted IPv4 address");
    }
    options->address = *address;
  }
  if (const std::optional<std::string> database = profile.Get("Server", "Database")) {
    if (database->empty()) return Status::Error("[Server] Database: must not be empty");
    options->database = *database;
  }
  return Status::Ok();
}

}  // namespace deriredi::blacklistd
