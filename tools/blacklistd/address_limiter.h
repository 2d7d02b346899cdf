// A rate limit per client address: a bucket of `capacity` tokens per
// address that refills at `capacity` tokens per `period_seconds`. Used for
// failed logins (a token per failure) and for queries (a token per query).
//
// Thread-safe. Times are seconds on a clock that only moves forwards; when
// the clock is seen to go back, a bucket simply does not refill until it
// has caught up.

#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace deriredi::blacklistd {

class AddressLimiter {
 public:
  // Addresses tracked at most. A full bucket is the same as none, so full
  // buckets are dropped first; if every tracked address is still limited,
  // the table is emptied rather than grown (a flood from this many
  // addresses gets a few more tries, the memory stays bounded).
  static constexpr size_t kMaxAddresses = 100000;

  // capacity 0: no limit.
  AddressLimiter(unsigned capacity, double period_seconds);

  // True when the address has a token left; does not take it.
  bool Allows(std::string_view address, double now);
  // Takes a token when one is left; false when none was.
  bool Take(std::string_view address, double now);
  // Seconds until the address has a token again (0 when it has one).
  double SecondsUntilAllowed(std::string_view address, double now);

 private:
  struct Bucket {
    double tokens = 0;
    double updated = 0;
  };
  // The address's bucket brought up to `now`; nullptr when it has none.
  Bucket* Refilled(std::string_view address, double now);
  void MakeRoom(double now);

  const double capacity_;
  const double rate_;  // tokens per second
  std::mutex mutex_;
  std::unordered_map<std::string, Bucket> buckets_;  // guarded by mutex_
};

}  // namespace deriredi::blacklistd
