#include "rcon/update_thread.h"

#include <exception>
#include <string>
#include <vector>

#include "core/commands.h"
#include "core/local_address.h"
#include "core/text.h"
#include "rcon/rcon_wire.h"
#include "rcon/status_parser.h"

namespace deriredi {
namespace {

// First lines of a refused status command.
constexpr const char* kRefusals[] = {"Bad rcon_password.", "No challenge for your address.", "Bad challenge."};

bool IsRefusal(const std::string& line) {
  for (const char* refusal : kRefusals) {
    if (Contains(line, refusal)) return true;
  }
  return false;
}

// The sv_contact text that tells players' clients about the service.
void Advertise(ServerCore& core) {
  const Settings& s = core.settings;
  const std::string tail = std::string(BuildIdentifier) + " " + std::to_string(s.QVPort) + "}";
  if (s.ACMode == 1) {
    core.rcon->SendRconCommand(SvContact("{QV OPT" + std::to_string(s.MaxOptFrags) + " " + tail));
  } else if (s.ACMode == 2) {
    core.rcon->SendRconCommand(SvContact("{QV REQ " + tail));
  }
}

// Takes the address to announce afresh; a new one drops the challenge so
// that every player is set up again with it. Returns the challenge.
std::string CheckAnnouncedAddress(ServerCore& core) {
  ChallengeState& state = core.challenge;
  MutexLock guard(state.ChallengeLock);
  const Settings& s = core.settings;
  const std::string candidate = s.QVIP.empty() ? LocalAddressByIndex(core.env, s.UseIP) : s.QVIP;
  if (!candidate.empty() && candidate != state.AnnouncedAddress) {
    state.AnnouncedAddress = candidate;
    state.RconChallenge.clear();
    core.report.Console(core.report.TimeStampPrefix() + "IP changed to " + candidate);
  }
  return state.RconChallenge;
}

}  // namespace

TThreadUpdateList::~TThreadUpdateList() {
  Terminate();
  WaitFor();
}

void TThreadUpdateList::Resume(std::shared_ptr<ServerCore> core) {
  MutexLock guard(thread_mutex_);
  if (terminated_ || thread_.joinable()) return;
  core_ = std::move(core);
  thread_ = std::thread(&TThreadUpdateList::Execute, this);
}

void TThreadUpdateList::Terminate() {
  terminated_ = true;
  // Waits for an advertisement in flight, so that the caller's emptied
  // sv_contact is certain to come after it.
  MutexLock guard(advert_mutex_);
}

void TThreadUpdateList::WaitFor() {
  std::thread thread;
  {
    MutexLock guard(thread_mutex_);
    thread = std::move(thread_);
  }
  if (thread.joinable()) thread.join();
}

void TThreadUpdateList::Execute() {
  std::shared_ptr<ServerCore> shared;
  {
    MutexLock guard(thread_mutex_);
    shared = core_;
  }
  ServerCore& core = *shared;
  while (!terminated_) {
    // A failure must not end polling for the rest of the run: report it
    // and go on with the next cycle.
    try {
      RunCycle(core);
    } catch (const std::exception& error) {
      core.report.Console(core.report.TimeStampPrefix() + "ERROR: \"" + error.what() + "\" !");
    } catch (...) {
      core.report.Console(core.report.TimeStampPrefix() + "ERROR: \"unknown failure in the status poll\" !");
    }
    ReportHealthWhenDue(core);
    WaitBetweenCycles(core);
  }
}

void TThreadUpdateList::RunCycle(ServerCore& core) {
  if (CheckAnnouncedAddress(core).empty()) {
    FetchChallenge(core);
  } else {
    // The server's address is looked up once per cycle, here, so that no
    // command of the cycle waits on the resolver.
    core.rcon->RefreshDestination();
  }
  const std::string challenge = core.challenge.Challenge();
  if (challenge.empty()) return;

  std::vector<std::string> lines;
  core.rcon->RconQuery("rcon " + challenge + " " + RconPasswordWord(core.settings.RCONPass) + " status", lines);
  // A shutdown has closed the link meanwhile: nothing more to do or say.
  if (terminated_) return;
  if (lines.empty()) {
    core.challenge.SetChallenge("");
    return;
  }
  if (IsRefusal(lines.front())) {
    core.report.Console(core.report.TimeStampPrefix() + "ERROR: \"" + lines.front() + "\" !");
    core.challenge.SetChallenge("");
    return;
  }
  {
    MutexLock guard(advert_mutex_);
    if (terminated_) return;
    Advertise(core);
  }
  ParseStatusReply(core, lines);
  lines.clear();
  if (per_poll_pass_) per_poll_pass_(core);
}

void TThreadUpdateList::ReportHealthWhenDue(ServerCore& core) {
  if (core.settings.HealthLine == 0) return;
  HealthCounters& health = core.health;
  const int64_t now = core.env.MonotonicMs();
  if (health.next_line_ms == 0) health.next_line_ms = now + kHealthIntervalMs;
  if (now < health.next_line_ms) return;
  health.next_line_ms = now + kHealthIntervalMs;

  HealthFigures figures;
  {
    MutexLock guard(core.players.PlayerTableLock);
    for (const tPlayer& entry : core.players.PlayerTable) figures.players += !entry.UniqueId.empty();
  }
  figures.reports = health.reports.exchange(0);
  figures.screenshots = health.screenshots.exchange(0);
  figures.commands = core.rcon->TakeCommandsSent();
  figures.errors = core.report.TakeErrorCount();
  const Report& report = core.report;
  report.ConsoleAndLog(report.DailyLogPath(), report.TimeStampPrefix() + HealthLineText(figures));
}

void TThreadUpdateList::WaitBetweenCycles(ServerCore& core) {
  for (int step = 0; step < kWaitSteps && !terminated_; ++step) core.env.SleepMs(kWaitStepMs);
}

void TThreadUpdateList::FetchChallenge(ServerCore& core) {
  {
    // Every player is new again after a fetch: new token, set-up commands
    // and grace periods.
    MutexLock guard(core.players.PlayerTableLock);
    core.players.PlayerTable.clear();
  }
  core.rcon->SetDestination(core.settings.HLHost, core.settings.HLPort);
  std::vector<std::string> lines;
  core.rcon->RconQuery("challenge rcon", lines);
  if (terminated_) return;
  if (lines.empty()) {
    core.report.Console(core.report.TimeStampPrefix() +
                        "ERROR: No challenge id from server ! Maybe down, map change or wrong address.");
    core.challenge.SetChallenge("");
    return;
  }
  // The number follows "rcon" and one more character (the blank).
  const std::string& first = lines.front();
  const size_t found = first.find("rcon");
  if (found == std::string::npos) return;
  const size_t start = found + 5;
  core.challenge.SetChallenge(start < first.size() ? first.substr(start) : "");
}

}  // namespace deriredi
