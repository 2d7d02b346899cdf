// Settings of the blacklist server, read from its own INI file. Every key
// is declared once, in the table in server_options.cc, with its section,
// default and allowed range.
//
//   [Server]  Address, Port, Database, Threads
//   [Limits]  MaxConnections, MaxConnectionsPerAddress, IdleTimeout,
//             MaxRecordsPerId, LoginCacheSeconds, FailedLogins,
//             FailedLoginPeriod, QueriesPerMinute

#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "blacklistd/password.h"
#include "blacklistd/status.h"

namespace deriredi::blacklistd {

struct ServerOptions {
  std::string address = "0.0.0.0";       // IPv4 address to listen on
  unsigned port = 1040;                  // 0: any free port (tests)
  std::string database = "blacklist.db";
  unsigned threads = 2;                  // HTTP worker threads
  unsigned max_connections = 512;        // open connections at once
  unsigned max_connections_per_address = 32;
  unsigned idle_timeout = 10;            // seconds a connection may stay silent
  unsigned max_records_per_id = 5;       // records listed per id in a query reply
  unsigned login_cache_seconds = 300;    // how long a successful login is remembered
  unsigned failed_logins = 5;            // failed logins per address ...
  unsigned failed_login_period = 300;    // ... within this many seconds
  unsigned queries_per_minute = 600;     // requests per address and minute; 0: no limit

  // Not from the file.
  size_t static_reply_bytes = 0;         // >0: serve /bench-static, a fixed reply (benchmarks)
  HashCost dummy_hash_cost = HashCost::kInteractive;
};

// Reads the settings present in an INI text over the defaults in *options.
// A value that is not a whole number in range, or an address that is not
// dotted IPv4, is an error naming the key.
Status ReadServerOptions(std::string_view ini_text, ServerOptions* options);

}  // namespace deriredi::blacklistd
