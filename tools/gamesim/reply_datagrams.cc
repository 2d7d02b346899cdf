/*
 * Builds the connectionless reply datagrams laid out in the header and reads the request text out
 * of an incoming one. Replies begin with the FF FF FF FF marker, and SplitDatagram slices an
 * oversized reply into pieces of kMaxDatagramSize minus the 9-byte split header.
 */
#include "gamesim/reply_datagrams.h"

#include <algorithm>

namespace deriredi::gamesim {
namespace {

constexpr std::string_view kConnectionless("\xFF\xFF\xFF\xFF", 4);
constexpr std::string_view kSplitMarker("\xFE\xFF\xFF\xFF", 4);

}  // namespace

std::string ChallengeDatagram(uint32_t challenge) {
  std::string datagram(kConnectionless);
  datagram += "challenge rcon ";
  datagram += std::to_string(challenge);
  datagram += '\n';
  datagram += '\0';
  return datagram;
}

std::string PrintDatagram(std::string_view text) {
  std::string datagram(kConnectionless);
  datagram += kPrintType;
  datagram += text;
  datagram += '\0';
  return datagram;
}

std::vector<std::string> SplitDatagram(const std::string& single, uint32_t reply_id) {
  if (single.size() <= kMaxDatagramSize) return {single};
  constexpr size_t kPiece = kMaxDatagramSize - kSplitHeaderSize;
  // Pieces are 1391 bytes: a 3000-byte reply gives (3000 + 1390) / 1391 = 3 fragments of 1391,
  // 1391 and 218 bytes, and the count is capped at 15.
  const size_t count = std::min(kMaxFragments, (single.size() + kPiece - 1) / kPiece);
  std::vector<std::string> fragments;
  for (size_t index = 0; index < count; ++index) {
    std::string fragment(kSplitMarker);
    for (int shift = 0; shift < 32; shift += 8) fragment += static_cast<char>((reply_id >> shift) & 0xFF);
    fragment += static_cast<char>((index << 4) | count);
    // append stops at the string's end, so the last piece is just what remains.
    fragment.append(single, index * kPiece, kPiece);
    fragments.push_back(std::move(fragment));
  }
  return fragments;
}

bool QueryText(std::string_view datagram, std::string* text) {
  if (datagram.substr(0, 4) != kConnectionless) return false;
  datagram.remove_prefix(4);
  if (!datagram.empty() && datagram.back() == '\0') datagram.remove_suffix(1);
  if (!datagram.empty() && datagram.back() == '\n') datagram.remove_suffix(1);
  text->assign(datagram);
  return true;
}

}  // namespace deriredi::gamesim
