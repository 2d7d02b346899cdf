#include "client/conversation.h"

#include "client/cipher.h"
#include "client/shot_store.h"
#include "client/streamcrc.h"
#include "client/wire.h"
#include "core/commands.h"
#include "core/text.h"
#include "platform/mutex.h"

namespace deriredi {
namespace {

// ACMode 3 (silent) and above: a wrong version is neither announced nor logged.
constexpr int32_t kSilentMode = 3;

// The player entry and the server as the token found them.
struct Lookup {
  ShotSubject subject;
  bool shot = false;  // the shot decision
};

Lookup LookUp(ServerCore& core, const std::string& token) {
  Lookup lookup;
  {
    MutexLock guard(core.server_info.ServerInfoLock);
    lookup.subject.server = core.server_info.ServerInfo;
  }
  MutexLock guard(core.players.PlayerTableLock);
  lookup.subject.name_list = core.players.NameList;
  for (const tPlayer& entry : core.players.PlayerTable) {
    if (entry.Token != token) continue;
    lookup.subject.player = entry;
    lookup.shot = ShotDecision(entry, core.server_info.TotalFrags.load(), core.settings, core.env);
    break;
  }
  return lookup;
}

// The entry is looked up again: the poller may have changed the table
// while the client talked. When the token is gone, nothing is recorded.
void RecordReport(ServerCore& core, const std::string& token, int32_t shot_count) {
  MutexLock guard(core.players.PlayerTableLock);
  for (tPlayer& entry : core.players.PlayerTable) {
    if (entry.Token != token) continue;
    if (entry.ClientSeen) {
      entry.ForceShot = false;
    } else {
      // The first report: the next one is asked for a screenshot.
      entry.ClientSeen = true;
      entry.ForceShot = true;
    }
    entry.LastContact = core.env.Now();
    entry.LastContactMs = core.env.MonotonicMs();
    entry.ShotCount = shot_count;
    return;
  }
}

// "<TS><A> <W> "<N>": " that begins the lines about a player.
std::string PlayerLinePrefix(const ServerCore& core, const tPlayer& player) {
  return core.report.TimeStampPrefix() + player.Address + " " + player.UniqueId + " \"" + player.Name + "\": ";
}

void NoteViolation(const ServerCore& core, const tPlayer& player, std::string_view code) {
  core.report.AppendLineToFile(kViolationsFile, PlayerLinePrefix(core, player) + std::string(code));
}

void NoteWrongVersion(ServerCore& core, const tPlayer& player, const std::string& version) {
  const std::string notice = "Install " + std::string(RequiredClientVersion) + " instead of " + version + " !";
  // Say keeps the name and the client's version bytes inside the quotes.
  if (core.rcon) core.rcon->QueueAndFlush(Say(player.Name + ": " + notice));
  core.report.AppendLineToFile(core.report.DailyLogPath(), PlayerLinePrefix(core, player) + notice);
}

// A client may announce the length in two steps: -1, then the length.
bool ReadUploadLength(WireReader& reader, int32_t* length) {
  if (!reader.ReadInt32(length)) return false;
  if (*length == -1 && !reader.ReadInt32(length)) return false;
  return true;
}

// Removes the reservation of a screenshot that was not stored, on every
// way out of ReceiveScreenshot.
class ReservationGuard {
 public:
  ReservationGuard(ShotStore& store, PreparedShot& prepared) : store_(store), prepared_(prepared) {}
  ~ReservationGuard() { store_.Discard(&prepared_); }
  ReservationGuard(const ReservationGuard&) = delete;
  ReservationGuard& operator=(const ReservationGuard&) = delete;

 private:
  ShotStore& store_;
  PreparedShot& prepared_;
};

// Everything after "PIC". False when the conversation must end; otherwise
// *computed is the checksum of the upload ("" when there was none).
bool ReceiveScreenshot(ServerCore& core, TcpConnection& connection, WireReader& reader, uint32_t key,
                       ShotSubject* subject, int32_t* shot_count, std::string* computed) {
  if (!reader.ReadScrambledLine(key, &subject->client_info)) return false;
  if (subject->client_info.empty()) subject->client_info = ".";
  const std::string captions = ScrambledLine(FirstCaption(core.report.TimeStampPrefix(), subject->player), key) +
                               ScrambledLine(SecondCaption(subject->server), key);
  if (!connection.Write(captions)) return false;
  if (!reader.ReadPlainLine(&subject->checksum_line)) return false;

  ShotStore store(core.env, core.report, core.settings, core.ExecutableCrc);
  PreparedShot prepared = store.Prepare(*subject);
  const ReservationGuard guard(store, prepared);
  int32_t length = 0;
  if (!ReadUploadLength(reader, &length)) return false;
  if (length == 0) return true;
  if (length > kMaxUploadBytes) return false;
  // The upload may take as long as it keeps arriving.
  reader.ClearWaitBudget();

  const int64_t upload_start_ms = core.env.MonotonicMs();
  // Any other negative length gives an empty upload, stored and judged
  // like any other.
  std::string upload;
  if (length > 0 && !reader.ReadBytes(static_cast<size_t>(length), &upload)) return false;
  DecryptStream(upload, upload, ClientCipherMultiplier, ClientCipherAddend, key);
  *computed = Hex8(ShotChecksum(upload));
  return store.Store(&prepared, *subject, upload, upload_start_ms, shot_count);
}

// The conversation up to the record of the report; returns at the first
// failure, leaving the player's entry as it was.
void Converse(ServerCore& core, TcpConnection& connection) {
  WireReader reader(connection);
  reader.SetWaitBudget(core.env, kHandshakeLimitMs, kIdleTimeoutMs);
  std::string greeting;
  if (!reader.ReadPlainLine(&greeting) || greeting != kClientGreeting) return;
  const uint32_t key = core.env.RandomBelow(kStartKeyBound);
  if (!connection.Write(BigEndian32(key))) return;

  std::string version_line;
  std::string token;
  if (!reader.ReadScrambledLine(key, &version_line) || !reader.ReadPlainLine(&token)) return;
  Lookup lookup = LookUp(core, token);
  const tPlayer& player = lookup.subject.player;
  if (player.Name.empty()) return;
  const std::string version = ReportedVersion(version_line);
  if (version != RequiredClientVersion) {
    if (core.settings.ACMode < kSilentMode) NoteWrongVersion(core, player, version);
    return;
  }

  std::string access_code;
  std::string spare;  // sent by the client, not used
  if (!reader.ReadScrambledLine(key, &access_code) || !reader.ReadScrambledLine(key, &spare)) return;
  if (access_code != ClientAccessCode) {
    NoteViolation(core, player, "Code 100");
    return;
  }

  int32_t shot_count = player.ShotCount;
  std::string computed;
  if (player.ClientSeen && lookup.shot) {
    if (!connection.Write(kReplyPicture)) return;
    if (!ReceiveScreenshot(core, connection, reader, key, &lookup.subject, &shot_count, &computed)) return;
  } else if (!connection.Write(kReplyNothing)) {
    return;
  }
  // Exact comparison: the client sends upper-case digits.
  const std::string& claimed = lookup.subject.checksum_line;
  if (claimed.empty() || claimed == computed) {
    RecordReport(core, token, shot_count);
  } else if (!core.settings.NetworkId.empty()) {
    NoteViolation(core, player, "Code 102");
  }
}

}  // namespace

void HandleClientConnection(ServerCore& core, TcpConnection& connection) {
  connection.SetTimeoutMs(kIdleTimeoutMs);
  Converse(core, connection);
  std::string error;
  if (!connection.Close(&error)) {
    core.report.Console(core.report.TimeStampPrefix() + connection.PeerAddress() + ": \"" + error + "\" (c)");
  }
}

std::string ReportedVersion(std::string_view version_line) {
  constexpr size_t kFirst = 10;  // character 11, 0-based
  constexpr size_t kLength = 7;
  return version_line.size() > kFirst ? std::string(version_line.substr(kFirst, kLength)) : std::string();
}

double ShotThreshold(int32_t total_frags, int32_t boost_frags) {
  // Unsigned arithmetic wraps without undefined behaviour; the conversion
  // back is modulo 2^32.
  const auto product =
      static_cast<int32_t>(static_cast<uint32_t>(total_frags) * static_cast<uint32_t>(boost_frags));
  return product / 100.0;
}

bool ShotDecision(const tPlayer& entry, int32_t total_frags, const Settings& settings, Env& env) {
  if (entry.ForceShot) return true;
  const bool boosted = entry.Frags >= ShotThreshold(total_frags, settings.BoostFrags);
  const int32_t probability = boosted ? settings.BoostImgProbability : settings.ImgProbability;
  const auto r = static_cast<int64_t>(env.RandomBelow(100));
  return r < probability && entry.ShotCount < settings.MaxPics;
}

std::string FirstCaption(std::string_view time_stamp_prefix, const tPlayer& player) {
  return std::string(time_stamp_prefix) + "   WONID: " + player.UniqueId + "   \"" + player.Name + "\"";
}

std::string SecondCaption(const tServerInfo& server) {
  return "\"" + server.MapName + "\" on " + server.ServerAddress + " \"" + server.HostName + "\"";
}

}  // namespace deriredi
