#include "rcon/rcon_wire.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace deriredi {
namespace {

using namespace std::string_literals;

const std::string kFF = "\xFF\xFF\xFF\xFF"s;

// A single-datagram reply: FF FF FF FF, the type byte 'l', then the text.
std::string Single(const std::string& text) { return kFF + "l" + text; }

// The 9-byte split header: FE FF FF FF, the reply id (four bytes, low byte
// first) and the packet number byte (index in the high four bits, count in
// the low four).
std::string SplitHeader(uint32_t id, uint8_t packet_number) {
  std::string header = "\xFE\xFF\xFF\xFF"s;
  for (int shift = 0; shift < 32; shift += 8) header += static_cast<char>((id >> shift) & 0xFF);
  header += static_cast<char>(packet_number);
  return header;
}

// One fragment of a split reply; the first carries FF FF FF FF and the type
// byte after its header.
std::string Fragment(uint32_t id, int index, int count, const std::string& text) {
  const std::string header = SplitHeader(id, static_cast<uint8_t>(index << 4 | count));
  return index == 0 ? header + kFF + "l" + text : header + text;
}

TEST(RconWireTest, QueryDatagramIsMarkerRequestAndOneZero) {
  EXPECT_EQ(BuildQueryDatagram("challenge rcon"), kFF + "challenge rcon" + '\0');
  EXPECT_EQ(BuildQueryDatagram("rcon 123 pw status"), kFF + "rcon 123 pw status" + '\0');
}

TEST(RconWireTest, CommandDatagramIsExactlyTheFramedCommand) {
  const std::string datagram = BuildCommandDatagram("123", "pw", "status");
  EXPECT_EQ(datagram.size(), 23u);
  EXPECT_EQ(datagram, kFF + "rcon 123 pw status" + '\0');
  // Byte strings: a zero inside a text is an ordinary byte and goes out as is.
  EXPECT_EQ(BuildCommandDatagram("9", "p\0w"s, "say \"hi\""), kFF + "rcon 9 p\0w say \"hi\""s + '\0');
}

TEST(RconWireTest, PasswordWithABlankGoesOutInQuotesAndEveryOtherAsItStands) {
  const struct {
    const char* name;
    std::string password;
    std::string word;
  } cases[] = {
      {"PlainPassword", "pw", "pw"},
      {"PunctuationStaysBare", "p'w;x\"y", "p'w;x\"y"},
      {"ZeroByteStaysBare", "p\0w"s, "p\0w"s},
      {"BlankInside", "secret word", "\"secret word\""},
      {"TabInside", "secret\tword", "\"secret\tword\""},
      {"OtherControlByte", "a\x01b", "\"a\x01b\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RconPasswordWord(c.password), c.word);
    EXPECT_EQ(BuildCommandDatagram("9", c.password, "status"), kFF + "rcon 9 " + c.word + " status" + '\0');
  }
}

struct JoinCase {
  const char* name;
  std::vector<std::string> datagrams;
  std::string text;
};

const std::string kLong(2000, 'x');
const std::string kCapped(kMaxDatagramText, 'x');

const JoinCase kJoinCases[] = {
    {"NoDatagramsNoText", {}, ""},
    {"SingleDropsMarkerAndTypeByte", {Single("hello\n")}, "hello\n"},
    {"TwoSinglesJoinInArrivalOrder", {Single("one\n"), Single("two\n")}, "one\ntwo\n"},
    {"FragmentsInOrder", {Fragment(7, 0, 2, "first "), Fragment(7, 1, 2, "second\n")}, "first second\n"},
    {"FragmentsArriveSecondFirst", {Fragment(7, 1, 2, "second\n"), Fragment(7, 0, 2, "first ")}, "first second\n"},
    {"ThreeFragmentsOutOfOrder", {Fragment(7, 2, 3, "c\n"), Fragment(7, 0, 3, "a"), Fragment(7, 1, 3, "b")}, "abc\n"},
    {"FourFragmentsReversed",
     {Fragment(9, 3, 4, "d\n"), Fragment(9, 2, 4, "c"), Fragment(9, 1, 4, "b"), Fragment(9, 0, 4, "a")},
     "abcd\n"},
    {"SplitReplyStandsWhereItsFirstArrivalStood",
     {Single("s1\n"), Fragment(7, 1, 2, "B\n"), Single("s2\n"), Fragment(7, 0, 2, "A")},
     "s1\nAB\ns2\n"},
    {"StraySingleBetweenFragments",
     {Fragment(7, 0, 3, "a"), Single("stray\n"), Fragment(7, 1, 3, "b"), Fragment(7, 2, 3, "c\n")},
     "abc\nstray\n"},
    {"FragmentWithoutPartnerContributesNothing", {Fragment(7, 0, 2, "lost"), Single("kept\n")}, "kept\n"},
    {"MissingMiddleFragmentDropsTheWholeReply",
     {Fragment(7, 0, 3, "a"), Fragment(7, 2, 3, "c\n"), Single("kept\n")},
     "kept\n"},
    {"DuplicateFragmentJoinedOnce", {Fragment(7, 0, 2, "a"), Fragment(7, 0, 2, "a"), Fragment(7, 1, 2, "b\n")}, "ab\n"},
    {"LateDuplicateAfterCompletionAddsNothing",
     {Fragment(7, 0, 2, "a"), Fragment(7, 1, 2, "b\n"), Fragment(7, 1, 2, "b\n")},
     "ab\n"},
    {"RepeatedIdAfterCompletionIsANewReply",
     {Fragment(7, 0, 2, "a"), Fragment(7, 1, 2, "b\n"), Fragment(7, 1, 2, "d\n"), Fragment(7, 0, 2, "c")},
     "ab\ncd\n"},
    {"InterleavedRepliesStayApart",
     {Fragment(1, 1, 2, "B\n"), Fragment(2, 0, 2, "x"), Fragment(1, 0, 2, "A"), Fragment(2, 1, 2, "y\n")},
     "AB\nxy\n"},
    {"ConflictingCountIsNoPartner", {Fragment(7, 0, 2, "a"), Fragment(7, 1, 3, "b\n")}, ""},
    {"FifteenFragmentsFillEveryIndex",
     {Fragment(3, 14, 15, "o\n"), Fragment(3, 13, 15, "n"), Fragment(3, 12, 15, "m"), Fragment(3, 11, 15, "l"),
      Fragment(3, 10, 15, "k"), Fragment(3, 9, 15, "j"), Fragment(3, 8, 15, "i"), Fragment(3, 7, 15, "h"),
      Fragment(3, 6, 15, "g"), Fragment(3, 5, 15, "f"), Fragment(3, 4, 15, "e"), Fragment(3, 3, 15, "d"),
      Fragment(3, 2, 15, "c"), Fragment(3, 1, 15, "b"), Fragment(3, 0, 15, "a")},
     "abcdefghijklmno\n"},
    // Packet-number bytes that name no fragment of a split reply fall back
    // to pairing by the first six bytes, first fragment by its marker.
    {"UnreadablePacketNumberStillPairsTwoFragments",
     {SplitHeader(7, 0x21) + "second\n", SplitHeader(7, 0x20) + kFF + "l" + "first "},
     "first second\n"},
    {"UnreadablePacketNumberWithoutMarkersKeepsArrivalOrder",
     {SplitHeader(7, 0x00) + "xxxxxone ", SplitHeader(7, 0x00) + "two\n"},
     "one two\n"},
    {"UnreadablePacketNumberPartnerUsedOnce",
     {SplitHeader(7, 0x11) + kFF + "la", SplitHeader(7, 0x11) + "b\n", SplitHeader(7, 0x11) + "c\n"},
     "ab\n"},
    {"UnreadablePacketNumberWithoutPartner", {SplitHeader(7, 0xF0) + "alone\n", Single("kept\n")}, "kept\n"},
    {"NumberedFragmentIsNoPartnerForUnreadableOne", {SplitHeader(7, 0x00) + kFF + "la", Fragment(7, 1, 2, "b\n")}, ""},
    // Truncated and garbage datagrams.
    {"EmptyDatagram", {""s, Single("kept\n")}, "kept\n"},
    {"MarkerWithoutTypeByte", {kFF, Single("kept\n")}, "kept\n"},
    {"MarkerAndTypeByteOnly", {kFF + "l", Single("kept\n")}, "kept\n"},
    {"ShortGarbage", {"\xFF\xFF"s, "\xFE"s, "ab"s, "ab"s, Single("kept\n")}, "kept\n"},
    {"FirstFragmentCutInsideItsMarker", {SplitHeader(7, 0x02) + "\xFF\xFF", Fragment(7, 1, 2, "b\n")}, "b\n"},
    {"HeaderOnlyFragments", {SplitHeader(7, 0x02), SplitHeader(7, 0x12)}, ""},
    // Oversized text is capped per datagram.
    {"OversizedSingleCapped", {Single(kLong)}, kCapped},
    {"OversizedFragmentsCappedEach", {Fragment(7, 1, 2, kLong), Fragment(7, 0, 2, kLong)}, kCapped + kCapped},
};

TEST(RconWireTest, JoinsReplyDatagrams) {
  for (const JoinCase& c : kJoinCases) {
    EXPECT_EQ(JoinReplyDatagrams(c.datagrams), c.text) << c.name;
  }
}

TEST(RconWireTest, GarbageNeverYieldsMoreThanItsCappedText) {
  // Random datagrams, many with the markers and headers that steer the
  // joining: whatever comes, nothing crashes and no datagram contributes
  // more than one capped piece.
  uint32_t state = 0x2545F491;
  auto next = [&state] {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
  };
  const std::string prefixes[] = {
      "", kFF, SplitHeader(1, 0x02), SplitHeader(1, 0x12), SplitHeader(2, 0x00), "\xFE\xFF\xFF\xFF\x01\x00"s};
  for (int round = 0; round < 500; ++round) {
    std::vector<std::string> datagrams(next() % 8);
    for (std::string& datagram : datagrams) {
      datagram = prefixes[next() % std::size(prefixes)];
      const size_t length = next() % 40 == 0 ? 3000 : next() % 24;
      for (size_t i = 0; i < length; ++i) datagram += static_cast<char>(next() % 4 == 0 ? 0xFF : next() & 0xFF);
    }
    const std::string text = JoinReplyDatagrams(datagrams);
    EXPECT_LE(text.size(), datagrams.size() * kMaxDatagramText) << "round " << round;
  }
}

struct SplitCase {
  const char* name;
  std::string text;
  std::vector<std::string> lines;
};

const SplitCase kSplitCases[] = {
    {"EmptyText", "", {}},
    {"EmptyLinesDropped", "a\n\nb\n", {"a", "b"}},
    {"OnlyLineFeeds", "\n\n\n", {}},
    {"CarriageReturnKeptAndFinalPieceDropped", "a\r\nb", {"a\r"}},
    {"ZeroAnd12Removed", "a\0b\x12"s + "c\n", {"abc"}},
    {"LineOfOnlyRemovedBytesIsEmpty", "\0\x12\n"s, {}},
    {"OtherControlBytesStay", "\x01\t\x1B\x7F\xFF\n", {"\x01\t\x1B\x7F\xFF"}},
    {"TextWithoutLineFeedDropped", "no end", {}},
    {"BlanksKept", "  a b  \n", {"  a b  "}},
};

TEST(RconWireTest, SplitsReplyIntoLines) {
  for (const SplitCase& c : kSplitCases) {
    EXPECT_EQ(SplitReplyLines(c.text), c.lines) << c.name;
  }
}

TEST(RconWireTest, ChallengeReplyLosesItsFirstLetterAsTheTypeByte) {
  // The server answers the challenge request with the text right after the
  // marker, so its first letter stands where the type byte would.
  const std::vector<std::string> datagrams = {kFF + "challenge rcon 123\n" + '\0'};
  EXPECT_EQ(SplitReplyLines(JoinReplyDatagrams(datagrams)), std::vector<std::string>{"hallenge rcon 123"});
}

}  // namespace
}  // namespace deriredi
