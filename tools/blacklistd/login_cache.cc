/*
 * Remembers successful logins as 32-byte keyed-hash keys mapped to the time they were stored.
 * KeyFor builds the key, Fresh checks a key and drops it once expired, and Remember stores a key
 * while keeping the map bounded. Every map access holds mutex_. The secret is written once in the
 * constructor and only read afterwards, so KeyFor takes no lock.
 */
#include "blacklistd/login_cache.h"

#include <sodium.h>

#include <cstring>
#include <iterator>

namespace deriredi::blacklistd {
namespace {

// Length-prefixed, so that ("ab", "c") and ("a", "bc") hash differently.
void Feed(crypto_generichash_state* state, std::string_view part) {
  // The length goes in as eight raw bytes in machine byte order, so ("ab", "c") feeds 2, "ab", 1,
  // "c" while ("a", "bc") feeds 1, "a", 2, "bc".
  const uint64_t length = part.size();
  crypto_generichash_update(state, reinterpret_cast<const unsigned char*>(&length), sizeof length);
  crypto_generichash_update(state, reinterpret_cast<const unsigned char*>(part.data()), part.size());
}

}  // namespace

LoginCache::LoginCache(double lifetime_seconds) : lifetime_(lifetime_seconds) {
  // A fresh random secret per cache means keys made by one cache never match those of another.
  randombytes_buf(secret_.data(), secret_.size());
}

size_t LoginCache::KeyHash::operator()(const Key& key) const {
  size_t value = 0;
  // The key is keyed BLAKE2b output, so its first bytes are already evenly spread and serve
  // directly as the bucket hash; memcpy avoids reading the byte array through a misaligned size_t.
  std::memcpy(&value, key.data(), sizeof value);
  return value;
}

LoginCache::Key LoginCache::KeyFor(std::string_view email, std::string_view password,
                                   std::string_view stored_hash) const {
  crypto_generichash_state state;
  // Keyed with secret_, with the output length set to the 32 bytes of Key.
  crypto_generichash_init(&state, secret_.data(), secret_.size(), std::tuple_size_v<Key>);
  Feed(&state, email);
  Feed(&state, password);
  Feed(&state, stored_hash);
  Key key;
  crypto_generichash_final(&state, key.data(), key.size());
  return key;
}

bool LoginCache::Fresh(const Key& key, double now) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = remembered_.find(key);
  if (found == remembered_.end()) return false;
  const double age = now - found->second;
  // A negative age means the clock read is earlier than the stored time, and it counts as stale.
  // Example: lifetime 300, stored at 1000: now 1299 gives age 299, fresh; now 1300 gives age 300,
  // erased.
  if (age >= 0 && age < lifetime_) return true;
  remembered_.erase(found);
  return false;
}

void LoginCache::Remember(const Key& key, double now) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Stale entries are swept only when the map is full, so most calls just insert.
  if (remembered_.size() >= kMaxEntries) {
    std::erase_if(remembered_, [&](const auto& entry) {
      const double age = now - entry.second;
      return age < 0 || age >= lifetime_;
    });
    // Still full of fresh entries: start over rather than grow; the cost is
    // one slow check per account.
    if (remembered_.size() >= kMaxEntries) remembered_.clear();
  }
  // For a key already present this overwrites its time, restarting its lifetime.
  remembered_[key] = now;
}

}  // namespace deriredi::blacklistd
