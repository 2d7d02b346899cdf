// The client conversation: how long a report takes, what a screenshot
// costs, and what 256 clients at once take.
//
// Each figure is printed beside a baseline measured in the same run:
// - NopReport: a whole "NOP" report over loopback (connect, greeting, key,
//   the four lines, "NOP", close) beside a bare exchange over the same
//   loopback (connect, one line each way, close). Medians of all rounds.
// - PictureStore: the CPU time to descramble, checksum and store a 300 KB
//   upload (trailer, CRC of the file, rename, log and gallery lines) beside
//   the CPU time of writing the same bytes to a file alone.
// - PictureHeap: the peak heap a whole "PIC" conversation takes above what
//   was in use before it, beside the upload's size, for two sizes (what is
//   left beyond the upload stays the same: the file checksum's buffer).
// - ManyClients: 256 clients in one conversation each at once, all of
//   them answered; the process's threads and resident memory while all
//   conversations are open, beside the same figures before.

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "client/cipher.h"
#include "client/client_service.h"
#include "client/conversation.h"
#include "client/shot_store.h"
#include "client/streamcrc.h"
#include "client/wire.h"
#include "core/server_core.h"
#include "core/text.h"
#include "testutil/scripted_connection.h"

// --- Heap accounting: every allocation of the program is counted -----------

namespace {

std::atomic<int64_t> g_live_bytes{0};
std::atomic<int64_t> g_peak_bytes{0};
// Keeps the size in front of each block (16 bytes keep malloc's alignment).
constexpr size_t kHeader = 16;

void* CountedAllocate(size_t size) {
  void* block = std::malloc(size + kHeader);
  if (block == nullptr) throw std::bad_alloc();
  *static_cast<size_t*>(block) = size;
  const int64_t live = g_live_bytes.fetch_add(static_cast<int64_t>(size)) + static_cast<int64_t>(size);
  int64_t peak = g_peak_bytes.load();
  while (live > peak && !g_peak_bytes.compare_exchange_weak(peak, live)) {
  }
  return static_cast<char*>(block) + kHeader;
}

void CountedFree(void* pointer) {
  if (pointer == nullptr) return;
  char* block = static_cast<char*>(pointer) - kHeader;
  g_live_bytes.fetch_sub(static_cast<int64_t>(*reinterpret_cast<size_t*>(block)));
  std::free(block);
}

}  // namespace

void* operator new(size_t size) { return CountedAllocate(size); }
void* operator new[](size_t size) { return CountedAllocate(size); }
void operator delete(void* pointer) noexcept { CountedFree(pointer); }
void operator delete[](void* pointer) noexcept { CountedFree(pointer); }
void operator delete(void* pointer, size_t) noexcept { CountedFree(pointer); }
void operator delete[](void* pointer, size_t) noexcept { CountedFree(pointer); }

namespace deriredi {
namespace {

constexpr size_t kPictureBytes = 300 * 1024;
constexpr int kClients = ClientService::kMaxConversations;
constexpr const char kVersionLine[] = "QV-Client 1.3.040 bench";

class NullRcon : public RconLink {
 public:
  void SetDestination(const std::string&, int32_t) override {}
  void RconQuery(const std::string&, std::vector<std::string>& lines) override { lines.clear(); }
  void SendRconCommand(const std::string&) override {}
  void Close() override {}
};

std::string TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "deriredi-bench-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) std::abort();
  return pattern;
}

std::string Token(int i) { return Hex8(0xA0000000u + static_cast<uint32_t>(i)); }

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
  return values[values.size() / 2];
}

double NowUs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1e6 + t.tv_nsec / 1e3;
}

double ThreadCpuUs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec * 1e6 + t.tv_nsec / 1e3;
}

// A number from /proc/self/status ("Threads", "VmRSS", "VmHWM").
long ProcStatus(const std::string& key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(key + ":", 0) == 0) return std::strtol(line.c_str() + key.size() + 1, nullptr, 10);
  }
  return -1;
}

// A core with `players` watched players (tokens Token(0), ...), its files
// in a fresh directory.
std::unique_ptr<ServerCore> MakeCore(Env& env, const std::string& dir, int players) {
  Settings settings;
  settings.ShotsDir = dir + "/";
  settings.NetworkId = "NET7";
  settings.KeyNumber = 4321;
  auto core = std::make_unique<ServerCore>(env, settings);
  core->rcon = std::make_unique<NullRcon>();
  core->server_info.ServerInfo = tServerInfo{"Bench Server", "127.0.0.1:27015", "de_dust"};
  core->players.NameList = "Player\\\\";
  for (int i = 0; i < players; ++i) {
    tPlayer player;
    player.Name = "Player " + std::to_string(i);
    player.UniqueId = std::to_string(100000 + i);
    player.Address = "127.0.0.1";
    player.Token = Token(i);
    core->players.PlayerTable.push_back(player);
  }
  return core;
}

// Every player's next report is a first one (answered "NOP"), or a
// forced second one (answered "PIC").
void ResetPlayers(ServerCore& core, bool picture) {
  MutexLock guard(core.players.PlayerTableLock);
  for (tPlayer& player : core.players.PlayerTable) {
    player.ClientSeen = picture;
    player.ForceShot = picture;
  }
}

// Opens the service on a free port from a random base.
uint16_t OpenOnFreePort(ClientService& service) {
  std::mt19937 random(std::random_device{}());
  const uint16_t base = static_cast<uint16_t>(20000 + random() % 20000);
  for (uint16_t port = base; port < base + 500; ++port) {
    std::string error;
    if (service.Open(port, &error)) return port;
  }
  std::abort();
}

void WaitUntilIdle(const ClientService& service) {
  while (service.RunningConversations() > 0) DefaultEnv()->SleepMs(1);
}

std::unique_ptr<TcpConnection> Connect(uint16_t port) {
  std::string error;
  std::unique_ptr<TcpConnection> connection = DefaultEnv()->ConnectTcp("127.0.0.1", port, &error);
  if (!connection) std::abort();
  connection->SetTimeoutMs(10000);
  return connection;
}

// The client's lines after the key, up to the reply.
std::string LinesAfterKey(uint32_t key, const std::string& token) {
  return ScrambledLine(kVersionLine, key) + token + "\r\n" + ScrambledLine(ClientAccessCode, key) +
         ScrambledLine("-", key);
}

bool ClosedByService(WireReader& reader) {
  std::string rest;
  return !reader.ReadBytes(1, &rest) && rest.empty();
}

bool NopReport(uint16_t port, const std::string& token) {
  const auto connection = Connect(port);
  WireReader reader(*connection);
  int32_t key = 0;
  std::string reply;
  return connection->Write("Quelvar\r\n") && reader.ReadInt32(&key) &&
         connection->Write(LinesAfterKey(static_cast<uint32_t>(key), token)) && reader.ReadPlainLine(&reply) &&
         reply == "NOP" && ClosedByService(reader);
}

bool BareExchange(uint16_t port) {
  const auto connection = Connect(port);
  WireReader reader(*connection);
  std::string reply;
  return connection->Write("Quelvar\r\n") && reader.ReadPlainLine(&reply) && ClosedByService(reader);
}

void BM_NopReport(benchmark::State& state) {
  const std::string dir = TempDir();
  const std::unique_ptr<ServerCore> core = MakeCore(*DefaultEnv(), dir, 1);
  ServerCore& shared = *core;
  ClientService reports(
      *DefaultEnv(), [&shared](TcpConnection& connection) { HandleClientConnection(shared, connection); },
      [](const std::string&, const std::string&) {});
  ClientService bare(
      *DefaultEnv(),
      [](TcpConnection& connection) {
        WireReader reader(connection);
        std::string line;
        if (reader.ReadPlainLine(&line)) connection.Write("OK\r\n");
      },
      [](const std::string&, const std::string&) {});
  const uint16_t report_port = OpenOnFreePort(reports);
  const uint16_t bare_port = OpenOnFreePort(bare);
  std::vector<double> report_us;
  std::vector<double> bare_us;
  int failures = 0;
  for (auto _ : state) {
    ResetPlayers(shared, false);
    double start = NowUs();
    failures += NopReport(report_port, Token(0)) ? 0 : 1;
    report_us.push_back(NowUs() - start);
    start = NowUs();
    failures += BareExchange(bare_port) ? 0 : 1;
    bare_us.push_back(NowUs() - start);
  }
  std::string error;
  reports.Stop(&error);
  bare.Stop(&error);
  std::filesystem::remove_all(dir);
  const double report = Median(report_us);
  const double baseline = Median(bare_us);
  state.counters["nop_median_us"] = report;
  state.counters["bare_median_us"] = baseline;
  state.counters["nop_per_bare"] = report / baseline;
  state.counters["failures"] = failures;
  std::printf("NOP report over loopback: median %.0f us (goal: under 1000 us); bare exchange: %.0f us; ratio %.2f "
              "(goal: at most 3)\n",
              report, baseline, report / baseline);
}
BENCHMARK(BM_NopReport)->Iterations(2000)->UseRealTime()->Unit(benchmark::kMicrosecond);

void RemoveScreenshots(const std::string& day) {
  for (const auto& entry : std::filesystem::directory_iterator(day)) {
    if (entry.path().extension() == ".jpg") std::filesystem::remove(entry.path());
  }
}

ShotSubject PictureSubject() {
  ShotSubject subject;
  subject.player.Name = "Player 0";
  subject.player.UniqueId = "100000";
  subject.player.Address = "127.0.0.1";
  subject.server = tServerInfo{"Bench Server", "127.0.0.1:27015", "de_dust"};
  subject.name_list = "Player 0\\\\";
  subject.client_info = "1024x768";
  return subject;
}

std::string RandomImage(size_t size) {
  std::mt19937 random(5);
  std::string image(size, '\0');
  for (char& c : image) c = static_cast<char>(random() & 0xFF);
  return image;
}

void BM_PictureStore(benchmark::State& state) {
  const std::string dir = TempDir();
  const std::unique_ptr<ServerCore> core = MakeCore(*DefaultEnv(), dir, 1);
  ShotStore store(core->env, core->report, core->settings, 0x12345678);
  const ShotSubject subject = PictureSubject();
  const uint32_t key = 0xBEEF;
  const std::string scrambled =
      EncryptString(RandomImage(kPictureBytes), ClientCipherMultiplier, ClientCipherAddend, key);
  const std::string plain_file = dir + "/plain.bin";
  std::vector<double> store_us;
  std::vector<double> write_us;
  for (auto _ : state) {
    std::string upload = scrambled;
    double start = ThreadCpuUs();
    DecryptStream(upload, upload, ClientCipherMultiplier, ClientCipherAddend, key);
    const std::string checksum = Hex8(ShotChecksum(upload));
    PreparedShot prepared = store.Prepare(subject);
    int32_t count = 0;
    store.Store(&prepared, subject, upload, core->env.MonotonicMs(), &count);
    store_us.push_back(ThreadCpuUs() - start);
    benchmark::DoNotOptimize(checksum);

    start = ThreadCpuUs();
    core->env.WriteFile(plain_file, upload);
    write_us.push_back(ThreadCpuUs() - start);

    state.PauseTiming();
    RemoveScreenshots(core->report.DayDirectory());
    std::filesystem::remove(plain_file);
    state.ResumeTiming();
  }
  std::filesystem::remove_all(dir);
  const double cost = Median(store_us);
  const double baseline = Median(write_us);
  state.counters["store_cpu_us"] = cost;
  state.counters["write_only_cpu_us"] = baseline;
  std::printf("300 KB picture: descramble + checksum + store %.0f us of CPU (goal: under 2000 us); writing the "
              "bytes alone %.0f us\n",
              cost, baseline);
}
BENCHMARK(BM_PictureStore)->Iterations(300)->Unit(benchmark::kMicrosecond);

// Draws the same start key every time, so that the client's bytes can be
// built before the conversation starts.
class FixedKeyEnv : public EnvWrapper {
 public:
  static constexpr uint32_t kKey = 0xBEEF;
  explicit FixedKeyEnv(Env* target) : EnvWrapper(target) {}
  uint32_t Random32() override { return kKey; }
};

void BM_PictureHeap(benchmark::State& state) {
  const std::string dir = TempDir();
  FixedKeyEnv env(DefaultEnv());
  const std::unique_ptr<ServerCore> core = MakeCore(env, dir, 1);
  const std::string image = RandomImage(static_cast<size_t>(state.range(0)));
  const uint32_t key = FixedKeyEnv::kKey;
  const std::string input = "Quelvar\r\n" + LinesAfterKey(key, Token(0)) + ScrambledLine("1024x768", key) +
                            Hex8(ShotChecksum(image)) + "\r\n" + BigEndian32(static_cast<uint32_t>(image.size())) +
                            EncryptString(image, ClientCipherMultiplier, ClientCipherAddend, key);
  int64_t peak_above = 0;
  int stored = 0;
  for (auto _ : state) {
    ResetPlayers(*core, true);
    deriredi::testing::ScriptedConnection connection(input);
    const int32_t shots = core->players.PlayerTable[0].ShotCount;
    const int64_t before = g_live_bytes.load();
    g_peak_bytes.store(before);
    HandleClientConnection(*core, connection);
    peak_above = std::max(peak_above, g_peak_bytes.load() - before);
    stored += core->players.PlayerTable[0].ShotCount - shots;
    // The same bytes in the same second would get the same name.
    state.PauseTiming();
    RemoveScreenshots(core->report.DayDirectory());
    state.ResumeTiming();
  }
  std::filesystem::remove_all(dir);
  state.counters["upload_bytes"] = static_cast<double>(image.size());
  state.counters["peak_heap_bytes"] = static_cast<double>(peak_above);
  state.counters["stored"] = stored;
  std::printf("PIC conversation with a %zu byte upload: peak heap %lld bytes above the start; beyond the upload "
              "%lld bytes (goal: one copy of the upload plus a constant); %d of %lld stored\n",
              image.size(), static_cast<long long>(peak_above),
              static_cast<long long>(peak_above - static_cast<int64_t>(image.size())), stored,
              static_cast<long long>(state.iterations()));
}
// Two sizes: what grows with the upload, and what stays.
BENCHMARK(BM_PictureHeap)->Arg(kPictureBytes)->Arg(10 * kPictureBytes)->Iterations(10)->Unit(benchmark::kMicrosecond);

void BM_ManyClients(benchmark::State& state) {
  const std::string dir = TempDir();
  const std::unique_ptr<ServerCore> core = MakeCore(*DefaultEnv(), dir, kClients);
  ServerCore& shared = *core;
  ClientService service(
      *DefaultEnv(), [&shared](TcpConnection& connection) { HandleClientConnection(shared, connection); },
      [](const std::string&, const std::string&) {});
  const uint16_t port = OpenOnFreePort(service);
  const long threads_before = ProcStatus("Threads");
  const long rss_before_kb = ProcStatus("VmRSS");
  long threads_open = 0;
  long rss_open_kb = 0;
  int answered = 0;
  int rounds = 0;
  // Steps below the listener's backlog, so that no connection waits for a
  // retry of its handshake.
  constexpr int kStep = 32;
  for (auto _ : state) {
    WaitUntilIdle(service);
    ResetPlayers(shared, false);
    std::vector<std::unique_ptr<TcpConnection>> connections;
    std::vector<std::unique_ptr<WireReader>> readers;
    std::vector<uint32_t> keys;
    for (int i = 0; i < kClients; ++i) {
      connections.push_back(Connect(port));
      readers.push_back(std::make_unique<WireReader>(*connections.back()));
      connections.back()->Write("Quelvar\r\n");
      if ((i + 1) % kStep != 0) continue;
      for (int j = i + 1 - kStep; j <= i; ++j) {
        int32_t key = 0;
        readers[j]->ReadInt32(&key);
        keys.push_back(static_cast<uint32_t>(key));
      }
    }
    // Every conversation is open now, waiting for its version line.
    threads_open = std::max(threads_open, ProcStatus("Threads"));
    rss_open_kb = std::max(rss_open_kb, ProcStatus("VmRSS"));
    for (int i = 0; i < kClients; ++i) connections[i]->Write(LinesAfterKey(keys[i], Token(i)));
    for (int i = 0; i < kClients; ++i) {
      std::string reply;
      if (readers[i]->ReadPlainLine(&reply) && reply == "NOP" && ClosedByService(*readers[i])) ++answered;
    }
    ++rounds;
  }
  std::string error;
  service.Stop(&error);
  std::filesystem::remove_all(dir);
  state.counters["answered_per_round"] = static_cast<double>(answered) / rounds;
  state.counters["threads_before"] = static_cast<double>(threads_before);
  state.counters["threads_open"] = static_cast<double>(threads_open);
  state.counters["rss_before_kb"] = static_cast<double>(rss_before_kb);
  state.counters["rss_open_kb"] = static_cast<double>(rss_open_kb);
  state.counters["peak_rss_kb"] = static_cast<double>(ProcStatus("VmHWM"));
  std::printf("%d clients at once: %.0f answered per round; threads %ld (before: %ld); resident %ld KB (before: "
              "%ld KB); process peak %ld KB\n",
              kClients, static_cast<double>(answered) / rounds, threads_open, threads_before, rss_open_kb,
              rss_before_kb, ProcStatus("VmHWM"));
}
BENCHMARK(BM_ManyClients)->Iterations(20)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace deriredi

BENCHMARK_MAIN();
