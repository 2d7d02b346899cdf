// Start-up's reading of "./DERiredi.ini" and "./bl-qv.key" into the
// settings, and the scrambling of the key file.
//
// The key file is scrambled with the client cipher under fixed constants,
// so operators' existing key files keep working; the operator tool
// (deriredi-keyfile) writes it with ScrambleKeyFile. Runs once on the main
// thread before any other thread of the service exists.

#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/config.h"
#include "platform/env.h"

namespace deriredi {

// Cipher constants of the key file (see client/cipher.h).
inline constexpr uint32_t kKeyFileMultiplier = 409;
inline constexpr uint32_t kKeyFileStartKey = 0x0007CEA7;
inline constexpr uint32_t kKeyFileAddend = 2379;

// Descrambles the bytes of a key file into its text, and back.
std::string DescrambleKeyFile(std::string_view bytes);
std::string ScrambleKeyFile(std::string_view text);

// Reads both files from the working directory into a fresh Settings.
// Prints "Key file valid." on the console when the key file carries its
// marker, and forces ChAction to 0 when no blacklist password is known. A
// key file longer than kMaxKeyFileSize is not read at all.
Settings LoadConfiguration(Env& env);

}  // namespace deriredi
