// Speed of the cipher and the checksums against their plain forms.
//
// Each fast routine runs beside a baseline over the same bytes: the cipher
// beside a plain C loop, ShotChecksum beside the bit-at-a-time CRC over a
// zeroed copy, FileCrc32 (reading a cached file) beside zlib's crc32 over
// the same bytes in memory. After the runs the program prints one ratio
// per pair, from the median CPU time of each benchmark's repetitions.

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "client/cipher.h"
#include "client/crc32.h"
#include "client/streamcrc.h"
#include "platform/env.h"

namespace deriredi {
namespace {

constexpr size_t kCipherBytes = 1 << 20;
constexpr size_t kShotBytes = 256 * 1024;
constexpr size_t kFileBytes = 8 << 20;
constexpr uint32_t kStartKey = 0xBEEF;

// Each data set gets its own fixed seed, so every run of the program measures the same bytes.
std::string RandomBytes(size_t size, uint32_t seed) {
  std::mt19937 random(seed);
  std::string out(size, '\0');
  for (char& c : out) c = static_cast<char>(random() & 0xFF);
  return out;
}

// The function-local static builds the 1 MiB input once, before the first timed loop. All four
// cipher benchmarks therefore work on identical bytes.
const std::string& CipherInput() {
  static const std::string data = RandomBytes(kCipherBytes, 1);
  return data;
}

// --- Cipher ---------------------------------------------------------------

void PlainDecryptLoop(const uint8_t* in, uint8_t* out, size_t size, uint32_t m, uint32_t a, uint32_t key) {
  // The output byte is the input XORed with the low byte of key >> 8; with the start key 0xBEEF
  // the first byte is XORed with 0xBE. The key then advances from the input byte, which is the
  // ciphertext when decrypting. The arithmetic wraps modulo 2^32.
  for (size_t i = 0; i < size; ++i) {
    out[i] = static_cast<uint8_t>(in[i] ^ (key >> 8));
    key = (key + in[i]) * m + a;
  }
}

// Unlike the decrypt loop, the key advances from the output byte. Both directions therefore feed
// the ciphertext into the key, and the same start key undoes the other direction.
void PlainEncryptLoop(const uint8_t* in, uint8_t* out, size_t size, uint32_t m, uint32_t a, uint32_t key) {
  for (size_t i = 0; i < size; ++i) {
    const uint8_t result = static_cast<uint8_t>(in[i] ^ (key >> 8));
    out[i] = result;
    key = (key + result) * m + a;
  }
}

// The loop function is a template argument, so both plain loops share this body and can be inlined
// into it. DoNotOptimize and ClobberMemory stop the compiler from dropping the output writes.
template <auto kLoop>
void BM_PlainLoop(benchmark::State& state) {
  const std::string& input = CipherInput();
  std::vector<uint8_t> output(input.size());
  for (auto _ : state) {
    kLoop(reinterpret_cast<const uint8_t*>(input.data()), output.data(), input.size(), ClientCipherMultiplier,
          ClientCipherAddend, kStartKey);
    benchmark::DoNotOptimize(output.data());
    benchmark::ClobberMemory();
  }
  // Setting the processed bytes makes each benchmark report a throughput, so fast and plain forms
  // can be compared in bytes per second as well.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.size()));
}

void BM_DecryptStream(benchmark::State& state) {
  const std::string& input = CipherInput();
  std::string output;
  for (auto _ : state) {
    DecryptStream(input, output, ClientCipherMultiplier, ClientCipherAddend, kStartKey);
    benchmark::DoNotOptimize(output.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.size()));
}

void BM_EncryptString(benchmark::State& state) {
  const std::string& input = CipherInput();
  // Here the output string is created and destroyed inside the timed loop. Its cost counts against
  // EncryptString but not against the plain loop, which reuses one buffer.
  for (auto _ : state) {
    std::string output = EncryptString(input, ClientCipherMultiplier, ClientCipherAddend, kStartKey);
    benchmark::DoNotOptimize(output.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.size()));
}

BENCHMARK(BM_DecryptStream);
// These names must match the strings passed to Speedup in main, or no ratio is printed.
BENCHMARK_TEMPLATE(BM_PlainLoop, PlainDecryptLoop)->Name("BM_PlainDecryptLoop");
BENCHMARK(BM_EncryptString);
BENCHMARK_TEMPLATE(BM_PlainLoop, PlainEncryptLoop)->Name("BM_PlainEncryptLoop");

// --- ShotChecksum ---------------------------------------------------------

uint32_t BitwiseShotChecksum(std::string_view data) {
  // The baseline zeroes bytes 504–507, 544–547 and 984–995 of a copy; for example index 505 is
  // cleared and 508 is kept. Input shorter than 504 bytes is left whole. It then runs an MSB-first
  // CRC one bit at a time, starting from all ones and inverting the result.
  std::string copy(data);
  for (size_t i = 0; i < copy.size(); ++i) {
    if ((i >= 504 && i <= 507) || (i >= 544 && i <= 547) || (i >= 984 && i <= 995)) copy[i] = '\0';
  }
  uint32_t r = 0xFFFFFFFF;
  for (char c : copy) {
    r ^= static_cast<uint32_t>(static_cast<uint8_t>(c)) << 24;
    for (int bit = 0; bit < 8; ++bit) r = (r & 0x80000000u) ? (r << 1) ^ 0x000000AF : r << 1;
  }
  return r ^ 0xFFFFFFFF;
}

template <uint32_t (*kChecksum)(std::string_view)>
void BM_Shot(benchmark::State& state) {
  // Each template instantiation has its own static, but both use seed 2, so both checksums see the
  // same 256 KiB.
  static const std::string data = RandomBytes(kShotBytes, 2);
  for (auto _ : state) benchmark::DoNotOptimize(kChecksum(data));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}

BENCHMARK_TEMPLATE(BM_Shot, ShotChecksum)->Name("BM_ShotChecksum");
BENCHMARK_TEMPLATE(BM_Shot, BitwiseShotChecksum)->Name("BM_BitwiseShotChecksum");

// --- FileCrc32 ------------------------------------------------------------

// A file in a fresh temporary directory, removed when the program ends.
class BenchFile {
 public:
  BenchFile() : data_(RandomBytes(kFileBytes, 3)) {
    Env& env = *DefaultEnv();
    char name[32];
    // The directory name comes from Env::Random32 as eight hex digits. ok_ reflects only whether
    // WriteFile succeeded.
    std::snprintf(name, sizeof name, "checksum-bench-%08x", env.Random32());
    directory_ = std::filesystem::temp_directory_path() / name;
    std::filesystem::create_directory(directory_);
    path_ = (directory_ / "data.bin").string();
    ok_ = env.WriteFile(path_, data_);
  }
  ~BenchFile() {
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
  }
  const std::string& path() const { return path_; }
  const std::string& data() const { return data_; }
  bool ok() const { return ok_; }

 private:
  std::string data_;
  std::filesystem::path directory_;
  std::string path_;
  bool ok_ = false;
};

BenchFile& File() {
  // One 8 MiB file is made per process, on first use by any of the three CRC benchmarks. The
  // destructor removes it at exit.
  static BenchFile file;
  return file;
}

void BM_FileCrc32(benchmark::State& state) {
  BenchFile& file = File();
  if (!file.ok()) {
    state.SkipWithError("cannot write the temporary file");
    return;
  }
  for (auto _ : state) {
    uint32_t crc = 0;
    // After SkipWithError the loop must be left at once. The byte count below is still set from
    // the iterations completed.
    if (!FileCrc32(*DefaultEnv(), file.path(), &crc)) {
      state.SkipWithError("cannot read the temporary file");
      break;
    }
    benchmark::DoNotOptimize(crc);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * file.data().size()));
}

void BM_ZlibCrc32(benchmark::State& state) {
  // This reads the in-memory data even when the file could not be written, so the baseline can run
  // when BM_FileCrc32 is skipped.
  const std::string& data = File().data();
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}

// The same bytes through Crc32 in memory: the difference to BM_FileCrc32
// is what reading the file costs.
void BM_Crc32(benchmark::State& state) {
  const std::string& data = File().data();
  for (auto _ : state) benchmark::DoNotOptimize(Crc32(data));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}

BENCHMARK(BM_FileCrc32);
BENCHMARK(BM_Crc32);
BENCHMARK(BM_ZlibCrc32);

// --- Ratios ---------------------------------------------------------------

// Prints as usual and keeps each benchmark's CPU time per iteration: one
// value per repetition, or the median when only aggregates are reported.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    // The console output comes first, so the usual table is unchanged. Runs with errors are left
    // out, which makes their ratio 0.
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      const std::string& name = run.run_name.function_name;
      // Each repetition adds one per-iteration time under the bare function name. A "median"
      // aggregate, when present, is kept apart and preferred by Median.
      if (run.run_type == Run::RT_Iteration && run.iterations > 0) {
        times_[name].push_back(run.GetAdjustedCPUTime());
      } else if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
        medians_[name] = run.GetAdjustedCPUTime();
      }
    }
  }

  // Median CPU time of baseline over median CPU time of fast, or 0 when one
  // of them did not run.
  double Speedup(const std::string& fast, const std::string& baseline) const {
    // For example, a fast median of 2 ms and a baseline of 10 ms give 5.00.
    const double f = Median(fast);
    const double b = Median(baseline);
    return f > 0 && b > 0 ? b / f : 0;
  }

 private:
  double Median(const std::string& name) const {
    const auto reported = medians_.find(name);
    if (reported != medians_.end()) return reported->second;
    const auto found = times_.find(name);
    // When there is no reported median, the stored times are sorted and the upper middle is taken.
    // With four values, index 2 is the higher of the two middle ones.
    if (found == times_.end() || found->second.empty()) return 0;
    std::vector<double> values = found->second;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
  }

  std::map<std::string, double> medians_;
  std::map<std::string, std::vector<double>> times_;
};

void PrintRatio(const char* label, double ratio, const char* suffix) {
  // A ratio of 0 means a benchmark was filtered out, failed or never ran, and the line is then
  // omitted.
  if (ratio > 0) std::printf("%s: %.2f%s\n", label, ratio, suffix);
}

}  // namespace
}  // namespace deriredi

int main(int argc, char** argv) {
  using deriredi::PrintRatio;
  benchmark::Initialize(&argc, argv);
  // Initialize removes the benchmark flags it knows. Anything left over ends the program with
  // status 1 before any run.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  deriredi::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Flushing stdout keeps the console table ahead of the ratio lines.
  std::fflush(stdout);
  PrintRatio("cipher (DecryptStream) / plain loop", reporter.Speedup("BM_DecryptStream", "BM_PlainDecryptLoop"), "");
  PrintRatio("cipher (EncryptString) / plain loop", reporter.Speedup("BM_EncryptString", "BM_PlainEncryptLoop"), "");
  // Only this ratio carries the "x" suffix.
  PrintRatio("ShotChecksum / bitwise", reporter.Speedup("BM_ShotChecksum", "BM_BitwiseShotChecksum"), "x");
  PrintRatio("FileCrc32 / zlib", reporter.Speedup("BM_FileCrc32", "BM_ZlibCrc32"), "");
  benchmark::Shutdown();
  return 0;
}
