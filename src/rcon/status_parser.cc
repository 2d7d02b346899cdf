#include "rcon/status_parser.h"

#include <string>

#include "core/commands.h"
#include "core/text.h"
#include "platform/mutex.h"

namespace deriredi {

namespace {

// The lines the game server's status reply describes itself with. Each
// marker is 11 characters long and starts its line, so the value is the
// line from its 12th character on.
constexpr std::string_view kHostNameMarker = "hostname:  ";
constexpr std::string_view kServerAddressMarker = "tcp/ip  :  ";
constexpr std::string_view kMapMarker = "map     :  ";
constexpr size_t kMarkerLength = 11;
// The server appends the (meaningless) spawn position to the map name.
constexpr std::string_view kMapPositionSuffix = " at: 0 x, 0 y, 0 z";
constexpr std::string_view kPlayerListHeader = "#      name userid uniqueid frag time ping loss adr";

// A fresh draw is taken while a new token equals one already handed out; the
// bound keeps a broken random source from holding the table lock for ever.
constexpr int kTokenDraws = 8;

// The part of a player line not yet cut. Positions are 1-based and 0 means
// "not found", so removing through position 0 removes nothing.
class LineRest {
 public:
  explicit LineRest(std::string_view text) : rest_(text) {}

  size_t Find(char c) const {
    const size_t index = rest_.find(c);
    return index == std::string_view::npos ? 0 : index + 1;
  }
  // The text before position p (p > 0).
  std::string_view Before(size_t p) const { return rest_.substr(0, p - 1); }
  void RemoveThrough(size_t p) { rest_.remove_prefix(p); }
  void Trim() { rest_ = TrimControl(rest_); }

  // Cuts the next blank-ended column: the text before the first blank goes
  // to *column (left as it is when there is no blank), then the rest is
  // trimmed. Returns whether a blank was found.
  bool TakeColumn(std::string_view* column) {
    const size_t p = Find(' ');
    if (p > 0) *column = Before(p);
    RemoveThrough(p);
    Trim();
    return p > 0;
  }

 private:
  std::string_view rest_;
};

// Ids end up inside quoted and unquoted RCON commands ("#<userid>" in the
// client-exec command, the WON ID in banid). A genuine id never holds a
// double quote, a semicolon or a control byte; such an id only appears when
// a crafted name shifts the columns, and sending it would let the player
// run his own commands on the game server.
bool IsSafeCommandWord(std::string_view word) {
  for (const char c : word) {
    if (c == '"' || c == ';' || static_cast<unsigned char>(c) < 32) return false;
  }
  return true;
}

std::string KeyOf(const tTemp& record) { return record.Address + "-" + record.UniqueId; }

// entry.Key() == key, without building the entry's key.
bool KeyMatches(const tPlayer& entry, std::string_view key) {
  const size_t address_length = entry.Address.size();
  return key.size() == address_length + 1 + entry.UniqueId.size() &&
         key.compare(0, address_length, entry.Address) == 0 && key[address_length] == '-' &&
         key.substr(address_length + 1) == entry.UniqueId;
}

void ResetServerInfo(ServerInfoState& state) {
  MutexLock guard(state.ServerInfoLock);
  state.ServerInfo = tServerInfo();
  state.TotalFrags.store(0);
}

// Stores the value of every ServerInfo marker the line contains.
void TakeServerInfo(ServerInfoState& state, const std::string& line) {
  MutexLock guard(state.ServerInfoLock);
  tServerInfo& info = state.ServerInfo;
  if (Contains(line, kHostNameMarker)) info.HostName = line.substr(kMarkerLength);
  if (Contains(line, kServerAddressMarker)) info.ServerAddress = line.substr(kMarkerLength);
  if (Contains(line, kMapMarker)) {
    info.MapName = ReplaceAll(std::string_view(line).substr(kMarkerLength), kMapPositionSuffix, "");
  }
}

// Cuts one player line, counts its frags and adds it to *kept when watched.
void ReadPlayerLine(ServerCore& core, const std::string& line, std::vector<tTemp>* kept) {
  bool frags_parsed = false;
  tTemp record = CutPlayerLine(line, &frags_parsed);
  if (frags_parsed) core.server_info.TotalFrags.fetch_add(record.Frags);
  if (KeepPlayer(record, core.settings.BlindList)) kept->push_back(std::move(record));
}

// Walks the reply: ServerInfo from the marker lines, and the kept players of
// the last player list. The line that ends a player list is passed over
// without a look for markers.
std::vector<tTemp> ScanReply(ServerCore& core, const std::vector<std::string>& lines) {
  std::vector<tTemp> kept;
  for (size_t q = 0; q < lines.size(); ++q) {
    TakeServerInfo(core.server_info, lines[q]);
    if (!Contains(lines[q], kPlayerListHeader)) continue;
    kept.clear();
    while (q + 1 < lines.size()) {
      ++q;
      const std::string& line = lines[q];
      if (line.empty()) continue;
      if (line[0] != '#') break;
      ReadPlayerLine(core, line, &kept);
    }
  }
  return kept;
}

bool TokenInUse(const std::vector<tPlayer>& table, const std::string& token) {
  for (const tPlayer& entry : table) {
    if (entry.Token == token) return true;
  }
  return false;
}

// Appends the entry of a newly seen player and returns its token. Two live
// entries never share a token: the token alone tells a client connection
// which player it speaks for.
std::string AppendEntry(ServerCore& core, const tTemp& record) {
  tPlayer entry;
  entry.UniqueId = record.UniqueId;
  entry.UserId = record.UserId;
  entry.Name = record.Name;
  entry.Frags = record.Frags;
  entry.Address = record.Address;
  entry.LastContact = core.env.Now();
  entry.LastContactMs = core.env.MonotonicMs();
  entry.ClientSeen = false;
  entry.ShotCount = 0;
  entry.ForceShot = false;

  PlayerState& players = core.players;
  MutexLock guard(players.PlayerTableLock);
  entry.Token = Hex8(core.env.Random32());
  for (int draw = 1; draw < kTokenDraws && TokenInUse(players.PlayerTable, entry.Token); ++draw) {
    entry.Token = Hex8(core.env.Random32());
  }
  players.PlayerTable.push_back(entry);
  return entry.Token;
}

// Sends the set-up commands of a new player; called with no lock held, as
// every command pauses the caller.
void SendSetupCommands(ServerCore& core, const std::string& user_id, const std::string& token) {
  if (!core.rcon) return;
  const std::string announced_address = core.challenge.Announced();
  for (const std::string& command : SetupCommands(core.settings, user_id, token, announced_address)) {
    core.rcon->SendRconCommand(command);
  }
}

// Adds the record to NameList and refreshes its entry, or creates the entry
// and sends the new player's set-up commands.
void MergeRecord(ServerCore& core, const tTemp& record, const std::string& key, bool first) {
  PlayerState& players = core.players;
  {
    MutexLock guard(players.PlayerTableLock);
    if (first) players.NameList.clear();
    players.NameList += record.Name;
    players.NameList += "\\\\";
    for (tPlayer& entry : players.PlayerTable) {
      if (!KeyMatches(entry, key)) continue;
      entry.Name = record.Name;
      entry.Frags = record.Frags;
      entry.UserId = record.UserId;
      return;
    }
  }
  const std::string token = AppendEntry(core, record);
  SendSetupCommands(core, record.UserId, token);
}

bool IsListed(const tPlayer& entry, const std::vector<std::string>& kept_keys) {
  // A blanked entry's key "-" matches no kept player (whose address is never
  // empty), so it needs no search.
  if (entry.Address.empty() && entry.UniqueId.empty()) return false;
  for (const std::string& key : kept_keys) {
    if (KeyMatches(entry, key)) return true;
  }
  return false;
}

// Drops the entries of players this reply no longer lists, keeping the
// order of the others. Every lookup goes by token or key, never by
// position, and a table that kept departed entries would grow for as long
// as the challenge lasts (weeks on a quiet server).
void DropDepartures(PlayerState& players, const std::vector<std::string>& kept_keys) {
  MutexLock guard(players.PlayerTableLock);
  std::erase_if(players.PlayerTable, [&](const tPlayer& entry) { return !IsListed(entry, kept_keys); });
}

}  // namespace

tTemp CutPlayerLine(std::string_view line, bool* frags_parsed) {
  tTemp record;
  bool parsed = false;
  LineRest rest(line);

  rest.RemoveThrough(rest.Find('"'));
  const size_t closing_quote = rest.Find('"');
  if (closing_quote > 0) record.Name = rest.Before(closing_quote);
  rest.RemoveThrough(closing_quote);
  rest.Trim();

  std::string_view column;
  if (rest.TakeColumn(&column)) record.UserId = column;
  if (rest.TakeColumn(&column)) record.UniqueId = column;
  if (rest.TakeColumn(&column)) parsed = ParseInteger32(column, &record.Frags);
  if (!parsed) record.Frags = 0;

  // The time column (mm:ss or h:mm:ss) up to its first colon, then the rest
  // of it, the ping and the loss columns.
  rest.RemoveThrough(rest.Find(':'));
  rest.Trim();
  for (int i = 0; i < 3; ++i) rest.TakeColumn(&column);

  const size_t port_colon = rest.Find(':');
  if (port_colon > 0) record.Address = rest.Before(port_colon);

  if (frags_parsed != nullptr) *frags_parsed = parsed;
  return record;
}

bool KeepPlayer(const tTemp& record, const std::string& blind_list) {
  if (record.Address.empty()) return false;
  if (record.UniqueId.empty() || record.UniqueId == "0") return false;
  if (!IsSafeCommandWord(record.UserId) || !IsSafeCommandWord(record.UniqueId)) return false;
  return !Contains(blind_list, "/" + record.UniqueId + "/");
}

void ParseStatusReply(ServerCore& core, const std::vector<std::string>& lines) {
  ResetServerInfo(core.server_info);
  const std::vector<tTemp> kept = ScanReply(core, lines);

  std::vector<std::string> kept_keys;
  kept_keys.reserve(kept.size());
  for (const tTemp& record : kept) kept_keys.push_back(KeyOf(record));

  for (size_t i = 0; i < kept.size(); ++i) MergeRecord(core, kept[i], kept_keys[i], i == 0);
  DropDepartures(core.players, kept_keys);
}

}  // namespace deriredi
