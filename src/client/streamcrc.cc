#include "client/streamcrc.h"

#include <algorithm>
#include <array>

namespace deriredi {
namespace {

constexpr uint32_t kPolynomial = 0x000000AF;
constexpr uint32_t kInitial = 0xFFFFFFFF;
constexpr uint32_t kFinalXor = 0xFFFFFFFF;

// The positions the client leaves for its own use; they count as zero.
struct ByteRange {
  size_t begin;
  size_t end;  // one past the last position
};
constexpr ByteRange kZeroedRanges[] = {{504, 508}, {544, 548}, {984, 996}};

// Slicing by eight: table[k][b] is what byte b does to the register when
// k more bytes follow it, so eight bytes take eight independent look-ups.
constexpr size_t kSlices = 8;
using CrcTables = std::array<std::array<uint32_t, 256>, kSlices>;

constexpr uint32_t ShiftByte(uint32_t crc) {
  for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x80000000u) ? (crc << 1) ^ kPolynomial : crc << 1;
  return crc;
}

constexpr CrcTables MakeTables() {
  CrcTables tables{};
  for (uint32_t b = 0; b < 256; ++b) tables[0][b] = ShiftByte(b << 24);
  for (size_t k = 1; k < kSlices; ++k) {
    for (size_t b = 0; b < 256; ++b) {
      const uint32_t previous = tables[k - 1][b];
      tables[k][b] = (previous << 8) ^ tables[0][previous >> 24];
    }
  }
  return tables;
}

// Built by the compiler: nothing to initialise at run time, nothing to race.
constexpr CrcTables kTables = MakeTables();

inline uint32_t UpdateByte(uint32_t crc, uint8_t byte) {
  return (crc << 8) ^ kTables[0][(crc >> 24) ^ byte];
}

uint32_t Update(uint32_t crc, const uint8_t* p, size_t size) {
  const auto& t = kTables;
  for (; size >= kSlices; p += kSlices, size -= kSlices) {
    crc ^= static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
    crc = t[7][crc >> 24] ^ t[6][(crc >> 16) & 0xFF] ^ t[5][(crc >> 8) & 0xFF] ^ t[4][crc & 0xFF] ^
          t[3][p[4]] ^ t[2][p[5]] ^ t[1][p[6]] ^ t[0][p[7]];
  }
  for (size_t i = 0; i < size; ++i) crc = UpdateByte(crc, p[i]);
  return crc;
}

uint32_t UpdateZeros(uint32_t crc, size_t count) {
  for (size_t i = 0; i < count; ++i) crc = UpdateByte(crc, 0);
  return crc;
}

}  // namespace

uint32_t StreamCrc(std::string_view data) {
  return Update(kInitial, reinterpret_cast<const uint8_t*>(data.data()), data.size()) ^ kFinalXor;
}

// The checksum runs over the caller's bytes in place: the stretches between
// the zeroed ranges go through the fast loop and each range is fed as zero
// bytes, so nothing is copied and nothing outside the data is touched.
uint32_t ShotChecksum(std::string_view data) {
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(data.data());
  const size_t size = data.size();
  uint32_t crc = kInitial;
  size_t position = 0;
  for (const ByteRange& range : kZeroedRanges) {
    const size_t begin = std::min(range.begin, size);
    const size_t end = std::min(range.end, size);
    crc = Update(crc, bytes + position, begin - position);
    crc = UpdateZeros(crc, end - begin);
    position = end;
  }
  crc = Update(crc, bytes + position, size - position);
  return crc ^ kFinalXor;
}

}  // namespace deriredi
