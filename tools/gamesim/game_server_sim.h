// A simulated game server with its client-exec and vote plug-ins, as far
// as the service relies on them: the RCON challenge and command datagrams,
// the status text, sv_contact, say, banid, cm_vote and the client-exec
// command, and players who join and leave over time.
//
// Players may carry an anti-cheat client. The simulator does not run the
// clients: when the service's commands start, rename or remove a player's
// client, it lists a ClientOrder (TakeClientOrders) for the tool to carry
// out with real connections.
//
// The simulator is pure: HandleDatagram takes a datagram, its sender and
// the time and returns the reply datagrams; nothing here touches a socket
// or a clock. The tool's server loop and the tests' in-process socket feed
// it. What happens is also written to an event list (TakeEvents) so that a
// person can watch the service at work.
//
// Not thread-safe: one thread at a time (the tests' socket holds a lock).

#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "gamesim/challenge_book.h"
#include "gamesim/scenario.h"
#include "gamesim/sim_player.h"
#include "gamesim/status_text.h"
#include "platform/datetime.h"
#include "platform/env.h"
#include "qvclient/client_kind.h"
#include "qvclient/protocol.h"

namespace deriredi::gamesim {

struct SimOptions {
  std::string password;  // the rcon password; empty: every rcon command is refused
  ServerDescription server;
  std::string exec_command = "hlg_clexec";  // name of the client-exec plug-in command
  bool votes_pass = false;                  // how a vote ends unless its player chose
  double vote_seconds = 0;                  // how long a cm_vote runs; 0: it ends at once
  double challenge_lifetime = 0;            // seconds; 0: challenges do not expire
  uint32_t seed = 1;                        // for challenge numbers and reply ids
  int first_user_id = 1;
};

struct SimEvent {
  // kRoutine: challenge and status requests; kNotable: everything else.
  enum class Level { kRoutine, kNotable };
  Level level;
  std::string text;
};

struct SimVote {
  std::string question;
  std::vector<std::string> options;   // "Yes", "No", ...
  std::vector<std::string> commands;  // the command of each option
  std::string subject;                // WON ID the "Yes" command's banid names; "" when none
  double ends_at = 0;                 // seconds since the start
  bool open = true;
  bool passed = false;
};

// A change to a player's anti-cheat client, for the tool to carry out.
struct ClientOrder {
  enum class Kind {
    kLaunch,  // quelvar ran: start the client (or point it at a new target)
    kRename,  // the player's name changed
    kRetire,  // the player left or was kicked
  };
  Kind kind = Kind::kLaunch;
  int user_id = 0;
  std::string name;
  qvclient::ClientKind client = qvclient::ClientKind::kNone;
  qvclient::Discovery target;  // kLaunch
};

class GameServerSim {
 public:
  // Bounds on what the simulator remembers, so that a long run stays small.
  static constexpr size_t kMaxKept = 10000;
  static constexpr size_t kMaxConsoleLines = 64;

  // start: the time scenario seconds count from.
  GameServerSim(SimOptions options, DateTime start);

  // Schedules scenario events; they happen when the time passes theirs.
  void AddEvents(const std::vector<ScenarioEvent>& events);
  // Runs the events that are due by now.
  void Advance(DateTime now);

  // One datagram from `from`; returns the datagrams to send back to it.
  std::vector<std::string> HandleDatagram(const Ipv4Endpoint& from, std::string_view datagram, DateTime now);
  // One command line as typed at the server's console; returns what the
  // console prints (the text an rcon reply carries).
  std::string RunCommand(std::string_view line, DateTime now);

  // A restart: every challenge handed out becomes invalid.
  void InvalidateChallenges() { challenges_.InvalidateAll(); }

  // --- What the server holds.
  const std::vector<SimPlayer>& players() const { return players_; }
  // By current name first, then by the name the player joined with.
  const SimPlayer* FindPlayer(std::string_view name) const;
  const std::string& contact() const { return contact_; }
  const std::string& map() const { return options_.server.map; }
  bool IsBanned(const std::string& won_id, DateTime now) const { return BannedAt(won_id, Seconds(now)); }
  bool IsDown(DateTime now) const;
  // Every command line accepted over rcon, oldest first.
  const std::deque<std::string>& commands() const { return commands_; }
  const std::deque<std::string>& said() const { return said_; }
  const std::deque<SimVote>& votes() const { return votes_; }
  std::vector<SimEvent> TakeEvents();
  // The client changes since the last call, oldest first.
  std::vector<ClientOrder> TakeClientOrders();

 private:
  // Seconds since the start, to the millisecond: day counts carry about a
  // microsecond of rounding noise, which must not move an event that is
  // due at exactly this second.
  double Seconds(DateTime now) const;
  void Note(SimEvent::Level level, std::string text);
  bool BannedAt(const std::string& won_id, double seconds) const;

  // Scenario events.
  void Apply(const ScenarioEvent& event);
  void Join(const ScenarioEvent& event);
  void Leave(const std::string& name);
  // Removes the player and retires its client.
  void Drop(size_t index);
  SimPlayer* FindByScenarioName(std::string_view name);
  void Order(ClientOrder order);
  void StartClient(SimPlayer& player);

  // Datagrams.
  std::vector<std::string> IssueChallenge(const Ipv4Endpoint& from, double now);
  std::vector<std::string> HandleRcon(const Ipv4Endpoint& from, std::string_view request, DateTime now);
  std::vector<std::string> Reply(const std::string& text);

  // Commands; each returns the console output.
  std::string RunLine(std::string_view line, DateTime now);
  std::string RunOne(const std::string& command, DateTime now);
  std::string Contact(const std::vector<std::string>& words);
  std::string Say(const std::string& command);
  std::string ClientExec(const std::vector<std::string>& words);
  std::string BanId(const std::vector<std::string>& words, DateTime now);
  std::string Vote(const std::vector<std::string>& words, DateTime now);
  std::string SubjectOf(const SimVote& vote) const;
  // Ends the votes whose time is up; returns what their commands print.
  std::string EndDueVotes(DateTime now);
  void ApplyClientCommands(SimPlayer& player, const std::string& line);

  SimOptions options_;
  const DateTime start_;
  std::mt19937 random_;
  ChallengeBook challenges_;
  uint32_t next_reply_id_;
  int next_user_id_;
  double down_until_ = -1;
  bool votes_pass_;  // how votes end unless their player chose; the scenario may change it

  std::deque<ScenarioEvent> pending_;
  std::vector<SimPlayer> players_;
  std::string contact_;
  std::map<std::string, double> bans_;  // WON ID -> seconds it ends at; negative: for good
  std::deque<std::string> commands_;
  std::deque<std::string> said_;
  std::deque<SimVote> votes_;
  std::vector<SimEvent> events_;
  std::vector<ClientOrder> client_orders_;
};

// "a.b.c.d:port"
std::string FormatEndpoint(const Ipv4Endpoint& endpoint);

}  // namespace deriredi::gamesim
