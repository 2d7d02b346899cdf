#include "app/TDERiredi.h"

#include <string>
#include <vector>

#include "app/load_configuration.h"
#include "blacklist/check_players.h"
#include "client/conversation.h"
#include "client/crc32.h"
#include "core/commands.h"
#include "core/config.h"
#include "core/local_address.h"
#include "rcon/rcon.h"

namespace deriredi {
namespace {

constexpr int kBlacklistTimeoutMs = 10000;

// The echo of ACMode; other values print nothing.
const char* ModeLine(int32_t mode) {
  switch (mode) {
    case 0: return "AntiCheat function disabled";
    case 1: return "AntiCheat mode: QV optional";
    case 2: return "AntiCheat mode: QV required";
    case 3: return "AntiCheat mode: silent";
    default: return nullptr;
  }
}

// The echo of ChAction; 0 and other values print nothing.
const char* ActionLine(int32_t action) {
  switch (action) {
    case 1: return "Log blacklisted players";
    case 2: return "Show blacklisted players";
    case 3: return "Kick blacklisted players";
    case 4: return "Ban blacklisted players";
    case 5: return "Kick vote blacklisted players";
    case 6: return "Ban vote on blacklisted players";
    case 7: return "Unbind keys on blacklisted players";
    default: return nullptr;
  }
}

}  // namespace

TDERiredi::TDERiredi(Env& env) : env_(env) {
  env_.WriteLine(FormatTimeStamp(env_.Formats(), env_.Now()) + "Initializing DERiredi " + BuildIdentifier + " ...");
  const uint32_t executable_crc = OwnExecutableCrc();
  Settings settings = LoadConfiguration(env_);
  const std::string announced = ChooseAnnouncedAddress(settings);
  EchoSettings(settings);
  if (settings.HLHost.empty()) Fatal("FATAL ERROR: No HL host entered !");
  if (settings.RCONPass.empty()) Fatal("FATAL ERROR: No RCON password entered !");

  // The shared state, its locks and the endpoints exist before the client
  // service takes its first connection and before the poller runs.
  core_ = std::make_shared<ServerCore>(env_, settings);
  core_->ExecutableCrc = executable_crc;
  core_->challenge.SetAnnounced(announced);
  core_->rcon = std::make_unique<RconClient>(env_, settings.RCONPass, core_->challenge);
  core_->blacklist = NewHttpClient(kBlacklistTimeoutMs);
  poller_ = std::make_unique<TThreadUpdateList>(CheckPlayers);

  OpenClientService(settings);
  env_.WriteLine("Monitoring server: " + settings.HLHost + ":" + std::to_string(settings.HLPort));
  env_.WriteLine("DERiredi initialized successfully");
  env_.WriteLine("");
  env_.WriteLine("To exit DERiredi press CTRL-C or type in \"quit\" and hit enter.");
  env_.WriteLine("");
}

TDERiredi::~TDERiredi() {
  const Report& report = core_->report;
  env_.WriteLine(report.TimeStampPrefix() + "Shutting down DERiredi ...");
  // The poller is asked to stop first, so that no advertisement follows the
  // emptied sv_contact; it is waited for once the endpoints it may be
  // blocked on are closed.
  poller_->Terminate();
  core_->rcon->SendRconCommand(SvContact(""));
  core_->rcon->Close();

  // The blacklist client goes before the client service: closing it ends
  // an exchange in progress, so the pass that holds the player table during
  // it ends too, and the connection threads waiting for the table can end
  // within the service's stop.
  std::string error;
  if (core_->blacklist && !core_->blacklist->Close(&error)) {
    report.ConsoleAndLog(report.DailyLogPath(), report.TimeStampPrefix() + "\"" + error + "\" (e)");
  }
  error.clear();
  if (service_ && !service_->Stop(&error)) {
    report.ConsoleAndLog(report.DailyLogPath(), report.TimeStampPrefix() + "\"" + error + "\" (d)");
  }
  poller_->WaitFor();
  service_.reset();
  // core_ goes last; a connection thread that outlived the stop keeps it.
}

void TDERiredi::StartPoller() { poller_->Resume(core_); }

void TDERiredi::Fatal(const std::string& line) {
  env_.WriteLine(line);
  throw StartupAborted();
}

uint32_t TDERiredi::OwnExecutableCrc() {
  std::string path;
  uint32_t crc = 0;
  if (!env_.ExecutablePath(&path) || !FileCrc32(env_, path, &crc)) {
    Fatal("FATAL ERROR: Cannot read the program file " + path + " !");
  }
  return crc;
}

std::string TDERiredi::ChooseAnnouncedAddress(const Settings& settings) {
  // An address set by the operator is taken as it stands.
  std::string address = settings.QVIP;
  if (address.empty()) {
    // The list the system gives is shown and the address taken from it;
    // without a list there is no address, reported below.
    std::vector<std::string> addresses;
    if (!env_.LocalIPv4Addresses(&addresses)) addresses.clear();
    std::string line = "Available IPs for DERiredi:";
    for (size_t i = 0; i < addresses.size(); ++i) line += " " + std::to_string(i) + ":" + addresses[i];
    env_.WriteLine(line);
    address = AddressAt(addresses, settings.UseIP);
    if (IsLanAddress(address)) {
      Fatal("FATAL ERROR: " + address + " is a LAN IP and will not work ! Choose the right one or enter it manually.");
    }
  }
  if (address.empty()) {
    env_.WriteLine("ERROR: Cannot determine IP. Offline ?");
  } else {
    env_.WriteLine("Using " + address + " <- make sure this is your remote IP !");
  }
  return address;
}

void TDERiredi::EchoSettings(const Settings& s) {
  if (const char* line = ModeLine(s.ACMode)) env_.WriteLine(line);
  if (s.ACMode > 0) {
    env_.WriteLine("Image probability settings: " + std::to_string(s.ImgProbability) + "% and " +
                   std::to_string(s.BoostImgProbability) + "% at " + std::to_string(s.BoostFrags) +
                   "% of total frags.");
    env_.WriteLine("Take a maximum of " + std::to_string(s.MaxPics) + " pictures per player and map");
  }
  if (const char* line = ActionLine(s.ChAction)) env_.WriteLine(line);
  if (!s.WhiteList.empty()) env_.WriteLine("WONID whitelist: " + s.WhiteList);
  if (!s.BlindList.empty()) env_.WriteLine("WONID blindlist: " + s.BlindList);
}

void TDERiredi::OpenClientService(const Settings& settings) {
  if (settings.ACMode <= 0) return;
  std::shared_ptr<ServerCore> core = core_;
  service_ = std::make_unique<ClientService>(
      env_, [core](TcpConnection& connection) { HandleClientConnection(*core, connection); },
      [core](const std::string& peer, const std::string& message) { core->report.ReportServiceError(peer, message); },
      [core](const std::string& text) { core->report.Console(core->report.TimeStampPrefix() + text); });
  std::string error;
  // A port outside 1..65535 cannot be opened either.
  const bool valid = settings.QVPort > 0 && settings.QVPort <= 65535;
  if (!valid || !service_->Open(static_cast<uint16_t>(settings.QVPort), &error)) {
    Fatal("FATAL ERROR: Port " + std::to_string(settings.QVPort) + " is busy ! Choose another.");
  }
  env_.WriteLine("DERiredi active on port " + std::to_string(settings.QVPort));
}

}  // namespace deriredi
