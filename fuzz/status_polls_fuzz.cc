// Consecutive status replies through ParseStatusReply on one ServerCore:
// parsing, merging into the player table and departures, with the table
// and the set-up commands checked after every poll.
//
// Input (FuzzedDataProvider): the last byte chooses ACMode and ChAction;
// from the front, a blind list and then the text of each reply
// (strings end at a backslash followed by another byte; two backslashes
// stand for one). Each text is split into lines as the RCON client does.

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/server_core.h"
#include "rcon/rcon_wire.h"
#include "rcon/status_parser.h"
#include "support/fuzz_check.h"
#include "support/fuzz_env.h"
#include "support/recording_rcon.h"

namespace deriredi::fuzz {
namespace {

// Enough polls to see players arrive, stay, leave and come back.
constexpr int kMaxPolls = 8;
// A status reply of a full server is a few kilobytes.
constexpr size_t kMaxReplyText = 16384;

bool IsToken(const std::string& token) {
  if (token.size() != 8) return false;
  for (const char c : token) {
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

// A word that goes into an RCON command unquoted or between quotes.
bool IsSafeCommandWord(const std::string& word) {
  for (const char c : word) {
    if (c == '"' || c == ';' || static_cast<unsigned char>(c) < 32) return false;
  }
  return true;
}

void CheckEntry(const tPlayer& entry, const Settings& settings) {
  if (entry.UniqueId.empty()) {
    // Departed: its five strings are empty.
    FUZZ_CHECK(entry.Address.empty() && entry.UserId.empty() && entry.Name.empty() && entry.Token.empty());
    return;
  }
  FUZZ_CHECK(!entry.Address.empty());
  FUZZ_CHECK(entry.UniqueId != "0");
  FUZZ_CHECK(settings.BlindList.find("/" + entry.UniqueId + "/") == std::string::npos);
  FUZZ_CHECK(IsToken(entry.Token));
  FUZZ_CHECK(IsSafeCommandWord(entry.UserId) && IsSafeCommandWord(entry.UniqueId));
}

// What one poll may do to the table: an entry that stays keeps its key,
// its token and its place among the others, departed ones go, new ones
// are appended, and each new one gets its set-up commands.
void CheckPoll(const std::vector<tPlayer>& before, ServerCore& core, size_t commands_before,
               const std::vector<std::string>& commands) {
  MutexLock guard(core.players.PlayerTableLock);
  const std::vector<tPlayer> after = core.players.PlayerTable;
  std::map<std::string, std::pair<size_t, std::string>> earlier;  // key -> place and token before
  for (size_t i = 0; i < before.size(); ++i) earlier[before[i].Key()] = {i, before[i].Token};
  std::set<std::string> live_keys;
  size_t added = 0;
  size_t last_place = 0;
  bool first_kept = true;
  for (const tPlayer& entry : after) {
    CheckEntry(entry, core.settings);
    FUZZ_CHECK(!entry.UniqueId.empty());
    FUZZ_CHECK(live_keys.insert(entry.Key()).second);
    const auto found = earlier.find(entry.Key());
    if (found == earlier.end()) {
      ++added;
      continue;
    }
    FUZZ_CHECK(added == 0);  // kept entries come before the new ones
    FUZZ_CHECK(entry.Token == found->second.second);
    FUZZ_CHECK(first_kept || found->second.first > last_place);
    first_kept = false;
    last_place = found->second.first;
  }
  const Settings& s = core.settings;
  const size_t per_player = (s.ACMode > 0 ? 2 : 0) + (s.ChAction == 3 || s.ChAction == 4 ? 2 : 0);
  FUZZ_CHECK(commands.size() - commands_before == added * per_player);
  // Every set-up command addresses one player by a safe user id and holds
  // exactly the four double quotes of its template: nothing from the reply
  // can end a quoted word early or add a command.
  const std::string head = s.QVExecCMD + " \"#";
  for (size_t c = commands_before; c < commands.size(); ++c) {
    const std::string& command = commands[c];
    FUZZ_CHECK(command.starts_with(head));
    const size_t close = command.find('"', head.size());
    FUZZ_CHECK(close != std::string::npos && IsSafeCommandWord(command.substr(head.size(), close - head.size())));
    FUZZ_CHECK(std::count(command.begin(), command.end(), '"') == 4);
  }
  const std::string names = core.players.NameList;
  FUZZ_CHECK(names.empty() || names.ends_with("\\\\"));
}

}  // namespace
}  // namespace deriredi::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace deriredi;
  using namespace deriredi::fuzz;
  FuzzedDataProvider input(data, size);
  const uint8_t modes = input.ConsumeIntegral<uint8_t>();
  Settings settings;
  settings.RCONPass = "pw";
  settings.ACMode = modes & 3;
  settings.ChAction = (modes >> 2) & 7;
  settings.BlindList = input.ConsumeRandomLengthString(64);

  FuzzEnv env;
  ServerCore core(env, settings);
  core.challenge.SetAnnounced("203.0.113.5");
  auto link = std::make_unique<RecordingRcon>();
  RecordingRcon& rcon = *link;
  core.rcon = std::move(link);

  for (int poll = 0; poll < kMaxPolls && input.remaining_bytes() > 0; ++poll) {
    const std::vector<std::string> lines = SplitReplyLines(input.ConsumeRandomLengthString(kMaxReplyText) + "\n");
    std::vector<tPlayer> before;
    {
      MutexLock guard(core.players.PlayerTableLock);
      before = core.players.PlayerTable;
    }
    const size_t commands_before = rcon.commands.size();
    ParseStatusReply(core, lines);
    CheckPoll(before, core, commands_before, rcon.commands);
    env.AdvanceSeconds(20);
  }
  return 0;
}
