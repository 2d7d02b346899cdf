// The scrambling cipher shared with the anti-cheat client.
//
// A byte-wise stream cipher with a 16-bit running key K, starting at
// start_key for every call: out = in XOR (K >> 8), then
// K = (K + feedback) * multiplier + addend, where the feedback byte is the
// scrambled byte (the output when encrypting, the input when decrypting).
// So DecryptString undoes EncryptString and the other way round when the
// three parameters are equal. Only the low 16 bits of each parameter take
// effect. Stateless and reentrant: called from many connection threads.

#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace deriredi {

// Parameters of the client conversation.
inline constexpr uint32_t ClientCipherMultiplier = 0x5A3C91E7;
inline constexpr uint32_t ClientCipherAddend = 0x1B7E4C29;
// Addend of the screenshot trailer.
inline constexpr uint32_t TrailerAddend = 27191;

// Texts of any length are transformed byte for byte (the formats in use
// never exceed 65535 bytes; the key-file reader refuses longer files).
std::string EncryptString(std::string_view text, uint32_t multiplier, uint32_t addend, uint32_t start_key);
std::string DecryptString(std::string_view text, uint32_t multiplier, uint32_t addend, uint32_t start_key);

// DecryptString over a whole byte stream: destination gets the size of
// source and its descrambled bytes. A source that is destination itself is
// descrambled in place, without a copy.
void DecryptStream(std::string_view source, std::string& destination, uint32_t multiplier, uint32_t addend,
                   uint32_t start_key);

}  // namespace deriredi
