// Plain data of the blacklist service: a violation record and an account.

#pragma once

#include <cstdint>
#include <string>

namespace deriredi::blacklistd {

// One violation of one player. The four text fields are what a query
// reply carries for the record, in this order.
struct Record {
  int64_t id = 0;          // assigned by the store; 0 before it is stored
  std::string date;        // day of the violation, yyyy-mm-dd
  std::string won_id;      // the player's WON ID
  std::string reason;      // what the player was caught doing
  std::string source;      // where it was recorded: a network or a screenshot's file name
  std::string added;       // when it was stored (UTC, "yyyy-mm-dd hh:mm:ss"); set by the store

  bool operator==(const Record&) const = default;
};

// An account of a community that may query the blacklist.
struct Account {
  std::string email;
  std::string password_hash;  // libsodium's crypto_pwhash string; never the password
  std::string created;        // UTC, "yyyy-mm-dd hh:mm:ss"; set by the store
};

}  // namespace deriredi::blacklistd
