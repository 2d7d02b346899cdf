/*
 * Keeps the rcon challenge numbers handed to each client address and judges the text a client
 * quotes back. Add files a number, first making room by evicting the address served longest ago;
 * Check parses the text and looks for a matching, still fresh number; InvalidateAll empties every
 * address's numbers but keeps the addresses.
 */
#include "gamesim/challenge_book.h"

#include <charconv>

namespace deriredi::gamesim {

void ChallengeBook::Add(uint32_t address, uint32_t challenge, double now) {
  // Only a new address can need room, and eviction runs before the insert, so the new address is
  // never the one removed.
  if (issued_.find(address) == issued_.end()) MakeRoom();
  std::deque<Issued>& numbers = issued_[address];
  numbers.push_back({challenge, now});
  while (numbers.size() > kKeptPerAddress) numbers.pop_front();
  last_served_[address] = now;
}

ChallengeBook::Verdict ChallengeBook::Check(uint32_t address, std::string_view challenge, double now) const {
  const auto found = issued_.find(address);
  if (found == issued_.end()) return Verdict::kNoChallenge;
  uint32_t number = 0;
  const char* end = challenge.data() + challenge.size();
  const auto parsed = std::from_chars(challenge.data(), end, number);
  // The text must be a whole unsigned decimal: empty, signed, padded or overflowing text is
  // refused.
  if (challenge.empty() || parsed.ec != std::errc() || parsed.ptr != end) return Verdict::kBadChallenge;
  for (const Issued& issued : found->second) {
    // With a lifetime of 30, a number issued at 100 is valid through 130 and refused at 130.5; a
    // lifetime of zero or less never expires.
    const bool fresh = lifetime_ <= 0 || now - issued.at <= lifetime_;
    if (issued.number == number && fresh) return Verdict::kValid;
  }
  return Verdict::kBadChallenge;
}

void ChallengeBook::InvalidateAll() {
  for (auto& entry : issued_) entry.second.clear();
}

void ChallengeBook::MakeRoom() {
  if (issued_.size() < kMaxAddresses) return;
  // Linear scan for the earliest last-served time; on a tie the first, lowest address goes.
  auto oldest = last_served_.begin();
  for (auto it = last_served_.begin(); it != last_served_.end(); ++it) {
    if (it->second < oldest->second) oldest = it;
  }
  issued_.erase(oldest->first);
  last_served_.erase(oldest);
}

}  // namespace deriredi::gamesim
