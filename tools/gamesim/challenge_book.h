// The RCON challenges a game server has handed out, per client address.
//
// A client asks for a challenge and must quote it in every rcon command. A
// new request gives a new number but leaves the address's earlier numbers
// valid (a client that asked twice may use either), up to kKeptPerAddress
// numbers and, when a lifetime is set, for that many seconds. Not thread-safe;
// the simulator that owns it is used by one thread at a time.

#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <string_view>

namespace deriredi::gamesim {

class ChallengeBook {
 public:
  enum class Verdict { kValid, kBadChallenge, kNoChallenge };

  static constexpr size_t kKeptPerAddress = 8;
  // Addresses remembered at most; the one served longest ago goes first.
  static constexpr size_t kMaxAddresses = 4096;

  // lifetime_seconds 0: numbers stay valid until pushed out by newer ones.
  explicit ChallengeBook(double lifetime_seconds) : lifetime_(lifetime_seconds) {}

  void Add(uint32_t address, uint32_t challenge, double now);
  // kNoChallenge when the address never got a number, kBadChallenge when
  // the text is none of its valid numbers.
  Verdict Check(uint32_t address, std::string_view challenge, double now) const;
  // Every number handed out so far becomes invalid; the addresses are
  // remembered, so they are told "Bad challenge." rather than "No challenge".
  void InvalidateAll();

 private:
  struct Issued {
    uint32_t number;
    double at;
  };
  void MakeRoom();

  const double lifetime_;
  std::map<uint32_t, std::deque<Issued>> issued_;
  std::map<uint32_t, double> last_served_;
};

}  // namespace deriredi::gamesim
