#include "client/crc32.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <memory>

namespace deriredi {
namespace {

// Large enough that the read calls cost little next to the checksum, small
// enough that each block is still in the cache when the checksum reads it.
constexpr size_t kBlockSize = 256 * 1024;

// zlib counts lengths in uInt, which may be narrower than size_t.
uint32_t Extend(uint32_t crc, const char* data, size_t size) {
  uLong result = crc;
  while (size > 0) {
    const size_t piece = std::min<size_t>(size, UINT_MAX);
    result = crc32(result, reinterpret_cast<const Bytef*>(data), static_cast<uInt>(piece));
    data += piece;
    size -= piece;
  }
  return static_cast<uint32_t>(result);
}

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
