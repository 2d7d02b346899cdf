// The simulated game server's RCON protocol and the commands the service
// sends it.

#include "gamesim/game_server_sim.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "gamesim/client_commands.h"
#include "gamesim/command_line.h"
#include "gamesim/reply_datagrams.h"

namespace deriredi::gamesim {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// As in the scenario tests, times are days, and At adds seconds as a fraction of a day.
const DateTime kStart = 46000.5;
const Ipv4Endpoint kService{0x7F000001, 50000};  // 127.0.0.1:50000
const Ipv4Endpoint kOther{0x0A000002, 50000};    // 10.0.0.2:50000

DateTime At(double seconds) { return kStart + seconds / kSecondsPerDay; }

// Frames a request with the four head bytes and a closing NUL.
std::string Query(std::string_view text) { return std::string("\xFF\xFF\xFF\xFF", 4) + std::string(text) + '\0'; }

// For a join, number holds the frags; every join made here shares one address.
ScenarioEvent JoinEvent(std::string name, std::string won_id, int frags = 0, double at = 0) {
  ScenarioEvent event;
  event.at = at;
  event.kind = EventKind::kJoin;
  event.name = std::move(name);
  event.won_id = std::move(won_id);
  event.address = "198.51.100.7:27005";
  event.number = frags;
  return event;
}

// A simulator with password "pw" and three players, and a client that
// holds a challenge.
class GameServerSimTest : public ::testing::Test {
 protected:
  explicit GameServerSimTest(SimOptions options = Options()) : sim_(std::move(options), kStart) {
    sim_.AddEvents({JoinEvent("Alice", "100001", 3), JoinEvent("Bob", "100002"), JoinEvent("Carol", "100003")});
    challenge_ = FetchChallenge(kService);
  }

  static SimOptions Options() {
    SimOptions options;
    options.password = "pw";
    return options;
  }

  std::string FetchChallenge(const Ipv4Endpoint& from, double at = 0) {
    const std::vector<std::string> reply = sim_.HandleDatagram(from, Query("challenge rcon"), At(at));
    EXPECT_EQ(reply.size(), 1u);
    if (reply.empty()) return "";
    const std::string& datagram = reply[0];
    const std::string head = std::string("\xFF\xFF\xFF\xFF", 4) + "challenge rcon ";
    EXPECT_EQ(datagram.substr(0, head.size()), head);
    EXPECT_EQ(datagram.substr(datagram.size() - 2), std::string("\n\0", 2));
    // The challenge sits between the head and the closing "\n\0"; "" is returned only after an
    // expectation has failed.
    return datagram.substr(head.size(), datagram.size() - head.size() - 2);
  }

  // The reply datagrams to one rcon command.
  std::vector<std::string> Rcon(const std::string& command, double at = 0, const Ipv4Endpoint& from = kService) {
    // Each command is sent from kService with the fixture's challenge and the password "pw", at
    // the given second.
    return sim_.HandleDatagram(from, Query("rcon " + challenge_ + " pw " + command), At(at));
  }

  // The text of a single-datagram reply; "" when there was none.
  std::string RconText(const std::string& command, double at = 0) {
    const std::vector<std::string> reply = Rcon(command, at);
    if (reply.empty()) return "";
    EXPECT_EQ(reply.size(), 1u);
    EXPECT_EQ(reply[0].substr(0, 5), "\xFF\xFF\xFF\xFFl");
    EXPECT_EQ(reply[0].back(), '\0');
    // A print reply is the head, 'l', the text and a NUL, so dropping the first 5 bytes and the
    // last byte leaves the text: "\xFF\xFF\xFF\xFFlhi\n\0" gives "hi\n". A result of "" also
    // stands for no reply at all.
    return reply[0].substr(5, reply[0].size() - 6);
  }

  int UserIdOf(const std::string& name) {
    const SimPlayer* player = sim_.FindPlayer(name);
    // -1 marks a name that no player has.
    return player == nullptr ? -1 : player->user_id;
  }

  GameServerSim sim_;
  std::string challenge_;
};

TEST_F(GameServerSimTest, ChallengeIsADecimalNumberAndEachRequestGetsAFreshOne) {
  ASSERT_FALSE(challenge_.empty());
  // The challenge holds decimal digits only.
  EXPECT_EQ(challenge_.find_first_not_of("0123456789"), std::string::npos);
  const std::string second = FetchChallenge(kService);
  EXPECT_NE(second, challenge_);
  // The earlier number stays valid after a new request.
  EXPECT_EQ(RconText("sv_contact \"first\""), "");
  EXPECT_EQ(sim_.contact(), "first");
  challenge_ = second;
  EXPECT_EQ(RconText("sv_contact \"second\""), "");
  EXPECT_EQ(sim_.contact(), "second");
}

// A request needs the full four-byte head. After the command, a NUL, a line feed, both, or nothing
// are all accepted, and an unknown request gets no answer.
TEST_F(GameServerSimTest, RequestFramingIsAcceptedWithNulOrLineFeedOrNothing) {
  const std::string head("\xFF\xFF\xFF\xFF", 4);
  const struct {
    const char* name;
    std::string datagram;
    bool answered;
  } cases[] = {
      {"ClosingNul", head + std::string("challenge rcon\0", 15), true},
      {"ClosingLineFeed", head + "challenge rcon\n", true},
      {"LineFeedAndNul", head + std::string("challenge rcon\n\0", 16), true},
      {"NoClosingByte", head + "challenge rcon", true},
      {"MissingHeadIsNotARequest", std::string("challenge rcon\0", 15), false},
      {"ShortHeadIsNotARequest", std::string("\xFF\xFF\xFF", 3) + "challenge rcon", false},
      {"UnknownRequestIsIgnored", head + "getstatus", false},
      {"EmptyDatagram", std::string(), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(sim_.HandleDatagram(kService, c.datagram, At(1)).size(), c.answered ? 1u : 0u);
  }
}

// Each refused command gets one print datagram carrying the server's message, and changes nothing.
TEST_F(GameServerSimTest, RefusedCommandsAreAnsweredLikeAServerAndNotRun) {
  const std::string other_challenge = FetchChallenge(kOther);
  const struct {
    const char* name;
    Ipv4Endpoint from;
    std::string request;
    const char* reply;
  } cases[] = {
      {"AddressThatNeverAskedForAChallenge", Ipv4Endpoint{0x0A000009, 1}, "rcon " + challenge_ + " pw sv_contact x",
       "No challenge for your address."},
      {"UnknownChallengeNumber", kService, "rcon 12345 pw sv_contact x", "Bad challenge."},
      {"ChallengeOfAnotherAddress", kService, "rcon " + other_challenge + " pw sv_contact x", "Bad challenge."},
      {"ChallengeThatIsNoNumber", kService, "rcon abc pw sv_contact x", "Bad challenge."},
      {"WrongPassword", kService, "rcon " + challenge_ + " px sv_contact x", "Bad rcon_password."},
      {"PasswordInOtherCase", kService, "rcon " + challenge_ + " PW sv_contact x", "Bad rcon_password."},
      {"NoCommandAfterThePassword", kService, "rcon " + challenge_ + " pw", "Bad rcon_password."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // An address that never asked, a foreign, unknown or non-numeric challenge, a password
    // differing only in case, and a missing command are all refused.
    EXPECT_THAT(sim_.HandleDatagram(c.from, Query(c.request), At(1)),
                ElementsAre(PrintDatagram(std::string(c.reply) + "\n")));
  }
  // None of the refused commands ran: the contact is unset and the command log is empty.
  EXPECT_EQ(sim_.contact(), "");
  EXPECT_THAT(sim_.commands(), IsEmpty());
}

// With a lifetime of 60, a challenge still works at exactly second 60 and fails at 61.
TEST(GameServerSimChallengeTest, ChallengesExpireAfterTheirLifetimeAndOnARestart) {
  SimOptions options;
  options.password = "pw";
  options.challenge_lifetime = 60;
  GameServerSim sim(options, kStart);
  const std::string reply = sim.HandleDatagram(kService, Query("challenge rcon"), At(0))[0];
  const std::string number = reply.substr(19, reply.size() - 21);
  const auto run = [&](double at) { return sim.HandleDatagram(kService, Query("rcon " + number + " pw say hi"), At(at)); };
  EXPECT_THAT(run(60), IsEmpty());  // accepted; say prints nothing back
  EXPECT_THAT(run(61), ElementsAre(PrintDatagram("Bad challenge.\n")));

  GameServerSim restarted(options, kStart);
  const std::string fresh = restarted.HandleDatagram(kService, Query("challenge rcon"), At(0))[0];
  // InvalidateChallenges drops every challenge given out, as a restart would, so a number fetched
  // before it is a bad challenge afterwards.
  restarted.InvalidateChallenges();
  EXPECT_THAT(restarted.HandleDatagram(kService, Query("rcon " + fresh.substr(19, fresh.size() - 21) + " pw say hi"), At(1)),
              ElementsAre(PrintDatagram("Bad challenge.\n")));
}

// The password is the third word, and quotes let it hold a blank. A bare "secret word" gives the
// password "secret", which is wrong, and "secret\tword" is cut at the tab the same way.
TEST(GameServerSimChallengeTest, PasswordIsTheThirdWordOrAQuotedText) {
  SimOptions options;
  options.password = "secret word";
  GameServerSim sim(options, kStart);
  const std::string reply = sim.HandleDatagram(kService, Query("challenge rcon"), At(0))[0];
  const std::string number = reply.substr(19, reply.size() - 21);
  const struct {
    const char* name;
    std::string password;
    bool accepted;
  } cases[] = {
      {"QuotedWithItsBlank", "\"secret word\"", true},
      {"QuotedThenATab", "\"secret word\"\t", true},
      {"BareIsCutAtTheBlank", "secret word", false},
      {"BareIsCutAtATab", "secret\tword", false},
      {"QuotedWithoutTheBlank", "\"secretword\"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::string> answer =
        sim.HandleDatagram(kService, Query("rcon " + number + " " + c.password + " say hi"), At(1));
    // An accepted say prints nothing back.
    EXPECT_EQ(answer.empty(), c.accepted);
  }
  // Only the two accepted cases reached the command log, each logged as the command that followed
  // the password.
  EXPECT_THAT(sim.commands(), ElementsAre("say hi", "say hi"));
}

TEST(GameServerSimChallengeTest, ServerWithoutPasswordRefusesEveryCommand) {
  // Default options leave the password empty, and no password word matches it, so every rcon is
  // refused.
  GameServerSim sim(SimOptions(), kStart);
  const std::string reply = sim.HandleDatagram(kService, Query("challenge rcon"), At(0))[0];
  const std::string number = reply.substr(19, reply.size() - 21);
  EXPECT_THAT(sim.HandleDatagram(kService, Query("rcon " + number + "  status"), At(0)),
              ElementsAre(PrintDatagram("Bad rcon_password.\n")));
}

TEST_F(GameServerSimTest, SvContactIsKeptPrintedAndCleared) {
  // Setting sv_contact prints nothing and stores the text without its quotes. The bare name prints
  // the stored value, and an empty quoted value clears it.
  EXPECT_EQ(RconText("sv_contact \"{QV OPT20 13040dwin 13830}\""), "");
  EXPECT_EQ(sim_.contact(), "{QV OPT20 13040dwin 13830}");
  EXPECT_EQ(RconText("sv_contact"), "\"sv_contact\" is \"{QV OPT20 13040dwin 13830}\"\n");
  EXPECT_EQ(RconText("sv_contact \"\""), "");
  EXPECT_EQ(sim_.contact(), "");
  EXPECT_EQ(RconText("sv_contact"), "\"sv_contact\" is \"\"\n");
}

TEST_F(GameServerSimTest, ExecCommandRenamesThePlayerStatusThenListsTheNewName) {
  // The exec command takes "#userid" and a quoted console line in which \' pairs stand for quotes.
  const int alice = UserIdOf("Alice");
  EXPECT_EQ(RconText("hlg_clexec \"#" + std::to_string(alice) + "\" \"name \\'[NOQV] Alice\\'\""), "");
  const SimPlayer* renamed = sim_.FindPlayer("[NOQV] Alice");
  ASSERT_NE(renamed, nullptr);
  EXPECT_EQ(renamed->user_id, alice);
  // Status lists the new name with the same user id and WON ID.
  EXPECT_THAT(RconText("status"), HasSubstr("\"[NOQV] Alice\" " + std::to_string(alice) + " 100001 "));
  EXPECT_THAT(RconText("status"), Not(HasSubstr("\"Alice\"")));
  // Names are cut to the 31 bytes the server keeps.
  EXPECT_EQ(RconText("hlg_clexec \"#" + std::to_string(alice) + "\" \"name \\'[NOQV] " + std::string(40, 'x') + "\\'\""), "");
  // FindPlayer still finds the player by the name they joined with. "[NOQV] " is 7 bytes, so only
  // 24 of the 40 x's fit into the 31 bytes.
  EXPECT_EQ(sim_.FindPlayer("Alice")->name, "[NOQV] " + std::string(24, 'x'));
}

TEST_F(GameServerSimTest, ExecCommandRunsTheSetUpCommandsOnThatPlayersConsoleOnly) {
  // Bob's user id after '#' and in quotes, as the exec command expects.
  const std::string bob = "\"#" + std::to_string(UserIdOf("Bob")) + "\"";
  RconText("hlg_clexec " + bob + " \"console 1; echo \\'qvserver0000ABCD:192.0.2.5:13830\\'\"");
  RconText("hlg_clexec " + bob + " \"quelvar\"");
  RconText("hlg_clexec " + bob + " \"alias qvin \\'echo Command deactivated.\\'\"");
  const SimPlayer& player = *sim_.FindPlayer("Bob");
  EXPECT_TRUE(player.console_open);
  // "console 1" opens the console, and echo adds a line without the \' marks.
  EXPECT_THAT(player.console, ElementsAre("qvserver0000ABCD:192.0.2.5:13830"));
  EXPECT_EQ(player.quelvar_runs, 1);
  EXPECT_EQ(player.aliases.at("qvin"), "echo Command deactivated.");
  // Only Bob's console is touched; Alice's stays empty and she ran no quelvar.
  EXPECT_THAT(sim_.FindPlayer("Alice")->console, IsEmpty());
  EXPECT_EQ(sim_.FindPlayer("Alice")->quelvar_runs, 0);

  // clear empties Bob's console before the echo, so only the install line remains.
  RconText("hlg_clexec " + bob + " \"clear; echo \\'Install QV: http://example.org/qv\\'\"");
  RconText("hlg_clexec " + bob + " \"unbindall\"");
  EXPECT_THAT(sim_.FindPlayer("Bob")->console, ElementsAre("Install QV: http://example.org/qv"));
  EXPECT_EQ(sim_.FindPlayer("Bob")->unbindall_runs, 1);
}

TEST_F(GameServerSimTest, ExecCommandForAnAbsentPlayerOrWithBadArgumentsPrintsWhy) {
  // A well-formed call for an unknown id names that id, while an id without '#' or a missing
  // console line gets the usage text.
  EXPECT_EQ(RconText("hlg_clexec \"#999\" \"quelvar\""), "hlg_clexec: no player with userid #999\n");
  EXPECT_THAT(RconText("hlg_clexec \"999\" \"quelvar\""), HasSubstr("Usage: hlg_clexec"));
  EXPECT_THAT(RconText("hlg_clexec \"#1\""), HasSubstr("Usage: hlg_clexec"));
}

TEST(GameServerSimExecNameTest, ExecCommandGoesByTheConfiguredName) {
  SimOptions options;
  options.password = "pw";
  options.exec_command = "my_exec";
  GameServerSim sim(options, kStart);
  sim.AddEvents({JoinEvent("Alice", "100001")});
  // Once exec_command is renamed, the default name is an unknown command, and the configured name
  // runs quelvar on player #1.
  EXPECT_EQ(sim.RunCommand("hlg_clexec \"#1\" \"quelvar\"", At(0)), "Unknown command \"hlg_clexec\"\n");
  EXPECT_EQ(sim.RunCommand("my_exec \"#1\" \"quelvar\"", At(0)), "");
  EXPECT_EQ(sim.FindPlayer("Alice")->quelvar_runs, 1);
}

TEST_F(GameServerSimTest, BanidWithKickRemovesThePlayerAndKeepsThemOut) {
  // A one-minute ban with kick removes Alice at once, and the ban still holds at second 59.
  EXPECT_EQ(RconText("banid 1 100001 kick"), "");
  EXPECT_EQ(sim_.FindPlayer("Alice"), nullptr);
  EXPECT_THAT(RconText("status"), Not(HasSubstr("Alice")));
  EXPECT_TRUE(sim_.IsBanned("100001", At(59)));
  // A ban of one minute ends after a minute; the player may come back then.
  sim_.AddEvents({JoinEvent("Alice", "100001", 0, 30), JoinEvent("Alice", "100001", 0, 61)});
  // The join at 30 meets the ban and is refused; by 61 the ban has ended, so the second join goes
  // through.
  sim_.Advance(At(30));
  EXPECT_EQ(sim_.FindPlayer("Alice"), nullptr);
  EXPECT_FALSE(sim_.IsBanned("100001", At(61)));
  sim_.Advance(At(61));
  EXPECT_NE(sim_.FindPlayer("Alice"), nullptr);
}

// Each case starts a fresh simulator with Bob alone, so Bob is #1. Without kick, Bob is banned but
// stays. Zero minutes bans for good, so Bob is still banned a day later, while a five-minute ban
// has ended by then. "kick" is matched in any case, and a bad minute count or a missing id gives
// the usage text.
TEST(GameServerSimBanTest, BanidVariants) {
  const struct {
    const char* name;
    std::string command;
    const char* reply;
    bool bob_stays;
    bool bob_banned_after_a_day;
  } cases[] = {
      {"WithoutKickOnlyBans", "banid 5 100002", "", true, false},
      {"ZeroMinutesBansForGood", "banid 0 100002 kick", "", false, true},
      {"ByUserId", "banid 5 #1 kick", "", false, false},
      {"UnknownUserId", "banid 5 #7 kick", "banid: no player #7\n", true, false},
      {"KickWordInCapitals", "banid 5 100002 KICK", "", false, false},
      {"MinutesNotANumber", "banid x 100002 kick", "Usage:  banid <minutes> <uniqueid or #userid> { kick }\n", true,
       false},
      {"MissingId", "banid 5", "Usage:  banid <minutes> <uniqueid or #userid> { kick }\n", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GameServerSim sim(SimOptions(), kStart);
    sim.AddEvents({JoinEvent("Bob", "100002")});
    sim.Advance(At(0));
    // RunCommand runs a command directly, with no challenge or password, so these simulators need
    // no password.
    EXPECT_EQ(sim.RunCommand(c.command, At(0)), c.reply);
    EXPECT_EQ(sim.FindPlayer("Bob") != nullptr, c.bob_stays);
    EXPECT_EQ(sim.IsBanned("100002", At(86400)), c.bob_banned_after_a_day);
  }
}

TEST_F(GameServerSimTest, UnknownCommandsAreAnsweredWithTheirFirstWord) {
  // An unknown command is answered with its first word only.
  EXPECT_EQ(RconText("kickall now"), "Unknown command \"kickall\"\n");
  // In a line of several commands each runs in order and their replies are joined; the unknown one
  // does not stop the sv_contact after it.
  EXPECT_EQ(RconText("say hello; frobnicate; sv_contact"),
            "Unknown command \"frobnicate\"\n\"sv_contact\" is \"\"\n");
  EXPECT_THAT(sim_.said(), ElementsAre("hello"));
}

TEST_F(GameServerSimTest, SayIsShownWithoutItsQuotes) {
  // say prints nothing back and records its text without the quotes.
  EXPECT_EQ(RconText("say \"Alice: Could not be QV authenticated.\""), "");
  EXPECT_EQ(RconText("say plain words"), "");
  EXPECT_THAT(sim_.said(), ElementsAre("Alice: Could not be QV authenticated.", "plain words"));
}

TEST_F(GameServerSimTest, VotesAreShownAndOnlyRunWhenTheyPass) {
  // cm_vote takes a question followed by pairs of option and command. The vote is recorded with
  // its options and commands, and by default nothing runs, so Alice stays.
  EXPECT_EQ(RconText("cm_vote \"Kick Alice ?\" \"Yes\" \"banid 5 100001 kick\" \"No\" \"\""), "");
  ASSERT_EQ(sim_.votes().size(), 1u);
  EXPECT_EQ(sim_.votes()[0].question, "Kick Alice ?");
  EXPECT_THAT(sim_.votes()[0].options, ElementsAre("Yes", "No"));
  EXPECT_THAT(sim_.votes()[0].commands, ElementsAre("banid 5 100001 kick", ""));
  EXPECT_NE(sim_.FindPlayer("Alice"), nullptr);
  // A question without any option pair gets the usage text.
  EXPECT_THAT(RconText("cm_vote \"Kick Alice ?\""), HasSubstr("Usage: cm_vote"));

  SimOptions options = Options();
  options.votes_pass = true;
  GameServerSim passing(options, kStart);
  passing.AddEvents({JoinEvent("Alice", "100001")});
  // With votes_pass set, the Yes command (the ban with kick) has taken effect by the time
  // RunCommand returns.
  passing.RunCommand("cm_vote \"Kick Alice ?\" \"Yes\" \"banid 5 100001 kick\" \"No\" \"\"", At(0));
  EXPECT_EQ(passing.FindPlayer("Alice"), nullptr);
  EXPECT_TRUE(passing.IsBanned("100001", At(1)));
}

// Votes stay open for vote_seconds and are settled when Advance reaches that time.
TEST(GameServerSimVoteTest, VotesRunTheirTimeAndEndAsTheirPlayerOrTheDefaultSays) {
  SimOptions options;
  options.vote_seconds = 15;
  GameServerSim sim(options, kStart);
  ScenarioEvent yes = JoinEvent("Cheater", "200001");
  yes.vote = VoteAnswer::kYes;
  ScenarioEvent no = JoinEvent("Friend", "200002");
  no.vote = VoteAnswer::kNo;
  sim.AddEvents({yes, no, JoinEvent("Other", "200003")});
  sim.Advance(At(0));
  // Each vote bans for 5 minutes with a kick on Yes and says "kept" on No.
  const auto kick_vote = [&](const std::string& name, const std::string& id, double at) {
    return sim.RunCommand("cm_vote \"Kick " + name + " ?\" \"Yes\" \"banid 5 " + id + " kick\" \"No\" \"say kept\"",
                          At(at));
  };
  EXPECT_EQ(kick_vote("Cheater", "200001", 0), "");
  // Friend is named by user id here.
  EXPECT_EQ(kick_vote("Friend", "#" + std::to_string(sim.FindPlayer("Friend")->user_id), 0), "");
  EXPECT_EQ(kick_vote("Other", "200003", 0), "");
  ASSERT_EQ(sim.votes().size(), 3u);
  // The vote's subject is the WON ID even when the command named a user id.
  EXPECT_EQ(sim.votes()[1].subject, "200002");  // found by user id
  // At 14.9 s all three votes are still open and nobody has left.
  sim.Advance(At(14.9));
  EXPECT_EQ(sim.players().size(), 3u);
  EXPECT_TRUE(sim.votes()[0].open);

  // At 15 every vote ends. Cheater's own yes passes and bans for 5 minutes, so the ban still holds
  // at 15 + 299. Friend's no and Other's default both fail and run "say kept".
  sim.Advance(At(15));
  EXPECT_EQ(sim.FindPlayer("Cheater"), nullptr);
  EXPECT_TRUE(sim.IsBanned("200001", At(15 + 299)));
  EXPECT_NE(sim.FindPlayer("Friend"), nullptr);
  EXPECT_NE(sim.FindPlayer("Other"), nullptr);  // the default: votes fail
  EXPECT_THAT(sim.said(), ElementsAre("kept", "kept"));
  for (const SimVote& vote : sim.votes()) EXPECT_FALSE(vote.open);
  EXPECT_TRUE(sim.votes()[0].passed);
  EXPECT_FALSE(sim.votes()[2].passed);

  // The scenario turns the default; the player's own answer still wins.
  ScenarioEvent turn;
  turn.at = 20;
  turn.kind = EventKind::kVotes;
  // A votes event with number 1 turns the default to yes from second 20.
  turn.number = 1;
  sim.AddEvents({turn});
  kick_vote("Other", "200003", 20);
  kick_vote("Friend", "200002", 20);
  // By 35 both new votes have run their 15 s: Other follows the new default and is kicked, while
  // Friend's own no still keeps Friend.
  sim.Advance(At(35));
  EXPECT_EQ(sim.FindPlayer("Other"), nullptr);
  EXPECT_NE(sim.FindPlayer("Friend"), nullptr);
}

// --- The players' anti-cheat clients -------------------------------------------

class GameServerSimClientTest : public ::testing::Test {
 protected:
  // Nitro has a tampered anti-cheat client and Plain has none; Advance applies both joins before
  // each test.
  GameServerSimClientTest() : sim_(SimOptions(), kStart) {
    ScenarioEvent nitro = JoinEvent("Nitro", "100001");
    nitro.client = qvclient::ClientKind::kTampered;
    sim_.AddEvents({nitro, JoinEvent("Plain", "100002")});
    sim_.Advance(At(0));
  }

  // Wraps a console line in the exec command for the named player, at second 1.
  std::string Exec(const std::string& name, const std::string& command) {
    return sim_.RunCommand("hlg_clexec \"#" + std::to_string(sim_.FindPlayer(name)->user_id) + "\" \"" + command + "\"",
                           At(1));
  }

  GameServerSim sim_;
};

TEST_F(GameServerSimClientTest, QuelvarStartsTheClientAtTheAddressTheConsoleShows) {
  // A quelvar run before any service address is on the console starts nothing and is only
  // reported.
  Exec("Nitro", "quelvar");  // nothing on the console yet
  EXPECT_THAT(sim_.TakeClientOrders(), IsEmpty());
  Exec("Nitro", "console 1; echo \\'qvserver0A1B2C3D:192.0.2.5:13830\\'");
  // The later install echo on the console does not replace the service address.
  Exec("Nitro", "echo \\'Install QV: http://example.org/\\'");
  Exec("Nitro", "quelvar");
  Exec("Plain", "console 1; echo \\'qvserver00000001:192.0.2.5:13830\\'");
  Exec("Plain", "quelvar");  // a player without a client: nothing starts
  // Plain has no client, so only Nitro's launch order is queued.
  const std::vector<ClientOrder> orders = sim_.TakeClientOrders();
  ASSERT_EQ(orders.size(), 1u);
  EXPECT_EQ(orders[0].kind, ClientOrder::Kind::kLaunch);
  EXPECT_EQ(orders[0].user_id, sim_.FindPlayer("Nitro")->user_id);
  EXPECT_EQ(orders[0].name, "Nitro");
  EXPECT_EQ(orders[0].client, qvclient::ClientKind::kTampered);
  // The target is made of the eight characters after "qvserver", the host and the port.
  EXPECT_EQ(orders[0].target, (qvclient::Discovery{"0A1B2C3D", "192.0.2.5", 13830}));
  std::string events;
  // Every quelvar run, started or not, is also reported as an event.
  for (const SimEvent& event : sim_.TakeEvents()) events += event.text + "\n";
  EXPECT_THAT(events, HasSubstr("\"Nitro\" runs quelvar, but the console shows no service address"));
  EXPECT_THAT(events, HasSubstr("\"Nitro\" runs quelvar (starts the tampered anti-cheat client for 192.0.2.5:13830)"));
  EXPECT_THAT(events, HasSubstr("\"Plain\" runs quelvar, but has no anti-cheat client"));

  // A newer address on the console wins.
  Exec("Nitro", "console 1; echo \\'qvserver0A1B2C3D:192.0.2.6:13831\\'");
  Exec("Nitro", "quelvar");
  // A newer "qvserver" line on the console gives the next launch its address.
  EXPECT_EQ(sim_.TakeClientOrders().at(0).target, (qvclient::Discovery{"0A1B2C3D", "192.0.2.6", 13831}));
}

TEST_F(GameServerSimClientTest, RenamesFollowTheClientAndLeavingOrAKickRetiresIt) {
  const int nitro = sim_.FindPlayer("Nitro")->user_id;
  Exec("Nitro", "name \\'[NOQV] Nitro\\'");
  Exec("Plain", "name \\'[NOQV] Plain\\'");
  sim_.RunCommand("banid 1 100001 kick", At(2));
  sim_.RunCommand("banid 1 100002 kick", At(2));
  // Nitro's rename and kick give a rename order and a retire order; Plain, which has no client,
  // gives none.
  const std::vector<ClientOrder> orders = sim_.TakeClientOrders();
  ASSERT_EQ(orders.size(), 2u);
  EXPECT_EQ(orders[0].kind, ClientOrder::Kind::kRename);
  EXPECT_EQ(orders[0].name, "[NOQV] Nitro");
  EXPECT_EQ(orders[1].kind, ClientOrder::Kind::kRetire);
  EXPECT_EQ(orders[1].user_id, nitro);

  // Nitro rejoins at 100 with an honest client and leaves at 110. The leave retires the client
  // under the new user id, and because no quelvar ran, no launch order is queued.
  ScenarioEvent back = JoinEvent("Nitro", "100001", 0, 100);
  back.client = qvclient::ClientKind::kHonest;
  sim_.AddEvents({back});
  ScenarioEvent leave;
  leave.at = 110;
  leave.kind = EventKind::kLeave;
  leave.name = "Nitro";
  sim_.AddEvents({leave});
  sim_.Advance(At(110));
  const std::vector<ClientOrder> later = sim_.TakeClientOrders();
  ASSERT_EQ(later.size(), 1u);
  EXPECT_EQ(later[0].kind, ClientOrder::Kind::kRetire);
  EXPECT_NE(later[0].user_id, nitro);
}

TEST_F(GameServerSimTest, AcceptedCommandsAreLoggedAndShownAsEvents) {
  // Events so far are taken first, so only the events of these two commands remain.
  sim_.TakeEvents();
  RconText("status");
  RconText("say \"hi\"");
  EXPECT_THAT(sim_.commands(), ElementsAre("status", "say \"hi\""));
  const std::vector<SimEvent> events = sim_.TakeEvents();
  // The first event is the routine rcon line for status; events[1] is checked for its level only,
  // and the last event is the said text.
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].level, SimEvent::Level::kRoutine);
  EXPECT_EQ(events[0].text, "rcon from 127.0.0.1:50000: status");
  EXPECT_EQ(events[1].level, SimEvent::Level::kNotable);
  EXPECT_EQ(events[2].text, "say: hi");
}

// --- Command lines ------------------------------------------------------------

TEST(CommandLineTest, CommandsSplitAtSemicolonsAndLineBreaksOutsideQuotes) {
  // Commands split at ';' and at line breaks only outside quotes. Blanks around each command are
  // trimmed and empty commands dropped, and an unclosed quote keeps the rest of the line in one
  // command.
  const struct {
    const char* name;
    const char* line;
    std::vector<std::string> commands;
  } cases[] = {
      {"OneCommand", "status", {"status"}},
      {"SemicolonSeparates", "say a;say b", {"say a", "say b"}},
      {"LineBreakSeparates", "say a\nstatus", {"say a", "status"}},
      {"SemicolonInQuotesStays", "hlg_clexec \"#1\" \"console 1; echo x\"", {"hlg_clexec \"#1\" \"console 1; echo x\""}},
      {"EmptyCommandsDropped", " ; ;status; ", {"status"}},
      {"UnclosedQuoteRunsToTheEnd", "say \"a;b", {"say \"a;b"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SplitCommands(c.line), c.commands);
  }
}

TEST(CommandLineTest, WordsSplitAtBlanksAndQuotesKeepBlanks) {
  // Words split at blanks and tabs. A quoted word keeps its blanks, an empty pair of quotes still
  // counts as a word, and a quote ends the unquoted word before it.
  const struct {
    const char* name;
    const char* command;
    std::vector<std::string> words;
  } cases[] = {
      {"PlainWords", "banid 1 123 kick", {"banid", "1", "123", "kick"}},
      {"QuotedWordKeepsBlanks", "say \"a  b\"", {"say", "a  b"}},
      {"EmptyQuotedWordCounts", "sv_contact \"\"", {"sv_contact", ""}},
      {"QuoteEndsAnUnquotedWord", "say ab\"c d\"", {"say", "ab", "c d"}},
      {"UnclosedQuoteRunsToTheEnd", "say \"a b", {"say", "a b"}},
      {"TabsAndSurroundingBlanks", "  say\tx  ", {"say", "x"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SplitWords(c.command), c.words);
  }
  // ArgumentText is everything after the first word, trimmed of blanks at both ends; a lone word
  // gives "".
  EXPECT_EQ(ArgumentText("say   hello world "), "hello world");
  EXPECT_EQ(ArgumentText("status"), "");
}

TEST(ClientCommandsTest, ThePlayersConsoleReadsTheCommandsTheServiceSends) {
  using K = ClientActionKind;
  // Each console line becomes actions of a kind with a first and a second text. The \' pairs act
  // as quotes and are removed, while a lone backslash stays. An empty rename gives no action, and
  // an unknown command keeps its word.
  const struct {
    const char* name;
    const char* line;
    std::vector<ClientAction> actions;
  } cases[] = {
      {"RenameLosesTheBackslashApostrophes", "name \\'[NOQV] Nitro\\'", {{K::kRename, "[NOQV] Nitro", ""}}},
      {"RestoreKeepsInnerBlanks", "name \\'a b  c\\'", {{K::kRename, "a b  c", ""}}},
      {"EmptyNameIsIgnored", "name \\'\\'", {}},
      {"ConnectionCommand", "console 1; echo \\'qvserver0A1B2C3D:192.0.2.5:13830\\'",
       {{K::kConsole, "1", ""}, {K::kEcho, "qvserver0A1B2C3D:192.0.2.5:13830", ""}}},
      {"StartClient", "quelvar", {{K::kQuelvar, "", ""}}},
      {"AliasWithQuotedCommands", "alias qvsay \\'echo Command deactivated.\\'",
       {{K::kAlias, "qvsay", "echo Command deactivated."}}},
      {"InstallMessage", "clear; echo \\'Install QV: http://example.org/\\'",
       {{K::kClear, "", ""}, {K::kEcho, "Install QV: http://example.org/", ""}}},
      {"Unbind", "unbindall", {{K::kUnbindall, "", ""}}},
      {"UnknownCommand", "kill", {{K::kUnknown, "kill", ""}}},
      {"LoneBackslashStays", "echo \\'a\\b\\'", {{K::kEcho, "a\\b", ""}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ParseClientCommands(c.line), c.actions);
  }
}

}  // namespace
}  // namespace deriredi::gamesim
