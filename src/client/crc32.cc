#include "client/crc32.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <memory>

namespace deriredi {
namespace {

// Reading a file costs a copy out of the system's cache on top of the
// checksum, so the checksum itself runs several independent streams at
// once to keep the whole within reach of a checksum over memory.
//
// A long piece is cut into kStreams equal parts, each part's CRC is worked
// out in the same loop (the parts do not wait on each other), and zlib joins
// the part CRCs into the CRC of the whole. Short pieces and the last few
// bytes go straight to zlib.

constexpr uint32_t kReflectedPolynomial = 0xEDB88320;
constexpr size_t kStreams = 4;
constexpr size_t kWord = 8;
// Below this the joining costs more than the streams gain.
constexpr size_t kMinStreamedSize = 4096;
// Parts stay far below the range of zlib's length type on every platform.
constexpr size_t kMaxStreamedSize = size_t{1} << 24;

// Slicing by eight over the reflected polynomial: table[k][b] is the effect
// of byte b with k more bytes after it in the same word.
using CrcTables = std::array<std::array<uint32_t, 256>, kWord>;

constexpr CrcTables MakeTables() {
  CrcTables tables{};
  for (uint32_t b = 0; b < 256; ++b) {
    uint32_t crc = b;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ kReflectedPolynomial : crc >> 1;
    tables[0][b] = crc;
  }
  for (size_t k = 1; k < kWord; ++k) {
    for (size_t b = 0; b < 256; ++b) {
      const uint32_t previous = tables[k - 1][b];
      tables[k][b] = (previous >> 8) ^ tables[0][previous & 0xFF];
    }
  }
  return tables;
}

// Built by the compiler: nothing to initialise at run time, nothing to race.
constexpr CrcTables kTables = MakeTables();

inline uint32_t LoadLittleEndian32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

// Runs the CRC register over one eight-byte word.
inline uint32_t UpdateWord(uint32_t reg, const uint8_t* p) {
  const auto& t = kTables;
  const uint32_t low = LoadLittleEndian32(p) ^ reg;
  const uint32_t high = LoadLittleEndian32(p + 4);
  return t[7][low & 0xFF] ^ t[6][(low >> 8) & 0xFF] ^ t[5][(low >> 16) & 0xFF] ^ t[4][low >> 24] ^
         t[3][high & 0xFF] ^ t[2][(high >> 8) & 0xFF] ^ t[1][(high >> 16) & 0xFF] ^ t[0][high >> 24];
}

uint32_t ZlibExtend(uint32_t crc, const uint8_t* data, size_t size) {
  return static_cast<uint32_t>(crc32(crc, data, static_cast<uInt>(size)));
}

// CRC of crc's data followed by size bytes at data, size <= kMaxStreamedSize.
uint32_t ExtendPiece(uint32_t crc, const uint8_t* data, size_t size) {
  if (size < kMinStreamedSize) return ZlibExtend(crc, data, size);
  const size_t part = size / kStreams / kWord * kWord;

  // Stream 0 carries on from crc; the others are CRCs of their own part.
  std::array<uint32_t, kStreams> reg;
  reg.fill(0xFFFFFFFF);
  reg[0] = ~crc;
  for (size_t offset = 0; offset < part; offset += kWord) {
    for (size_t s = 0; s < kStreams; ++s) reg[s] = UpdateWord(reg[s], data + s * part + offset);
  }

  const uLong join = crc32_combine_gen(static_cast<z_off_t>(part));
  uLong result = ~reg[0];
  for (size_t s = 1; s < kStreams; ++s) result = crc32_combine_op(result, ~reg[s], join);
  const size_t done = kStreams * part;
  return ZlibExtend(static_cast<uint32_t>(result), data + done, size - done);
}

uint32_t Extend(uint32_t crc, const char* text, size_t size) {
  const uint8_t* data = reinterpret_cast<const uint8_t*>(text);
  while (size > 0) {
    const size_t piece = std::min(size, kMaxStreamedSize);
    crc = ExtendPiece(crc, data, piece);
    data += piece;
    size -= piece;
  }
  return crc;
}

// Large enough that the read calls cost little next to the checksum, small
// enough that each block is still in the cache when the checksum reads it.
constexpr size_t kBlockSize = 256 * 1024;

}  // namespace

uint32_t Crc32(std::string_view data) { return Extend(0, data.data(), data.size()); }

bool FileCrc32(Env& env, const std::string& path, uint32_t* crc) {
  std::unique_ptr<SequentialFile> file = env.OpenSequentialFile(path);
  if (!file) return false;
  const std::unique_ptr<char[]> buffer = std::make_unique_for_overwrite<char[]>(kBlockSize);
  uint32_t result = 0;
  for (;;) {
    const long got = file->Read(buffer.get(), kBlockSize);
    if (got < 0) return false;
    if (got == 0) break;
    result = Extend(result, buffer.get(), static_cast<size_t>(got));
  }
  *crc = result;
  return true;
}

}  // namespace deriredi
