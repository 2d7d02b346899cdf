// FileCrc32: the standard CRC-32 (zip, PNG, Ethernet) of a whole file,
// used for the program's own executable and for naming stored screenshots.

#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/env.h"

namespace deriredi {

// CRC-32 of a byte string ("123456789" gives 0xCBF43926).
uint32_t Crc32(std::string_view data);

// CRC-32 of the file at path. False when the file cannot be opened or read.
bool FileCrc32(Env& env, const std::string& path, uint32_t* crc);

}  // namespace deriredi
