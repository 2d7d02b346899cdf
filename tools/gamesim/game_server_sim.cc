/*
 * Simulates a game server that answers rcon over UDP datagrams and plays a timed scenario of
 * players joining, leaving and scoring. HandleDatagram and RunCommand first call Advance, which
 * applies due scenario events and ends due votes; then they issue a challenge or check and run an
 * rcon command. Commands change shared state: the player list, bans, votes and each player's
 * console, the last one driven through the client-exec command. Steps are logged into a bounded
 * event list, and anti-cheat client launches, renames and retirements go into a bounded order
 * list; the owning tool drains both with TakeEvents and TakeClientOrders.
 */
#include "gamesim/game_server_sim.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstddef>

#include "core/text.h"
#include "gamesim/client_commands.h"
#include "gamesim/command_line.h"
#include "gamesim/reply_datagrams.h"

namespace deriredi::gamesim {
namespace {

// Keeps only the newest `bound` entries by dropping from the front: with bound 3, pushing d onto
// a, b, c leaves b, c, d.
template <typename List, typename T>
void PushBounded(List& list, T value, size_t bound) {
  list.push_back(std::move(value));
  while (list.size() > bound) list.erase(list.begin());
}

std::string Quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

// The game server's tokenizer separates words at blanks and at every other
// byte up to 20 (hex).
bool IsWordSeparator(char c) { return static_cast<unsigned char>(c) <= ' '; }

// Reads the next word of an rcon request: up to the next separator, or a
// whole text in double quotes (which may hold blanks). Moves `rest` past it
// and the separators after it.
std::string NextRconWord(std::string_view* rest) {
  std::string_view text = *rest;
  std::string word;
  // An unclosed quote runs to the end of the text. Example: 123 "my pass" status reads 123, then
  // my pass, and leaves status in rest. Bytes from 80 hex upward stay inside words, because
  // separators are compared as unsigned bytes.
  if (!text.empty() && text.front() == '"') {
    const size_t close = text.find('"', 1);
    const size_t end = close == std::string_view::npos ? text.size() : close;
    word.assign(text.substr(1, end - 1));
    text.remove_prefix(close == std::string_view::npos ? text.size() : close + 1);
  } else {
    size_t end = 0;
    while (end < text.size() && !IsWordSeparator(text[end])) ++end;
    word.assign(text.substr(0, end));
    text.remove_prefix(end);
  }
  while (!text.empty() && IsWordSeparator(text.front())) text.remove_prefix(1);
  *rest = text;
  return word;
}

bool ParseMinutes(const std::string& text, double* minutes) {
  const char* end = text.data() + text.size();
  const auto parsed = std::from_chars(text.data(), end, *minutes);
  // Refuses empty, negative and partly numeric text; fractions such as 1.5 are accepted.
  return !text.empty() && parsed.ec == std::errc() && parsed.ptr == end && *minutes >= 0;
}

}  // namespace

std::string FormatEndpoint(const Ipv4Endpoint& endpoint) {
  return FormatIpv4(endpoint.address) + ":" + std::to_string(endpoint.port);
}

GameServerSim::GameServerSim(SimOptions options, DateTime start)
    : options_(std::move(options)),
      start_(start),
      random_(options_.seed),
      challenges_(options_.challenge_lifetime),
      next_reply_id_(static_cast<uint32_t>(random_())),
      next_user_id_(options_.first_user_id),
      votes_pass_(options_.votes_pass) {}

void GameServerSim::Note(SimEvent::Level level, std::string text) {
  // At kMaxKept entries the oldest event is dropped first, so a tool that never drains keeps a
  // bounded list.
  if (events_.size() >= kMaxKept) events_.erase(events_.begin());
  events_.push_back({level, std::move(text)});
}

std::vector<SimEvent> GameServerSim::TakeEvents() {
  std::vector<SimEvent> taken;
  // Swapping hands out every kept event exactly once and leaves the list empty for the next batch.
  taken.swap(events_);
  return taken;
}

void GameServerSim::Order(ClientOrder order) {
  // Orders the tool does not take are dropped oldest first; a client that
  // misses its retirement only reports to a service that refuses it.
  if (client_orders_.size() >= kMaxKept) client_orders_.erase(client_orders_.begin());
  client_orders_.push_back(std::move(order));
}

std::vector<ClientOrder> GameServerSim::TakeClientOrders() {
  std::vector<ClientOrder> taken;
  taken.swap(client_orders_);
  return taken;
}

// --- Scenario ---------------------------------------------------------------

void GameServerSim::AddEvents(const std::vector<ScenarioEvent>& events) {
  // stable_sort keeps events of equal time in insertion order, so events already pending stay
  // ahead of new ones at the same second.
  pending_.insert(pending_.end(), events.begin(), events.end());
  std::stable_sort(pending_.begin(), pending_.end(),
                   [](const ScenarioEvent& a, const ScenarioEvent& b) { return a.at < b.at; });
}

void GameServerSim::Advance(DateTime now) {
  const double seconds = Seconds(now);
  // Applies every event due by now in time order: with events at 5 s and 10 s and now at 7 s, only
  // the first applies. Votes are ended after the events, so a votes event due now is already in
  // force when they are judged.
  while (!pending_.empty() && pending_.front().at <= seconds) {
    const ScenarioEvent event = pending_.front();
    pending_.pop_front();
    Apply(event);
  }
  EndDueVotes(now);
}

void GameServerSim::Apply(const ScenarioEvent& event) {
  SimPlayer* player = nullptr;
  switch (event.kind) {
    case EventKind::kJoin:
    case EventKind::kBot:
    case EventKind::kHltv:
      Join(event);
      break;
    case EventKind::kLeave:
      Leave(event.name);
      break;
    case EventKind::kFrags:
      if ((player = FindByScenarioName(event.name)) == nullptr) {
        Note(SimEvent::Level::kNotable, "scenario: no player " + Quoted(event.name) + " to give frags");
        break;
      }
      // Sets the score rather than adding to it.
      player->frags = event.number;
      Note(SimEvent::Level::kNotable, Quoted(player->name) + " now has " + std::to_string(event.number) + " frags");
      break;
    case EventKind::kMap:
      options_.server.map = event.name;
      Note(SimEvent::Level::kNotable, "map changed to " + event.name);
      break;
    case EventKind::kDown:
      // The outage is timed from the event's own time, not from when Advance applied it: an event
      // at 60 s with number 30 silences the server until 90 s.
      down_until_ = event.at + event.number;
      Note(SimEvent::Level::kNotable, "server down for " + std::to_string(event.number) + " s: no answers");
      break;
    case EventKind::kVotes:
      votes_pass_ = event.number != 0;
      Note(SimEvent::Level::kNotable, std::string("votes now end with ") + (votes_pass_ ? "yes" : "no"));
      break;
  }
}

void GameServerSim::Join(const ScenarioEvent& event) {
  const std::string who = Quoted(event.name);
  // Only human joins are checked against bans, at the event's time; bots and HLTV are never
  // refused for a ban.
  if (event.kind == EventKind::kJoin && BannedAt(event.won_id, event.at)) {
    Note(SimEvent::Level::kNotable, who + " (" + event.won_id + ") refused: banned");
    return;
  }
  // Bots and HLTV take slots too, since every kept player counts against max_players.
  if (static_cast<int>(players_.size()) >= options_.server.max_players) {
    Note(SimEvent::Level::kNotable, who + " refused: server full");
    return;
  }
  if (FindByScenarioName(event.name) != nullptr) {
    Note(SimEvent::Level::kNotable, who + " is on the server already");
    return;
  }
  SimPlayer player;
  player.user_id = next_user_id_++;
  // The shown name is cut to kMaxNameLength while scenario_name keeps the full text, so later
  // leave and frags events still find the player after truncation or a rename.
  player.name = event.name.substr(0, kMaxNameLength);
  player.scenario_name = event.name;
  player.joined_at = event.at;
  player.address = event.address;
  player.frags = event.number;
  if (event.kind == EventKind::kJoin) {
    player.won_id = event.won_id;
    // Without a scenario ping, the ping is derived from the user id as 20 plus (id times 37) mod
    // 80, which is 20 to 99; id 3 gives 20 + 111 % 80 = 51.
    player.ping = event.ping >= 0 ? event.ping : 20 + player.user_id * 37 % 80;
    player.client = event.client;
    player.vote = event.vote;
  } else {
    player.kind = event.kind == EventKind::kBot ? PlayerKind::kBot : PlayerKind::kHltv;
    player.won_id = event.kind == EventKind::kBot ? "BOT" : "HLTV";
    // HLTV always starts at zero frags; a bot keeps the event's number.
    player.frags = event.kind == EventKind::kBot ? event.number : 0;
  }
  const std::string client = player.client == qvclient::ClientKind::kNone
                                 ? ""
                                 : std::string(", ") + qvclient::ClientKindName(player.client) + " client";
  Note(SimEvent::Level::kNotable, who + " joined as #" + std::to_string(player.user_id) + " (" + player.won_id +
                                      (player.address.empty() ? "" : ", " + player.address) + client + ")");
  players_.push_back(std::move(player));
}

void GameServerSim::Leave(const std::string& name) {
  SimPlayer* player = FindByScenarioName(name);
  if (player == nullptr) {
    Note(SimEvent::Level::kNotable, "scenario: no player " + Quoted(name) + " to leave (kicked before?)");
    return;
  }
  Note(SimEvent::Level::kNotable, Quoted(player->name) + " left");
  // The index comes from the pointer's place in players_, because Drop erases by index.
  Drop(static_cast<size_t>(player - players_.data()));
}

void GameServerSim::Drop(size_t index) {
  const SimPlayer& player = players_[index];
  if (player.client != qvclient::ClientKind::kNone) {
    // The retirement order is built before the erase, while `player` still refers to a live entry.
    Order({ClientOrder::Kind::kRetire, player.user_id, player.name, player.client, {}});
  }
  players_.erase(players_.begin() + static_cast<std::ptrdiff_t>(index));
}

SimPlayer* GameServerSim::FindByScenarioName(std::string_view name) {
  for (SimPlayer& player : players_) {
    if (player.scenario_name == name) return &player;
  }
  return nullptr;
}

const SimPlayer* GameServerSim::FindPlayer(std::string_view name) const {
  // The current name is tried over all players before any scenario name, so a player renamed to X
  // wins over another whose scenario name is X.
  for (const SimPlayer& player : players_) {
    if (player.name == name) return &player;
  }
  for (const SimPlayer& player : players_) {
    if (player.scenario_name == name) return &player;
  }
  return nullptr;
}

double GameServerSim::Seconds(DateTime now) const {
  // DateTime differences are in days; the result is seconds since start, rounded to milliseconds,
  // so half a day later gives 43200.000.
  return std::round((now - start_) * kSecondsPerDay * 1000) / 1000;
}

bool GameServerSim::BannedAt(const std::string& won_id, double seconds) const {
  const auto found = bans_.find(won_id);
  // A negative expiry is a permanent ban. Otherwise the ban holds while the expiry is later than
  // the time, so one ending at 220 s no longer holds at 220 s.
  return found != bans_.end() && (found->second < 0 || found->second > seconds);
}

bool GameServerSim::IsDown(DateTime now) const { return Seconds(now) < down_until_; }

// --- Datagrams --------------------------------------------------------------

std::vector<std::string> GameServerSim::HandleDatagram(const Ipv4Endpoint& from, std::string_view datagram,
                                                       DateTime now) {
  // Scenario events and due votes are applied first, so a down event or a join due at this moment
  // already counts for this datagram.
  Advance(now);
  const std::string sender = FormatEndpoint(from);
  if (IsDown(now)) {
    Note(SimEvent::Level::kRoutine, "down: no answer to " + sender);
    return {};
  }
  std::string text;
  if (!QueryText(datagram, &text)) {
    Note(SimEvent::Level::kNotable, "ignored a datagram from " + sender + " without the FF FF FF FF head");
    return {};
  }
  const std::vector<std::string> words = SplitWords(text);
  // The challenge request matches in any case, but the rcon prefix below must be lowercase with
  // exactly one blank after it.
  if (words.size() >= 2 && ToLowerAscii(words[0]) == "challenge" && ToLowerAscii(words[1]) == "rcon") {
    return IssueChallenge(from, Seconds(now));
  }
  if (text.compare(0, 5, "rcon ") == 0) return HandleRcon(from, std::string_view(text).substr(5), now);
  Note(SimEvent::Level::kNotable, "ignored request from " + sender + ": " + Quoted(text));
  return {};
}

std::vector<std::string> GameServerSim::IssueChallenge(const Ipv4Endpoint& from, double now) {
  // Zero is redrawn, so a handed-out challenge is never 0.
  uint32_t number = 0;
  while (number == 0) number = static_cast<uint32_t>(random_());
  challenges_.Add(from.address, number, now);
  Note(SimEvent::Level::kRoutine, "challenge " + std::to_string(number) + " for " + FormatEndpoint(from));
  return {ChallengeDatagram(number)};
}

std::vector<std::string> GameServerSim::HandleRcon(const Ipv4Endpoint& from, std::string_view request,
                                                   DateTime now) {
  while (!request.empty() && IsWordSeparator(request.front())) request.remove_prefix(1);
  const std::string challenge = NextRconWord(&request);
  const std::string password = NextRconWord(&request);
  const std::string command(request);
  std::string refusal;
  // The challenge is judged before the password, so a client with a stale challenge is told so
  // even when its password is also wrong.
  switch (challenges_.Check(from.address, challenge, Seconds(now))) {
    case ChallengeBook::Verdict::kNoChallenge:
      refusal = "No challenge for your address.";
      break;
    case ChallengeBook::Verdict::kBadChallenge:
      refusal = "Bad challenge.";
      break;
    case ChallengeBook::Verdict::kValid:
      // An empty configured password refuses every command, and so does an empty command after a
      // valid challenge and password.
      if (options_.password.empty() || password != options_.password || command.empty()) {
        refusal = "Bad rcon_password.";
      }
      break;
  }
  if (!refusal.empty()) {
    Note(SimEvent::Level::kNotable, "refused rcon from " + FormatEndpoint(from) + ": " + refusal);
    return Reply(refusal + "\n");
  }
  PushBounded(commands_, command, kMaxKept);
  // Only a bare status, in any case, is logged as routine, which keeps polling out of the notable
  // events.
  const bool routine = ToLowerAscii(command) == "status";
  Note(routine ? SimEvent::Level::kRoutine : SimEvent::Level::kNotable,
       "rcon from " + FormatEndpoint(from) + ": " + command);
  return Reply(RunCommand(command, now));
}

std::vector<std::string> GameServerSim::Reply(const std::string& text) {
  // A command that prints nothing gets no answer at all.
  if (text.empty()) return {};
  // Each non-empty reply takes one id from the counter.
  return SplitDatagram(PrintDatagram(text), next_reply_id_++);
}

// --- Commands ---------------------------------------------------------------

std::string GameServerSim::RunCommand(std::string_view line, DateTime now) {
  Advance(now);
  // RunLine itself calls no Advance, so EndDueVotes can run a vote's command through it without
  // entering Advance again.
  return RunLine(line, now);
}

std::string GameServerSim::RunLine(std::string_view line, DateTime now) {
  std::string output;
  for (const std::string& command : SplitCommands(line)) output += RunOne(command, now);
  return output;
}

std::string GameServerSim::RunOne(const std::string& command, DateTime now) {
  const std::vector<std::string> words = SplitWords(command);
  if (words.empty()) return std::string();
  // Verbs match in any case, the client-exec verb included; the unknown-command text repeats the
  // word as typed.
  const std::string verb = ToLowerAscii(words[0]);
  if (verb == "status") return RenderStatus(options_.server, players_, Seconds(now));
  if (verb == "sv_contact") return Contact(words);
  if (verb == "say") return Say(command);
  if (verb == ToLowerAscii(options_.exec_command)) return ClientExec(words);
  if (verb == "banid") return BanId(words, now);
  if (verb == "cm_vote") return Vote(words, now);
  Note(SimEvent::Level::kNotable, "unknown command " + Quoted(words[0]));
  return "Unknown command " + Quoted(words[0]) + "\n";
}

std::string GameServerSim::Contact(const std::vector<std::string>& words) {
  // Without an argument the current value is printed. With one it is set silently, and further
  // words are ignored.
  if (words.size() == 1) return "\"sv_contact\" is " + Quoted(contact_) + "\n";
  contact_ = words[1];
  Note(SimEvent::Level::kNotable, "sv_contact is now " + Quoted(contact_));
  return std::string();
}

std::string GameServerSim::Say(const std::string& command) {
  // Uses the raw argument text rather than the words, so inner blanks survive. One pair of
  // enclosing quotes is stripped: say "hi  there" stores hi  there.
  std::string text(ArgumentText(command));
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"') text = text.substr(1, text.size() - 2);
  Note(SimEvent::Level::kNotable, "say: " + text);
  PushBounded(said_, text, kMaxKept);
  return std::string();
}

std::string GameServerSim::ClientExec(const std::vector<std::string>& words) {
  const std::string usage = "Usage: " + options_.exec_command + " \"#<userid>\" \"<command>\"\n";
  // Takes exactly three words, the target written as # followed by the user id, for example the
  // exec verb, then "#3", then "name x".
  if (words.size() != 3 || words[1].size() < 2 || words[1][0] != '#') return usage;
  int user_id = 0;
  const std::string_view id = std::string_view(words[1]).substr(1);
  const auto parsed = std::from_chars(id.data(), id.data() + id.size(), user_id);
  if (parsed.ec != std::errc() || parsed.ptr != id.data() + id.size()) return usage;
  // Only human players are targets; a bot or HLTV with this id gets the no-player answer.
  for (SimPlayer& player : players_) {
    if (player.user_id == user_id && player.kind == PlayerKind::kHuman) {
      ApplyClientCommands(player, words[2]);
      return std::string();
    }
  }
  Note(SimEvent::Level::kNotable, options_.exec_command + ": no player " + words[1]);
  return options_.exec_command + ": no player with userid " + words[1] + "\n";
}

void GameServerSim::ApplyClientCommands(SimPlayer& player, const std::string& line) {
  // Echoed and unknown-command lines go both to the log and to the player's console, which keeps
  // its newest kMaxConsoleLines lines. StartClient later reads the service address from these
  // lines.
  const auto print = [&](std::string text) {
    Note(SimEvent::Level::kNotable, Quoted(player.name) + " console: " + text);
    PushBounded(player.console, std::move(text), kMaxConsoleLines);
  };
  for (const ClientAction& action : ParseClientCommands(line)) {
    switch (action.kind) {
      case ClientActionKind::kRename: {
        const std::string name = action.text.substr(0, kMaxNameLength);
        Note(SimEvent::Level::kNotable, Quoted(player.name) + " is renamed to " + Quoted(name));
        player.name = name;
        if (player.client != qvclient::ClientKind::kNone) {
          // For a player with an anti-cheat client, the owning tool is also ordered to rename that
          // client.
          Order({ClientOrder::Kind::kRename, player.user_id, player.name, player.client, {}});
        }
        break;
      }
      case ClientActionKind::kEcho:
        print(action.text);
        break;
      case ClientActionKind::kConsole:
        // Any text other than "0" opens the console.
        player.console_open = action.text != "0";
        break;
      case ClientActionKind::kQuelvar:
        ++player.quelvar_runs;
        StartClient(player);
        break;
      case ClientActionKind::kAlias:
        player.aliases[action.text] = action.value;
        Note(SimEvent::Level::kNotable, Quoted(player.name) + " alias " + action.text + " = " + Quoted(action.value));
        break;
      case ClientActionKind::kClear:
        // Clearing also removes any service-address line that a later quelvar would need.
        player.console.clear();
        break;
      case ClientActionKind::kUnbindall:
        ++player.unbindall_runs;
        Note(SimEvent::Level::kNotable, Quoted(player.name) + " has all keys unbound");
        break;
      case ClientActionKind::kUnknown:
        print("Unknown command: " + action.text);
        break;
    }
  }
}

// The client reads the service's address and the player's token from the
// newest line of the console that holds them.
void GameServerSim::StartClient(SimPlayer& player) {
  const std::string who = Quoted(player.name) + " runs quelvar";
  if (player.client == qvclient::ClientKind::kNone) {
    Note(SimEvent::Level::kNotable, who + ", but has no anti-cheat client");
    return;
  }
  qvclient::Discovery target;
  // Scans from newest to oldest; the first line ParseDiscovery accepts fills target and wins over
  // older lines.
  const auto line = std::find_if(player.console.rbegin(), player.console.rend(),
                                 [&](const std::string& text) { return qvclient::ParseDiscovery(text, &target); });
  if (line == player.console.rend()) {
    Note(SimEvent::Level::kNotable, who + ", but the console shows no service address");
    return;
  }
  Note(SimEvent::Level::kNotable, who + " (starts the " + qvclient::ClientKindName(player.client) +
                                      " anti-cheat client for " + target.host + ":" + std::to_string(target.port) +
                                      ")");
  Order({ClientOrder::Kind::kLaunch, player.user_id, player.name, player.client, target});
}

std::string GameServerSim::BanId(const std::vector<std::string>& words, DateTime now) {
  double minutes = 0;
  // Takes three or four words: the minutes, then a WON ID or #userid, then optionally kick.
  if (words.size() < 3 || words.size() > 4 || !ParseMinutes(words[1], &minutes)) {
    return "Usage:  banid <minutes> <uniqueid or #userid> { kick }\n";
  }
  std::string won_id = words[2];
  auto player = players_.end();
  // A #userid must name a present player and bans that player's WON ID. A plain WON ID is banned
  // even when nobody on the server has it.
  if (!won_id.empty() && won_id[0] == '#') {
    player = std::find_if(players_.begin(), players_.end(),
                          [&](const SimPlayer& p) { return "#" + std::to_string(p.user_id) == won_id; });
    if (player == players_.end()) return "banid: no player " + won_id + "\n";
    won_id = player->won_id;
  } else {
    player = std::find_if(players_.begin(), players_.end(), [&](const SimPlayer& p) { return p.won_id == won_id; });
  }
  // Zero minutes stores -1, a permanent ban; otherwise the expiry in seconds, so banid 5 #3 at 100
  // s stores 400. A new ban replaces an earlier one for the same ID.
  bans_[won_id] = minutes == 0 ? -1 : Seconds(now) + minutes * 60;
  Note(SimEvent::Level::kNotable,
       "banned " + won_id + (minutes == 0 ? " for good" : " for " + words[1] + " minutes"));
  // The ban alone only refuses later joins. A present player leaves only with kick: for a plain
  // WON ID that is the first player holding it.
  if (words.size() == 4 && ToLowerAscii(words[3]) == "kick" && player != players_.end()) {
    Note(SimEvent::Level::kNotable, "kicked " + Quoted(player->name));
    Drop(static_cast<size_t>(player - players_.begin()));
  }
  return std::string();
}

std::string GameServerSim::Vote(const std::vector<std::string>& words, DateTime now) {
  // The words after the question come in option and command pairs; a trailing option without a
  // command gets an empty one.
  if (words.size() < 4) return "Usage: cm_vote \"<question>\" \"<option>\" \"<command>\" ...\n";
  SimVote vote;
  vote.question = words[1];
  std::string shown = "vote: " + Quoted(vote.question);
  for (size_t i = 2; i < words.size(); i += 2) {
    vote.options.push_back(words[i]);
    vote.commands.push_back(i + 1 < words.size() ? words[i + 1] : std::string());
    shown += " " + Quoted(vote.options.back()) + " -> " + Quoted(vote.commands.back());
  }
  // The subject is fixed when the vote starts, so a #userid resolves to the WON ID of the player
  // present at that moment.
  vote.subject = SubjectOf(vote);
  vote.ends_at = Seconds(now) + std::max(options_.vote_seconds, 0.0);
  Note(SimEvent::Level::kNotable, shown);
  PushBounded(votes_, vote, kMaxKept);
  // With vote_seconds of 0 or less the vote ends at once, and its command's output becomes this
  // command's reply. Votes ended later by Advance discard their output.
  return options_.vote_seconds > 0 ? std::string() : EndDueVotes(now);
}

// The player a vote is about: the one its "Yes" command bans.
std::string GameServerSim::SubjectOf(const SimVote& vote) const {
  for (size_t i = 0; i < vote.options.size(); ++i) {
    // The first option named yes, in any case, decides: a command that is not banid with an ID
    // yields no subject. Only an unresolved #userid lets the search go on to a later yes option.
    if (ToLowerAscii(vote.options[i]) != "yes") continue;
    const std::vector<std::string> words = SplitWords(vote.commands[i]);
    if (words.size() < 3 || ToLowerAscii(words[0]) != "banid") return std::string();
    // A plain WON ID is the subject as written; a #userid is looked up among the current players.
    if (words[2].empty() || words[2][0] != '#') return words[2];
    for (const SimPlayer& player : players_) {
      if ("#" + std::to_string(player.user_id) == words[2]) return player.won_id;
    }
  }
  return std::string();
}

std::string GameServerSim::EndDueVotes(DateTime now) {
  std::string output;
  // A passing vote's command may start another vote, so the list is
  // searched afresh after each one.
  for (;;) {
    const auto due = std::find_if(votes_.begin(), votes_.end(),
                                  [&](const SimVote& vote) { return vote.open && vote.ends_at <= Seconds(now); });
    if (due == votes_.end()) return output;
    SimVote& vote = *due;
    vote.open = false;
    vote.passed = votes_pass_;
    for (const SimPlayer& player : players_) {
      // A subject who gave an answer overrides the scenario default. If several players share the
      // subject's ID, the last one in the list decides.
      if (!vote.subject.empty() && player.won_id == vote.subject && player.vote != VoteAnswer::kDefault) {
        vote.passed = player.vote == VoteAnswer::kYes;
      }
    }
    // A passed vote runs the command of its "Yes" option (else the first),
    // a failed one that of its "No" option, if it has one.
    const auto option = [&](const char* name, size_t otherwise) {
      for (size_t i = 0; i < vote.options.size(); ++i) {
        if (ToLowerAscii(vote.options[i]) == name) return i;
      }
      return otherwise;
    };
    // Options No, Yes: a pass runs Yes at index 1 and a failure runs No at index 0. Options Kick,
    // Stay: a pass runs Kick as the first option, and a failure runs nothing, since index 2 is
    // past the commands.
    const size_t chosen = vote.passed ? option("yes", 0) : option("no", vote.options.size());
    const std::string command = chosen < vote.commands.size() ? vote.commands[chosen] : std::string();
    Note(SimEvent::Level::kNotable, "vote " + Quoted(vote.question) + (vote.passed ? " passed" : " failed"));
    // A command that starts a new vote adds it to votes_, and the next search sees it.
    output += RunLine(command, now);
  }
}

}  // namespace deriredi::gamesim
