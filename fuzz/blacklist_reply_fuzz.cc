// The blacklist service's reply through the service's own handling, with
// players in the table and every ChAction level: reports, announcements
// and measures.
//
// Input (FuzzedDataProvider): ChAction (0 to 8), the names of the table's
// players, then the reply body (the rest).
// Checked for every input: nothing breaks; every game-server command keeps
// its quoting, so text from a reply or a name can never start a command of
// its own; the number of commands stays within the reply bounds; and
// QueriedIds keeps its "/id/id/" form.

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "blacklist/blacklist_query.h"
#include "core/server_core.h"
#include "support/fuzz_check.h"
#include "support/fuzz_env.h"
#include "support/recording_rcon.h"

namespace deriredi::fuzz {

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  FuzzEnv env;
  Settings settings;
  settings.ChAction = in.ConsumeIntegralInRange<int32_t>(0, 8);
  ServerCore core(env, settings);
  auto rcon = std::make_unique<RecordingRcon>();
  RecordingRcon& commands = *rcon;
  core.rcon = std::move(rcon);
  const char* ids[] = {"4711", "4712", "STEAM_0:1:42", "BOT"};
  MutexLock guard(core.players.PlayerTableLock);  // held as the per-poll pass holds it
  for (int i = 0; i < 4; ++i) {
    core.players.PlayerTable.push_back(tPlayer{.Name = in.ConsumeRandomLengthString(32), .UniqueId = ids[i],
                                               .UserId = std::to_string(10 + i), .Address = "198.51.100.7",
                                               .Token = "0000ABC" + std::to_string(i)});
  }
  core.players.QueriedIds = "/4711/4712/STEAM_0:1:42/BOT/";
  const std::string body = in.ConsumeRemainingBytesAsString();
  HandleBlacklistReply(core, body);

  for (const std::string& command : commands.commands) {
    FUZZ_CHECK(command.find_first_of(std::string("\r\n\0", 3)) == std::string::npos);
    FUZZ_CHECK(std::count(command.begin(), command.end(), '"') % 2 == 0);
  }
  // Per listing at most two announcements and three measure commands, and
  // one line per violation shown.
  FUZZ_CHECK(commands.commands.size() <= kMaxListingsPerReply * 5 + kMaxViolationsPerReply);
  const std::string queried = core.players.QueriedIds;
  FUZZ_CHECK(queried.starts_with("/") && queried.ends_with("/"));
  FUZZ_CHECK(queried.find("//") == std::string::npos);
  return 0;
}

}  // namespace deriredi::fuzz
