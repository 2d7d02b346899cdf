// One client conversation through HandleClientConnection, fed from a
// scripted connection, with the screenshot store writing into memory.
//
// Input (FuzzedDataProvider). The first byte chooses the form of the rest:
//   - raw: everything after it is what the client sends, as it stands
//     (greetings, lines and lengths of any shape);
//   - guided: the settings, the player's entry and the server's texts come
//     first; then the client's lines, which the target scrambles with the
//     start key the service sent, the checksum and length choices and the
//     upload. So the fuzzer reaches the store and the pages.
// Checked for every input: nothing breaks; what the service writes to the
// client has one of the allowed shapes; every file lands in the day
// directory or is the violations file, and no reservation is left behind;
// a player's name never brings markup into a page; and every game-server
// command keeps its quoting.

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "client/cipher.h"
#include "client/conversation.h"
#include "client/streamcrc.h"
#include "core/server_core.h"
#include "core/text.h"
#include "support/fuzz_check.h"
#include "support/memory_files.h"
#include "support/recording_rcon.h"

namespace deriredi::fuzz {
namespace {

constexpr char kToken[] = "0000ABCD";
// Enough for the reading layer's cases; a real screenshot is larger, but
// its bytes are all read the same way.
constexpr size_t kMaxUpload = 1 << 16;

// Hands out the greeting, and, once the service has sent its start key,
// whatever make_rest builds from that key; then the peer closes.
class ScriptedClient : public TcpConnection {
 public:
  ScriptedClient(std::string greeting, std::function<std::string(uint32_t)> make_rest)
      : input_(std::move(greeting)), make_rest_(std::move(make_rest)) {}

  long Read(char* buffer, size_t n) override {
    if (position_ == input_.size() && make_rest_ && written_.size() >= 4) {
      const auto* key = reinterpret_cast<const unsigned char*>(written_.data());
      input_ += make_rest_(uint32_t{key[0]} << 24 | uint32_t{key[1]} << 16 | uint32_t{key[2]} << 8 | key[3]);
      make_rest_ = nullptr;
    }
    const size_t count = std::min(n, input_.size() - position_);
    std::copy_n(input_.data() + position_, count, buffer);
    position_ += count;
    return static_cast<long>(count);
  }
  bool Write(std::string_view data) override {
    written_.append(data);
    return true;
  }
  void SetTimeoutMs(int) override {}
  bool Close(std::string*) override { return true; }
  void Shutdown() override {}
  std::string PeerAddress() const override { return "198.51.100.7"; }

  const std::string& written() const { return written_; }

 private:
  std::string input_;
  std::function<std::string(uint32_t)> make_rest_;
  size_t position_ = 0;
  std::string written_;
};

std::string BigEndian(int32_t value) {
  const auto bits = static_cast<uint32_t>(value);
  return {static_cast<char>(bits >> 24), static_cast<char>(bits >> 16), static_cast<char>(bits >> 8),
          static_cast<char>(bits)};
}

std::string Scrambled(std::string_view text, uint32_t key) {
  return EncryptString(text, ClientCipherMultiplier, ClientCipherAddend, key) + "<EOL>";
}

Settings FuzzSettings(FuzzedDataProvider& in) {
  Settings settings;
  settings.ShotsDir = "shots/";
  settings.ACMode = in.ConsumeIntegralInRange<int32_t>(0, 3);
  settings.NetworkId = in.ConsumeBool() ? "NET-1" : "";
  settings.KeyNumber = in.ConsumeIntegral<int32_t>();
  settings.ImgProbability = in.ConsumeIntegralInRange<int32_t>(0, 100);
  settings.BoostImgProbability = in.ConsumeIntegralInRange<int32_t>(0, 100);
  settings.BoostFrags = in.ConsumeIntegral<int32_t>();
  settings.MaxPics = in.ConsumeIntegralInRange<int32_t>(0, 20);
  return settings;
}

tPlayer FuzzEntry(FuzzedDataProvider& in) {
  const char* ids[] = {"4711", "STEAM_0:1:42", "../../etc/x", "-5", "2147483648", ".", "a\\b/c"};
  tPlayer entry;
  entry.Name = in.ConsumeRandomLengthString(64);
  entry.UniqueId = in.ConsumeBool() ? in.ConsumeRandomLengthString(24) : ids[in.ConsumeIntegralInRange<size_t>(0, 6)];
  if (entry.UniqueId.empty()) entry.UniqueId = "1";
  entry.UserId = "12";
  entry.Address = "198.51.100.7";
  entry.Token = kToken;
  entry.Frags = in.ConsumeIntegral<int32_t>();
  entry.ShotCount = in.ConsumeIntegralInRange<int32_t>(0, 20);
  entry.ClientSeen = in.ConsumeBool();
  entry.ForceShot = in.ConsumeBool();
  return entry;
}

// The client's side after the start key, built from the rest of the input.
std::function<std::string(uint32_t)> GuidedClient(FuzzedDataProvider& in) {
  const std::string version = in.ConsumeBool() ? "DERiredi: 1.3.040" : in.ConsumeRandomLengthString(32);
  const std::string token = in.ConsumeBool() ? kToken : in.ConsumeRandomLengthString(12);
  const std::string code = in.ConsumeBool() ? "58204719" : in.ConsumeRandomLengthString(12);
  const std::string spare = in.ConsumeRandomLengthString(16);
  const std::string info = in.ConsumeRandomLengthString(32);
  const int checksum_form = in.ConsumeIntegralInRange(0, 3);
  const std::string other_checksum = in.ConsumeRandomLengthString(12);
  const int length_form = in.ConsumeIntegralInRange(0, 3);
  const int32_t other_length = in.ConsumeIntegral<int32_t>();
  const size_t cut = in.ConsumeIntegral<size_t>();
  const std::string upload = in.ConsumeRandomLengthString(kMaxUpload);
  return [=](uint32_t key) {
    std::string checksum = Hex8(ShotChecksum(upload));
    if (checksum_form == 1) checksum = ToLowerAscii(checksum);
    if (checksum_form == 2) checksum.clear();
    if (checksum_form == 3) checksum = other_checksum;
    const int32_t length = static_cast<int32_t>(upload.size());
    std::string lengths = BigEndian(length);
    if (length_form == 1) lengths = BigEndian(-1) + BigEndian(length);
    if (length_form == 2) lengths = BigEndian(other_length);
    if (length_form == 3) lengths = BigEndian(-1) + BigEndian(other_length);
    std::string rest = Scrambled(version, key) + token + "\r\n" + Scrambled(code, key) + Scrambled(spare, key) +
                       Scrambled(info, key) + checksum + "\n" + lengths +
                       EncryptString(upload, ClientCipherMultiplier, ClientCipherAddend, key);
    if (cut < rest.size()) rest.resize(cut);
    return rest;
  };
}

bool InsideTheDayDirectory(const std::string& path) {
  if (path == "violations.txt") return true;
  if (!path.starts_with("shots/")) return false;
  const std::string rest = path.substr(6);
  const size_t slash = rest.find('/');
  if (slash != 8 || rest.find('/', slash + 1) != std::string::npos) return false;
  const std::string name = rest.substr(slash + 1);
  return !name.empty() && name != "." && name != "..";
}

void CheckCommand(const std::string& command) {
  FUZZ_CHECK(command.find_first_of(std::string("\r\n\0", 3)) == std::string::npos);
  FUZZ_CHECK(std::count(command.begin(), command.end(), '"') % 2 == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const bool raw = in.ConsumeBool();
  MemoryFilesEnv env;
  Settings settings = raw ? Settings() : FuzzSettings(in);
  settings.ShotsDir = "shots/";
  ServerCore core(env, settings);
  auto rcon = std::make_unique<RecordingRcon>();
  RecordingRcon& commands = *rcon;
  core.rcon = std::move(rcon);
  const tPlayer entry = raw ? tPlayer{.Name = "Player", .UniqueId = "4711", .UserId = "12", .Address = "198.51.100.7",
                                      .Token = kToken}
                            : FuzzEntry(in);
  {
    MutexLock players(core.players.PlayerTableLock);
    core.players.PlayerTable.push_back(entry);
    if (!raw) core.players.NameList = in.ConsumeRandomLengthString(64);
  }
  if (!raw) {
    MutexLock server(core.server_info.ServerInfoLock);
    core.server_info.ServerInfo = {in.ConsumeRandomLengthString(32), "203.0.113.1:27015", in.ConsumeRandomLengthString(16)};
  }

  std::unique_ptr<ScriptedClient> client;
  if (raw) {
    client = std::make_unique<ScriptedClient>(in.ConsumeRemainingBytesAsString(), nullptr);
  } else {
    const std::string greeting = in.ConsumeBool() ? "Quelvar\n" : in.ConsumeRandomLengthString(16);
    client = std::make_unique<ScriptedClient>(greeting, GuidedClient(in));
  }
  HandleClientConnection(core, *client);

  // The service's side: nothing, the start key, then one answer and, after
  // "PIC", the two scrambled captions.
  const std::string& out = client->written();
  FUZZ_CHECK(out.empty() || out.size() >= 4);
  if (out.size() > 4) {
    const std::string answer = out.substr(4, 5);
    FUZZ_CHECK(answer == "NOP\r\n" || answer == "PIC\r\n");
    if (answer == "NOP\r\n") FUZZ_CHECK(out.size() == 9);
  }
  for (const auto& [path, content] : env.files) {
    FUZZ_CHECK(InsideTheDayDirectory(path));
    FUZZ_CHECK(!path.ends_with(".tmp"));
    // A page holds links of ours only, each with exactly three tags:
    // whatever the name, no markup of its own gets in.
    if (path.ends_with(".html") || path.ends_with(".htm")) {
      size_t links = 0;
      for (size_t at = content.find("<a href=\""); at != std::string::npos; at = content.find("<a href=\"", at + 1)) {
        ++links;
      }
      FUZZ_CHECK(links > 0);
      FUZZ_CHECK(static_cast<size_t>(std::count(content.begin(), content.end(), '<')) == 3 * links);
      FUZZ_CHECK(static_cast<size_t>(std::count(content.begin(), content.end(), '>')) == 3 * links);
    }
  }
  for (const std::string& command : commands.commands) CheckCommand(command);
  return 0;
}

}  // namespace deriredi::fuzz
