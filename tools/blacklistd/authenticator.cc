/*
 * Decides whether an e-mail address and password may query. The client's failed-login limit is
 * checked first. Malformed credentials skip the store. A cached success passes without hashing.
 * Otherwise SlowVerify runs under a semaphore that caps concurrent hashes. An unknown address is
 * hashed against a lazily built dummy hash.
 */
#include "blacklistd/authenticator.h"

#include <sodium.h>

#include "blacklistd/fields.h"

namespace deriredi::blacklistd {

Authenticator::Authenticator(BlacklistStore* store, const LoginLimits& limits)
    : store_(store),
      limits_(limits),
      cache_(limits.cache_seconds),
      failures_(limits.failed_logins, limits.failed_login_period) {}

LoginResult Authenticator::Check(std::string_view client, std::string_view email, std::string_view password,
                                 double now, double* retry_after) {
  if (!failures_.Allows(client, now)) {
    if (retry_after != nullptr) *retry_after = failures_.SecondsUntilAllowed(client, now);
    return LoginResult::kRateLimited;
  }
  std::optional<Account> account;
  // Malformed credentials are never looked up or hashed, yet they still fall through to count as a
  // failed login.
  const bool well_formed = CheckEmail(email).ok() && CheckPassword(password).ok();
  if (well_formed) {
    // A store error returns before Take, so it does not count against the client.
    if (!store_->FindAccount(email, &account).ok()) return LoginResult::kStoreFailed;
  }
  if (account) {
    const LoginCache::Key key = cache_.KeyFor(account->email, password, account->password_hash);
    if (cache_.Fresh(key, now)) return LoginResult::kAccepted;
    if (SlowVerify(account->password_hash, password)) {
      cache_.Remember(key, now);
      return LoginResult::kAccepted;
    }
  } else if (well_formed) {
    SlowVerify(DummyHash(), password);
  }
  failures_.Take(client, now);
  return LoginResult::kRejected;
}

bool Authenticator::SlowVerify(const std::string& hash, std::string_view password) {
  // Blocks while kMaxConcurrentHashes hashes are running; the counter below also counts checks
  // against the dummy hash.
  hashing_.acquire();
  ++slow_checks_;
  const bool matches = VerifyPassword(hash, password);
  hashing_.release();
  return matches;
}

const std::string& Authenticator::DummyHash() {
  // The first caller builds the hash from a random password that no account can have; concurrent
  // callers wait on the once_flag until it is done.
  std::call_once(dummy_once_, [this] {
    unsigned char random[16];
    randombytes_buf(random, sizeof random);
    char text[sizeof random * 2 + 1];
    sodium_bin2hex(text, sizeof text, random, sizeof random);
    if (!HashPassword(text, limits_.dummy_hash_cost, &dummy_hash_).ok()) dummy_hash_.clear();
  });
  return dummy_hash_;
}

}  // namespace deriredi::blacklistd
