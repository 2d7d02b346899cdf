/*
 * Keeps one token bucket per address. A bucket is created full on the address's first Take and is
 * refilled lazily, only when that address is looked up under the mutex. Allows and
 * SecondsUntilAllowed never create a bucket, so an unseen address counts as having tokens.
 */
#include "blacklistd/address_limiter.h"

#include <algorithm>

namespace deriredi::blacklistd {

AddressLimiter::AddressLimiter(unsigned capacity, double period_seconds)
    : capacity_(capacity), rate_(period_seconds > 0 ? capacity / period_seconds : 0) {}

AddressLimiter::Bucket* AddressLimiter::Refilled(std::string_view address, double now) {
  const auto found = buckets_.find(std::string(address));
  if (found == buckets_.end()) return nullptr;
  Bucket& bucket = found->second;
  // Refilling only when now is later keeps a clock that went back from removing tokens or moving
  // updated backwards.
  if (now > bucket.updated) {
    bucket.tokens = std::min(capacity_, bucket.tokens + (now - bucket.updated) * rate_);
    bucket.updated = now;
  }
  return &bucket;
}

bool AddressLimiter::Allows(std::string_view address, double now) {
  if (capacity_ == 0) return true;
  std::lock_guard<std::mutex> lock(mutex_);
  const Bucket* bucket = Refilled(address, now);
  return bucket == nullptr || bucket->tokens >= 1;
}

bool AddressLimiter::Take(std::string_view address, double now) {
  if (capacity_ == 0) return true;
  std::lock_guard<std::mutex> lock(mutex_);
  Bucket* bucket = Refilled(address, now);
  if (bucket == nullptr) {
    MakeRoom(now);
    bucket = &buckets_[std::string(address)];
    *bucket = Bucket{capacity_, now};
  }
  if (bucket->tokens < 1) return false;
  bucket->tokens -= 1;
  return true;
}

double AddressLimiter::SecondsUntilAllowed(std::string_view address, double now) {
  if (capacity_ == 0) return 0;
  std::lock_guard<std::mutex> lock(mutex_);
  const Bucket* bucket = Refilled(address, now);
  if (bucket == nullptr || bucket->tokens >= 1 || rate_ <= 0) return 0;
  // For example, 0.25 tokens at 0.5 per second gives (1 - 0.25) / 0.5 = 1.5 s. The max term adds
  // the gap when now lies before updated.
  return (1 - bucket->tokens) / rate_ + std::max(0.0, bucket->updated - now);
}

void AddressLimiter::MakeRoom(double now) {
  if (buckets_.size() < kMaxAddresses) return;
  std::erase_if(buckets_, [&](const auto& entry) {
    const Bucket& bucket = entry.second;
    // Drops the buckets that would be full by now, since a full bucket acts like no bucket.
    return now > bucket.updated && bucket.tokens + (now - bucket.updated) * rate_ >= capacity_;
  });
  if (buckets_.size() >= kMaxAddresses) buckets_.clear();
}

}  // namespace deriredi::blacklistd
