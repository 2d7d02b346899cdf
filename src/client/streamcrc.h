// ShotChecksum: the 32-bit checksum that the anti-cheat client and the
// service both compute over a screenshot.
//
// CRC with polynomial 0x000000AF, initial value 0xFFFFFFFF, most significant
// bit first (no reflection), final complement, taken with the bytes at the
// 0-based positions 504..507, 544..547 and 984..995 read as zero (the client
// leaves room there). Data shorter than 996 bytes is checksummed with only
// the positions that exist read as zero; nothing outside the data is read.
// The data itself is never changed. Reentrant.

#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace deriredi {

uint32_t ShotChecksum(std::string_view data);

// The plain CRC of the parameters above, without the zeroed positions
// (exposed for the check values and the benchmarks).
uint32_t StreamCrc(std::string_view data);

}  // namespace deriredi
