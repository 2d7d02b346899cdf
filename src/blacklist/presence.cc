/*
 * Decides, on each pass, what to do about one player whose anti-cheat client has gone quiet, and
 * then does it. DecidePresence turns the mode, age, name and frags into an ordered list of
 * actions. RunPresenceStep gathers those facts from the entry and the clock, then writes each
 * action's log line or sends its command.
 */
#include "blacklist/presence.h"

#include "core/commands.h"
#include "core/text.h"
#include "platform/mutex.h"

namespace deriredi {
namespace {

constexpr std::string_view kNoClientPrefix = "[NOQV]";

}  // namespace

std::vector<PresenceAction> DecidePresence(int32_t ac_mode, int32_t max_opt_frags, const PresenceFacts& facts) {
  using A = PresenceAction;
  if (ac_mode != 1 && ac_mode != 2) return {};
  // A client that reported before gets more time: 100 and 140 seconds instead of 25 and 45.
  const GracePeriods grace = facts.client_seen ? kGraceSeenBefore : kGraceNeverSeen;
  const bool prefixed = Contains(facts.name, kNoClientPrefix);
  // Within the rename grace, only a name holding "[NOQV]" anywhere is given back.
  if (facts.age_seconds <= grace.rename_seconds) {
    if (prefixed) return {A::kRestore};
    return {};
  }
  std::vector<PresenceAction> actions;
  if (ac_mode == 1 && !prefixed) actions.push_back(A::kRename);
  // For example, a client never seen, in mode 1, at age 30 is past 25 but not past 45, so it gets
  // rename, connection, start client, log and warning. At age 50 with frags above the limit, it
  // gets the kick sequence instead.
  if (facts.age_seconds > grace.kick_seconds) {
    // In the optional mode only players with more frags than allowed go.
    if (ac_mode == 2 || facts.frags > max_opt_frags) {
      actions.insert(actions.end(), {A::kKickLog, A::kKickNotice, A::kInstallMessage, A::kKick});
    }
  } else {
    actions.insert(actions.end(), {A::kConnection, A::kStartClient, A::kAuthenticationLog, A::kWarning});
  }
  return actions;
}

// Integer division truncates, so 2999 ms gives 2; a 25-second threshold is passed only from 26000
// ms on.
int64_t AgeSeconds(int64_t now_ms, int64_t since_ms) { return (now_ms - since_ms) / 1000; }

std::string PresenceCommand(PresenceAction action, const Settings& settings, const tPlayer& entry,
                            std::string_view announced_address) {
  using A = PresenceAction;
  switch (action) {
    case A::kRestore: return RestoreCommand(settings, entry.UserId, entry.Name);
    case A::kRename: return RenameCommand(settings, entry.UserId, entry.Name);
    case A::kKickNotice: return Say(entry.Name + " ignored the warning and will be kicked ...");
    case A::kInstallMessage: return ConsoleMessageCommand(settings, entry.UserId, "Install QV: " + settings.ClientUrl);
    case A::kKick: return BanId(1, entry.UniqueId);
    case A::kConnection: return ConnectionCommand(settings, entry.UserId, entry.Token, announced_address);
    case A::kStartClient: return StartClientCommand(settings, entry.UserId);
    case A::kWarning: return Say(entry.Name + ": Could not be QV authenticated.");
    case A::kKickLog:
    case A::kAuthenticationLog: return "";
  }
  return "";
}

std::string PresenceLogLine(PresenceAction action, const tPlayer& entry) {
  if (action == PresenceAction::kKickLog) return entry.UniqueId + " \"" + entry.Name + "\": Kicked due to no QV.";
  if (action == PresenceAction::kAuthenticationLog) {
    return entry.UniqueId + " \"" + entry.Name + "\": Could not be QV authenticated.";
  }
  return "";
}

void RunPresenceStep(ServerCore& core, const tPlayer& entry) {
  PresenceFacts facts;
  facts.age_seconds = AgeSeconds(core.env.MonotonicMs(), entry.LastContactMs);
  facts.client_seen = entry.ClientSeen;
  facts.name = entry.Name;
  facts.frags = entry.Frags;
  for (const PresenceAction action : DecidePresence(core.settings.ACMode, core.settings.MaxOptFrags, facts)) {
    const std::string log_line = PresenceLogLine(action, entry);
    // A log action writes to the day's file only and sends nothing to the game server.
    if (!log_line.empty()) {
      core.report.AppendLineToFile(core.report.DailyLogPath(), core.report.TimeStampPrefix() + log_line);
      continue;
    }
    std::string announced_address;
    // The announced address is shared with other threads, so it is copied under its own lock, and
    // only for the action that prints it.
    if (action == PresenceAction::kConnection) {
      MutexLock guard(core.challenge.ChallengeLock);
      announced_address = core.challenge.AnnouncedAddress;
    }
    // Without an rcon link the commands are dropped, while log lines are still written.
    if (core.rcon) core.rcon->SendRconCommand(PresenceCommand(action, core.settings, entry, announced_address));
  }
}

}  // namespace deriredi
