#include "rcon/rcon_wire.h"

#include <optional>

namespace deriredi {
namespace {

constexpr std::string_view kSingleMarker("\xFF\xFF\xFF\xFF", 4);

// Split header: four header bytes, a four-byte reply id, the packet-number
// byte. Fragments of one reply share their first six bytes.
constexpr size_t kIdentityLength = 6;
constexpr size_t kSplitHeaderLength = 9;
constexpr size_t kPacketNumberOffset = 8;
// Text offsets (0-based): after FF FF FF FF and the type byte; after the
// split header; after the split header, FF FF FF FF and the type byte.
constexpr size_t kSingleTextOffset = 5;
constexpr size_t kFragmentTextOffset = kSplitHeaderLength;
constexpr size_t kFirstFragmentTextOffset = kSplitHeaderLength + 5;

bool IsSingle(std::string_view datagram) { return datagram.starts_with(kSingleMarker); }

// The text of one datagram from offset on, capped at kMaxDatagramText.
std::string_view TextFrom(std::string_view datagram, size_t offset) {
  if (offset >= datagram.size()) return {};
  return datagram.substr(offset, kMaxDatagramText);
}

std::string_view Identity(std::string_view datagram) { return datagram.substr(0, kIdentityLength); }

// Index and count read from a fragment's packet-number byte, when they
// describe a fragment of a split reply (at least two fragments, index
// within the count).
struct PacketNumber {
  int index = 0;
  int count = 0;
};

std::optional<PacketNumber> ReadPacketNumber(std::string_view datagram) {
  if (datagram.size() < kSplitHeaderLength) return std::nullopt;
  const auto byte = static_cast<unsigned char>(datagram[kPacketNumberOffset]);
  const PacketNumber number{byte >> 4, byte & 0x0F};
  if (number.count < 2 || number.index >= number.count) return std::nullopt;
  return number;
}

// One split reply being assembled: its fragments' text by index.
struct SplitReply {
  std::string identity;
  int count = 0;
  std::vector<std::optional<std::string_view>> pieces;
  int received = 0;

  bool Complete() const { return received == count; }
};

// What each arrival contributes, in arrival order: its own text, the text
// of a split reply (placed where the reply's first fragment arrived), or
// nothing.
struct Slot {
  std::string text;
  std::optional<size_t> reply;  // index into the split replies
};

class Joiner {
 public:
  explicit Joiner(const std::vector<std::string>& datagrams) : datagrams_(datagrams), used_(datagrams.size()) {}

  std::string Join() {
    for (size_t i = 0; i < datagrams_.size(); ++i) Take(i);
    std::string text;
    for (const Slot& slot : slots_) {
      if (!slot.reply) {
        text += slot.text;
        continue;
      }
      const SplitReply& reply = replies_[*slot.reply];
      if (!reply.Complete()) continue;  // a fragment never came
      for (const auto& piece : reply.pieces) text += *piece;
    }
    return text;
  }

 private:
  void Take(size_t i) {
    const std::string_view datagram = datagrams_[i];
    if (used_[i]) return;
    if (IsSingle(datagram)) {
      slots_.push_back({std::string(TextFrom(datagram, kSingleTextOffset)), std::nullopt});
    } else if (const auto number = ReadPacketNumber(datagram)) {
      TakeFragment(datagram, *number);
    } else {
      TakeUnnumbered(i);
    }
  }

  // A fragment joins the open reply with its identity, or opens one. A
  // reply is closed once complete, so a later fragment with the same
  // identity (a repeated id, a late duplicate) starts a reply of its own.
  void TakeFragment(std::string_view datagram, PacketNumber number) {
    const std::string_view identity = Identity(datagram);
    SplitReply* reply = OpenReply(identity);
    if (reply == nullptr) {
      open_.push_back(replies_.size());
      slots_.push_back({std::string(), replies_.size()});
      reply = &replies_.emplace_back();
      reply->identity = identity;
      reply->count = number.count;
      reply->pieces.resize(number.count);
    }
    // A fragment that disagrees on the count, or repeats an index already
    // held, cannot belong to this reply: the first copy stands.
    if (number.count != reply->count) return;
    auto& piece = reply->pieces[number.index];
    if (piece) return;
    piece = TextFrom(datagram, number.index == 0 ? kFirstFragmentTextOffset : kFragmentTextOffset);
    if (++reply->received == reply->count) CloseReply(identity);
  }

  SplitReply* OpenReply(std::string_view identity) {
    for (size_t r : open_) {
      if (replies_[r].identity == identity) return &replies_[r];
    }
    return nullptr;
  }

  void CloseReply(std::string_view identity) {
    for (auto it = open_.begin(); it != open_.end(); ++it) {
      if (replies_[*it].identity == identity) {
        open_.erase(it);
        return;
      }
    }
  }

  // A fragment whose packet-number byte cannot be read (too short, fewer
  // than two fragments, index beyond the count) is paired the way
  // two-fragment replies always were: with the next such datagram of the
  // same identity; the one carrying FF FF FF FF right after its split header
  // is the first fragment. This keeps two-fragment replies from servers
  // that number their fragments differently. A partner is used only once.
  void TakeUnnumbered(size_t i) {
    const std::string_view datagram = datagrams_[i];
    for (size_t j = i + 1; j < datagrams_.size(); ++j) {
      const std::string_view partner = datagrams_[j];
      if (used_[j] || IsSingle(partner) || ReadPacketNumber(partner) || Identity(partner) != Identity(datagram)) {
        continue;
      }
      used_[j] = true;
      const bool partner_first =
          partner.size() > kSplitHeaderLength && partner.substr(kSplitHeaderLength).starts_with(kSingleMarker);
      const std::string_view first = partner_first ? partner : datagram;
      const std::string_view second = partner_first ? datagram : partner;
      std::string text(TextFrom(first, kFirstFragmentTextOffset));
      text += TextFrom(second, kFragmentTextOffset);
      slots_.push_back({std::move(text), std::nullopt});
      return;
    }
  }

  const std::vector<std::string>& datagrams_;
  std::vector<bool> used_;  // taken as a partner by an earlier datagram
  std::vector<Slot> slots_;
  std::vector<SplitReply> replies_;
  std::vector<size_t> open_;  // replies still missing fragments
};

}  // namespace

std::string RconPasswordWord(std::string_view password) {
  for (const char c : password) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte != 0 && byte <= ' ') return "\"" + std::string(password) + "\"";
  }
  return std::string(password);
}

std::string BuildQueryDatagram(std::string_view request) {
  std::string datagram(kSingleMarker);
  datagram += request;
  datagram += '\0';
  return datagram;
}

std::string BuildCommandDatagram(std::string_view challenge, std::string_view password, std::string_view command) {
  std::string datagram(kSingleMarker);
  datagram += "rcon ";
  datagram += challenge;
  datagram += ' ';
  datagram += RconPasswordWord(password);
  datagram += ' ';
  datagram += command;
  datagram += '\0';
  return datagram;
}

std::string JoinReplyDatagrams(const std::vector<std::string>& datagrams) { return Joiner(datagrams).Join(); }

std::vector<std::string> SplitReplyLines(std::string_view text) {
  std::vector<std::string> lines;
  std::string line;
  for (const char c : text) {
    if (c == '\n') {
      if (!line.empty()) lines.push_back(std::move(line));
      line.clear();
    } else if (c != '\0' && c != '\x12') {
      line += c;
    }
  }
  // Whatever follows the last LF is an unfinished line and is dropped.
  return lines;
}

}  // namespace deriredi
