// Remembers successful password checks for a while, so that the slow
// password hash runs about once per account and not once per query (the
// querying service sends its password with every query).
//
// An entry is a keyed fast hash (BLAKE2b with a random key made when the
// cache is made) of the e-mail address, the password and the stored
// password hash. Nothing in memory lets anyone test passwords faster than
// the stored hashes do, and a changed password or a removed account stops
// matching at once, because the stored hash takes part in the key.
//
// Thread-safe. Times are seconds on any clock that only moves forwards; an
// entry seen from an earlier time than it was made counts as stale.

#pragma once

#include <array>
#include <cstddef>
#include <mutex>
#include <string_view>
#include <unordered_map>

namespace deriredi::blacklistd {

class LoginCache {
 public:
  using Key = std::array<unsigned char, 32>;

  // Entries beyond this count are not kept: the cache must stay small even
  // when a flood of different accounts logs in.
  static constexpr size_t kMaxEntries = 10000;

  explicit LoginCache(double lifetime_seconds);

  Key KeyFor(std::string_view email, std::string_view password, std::string_view stored_hash) const;
  // True when the key was remembered less than the lifetime ago.
  bool Fresh(const Key& key, double now);
  void Remember(const Key& key, double now);

 private:
  struct KeyHash {
    size_t operator()(const Key& key) const;
  };

  const double lifetime_;
  std::array<unsigned char, 32> secret_;
  std::mutex mutex_;
  std::unordered_map<Key, double, KeyHash> remembered_;  // guarded by mutex_
};

}  // namespace deriredi::blacklistd
