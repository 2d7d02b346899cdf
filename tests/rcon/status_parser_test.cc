/*
 * Tests the parsing of an RCON status reply at three levels. CutPlayerLine splits one player line
 * into columns, and KeepPlayer decides whether such a record is watched. ParseStatusReply runs a
 * whole reply into a ServerCore, filling ServerInfo, TotalFrags, NameList and the player table,
 * and sends set-up commands for new players through the core's link. A Harness builds that core on
 * a FakeEnv, which supplies the clock and random draws, and on a FakeRcon that records every
 * command. Later tests check how the table merges over consecutive polls, that commands go out
 * with no lock held, that a reader on another thread sees only whole entries, and that random or
 * huge input leaves the table consistent.
 */
#include "rcon/status_parser.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/text.h"
#include "testutil/fake_env.h"
#include "testutil/fake_rcon.h"

namespace deriredi {
namespace {

using testing::FakeEnv;
using testing::FakeRcon;

// Column header that opens the player list; the whole-reply cases below show that player lines are
// read only after it.
const char kHeader[] = "#      name userid uniqueid frag time ping loss adr";
// Set as the announced address in every harness; it reappears inside the set-up commands expected
// below.
const char kAnnounced[] = "203.0.113.7";

// Lines as the RCON link hands them over: split at LF, empty lines left out.
std::vector<std::string> SplitReply(const std::string& text) {
  // Only text followed by an LF becomes a line, so text after the last LF is not returned.
  std::vector<std::string> lines;
  std::string line;
  for (const char c : text) {
    if (c != '\n') {
      line += c;
      continue;
    }
    // Two LFs in a row leave an empty buffer, which is skipped rather than stored.
    if (!line.empty()) lines.push_back(line);
    line.clear();
  }
  return lines;
}

std::vector<std::string> Sample(const std::string& name) {
  // Reads a stored reply from the test data directory and cuts it the same way the link would.
  return SplitReply(testing::ReadTextFile(testing::TestDataPath(name)));
}

// A player line in the game server's layout.
std::string PlayerLine(const std::string& name, const std::string& user_id, const std::string& won_id, int frags,
                       const std::string& address) {
  return "# 1 \"" + name + "\" " + user_id + " " + won_id + " " + std::to_string(frags) + " 12:34   50    0 " +
         address;
}

// A whole reply with the usual head, the player list and its closing line.
std::vector<std::string> Reply(const std::vector<std::string>& player_lines) {
  // The hostname, address and map lines come before the header, so ServerInfo is read before the
  // list starts.
  std::vector<std::string> lines = {"hostname:  Test Server", "tcp/ip  :  192.0.2.1:27015",
                                    "map     :  de_dust2 at: 0 x, 0 y, 0 z", kHeader};
  lines.insert(lines.end(), player_lines.begin(), player_lines.end());
  // The closing line counts every given player line, for example "2 users", whether or not those
  // players would be kept.
  lines.push_back(std::to_string(player_lines.size()) + " users");
  return lines;
}

// With ACMode 2 and ChAction 0, the address-change and lock tests below expect two set-up commands
// for each new player.
Settings DefaultSettings() {
  Settings settings;
  settings.ACMode = 2;
  settings.ChAction = 0;
  return settings;
}

// A server core on a fake clock and random source, sending into a recorder.
struct Harness {
  // The fake link is moved into the core, which owns it from then on; the raw pointer stays usable
  // because the core keeps the object alive.
  explicit Harness(Settings settings = DefaultSettings()) : core(env, std::move(settings)) {
    auto fake = std::make_unique<FakeRcon>();
    rcon = fake.get();
    core.rcon = std::move(fake);
    core.challenge.AnnouncedAddress = kAnnounced;
  }

  void Parse(const std::vector<std::string>& lines) { ParseStatusReply(core, lines); }
  // Shortcuts into the core's fields; TotalFrags is an atomic and is read with load().
  const std::vector<tPlayer>& Table() const { return core.players.PlayerTable; }
  const tServerInfo& Info() const { return core.server_info.ServerInfo; }
  int32_t TotalFrags() const { return core.server_info.TotalFrags.load(); }
  std::vector<std::string> LiveKeys() const {
    std::vector<std::string> keys;
    for (const tPlayer& entry : Table()) {
      if (!entry.UniqueId.empty()) keys.push_back(entry.Key());
    }
    return keys;
  }

  // env is declared before core, so it is built before core and destroyed after it; the
  // constructor hands env to core, so this order must stay.
  FakeEnv env;
  ServerCore core;
  FakeRcon* rcon = nullptr;
};


// ---------------------------------------------------------------------------
// Cutting one player line

struct CutCase {
  // Case name that SCOPED_TRACE shows when an expectation fails.
  const char* fault;
  std::string line;
  std::string name, user_id, won_id, address;
  // Expected frags; in every row where frags_parsed is false this is zero.
  int32_t frags;
  // Expected value of the flag that CutPlayerLine writes through its pointer argument.
  bool frags_parsed;
};

TEST(CutPlayerLineTest, CutsEachColumnShape) {
  const CutCase cases[] = {
      {"UsualLineWithPaddedColumns", "# 1  \"Nitro\" 305 1284734   5 02:34   52    0 176.32.12.6:27005", "Nitro",
       "305", "1284734", "176.32.12.6", 5, true},
      {"BlanksInsideNameStayInName", "# 5 \"a b  c\" 7 0   0 00:41   33    0 198.51.100.9:27005", "a b  c", "7",
       "0", "198.51.100.9", 0, true},
      {"NegativeFragsAndHourLongTime", "# 4 \"[NOQV] slow one\" 12 555001  -3  1:02:03  120    3 198.51.100.8:27005",
       "[NOQV] slow one", "12", "555001", "198.51.100.8", -3, true},
      {"BotHasNoAddressButItsFragsCount", "# 3   \"uBaH\" 319 BOT   6  3:15:46    0    0", "uBaH", "319", "BOT", "",
       6, true},
      // The proxy's slot column shifts the rest: whatever the steps yield is kept.
      {"HltvFragColumnIsNoNumber",
       "# 6  \"Proxy\" 4 HLTV hltv:0/128 delay:30 44:10    0    0 203.0.113.4:27020", "Proxy", "4", "HLTV",
       "0 203.0.113.4", 0, false},
      {"QuotesMissingShiftsColumnsLeft", "# 7 Bob 12 3456 5 00:10 50 0 10.1.1.1:27005", "", "#", "7", "10.1.1.1", 0,
       false},
      {"UnclosedQuoteLeavesNameEmpty", "# 1 \"Bob 12 3456 5 00:10 50 0 10.1.1.1:27005", "", "Bob", "12", "10.1.1.1",
       3456, true},
      {"EmptyNameBetweenQuotes", "# 2 \"\" 9 4242 1 00:05 10 0 10.0.0.1:27005", "", "9", "4242", "10.0.0.1", 1,
       true},
      {"QuoteInsideNameEndsNameEarly", "# 2 \"a\"b\" 9 4242 1 00:05 10 0 10.0.0.1:27005", "a", "b\"", "9",
       "10.0.0.1", 4242, true},
      {"TooFewColumnsAfterName", "# 1 \"X\" 5", "X", "", "", "", 0, false},
      {"LastColumnWithoutBlankIsNotFrags", "# 1 \"X\" 5 123 7", "X", "5", "123", "", 0, false},
      {"AddressWithoutPortIsDropped", "# 1 \"X\" 5 123 7 00:10 50 0 loopback", "X", "5", "123", "", 7, true},
      {"FragsBeyond32BitsCountAsNone", "# 1 \"X\" 5 123 99999999999 00:10 50 0 10.0.0.1:27005", "X", "5", "123",
       "10.0.0.1", 0, false},
      {"ControlBytesAroundColumnsAreTrimmed", "# 1 \"X\"\t5 123 7 00:10 50 0 10.0.0.1:27005\r", "X", "5", "123",
       "10.0.0.1", 7, true},
      {"EmptyLine", "", "", "", "", "", 0, false},
      {"HashOnly", "#", "", "", "", "", 0, false},
  };
  for (const CutCase& c : cases) {
    SCOPED_TRACE(c.fault);
    // The flag starts at the opposite of the expected value, so the check below passes only if
    // CutPlayerLine writes it.
    bool frags_parsed = !c.frags_parsed;
    const tTemp record = CutPlayerLine(c.line, &frags_parsed);
    EXPECT_EQ(record.Name, c.name);
    EXPECT_EQ(record.UserId, c.user_id);
    EXPECT_EQ(record.UniqueId, c.won_id);
    EXPECT_EQ(record.Address, c.address);
    EXPECT_EQ(record.Frags, c.frags);
    EXPECT_EQ(frags_parsed, c.frags_parsed);
  }
}

// ---------------------------------------------------------------------------
// Keeping rules

TEST(KeepPlayerTest, WatchesOnlyAddressedPlayersWithARealIdOutsideTheBlindList) {
  // Records are built by hand, so only the user id, unique id and address feed KeepPlayer. The
  // rows show the rules. A player needs an address and an id other than "0". The id is blind only
  // when it stands between two slashes of the list, matched exactly and with case. A quote,
  // semicolon or control byte in either id drops the player. For example, "/12847345/" does not
  // hide 1284734 because "/1284734/" does not occur in it.
  struct Case {
    const char* fault;
    std::string user_id, won_id, address, blind_list;
    bool kept;
  } cases[] = {
      {"UsualPlayerIsWatched", "305", "1284734", "176.32.12.6", "", true},
      {"NoAddressIsDropped", "305", "1284734", "", "", false},
      {"NoIdIsDropped", "305", "", "176.32.12.6", "", false},
      {"IdZeroIsDropped", "305", "0", "176.32.12.6", "", false},
      {"IdOfTwoZerosIsNotTheZeroId", "305", "00", "176.32.12.6", "", true},
      {"IdBetweenSlashesIsBlind", "305", "1284734", "176.32.12.6", "/1284734/", false},
      {"IdsOfOneListShareSlashes", "305", "1284734", "176.32.12.6", "/111/1284734/222/", false},
      {"BareIdInListIsStillWatched", "305", "1284734", "176.32.12.6", "1284734", true},
      {"IdOnlyOpenedBySlashIsStillWatched", "305", "1284734", "176.32.12.6", "/1284734", true},
      {"LongerListedIdDoesNotHideItsPrefix", "305", "1284734", "176.32.12.6", "/12847345/", true},
      {"BlindListComparesCaseSensitively", "4", "HLTV", "0 203.0.113.4", "/hltv/", true},
      {"QuoteInUserIdIsDropped", "5\";quit;\"", "1284734", "176.32.12.6", "", false},
      {"SemicolonInIdIsDropped", "305", "1;quit", "176.32.12.6", "", false},
      {"ControlByteInIdIsDropped", "305", "12\x01" "34", "176.32.12.6", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    tTemp record;
    record.UserId = c.user_id;
    record.UniqueId = c.won_id;
    record.Address = c.address;
    EXPECT_EQ(KeepPlayer(record, c.blind_list), c.kept);
  }
}

// ---------------------------------------------------------------------------
// Whole replies: ServerInfo, TotalFrags, NameList and which players are kept

TEST(ParseStatusReplyTest, TypicalSample) {
  Harness h;
  h.Parse(Sample("status-typical.txt"));

  EXPECT_EQ(h.Info().HostName, "Clan Server #1");
  EXPECT_EQ(h.Info().ServerAddress, "192.0.2.1:27015");
  EXPECT_EQ(h.Info().MapName, "de_dust2");
  // 5 + 8 + 6 (bot) - 3 + 0 (id "0"); the proxy's frag column is no number.
  EXPECT_EQ(h.TotalFrags(), 16);
  // The bot has no address and the id-"0" player is not watched; the proxy
  // line yields an address and an id, so it is watched unless blind-listed.
  EXPECT_EQ(h.LiveKeys(), (std::vector<std::string>{"176.32.12.6-1284734", "128.71.75.49-2750011",
                                                     "198.51.100.8-555001", "0 203.0.113.4-HLTV"}));
  // Each kept name is followed by two backslash characters, written as four in the C++ literal;
  // the bot and the id-"0" player are absent, so NameList lists kept players only.
  EXPECT_EQ(h.core.players.NameList, "Nitro\\\\Dima^8^zombie\\\\[NOQV] slow one\\\\Proxy\\\\");
  // The table follows the reply order of the kept players, so index 2 is the third live key and
  // index 1 the second.
  EXPECT_EQ(h.Table()[2].Frags, -3);
  EXPECT_EQ(h.Table()[1].UserId, "289");
}

TEST(ParseStatusReplyTest, BlindListedProxyIsNotWatched) {
  Settings settings = DefaultSettings();
  // Both the proxy's id and the second player's id stand between slashes, so both are hidden.
  settings.BlindList = "/HLTV/2750011/";
  Harness h(settings);
  h.Parse(Sample("status-typical.txt"));
  EXPECT_EQ(h.LiveKeys(), (std::vector<std::string>{"176.32.12.6-1284734", "198.51.100.8-555001"}));
  // Frags still add up to 16, so the blind list changes only which players are kept, not the
  // total.
  EXPECT_EQ(h.TotalFrags(), 16);
}

TEST(ParseStatusReplyTest, EmptySampleKeepsNobody) {
  Harness h;
  // A value from an earlier poll; a reply that keeps nobody must leave it as it was.
  h.core.players.NameList = "Earlier\\\\";
  h.Parse(Sample("status-empty.txt"));
  EXPECT_EQ(h.Info().HostName, "Empty Server");
  EXPECT_EQ(h.Info().MapName, "cs_office");
  EXPECT_EQ(h.TotalFrags(), 0);
  EXPECT_TRUE(h.Table().empty());
  EXPECT_EQ(h.core.players.NameList, "Earlier\\\\");
  // No new entry was made, so no set-up command went out.
  EXPECT_TRUE(h.rcon->Commands().empty());
}

struct ReplyCase {
  const char* fault;
  std::vector<std::string> lines;
  std::vector<std::string> live_keys;  // in table order
  int32_t total_frags;
  // Expected ServerInfo; in the cases the braced values read HostName, ServerAddress, MapName, and
  // an empty brace means all three are empty.
  tServerInfo info;
};

TEST(ParseStatusReplyTest, ReplyShapes) {
  const std::string a = PlayerLine("A", "1", "111", 3, "10.0.0.1:27005");
  const std::string b = PlayerLine("B", "2", "222", 4, "10.0.0.2:27005");
  // Frags add up over every player line read, kept or not. The first case gives 7 + 4 = 11.
  // SecondHeaderRestartsList gives 3 + 4 = 7, although the second header empties the list and only
  // B stays.
  const ReplyCase cases[] = {
      {"IdZeroAndPortlessAddressStillCountFrags",
       {kHeader, PlayerLine("Z", "1", "0", 7, "10.0.0.9:27005"), PlayerLine("L", "2", "333", 4, "loopback")},
       {},
       11,
       {}},
      {"BlankLineInsideListGoesOnReading", {kHeader, a, "", b, "2 users"}, {"10.0.0.1-111", "10.0.0.2-222"}, 7, {}},
      {"SecondHeaderRestartsList", {kHeader, a, "1 users", kHeader, b, "1 users"}, {"10.0.0.2-222"}, 7, {}},
      {"HeaderInsideListIsReadAsAnUnwatchedLine", {kHeader, a, kHeader, b}, {"10.0.0.1-111", "10.0.0.2-222"}, 7, {}},
      {"PlayersWithoutHeaderAreNotRead", {"hostname:  H", a, b}, {}, 0, {"H", "", ""}},
      {"LineEndingListIsNotReadForServerInfo",
       {kHeader, a, "hostname:  Hidden", "map     :  de_aztec"},
       {"10.0.0.1-111"},
       3,
       {"", "", "de_aztec"}},
      {"MarkerAfterStartStillTakesValueFromTwelfthByte", {"xxhostname:  Name"}, {}, 0, {"  Name", "", ""}},
      {"EveryMapPositionSuffixIsRemoved",
       {"map     :  de at: 0 x, 0 y, 0 z_x at: 0 x, 0 y, 0 z"},
       {},
       0,
       {"", "", "de_x"}},
      {"MarkerWithoutValueGivesEmptyValue", {"tcp/ip  :  "}, {}, 0, {}},
      {"OneLineCanCarrySeveralMarkers", {"hostname:  tcp/ip  :  x"}, {}, 0, {"tcp/ip  :  x", "tcp/ip  :  x", ""}},
      {"SameKeyTwiceMakesOneEntry", {kHeader, a, a}, {"10.0.0.1-111"}, 6, {}},
  };
  for (const ReplyCase& c : cases) {
    SCOPED_TRACE(c.fault);
    // A fresh harness per case, so no table, NameList or ServerInfo carries over from one case to
    // the next.
    Harness h;
    h.Parse(c.lines);
    EXPECT_EQ(h.LiveKeys(), c.live_keys);
    EXPECT_EQ(h.TotalFrags(), c.total_frags);
    // MarkerAfterStartStillTakesValueFromTwelfthByte shows the value is cut at index 11 wherever
    // the marker sits. In "xxhostname:" those eleven bytes are used up, which leaves "  Name". The
    // same cut gives "tcp/ip  :  x" to both fields when one line holds both markers.
    EXPECT_EQ(h.Info().HostName, c.info.HostName);
    EXPECT_EQ(h.Info().ServerAddress, c.info.ServerAddress);
    EXPECT_EQ(h.Info().MapName, c.info.MapName);
  }
}

TEST(ParseStatusReplyTest, EachReplyStartsServerInfoAndTotalFragsAfresh) {
  Harness h;
  // The first reply sets all three ServerInfo fields and 30 frags.
  h.Parse(Reply({PlayerLine("A", "1", "111", 30, "10.0.0.1:27005")}));
  ASSERT_EQ(h.Info().HostName, "Test Server");
  ASSERT_EQ(h.TotalFrags(), 30);

  // This reply has no hostname or address line and its one player adds only 2, so the earlier
  // values must be gone, not kept.
  h.Parse({"map     :  de_nuke", kHeader, PlayerLine("A", "1", "111", 2, "10.0.0.1:27005")});
  EXPECT_EQ(h.Info().HostName, "");
  EXPECT_EQ(h.Info().ServerAddress, "");
  EXPECT_EQ(h.Info().MapName, "de_nuke");
  EXPECT_EQ(h.TotalFrags(), 2);
}

TEST(ParseStatusReplyTest, NameListHoldsTheKeptPlayersOfTheLatestPollThatKeptAnyone) {
  Harness h;
  // The bot has no address, so only A and B enter NameList.
  h.Parse(Reply({PlayerLine("A", "1", "111", 0, "10.0.0.1:27005"), PlayerLine("Bot", "3", "BOT", 0, ""),
                 PlayerLine("B", "2", "222", 0, "10.0.0.2:27005")}));
  EXPECT_EQ(h.core.players.NameList, "A\\\\B\\\\");

  // An id of "0" keeps nobody, so NameList stays as the previous poll left it.
  h.Parse(Reply({PlayerLine("Z", "5", "0", 0, "10.0.0.5:27005")}));
  EXPECT_EQ(h.core.players.NameList, "A\\\\B\\\\");

  // Once a poll keeps someone, NameList is rebuilt from that poll alone.
  h.Parse(Reply({PlayerLine("C", "4", "444", 0, "10.0.0.4:27005")}));
  EXPECT_EQ(h.core.players.NameList, "C\\\\");
}

// ---------------------------------------------------------------------------
// Merging into the table over consecutive polls

TEST(ParseStatusReplyTest, NewPlayerEntryIsFilledAndGetsARandomToken) {
  Harness h;
  // The first random draw becomes the token, written as eight upper-case hex digits with leading
  // zeros.
  h.env.QueueRandom({0x00ABCDEF});
  // The new entry's LastContact is expected to equal the clock read before the parse.
  const DateTime created = h.env.Now();
  h.Parse(Reply({PlayerLine("A", "17", "111", -2, "10.0.0.1:27005")}));

  ASSERT_EQ(h.Table().size(), 1u);
  const tPlayer& entry = h.Table()[0];
  EXPECT_EQ(entry.Name, "A");
  EXPECT_EQ(entry.UniqueId, "111");
  EXPECT_EQ(entry.UserId, "17");
  EXPECT_EQ(entry.Address, "10.0.0.1");
  EXPECT_EQ(entry.Token, "00ABCDEF");
  EXPECT_EQ(entry.Frags, -2);
  EXPECT_EQ(entry.ShotCount, 0);
  EXPECT_EQ(entry.LastContact, created);
  EXPECT_FALSE(entry.ForceShot);
  EXPECT_FALSE(entry.ClientSeen);
}

TEST(ParseStatusReplyTest, ListedPlayerKeepsEntryAndTokenWhileNameUserIdAndFragsFollow) {
  Harness h;
  h.Parse(Reply({PlayerLine("A", "1", "111", 0, "10.0.0.1:27005")}));
  ASSERT_EQ(h.Table().size(), 1u);
  const tPlayer before = h.Table()[0];
  // What a client connection writes meanwhile must survive the next poll.
  h.core.players.PlayerTable[0].ClientSeen = true;
  h.core.players.PlayerTable[0].ShotCount = 2;
  h.rcon->Clear();
  // Twenty seconds pass, yet LastContact below must still equal its first value, so a poll does
  // not refresh it for a known player.
  h.env.AdvanceSeconds(20);

  // Same address and id with another port: the key is unchanged, so the entry is updated in place.
  h.Parse(Reply({PlayerLine("A renamed", "9", "111", 12, "10.0.0.1:27006")}));

  ASSERT_EQ(h.Table().size(), 1u);
  const tPlayer& after = h.Table()[0];
  EXPECT_EQ(after.Token, before.Token);
  EXPECT_EQ(after.Name, "A renamed");
  EXPECT_EQ(after.UserId, "9");
  EXPECT_EQ(after.Frags, 12);
  EXPECT_EQ(after.LastContact, before.LastContact);
  EXPECT_TRUE(after.ClientSeen);
  EXPECT_EQ(after.ShotCount, 2);
  // A known player gets no set-up commands again.
  EXPECT_TRUE(h.rcon->Commands().empty());
}

TEST(ParseStatusReplyTest, ChangedAddressMakesANewEntryAndDropsTheOld) {
  Harness h;
  h.Parse(Reply({PlayerLine("A", "1", "111", 5, "10.0.0.1:27005")}));
  // These fields must not carry over, because the new address gives a new key and so a fresh
  // entry.
  h.core.players.PlayerTable[0].ShotCount = 3;
  h.core.players.PlayerTable[0].ClientSeen = true;
  const std::string old_token = h.Table()[0].Token;
  h.rcon->Clear();

  h.Parse(Reply({PlayerLine("A", "1", "111", 5, "10.0.0.99:27005")}));

  ASSERT_EQ(h.Table().size(), 1u);
  EXPECT_EQ(h.Table()[0].Key(), "10.0.0.99-111");
  EXPECT_NE(h.Table()[0].Token, old_token);
  EXPECT_EQ(h.Table()[0].ShotCount, 0);
  EXPECT_FALSE(h.Table()[0].ClientSeen);
  // The fresh entry gets the two set-up commands of the default settings.
  EXPECT_EQ(h.rcon->Commands().size(), 2u);
}

TEST(ParseStatusReplyTest, DeparturesAreBlankedAndAReturningPlayerStartsAnew) {
  Harness h;
  const std::string a = PlayerLine("A", "1", "111", 0, "10.0.0.1:27005");
  const std::string b = PlayerLine("B", "2", "222", 0, "10.0.0.2:27005");
  h.Parse(Reply({a, b}));
  const std::string first_token = h.Table()[0].Token;

  // With B alone in the reply, A's entry is removed rather than left as a blank row.
  h.Parse(Reply({b}));
  ASSERT_EQ(h.Table().size(), 1u);
  EXPECT_EQ(h.Table()[0].Key(), "10.0.0.2-222");

  // A comes back after B, so B stays at index 0, and A gets a new token instead of its old one.
  h.Parse(Reply({a, b}));
  ASSERT_EQ(h.Table().size(), 2u);
  EXPECT_EQ(h.Table()[0].Key(), "10.0.0.2-222");
  EXPECT_EQ(h.Table()[1].Key(), "10.0.0.1-111");
  EXPECT_NE(h.Table()[1].Token, first_token);
  EXPECT_FALSE(h.Table()[1].Token.empty());
}

// A server that keeps its challenge for weeks sees thousands of players
// come and go; only the live ones stay in the table, in their order.
TEST(ParseStatusReplyTest, TableHoldsOnlyTheLivePlayersOverManyPolls) {
  Harness h;
  const std::string stayer = PlayerLine("S", "1", "999", 0, "10.0.1.1:27005");
  // Each poll brings eight new ids, 1000 + poll * 8 + i, up to 1799 in the last poll, on reused
  // addresses; the table must still hold only the stayer and the eight current players.
  for (int poll = 0; poll < 100; ++poll) {
    std::vector<std::string> lines = {stayer};
    for (int i = 0; i < 8; ++i) {
      const int id = 1000 + poll * 8 + i;
      lines.push_back(PlayerLine("P" + std::to_string(id), std::to_string(id), std::to_string(id), 0,
                                 "10.0.0." + std::to_string(i + 1) + ":27005"));
    }
    h.Parse(Reply(lines));
    ASSERT_EQ(h.Table().size(), 9u);
    // The stayer stays first throughout.
    EXPECT_EQ(h.Table()[0].UniqueId, "999");
  }
}

TEST(ParseStatusReplyTest, ReplyWithoutPlayerListBlanksEveryEntry) {
  Harness h;
  h.Parse(Reply({PlayerLine("A", "1", "111", 0, "10.0.0.1:27005"), PlayerLine("B", "2", "222", 0, "10.0.0.2:27005")}));
  ASSERT_EQ(h.Table().size(), 2u);

  // Without the header the player line is not read, so every entry goes, while the hostname line
  // is still read.
  h.Parse({"hostname:  Still Here", PlayerLine("A", "1", "111", 0, "10.0.0.1:27005")});
  EXPECT_TRUE(h.Table().empty());
  EXPECT_EQ(h.Info().HostName, "Still Here");
}

TEST(ParseStatusReplyTest, KeysCompareAsOneStringExactly) {
  Harness h;
  h.Parse(Reply({PlayerLine("A", "1", "abc", 0, "10.0.0.1:27005")}));
  // A different case of the id is another player.
  h.Parse(Reply({PlayerLine("A", "1", "ABC", 0, "10.0.0.1:27005")}));
  ASSERT_EQ(h.Table().size(), 1u);
  // The new key replaces the old one instead of being added beside it.
  EXPECT_EQ(h.Table()[0].Key(), "10.0.0.1-ABC");
}

TEST(ParseStatusReplyTest, NewTokensNeverRepeatALiveOne) {
  Harness h;
  // The second draw repeats the token just given to A, so B must take the third draw.
  h.env.QueueRandom({0x11111111, 0x11111111, 0x22222222});
  h.Parse(Reply({PlayerLine("A", "1", "111", 0, "10.0.0.1:27005"), PlayerLine("B", "2", "222", 0, "10.0.0.2:27005")}));
  ASSERT_EQ(h.Table().size(), 2u);
  EXPECT_EQ(h.Table()[0].Token, "11111111");
  EXPECT_EQ(h.Table()[1].Token, "22222222");
}

// ---------------------------------------------------------------------------
// Set-up commands through a whole parse

TEST(ParseStatusReplyTest, OnlyNewPlayersGetSetupCommandsInReplyOrder) {
  Settings settings;
  settings.ACMode = 2;
  // ChAction 3 adds the two alias lines to the two lines that are sent in any case.
  settings.ChAction = 3;
  settings.QVExecCMD = "hlg_clexec";
  settings.QVPort = 13830;
  Harness h(settings);
  // A takes the first draw and B the second; the bot takes none.
  h.env.QueueRandom({0xDEADBEEF, 0x0000002A});
  const std::string a = PlayerLine("A", "5", "111", 0, "10.0.0.1:27005");
  h.Parse(Reply({a, PlayerLine("Bot", "6", "BOT", 0, ""), PlayerLine("B", "7", "222", 0, "10.0.0.2:27005")}));

  // Each command is QVExecCMD, the player's user id as "#<id>" and a quoted client line; the first
  // line carries the token, the announced address and QVPort.
  const std::vector<std::string> expected = {
      R"(hlg_clexec "#5" "console 1; echo \'qvserverDEADBEEF:203.0.113.7:13830\'")",
      R"(hlg_clexec "#5" "quelvar")",
      R"(hlg_clexec "#5" "alias qvin \'echo Command deactivated.\'")",
      R"(hlg_clexec "#5" "alias qvsay \'echo Command deactivated.\'")",
      R"(hlg_clexec "#7" "console 1; echo \'qvserver0000002A:203.0.113.7:13830\'")",
      R"(hlg_clexec "#7" "quelvar")",
      R"(hlg_clexec "#7" "alias qvin \'echo Command deactivated.\'")",
      R"(hlg_clexec "#7" "alias qvsay \'echo Command deactivated.\'")",
  };
  EXPECT_EQ(h.rcon->Commands(), expected);

  h.rcon->Clear();
  // A is already in the table, so a repeat poll sends nothing.
  h.Parse(Reply({a}));
  EXPECT_TRUE(h.rcon->Commands().empty());
}

TEST(ParseStatusReplyTest, OffModeWithoutAliasesSendsNothingButStillWatches) {
  Settings settings;
  settings.ACMode = 0;
  // ACMode 0 sends nothing even with a nonzero ChAction, yet the player still enters the table.
  settings.ChAction = 5;
  Harness h(settings);
  h.Parse(Reply({PlayerLine("A", "5", "111", 0, "10.0.0.1:27005")}));
  EXPECT_EQ(h.LiveKeys(), std::vector<std::string>{"10.0.0.1-111"});
  EXPECT_TRUE(h.rcon->Commands().empty());
}

TEST(ParseStatusReplyTest, CraftedNameCannotSmuggleACommandIntoTheServer) {
  Harness h;
  // A quote in the name shifts the columns so that the user id would carry
  // a command separator out of its quotes.
  h.Parse(Reply({"# 1 \"a\" 5\";quit;\"\" 123 4 12:34 50 0 10.0.0.1:27005"}));
  // KeepPlayer's rule against quotes and semicolons in an id applies here, so neither an entry nor
  // a command results.
  EXPECT_TRUE(h.Table().empty());
  EXPECT_TRUE(h.rcon->Commands().empty());
}

// Records, for every command, whether another thread could take the two
// locks the parser uses: a command pauses its sender for 150 ms, and client
// connections must not wait for that.
class LockCheckingRcon : public RconLink {
 public:
  explicit LockCheckingRcon(ServerCore& core) : core_(core) {}
  void SetDestination(const std::string&, int32_t) override {}
  // Answers every query with no lines.
  void RconQuery(const std::string&, std::vector<std::string>& ReplyLines) override { ReplyLines.clear(); }
  void Close() override {}
  void SendRconCommand(const std::string&) override {
    bool free = false;
    // The try-locks run on another thread because both are recursive mutexes: the sending thread
    // could relock one it already holds and wrongly report it free.
    std::thread other([&] {
      std::unique_lock<RecursiveMutex> players(core_.players.PlayerTableLock, std::try_to_lock);
      std::unique_lock<RecursiveMutex> info(core_.server_info.ServerInfoLock, std::try_to_lock);
      free = players.owns_lock() && info.owns_lock();
    });
    // Joined before recording, so only this thread writes the vector.
    other.join();
    sent_with_locks_free.push_back(free);
  }

  std::vector<bool> sent_with_locks_free;

 private:
  ServerCore& core_;
};

TEST(ParseStatusReplyTest, CommandsAreSentWithNoLockHeld) {
  Harness h;
  auto link = std::make_unique<LockCheckingRcon>(h.core);
  LockCheckingRcon* checker = link.get();
  h.core.rcon = std::move(link);
  h.Parse(Reply({PlayerLine("A", "5", "111", 0, "10.0.0.1:27005"), PlayerLine("B", "6", "222", 0, "10.0.0.2:27005")}));
  // Two new players under the default settings give four commands, and each must find both locks
  // free.
  EXPECT_EQ(checker->sent_with_locks_free, std::vector<bool>(4, true));
}

// A connection thread reads the shared results under their locks while the
// poller parses; run under the thread sanitizer this shows every write is
// guarded.
TEST(ParseStatusReplyTest, ConnectionThreadsCanReadWhileParsing) {
  Harness h;
  const std::vector<std::string> full = Reply(
      {PlayerLine("A", "1", "111", 2, "10.0.0.1:27005"), PlayerLine("B", "2", "222", 3, "10.0.0.2:27005")});
  const std::vector<std::string> half = Reply({PlayerLine("B", "2", "222", 3, "10.0.0.2:27005")});
  std::atomic<bool> done{false};
  // Collects the reads so they are not optimised away.
  std::atomic<size_t> sink{0};
  std::atomic<int> torn{0};  // tables seen with a half-made entry or more players than the server has
  std::thread reader([&] {
    size_t seen = 0;
    while (!done.load()) {
      {
        MutexLock guard(h.core.players.PlayerTableLock);
        // The full reply has two players, so a larger table would mean entries from two polls
        // mixed together.
        if (h.core.players.PlayerTable.size() > 2) ++torn;
        for (const tPlayer& entry : h.core.players.PlayerTable) {
          // A token that is not eight characters long, or an empty id, means the entry was seen
          // half-filled.
          if (entry.Token.size() != 8 || entry.UniqueId.empty()) ++torn;
          seen += entry.Token.size();
        }
        seen += h.core.players.NameList.size();
      }
      {
        MutexLock guard(h.core.server_info.ServerInfoLock);
        seen += h.core.server_info.ServerInfo.HostName.size();
      }
      // TotalFrags is an atomic, so it is read without a lock.
      seen += static_cast<size_t>(h.core.server_info.TotalFrags.load() & 1);
    }
    sink = seen;
  });
  // Polls alternate between two players and one, so A is added and removed on every poll.
  for (int poll = 0; poll < 50; ++poll) h.Parse(poll % 2 == 0 ? full : half);
  done = true;
  reader.join();
  EXPECT_EQ(torn.load(), 0);
}

// ---------------------------------------------------------------------------
// Garbage never breaks a parse

// Every live entry of the table is whole.
void ExpectTableConsistent(const Harness& h) {
  // Rules every kept entry must meet: an address, an id other than "0", and an eight-character
  // token.
  for (const tPlayer& entry : h.Table()) {
    EXPECT_FALSE(entry.Address.empty());
    EXPECT_FALSE(entry.UniqueId.empty());
    EXPECT_NE(entry.UniqueId, "0");
    EXPECT_EQ(entry.Token.size(), 8u);
  }
}

TEST(ParseStatusReplyTest, RandomBytesAndPiecesOfRealLinesNeverBreakAParse) {
  Harness h;
  // A fixed seed draws the same replies on every run, so a failure can be repeated.
  std::mt19937 random(20261212);
  const std::vector<std::string> pieces = {kHeader, "#", "\"", " ", ":", "hostname:  ", "map     :  ",
                                           " at: 0 x, 0 y, 0 z", "12:34", "-3", "1.2.3.4:27005", "\r", "\t",
                                           std::string(1, '\0'), "\xff", "BOT", "0", "/"};
  for (int reply = 0; reply < 300; ++reply) {
    std::vector<std::string> lines(random() % 12);
    for (std::string& line : lines) {
      const int parts = static_cast<int>(random() % 16);
      for (int i = 0; i < parts; ++i) {
        if (random() % 2 == 0) {
          line += pieces[random() % pieces.size()];
        } else {
          line += static_cast<char>(random() % 256);
        }
      }
    }
    h.Parse(lines);
    ExpectTableConsistent(h);
  }
}

TEST(ParseStatusReplyTest, HugeLinesAreParsedWhole) {
  Harness h;
  // Each huge string is 1 << 20 = 1,048,576 bytes.
  const std::string long_name(1 << 20, 'n');
  const std::string many_colons(1 << 20, ':');
  const std::string many_quotes(1 << 20, '"');
  // After the real player come lines made of a million colons, quotes or hashes, which must add no
  // entry and no frags.
  h.Parse({"hostname:  " + long_name, kHeader, PlayerLine(long_name, "1", "111", 1, "10.0.0.1:27005"),
           "#" + many_colons, "#" + many_quotes, std::string(1 << 20, '#')});
  EXPECT_EQ(h.Info().HostName, long_name);
  ASSERT_EQ(h.LiveKeys(), std::vector<std::string>{"10.0.0.1-111"});
  EXPECT_EQ(h.Table()[0].Name, long_name);
  // Only the real player's single frag counts.
  EXPECT_EQ(h.TotalFrags(), 1);
  ExpectTableConsistent(h);
}

}  // namespace
}  // namespace deriredi
