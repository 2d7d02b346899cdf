// The simulator's status text and the splitting of long replies into
// fragments.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "gamesim/game_server_sim.h"
#include "gamesim/reply_datagrams.h"
#include "gamesim/status_text.h"
#include "testutil/fake_env.h"

namespace deriredi::gamesim {
namespace {

using ::deriredi::testing::ReadTextFile;
using ::deriredi::testing::TestDataPath;

// Builds a player from the fields the status lines show; joined_at and the HLTV fields keep their
// defaults until a test sets them.
SimPlayer Player(PlayerKind kind, std::string name, int user_id, std::string won_id, int frags, int ping, int loss,
                 std::string address) {
  SimPlayer player;
  player.kind = kind;
  player.name = std::move(name);
  player.user_id = user_id;
  player.won_id = std::move(won_id);
  player.frags = frags;
  player.ping = ping;
  player.loss = loss;
  player.address = std::move(address);
  return player;
}

TEST(StatusTextTest, RendersTheSampleRepliesByteForByte) {
  // Times here are in seconds: each player joined connected[i] seconds before now, so Nitro has
  // 2*60+34 = 154 s.
  const double now = 20000;
  std::vector<SimPlayer> players = {
      Player(PlayerKind::kHuman, "Nitro", 305, "1284734", 5, 52, 0, "176.32.12.6:27005"),
      Player(PlayerKind::kHuman, "Dima^8^zombie", 289, "2750011", 8, 7, 0, "128.71.75.49:27005"),
      Player(PlayerKind::kBot, "uBaH", 319, "BOT", 6, 0, 0, ""),
      Player(PlayerKind::kHuman, "[NOQV] slow one", 12, "555001", -3, 120, 3, "198.51.100.8:27005"),
      Player(PlayerKind::kHuman, "a b  c", 7, "0", 0, 33, 0, "198.51.100.9:27005"),
      Player(PlayerKind::kHltv, "Proxy", 4, "HLTV", 0, 0, 0, "203.0.113.4:27020"),
  };
  const int connected[] = {2 * 60 + 34, 6 * 60 + 19, 3 * 3600 + 15 * 60 + 46, 3600 + 2 * 60 + 3, 41, 44 * 60 + 10};
  for (size_t i = 0; i < players.size(); ++i) players[i].joined_at = now - connected[i];
  // Only the HLTV proxy carries slot, maximum and delay values.
  players[5].hltv_slots = 0;
  players[5].hltv_max = 128;
  players[5].hltv_delay = 30;

  ServerDescription server;
  server.hostname = "Clan Server #1";
  server.address = "192.0.2.1:27015";
  server.map = "de_dust2";
  // The rendering must match the stored sample files byte for byte, spacing and line ends
  // included.
  EXPECT_EQ(RenderStatus(server, players, now), ReadTextFile(TestDataPath("status-typical.txt")));

  server.hostname = "Empty Server";
  server.map = "cs_office";
  // An empty player list gives the empty-server sample.
  EXPECT_EQ(RenderStatus(server, {}, now), ReadTextFile(TestDataPath("status-empty.txt")));
}

// The name column is right-aligned so that a name with its quotes takes at least 8 characters:
// "abcdef" in quotes fills it, the empty name gets 6 blanks and "x" gets 5. The number after '#'
// takes two places. Under an hour the time is mm:ss; from an hour on it is h:mm:ss with two places
// for the hours. A negative time shows 00:00, and a bot has no address column.
TEST(StatusTextTest, ColumnsKeepTheirWidthsAtTheEdges) {
  const struct {
    const char* name;
    SimPlayer player;
    int number;
    int connected;
    const char* line;
  } cases[] = {
      {"NameOfEightWithQuotesIsNotPadded", Player(PlayerKind::kHuman, "abcdef", 1, "9", 0, 5, 0, "1.2.3.4:5"), 1, 0,
       "# 1 \"abcdef\" 1 9   0 00:00    5    0 1.2.3.4:5"},
      {"EmptyNameIsPadded", Player(PlayerKind::kHuman, "", 1, "9", 0, 5, 0, "1.2.3.4:5"), 1, 0,
       "# 1       \"\" 1 9   0 00:00    5    0 1.2.3.4:5"},
      {"TwoDigitNumberAndWideValues", Player(PlayerKind::kHuman, "x", 1234, "9", -120, 1999, 100, "1.2.3.4:5"), 32,
       59 * 60 + 59, "#32      \"x\" 1234 9 -120 59:59 1999  100 1.2.3.4:5"},
      {"ExactlyOneHour", Player(PlayerKind::kHuman, "x", 1, "9", 0, 0, 0, "1.2.3.4:5"), 1, 3600,
       "# 1      \"x\" 1 9   0  1:00:00    0    0 1.2.3.4:5"},
      {"TenHours", Player(PlayerKind::kHuman, "x", 1, "9", 0, 0, 0, "1.2.3.4:5"), 1, 36000,
       "# 1      \"x\" 1 9   0 10:00:00    0    0 1.2.3.4:5"},
      {"NegativeTimeShowsZero", Player(PlayerKind::kHuman, "x", 1, "9", 0, 0, 0, "1.2.3.4:5"), 1, -5,
       "# 1      \"x\" 1 9   0 00:00    0    0 1.2.3.4:5"},
      {"BotHasNoAddressColumn", Player(PlayerKind::kBot, "b", 2, "BOT", 1, 0, 0, ""), 1, 1,
       "# 1      \"b\" 2 BOT   1 00:01    0    0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FormatPlayerLine(c.number, c.player, c.connected), c.line);
  }
}

// --- Fragments ----------------------------------------------------------------

// The pieces of a split reply in fragment order, after checking every
// fragment's header. Empty when a header is wrong.
std::string Reassemble(const std::vector<std::string>& fragments) {
  std::string joined;
  const size_t count = fragments.size();
  for (size_t index = 0; index < count; ++index) {
    const std::string& fragment = fragments[index];
    // Every fragment must fit in a datagram, start with 0xFE and three 0xFF bytes, repeat the
    // first fragment's four-byte reply id, and hold index << 4 | count in byte 8. For example, the
    // second of three fragments carries 0x13.
    EXPECT_LE(fragment.size(), kMaxDatagramSize);
    EXPECT_EQ(fragment.substr(0, 4), "\xFE\xFF\xFF\xFF");
    EXPECT_EQ(fragment.substr(4, 4), fragments[0].substr(4, 4)) << "fragment " << index << " has another reply id";
    EXPECT_EQ(static_cast<unsigned char>(fragment[8]), (index << 4) | count) << "packet byte of fragment " << index;
    // HasFailure covers every failure so far in the test, so one bad header makes the result
    // empty.
    if (::testing::Test::HasFailure()) return std::string();
    // Only the payload after the split header is joined.
    joined += fragment.substr(kSplitHeaderSize);
  }
  return joined;
}

// A print datagram adds 6 bytes to its text: the four head bytes, 'l' and the closing NUL. So
// kMaxDatagramSize - 6 bytes of text fill one datagram exactly, and one byte more forces a split.
// Two fragments carry 2 * (kMaxDatagramSize - kSplitHeaderSize) bytes.
TEST(ReplyDatagramsTest, SplitsOnlyRepliesLongerThanOneDatagram) {
  const struct {
    const char* name;
    size_t text_size;
    size_t datagrams;
  } cases[] = {
      {"FitsExactly", kMaxDatagramSize - 6, 1},
      {"OneByteTooLong", kMaxDatagramSize - 5, 2},
      {"FillsTwoFragmentsExactly", 2 * (kMaxDatagramSize - kSplitHeaderSize) - 6, 2},
      {"SpillsIntoAThird", 2 * (kMaxDatagramSize - kSplitHeaderSize) - 5, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string single = PrintDatagram(std::string(c.text_size, 'x'));
    const std::vector<std::string> datagrams = SplitDatagram(single, 0x01020304);
    ASSERT_EQ(datagrams.size(), c.datagrams);
    if (c.datagrams == 1) {
      EXPECT_EQ(datagrams[0], single);
    } else {
      // The reply id 0x01020304 is written lowest byte first.
      EXPECT_EQ(datagrams[0].substr(4, 4), "\x04\x03\x02\x01");
      EXPECT_EQ(Reassemble(datagrams), single);
    }
  }
}

TEST(ReplyDatagramsTest, ReplyBeyondFifteenFragmentsIsCutAfterTheLast) {
  // Sixteen full datagrams of text need more fragments than are allowed. Only kMaxFragments come
  // back, and they join to the first kMaxFragments * (kMaxDatagramSize - kSplitHeaderSize) bytes
  // of the single datagram.
  const std::string single = PrintDatagram(std::string(16 * kMaxDatagramSize, 'x'));
  const std::vector<std::string> datagrams = SplitDatagram(single, 7);
  ASSERT_EQ(datagrams.size(), kMaxFragments);
  EXPECT_EQ(Reassemble(datagrams), single.substr(0, kMaxFragments * (kMaxDatagramSize - kSplitHeaderSize)));
}

TEST(ReplyDatagramsTest, StatusOfAFullServerArrivesInFragmentsThatJoinToTheWholeReply) {
  SimOptions options;
  options.password = "pw";
  const DateTime start = 46000;
  GameServerSim sim(options, start);
  std::vector<ScenarioEvent> joins = DefaultPlayers(32);
  // Each name is padded with '_' to kMaxNameLength, so 32 players with names of maximal length
  // make status too long for one datagram.
  for (ScenarioEvent& join : joins) join.name += std::string(kMaxNameLength - join.name.size(), '_');
  sim.AddEvents(joins);
  const Ipv4Endpoint client{0x7F000001, 4000};
  // The 18 bytes are the head and "challenge rcon". The challenge is then cut from between the
  // 19-byte head of the reply and its closing "\n\0".
  const std::string challenge_reply = sim.HandleDatagram(client, std::string("\xFF\xFF\xFF\xFF" "challenge rcon", 18), start)[0];
  const std::string challenge = challenge_reply.substr(19, challenge_reply.size() - 21);
  const std::string request = "\xFF\xFF\xFF\xFFrcon " + challenge + " pw status";

  const std::vector<std::string> first = sim.HandleDatagram(client, request, start);
  const std::vector<std::string> second = sim.HandleDatagram(client, request, start);
  ASSERT_GE(first.size(), 2u);
  const std::string joined = Reassemble(first);
  EXPECT_EQ(joined.substr(0, 5), "\xFF\xFF\xFF\xFFl");
  // The fragments rebuild exactly the print datagram of the status text that the same command
  // gives at the same time.
  EXPECT_EQ(joined, PrintDatagram(sim.RunCommand("status", start)));
  EXPECT_NE(joined.find("#32 \"Player32"), std::string::npos);
  // Each reply has its own id.
  ASSERT_GE(second.size(), 2u);
  // Bytes 4 to 7 hold the reply id.
  EXPECT_NE(first[0].substr(4, 4), second[0].substr(4, 4));
}

}  // namespace
}  // namespace deriredi::gamesim
