#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "client/crc32.h"
#include "client/streamcrc.h"
#include "testutil/fake_env.h"

namespace deriredi {
namespace {

using testing::ScopedTempDir;

// Bit-at-a-time forms of both checksums, the plainest statement of each.
uint32_t BitwiseStreamCrc(std::string_view data) {
  uint32_t r = 0xFFFFFFFF;
  for (char c : data) {
    r ^= static_cast<uint32_t>(static_cast<uint8_t>(c)) << 24;
    for (int bit = 0; bit < 8; ++bit) r = (r & 0x80000000u) ? (r << 1) ^ 0x000000AF : r << 1;
  }
  return r ^ 0xFFFFFFFF;
}

uint32_t BitwiseCrc32(std::string_view data) {
  uint32_t r = 0xFFFFFFFF;
  for (char c : data) {
    r ^= static_cast<uint8_t>(c);
    for (int bit = 0; bit < 8; ++bit) r = (r & 1) ? (r >> 1) ^ 0xEDB88320u : r >> 1;
  }
  return r ^ 0xFFFFFFFF;
}

// The screenshot checksum as the client defines it: zero the reserved
// positions in a copy, then take the plain CRC.
uint32_t ReferenceShotChecksum(std::string_view data) {
  std::string copy(data);
  for (size_t i = 0; i < copy.size(); ++i) {
    if ((i >= 504 && i <= 507) || (i >= 544 && i <= 547) || (i >= 984 && i <= 995)) copy[i] = '\0';
  }
  return BitwiseStreamCrc(copy);
}

std::string RandomBytes(size_t size, uint32_t seed) {
  std::mt19937 random(seed);
  std::string out(size, '\0');
  for (char& c : out) c = static_cast<char>(random() & 0xFF);
  return out;
}

// The bytes in a heap block of exactly their size, so that the address
// sanitizer reports any read past the end (a std::string may have spare
// capacity behind its data).
class ExactBuffer {
 public:
  explicit ExactBuffer(std::string_view bytes)
      : size_(bytes.size()), data_(std::make_unique<char[]>(bytes.size())) {
    std::copy(bytes.begin(), bytes.end(), data_.get());
  }
  std::string_view view() const { return {data_.get(), size_}; }

 private:
  size_t size_;
  std::unique_ptr<char[]> data_;
};

TEST(StreamCrcTest, CheckValues) {
  EXPECT_EQ(StreamCrc("abc"), 0x5B4FBE4Bu);
  EXPECT_EQ(StreamCrc("123456789"), 0x5A02CEC7u);
  EXPECT_EQ(StreamCrc(""), 0u);
  EXPECT_EQ(BitwiseStreamCrc("123456789"), 0x5A02CEC7u);
}

TEST(StreamCrcTest, MatchesTheBitwiseFormAtEveryLengthAndAlignment) {
  const std::string data = RandomBytes(4096 + 64, 3);
  // Every length up to a few table strides, from several starting offsets,
  // so the bytes left after the wide steps are all exercised.
  for (size_t offset = 0; offset < 8; ++offset) {
    for (size_t length = 0; length <= 40; ++length) {
      const std::string_view piece = std::string_view(data).substr(offset, length);
      ASSERT_EQ(StreamCrc(piece), BitwiseStreamCrc(piece)) << "offset " << offset << " length " << length;
    }
  }
  EXPECT_EQ(StreamCrc(data), BitwiseStreamCrc(data));
}

TEST(ShotChecksumTest, CheckValues) {
  EXPECT_EQ(ShotChecksum(std::string(1000, 'A')), 0x1CE866C9u);
  EXPECT_EQ(ShotChecksum(std::string(996, '\0')), 0x7E9EA726u);
}

TEST(ShotChecksumTest, ReservedPositionsDoNotCountAndTheirNeighboursDo) {
  const std::string data = RandomBytes(1500, 21);
  const uint32_t base = ShotChecksum(data);
  ASSERT_EQ(base, ReferenceShotChecksum(data));

  const size_t ignored[] = {504, 505, 506, 507, 544, 545, 546, 547, 984, 985, 986, 987,
                            988, 989, 990, 991, 992, 993, 994, 995};
  for (size_t position : ignored) {
    std::string changed = data;
    changed[position] = static_cast<char>(changed[position] ^ 0x5A);
    EXPECT_EQ(ShotChecksum(changed), base) << "position " << position;
  }
  // One byte each side of every range, plus the first and last byte.
  const size_t counted[] = {0, 503, 508, 543, 548, 983, 996, 1499};
  for (size_t position : counted) {
    std::string changed = data;
    changed[position] = static_cast<char>(changed[position] ^ 0x01);
    EXPECT_NE(ShotChecksum(changed), base) << "position " << position;
  }
}

TEST(ShotChecksumTest, ShortAndOddSizesStayInsideTheData) {
  // Sizes that end before, inside and just after each reserved range.
  const size_t sizes[] = {0, 1, 7, 8, 9, 503, 504, 505, 507, 508, 509, 544, 546, 548,
                          983, 984, 985, 990, 995, 996, 997, 1000, 1003, 70001};
  for (size_t size : sizes) {
    SCOPED_TRACE(size);
    const std::string bytes = RandomBytes(size, static_cast<uint32_t>(size));
    const ExactBuffer exact(bytes);
    EXPECT_EQ(ShotChecksum(exact.view()), ReferenceShotChecksum(bytes));
    EXPECT_EQ(exact.view(), bytes);  // the caller's bytes are left alone
  }
}

TEST(Crc32Test, CheckValues) {
  EXPECT_EQ(Crc32("123456789"), 0xCBF43926u);
  EXPECT_EQ(Crc32(""), 0u);
  EXPECT_EQ(BitwiseCrc32("123456789"), 0xCBF43926u);
}

TEST(Crc32Test, AgreesWithZipCrcAtEveryKindOfLength) {
  struct Row {
    const char* name;
    size_t size;
  };
  // Long data is checksummed in parallel parts that are joined afterwards;
  // each row targets one place where the parts or the leftover could be
  // cut wrongly.
  const Row rows[] = {
      {"ShortBelowParallelParts", 1027},
      {"JustBelowParallelParts", 4095},
      {"ExactlyParallelParts", 4096},
      {"OneByteLeftOver", 4097},
      {"LeftOverOfAWordPerPart", 4096 + 31},
      {"OddSizeOfSeveralBlocks", 3 * 65536 + 5},
      {"LargerThanOnePiece", (size_t{1} << 24) + 4097},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string data = RandomBytes(row.size, static_cast<uint32_t>(row.size));
    const uint32_t zip = static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
    EXPECT_EQ(Crc32(data), zip);
    if (row.size < 100000) {
      EXPECT_EQ(Crc32(data), BitwiseCrc32(data));
    }
  }
}

class FileCrc32Test : public ::testing::Test {
 protected:
  Env& env() { return *DefaultEnv(); }
  ScopedTempDir dir_;
};

TEST_F(FileCrc32Test, WholeFileOfAnySize) {
  // Around the sizes the reader works in (256-byte and larger blocks),
  // so a lost or repeated tail block shows.
  const size_t sizes[] = {0, 1, 9, 254, 255, 256, 257, 65535, 65536, 65537,
                          262143, 262144, 262145, 3 * 262144 + 17};
  for (size_t size : sizes) {
    SCOPED_TRACE(size);
    const std::string data = size == 9 ? std::string("123456789") : RandomBytes(size, static_cast<uint32_t>(size));
    const std::string path = dir_.File("file-" + std::to_string(size));
    ASSERT_TRUE(env().WriteFile(path, data));
    uint32_t crc = 0x12345678;
    ASSERT_TRUE(FileCrc32(env(), path, &crc));
    EXPECT_EQ(crc, BitwiseCrc32(data));
  }
}

TEST_F(FileCrc32Test, EmptyAndCheckFiles) {
  uint32_t crc = 1;
  ASSERT_TRUE(env().WriteFile(dir_.File("empty"), ""));
  ASSERT_TRUE(FileCrc32(env(), dir_.File("empty"), &crc));
  EXPECT_EQ(crc, 0u);
  ASSERT_TRUE(env().WriteFile(dir_.File("check"), "123456789"));
  ASSERT_TRUE(FileCrc32(env(), dir_.File("check"), &crc));
  EXPECT_EQ(crc, 0xCBF43926u);
}

TEST_F(FileCrc32Test, UnreadablePathIsAFailure) {
  uint32_t crc = 0xDEADBEEF;
  EXPECT_FALSE(FileCrc32(env(), dir_.File("missing"), &crc));
  EXPECT_FALSE(FileCrc32(env(), dir_.path(), &crc));  // a directory
  EXPECT_EQ(crc, 0xDEADBEEFu);
}

// Serves a file whose reads fail after a number of successful ones.
class FailingReadEnv : public EnvWrapper {
 public:
  FailingReadEnv(Env* target, int good_reads) : EnvWrapper(target), good_reads_(good_reads) {}

  std::unique_ptr<SequentialFile> OpenSequentialFile(const std::string& path) override {
    std::unique_ptr<SequentialFile> file = target()->OpenSequentialFile(path);
    if (!file) return nullptr;
    return std::make_unique<FailingFile>(std::move(file), good_reads_);
  }

 private:
  class FailingFile : public SequentialFile {
   public:
    FailingFile(std::unique_ptr<SequentialFile> file, int good_reads)
        : file_(std::move(file)), good_reads_(good_reads) {}
    long Read(char* buffer, size_t n) override {
      if (good_reads_-- <= 0) return -1;
      return file_->Read(buffer, n);
    }

   private:
    std::unique_ptr<SequentialFile> file_;
    int good_reads_;
  };

  int good_reads_;
};

TEST_F(FileCrc32Test, ReadErrorIsAFailureNotAChecksumOfWhatWasRead) {
  const std::string path = dir_.File("big");
  ASSERT_TRUE(env().WriteFile(path, RandomBytes(3 * 262144, 4)));
  for (int good_reads : {0, 1, 2}) {
    SCOPED_TRACE(good_reads);
    FailingReadEnv failing(DefaultEnv(), good_reads);
    uint32_t crc = 0xDEADBEEF;
    EXPECT_FALSE(FileCrc32(failing, path, &crc));
    EXPECT_EQ(crc, 0xDEADBEEFu);
  }
}

TEST(ChecksumConcurrencyTest, ManyThreadsAtOnceGetTheSameResults) {
  const std::string data = RandomBytes(20000, 99);
  const uint32_t shot = ShotChecksum(data);
  const uint32_t crc = Crc32(data);
  std::vector<std::thread> threads;
  std::vector<int> mismatches(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        if (ShotChecksum(data) != shot || Crc32(data) != crc) ++mismatches[t];
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(mismatches, std::vector<int>(4, 0));
}

}  // namespace
}  // namespace deriredi
