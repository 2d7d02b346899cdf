// Checks the e-mail address and password of a blacklist query.
//
// Order of a check: an address that has used up its failed logins is
// refused without looking at the password; the account is read from the
// store; a check remembered by the LoginCache passes at once; otherwise the
// slow password hash decides. An unknown address is checked against a dummy
// hash of the same cost, so that the answer takes as long as for a wrong
// password, and both count as a failed login of the client's address.
//
// Thread-safe. At most kMaxConcurrentHashes slow hashes run at once, which
// bounds the memory they take (64 MiB each) whatever the number of clients.

#pragma once

#include <cstdint>
#include <atomic>
#include <mutex>
#include <semaphore>
#include <string>
#include <string_view>

#include "blacklistd/address_limiter.h"
#include "blacklistd/login_cache.h"
#include "blacklistd/password.h"
#include "blacklistd/store.h"

namespace deriredi::blacklistd {

struct LoginLimits {
  double cache_seconds = 300;            // how long a successful check is remembered
  unsigned failed_logins = 5;            // failed logins per address within failed_login_period
  double failed_login_period = 300;      // seconds
  HashCost dummy_hash_cost = HashCost::kInteractive;  // cost of the hash unknown addresses are checked against
};

enum class LoginResult {
  kAccepted,
  kRejected,     // unknown address or wrong password
  kRateLimited,  // too many failed logins from the client's address
  kStoreFailed,  // the store could not be read
};

class Authenticator {
 public:
  static constexpr int kMaxConcurrentHashes = 2;

  Authenticator(BlacklistStore* store, const LoginLimits& limits);

  // `client` is the client's address; `now` in seconds. *retry_after (when
  // given) is set for kRateLimited: seconds until the next try is allowed.
  LoginResult Check(std::string_view client, std::string_view email, std::string_view password, double now,
                    double* retry_after = nullptr);

  // How many slow hashes have run (for the access statistics and tests).
  int64_t SlowChecks() const { return slow_checks_.load(); }

 private:
  bool SlowVerify(const std::string& hash, std::string_view password);
  const std::string& DummyHash();

  BlacklistStore* const store_;
  const LoginLimits limits_;
  LoginCache cache_;
  AddressLimiter failures_;
  std::counting_semaphore<kMaxConcurrentHashes> hashing_{kMaxConcurrentHashes};
  std::atomic<int64_t> slow_checks_{0};
  std::once_flag dummy_once_;
  std::string dummy_hash_;  // written once under dummy_once_
};

}  // namespace deriredi::blacklistd
