#include "client/cipher.h"

#include <cstddef>

namespace deriredi {
namespace {

// The running key is kept in 32 bits with wrap-around. Only additions and
// multiplications touch it and only bits 8..15 are ever read, so the bits
// above 15 may hold anything: the output is that of a 16-bit key.

// One step of the key: K = (K + feedback) * multiplier + addend.
inline uint32_t NextKey(uint32_t key, uint8_t feedback, uint32_t multiplier, uint32_t addend) {
  return (key + feedback) * multiplier + addend;
}

inline uint8_t KeyByte(uint32_t key) { return static_cast<uint8_t>(key >> 8); }

// Encrypting feeds back the byte it has just produced, so each key depends
// on the previous output: the loop is one strict chain and stays plain.
void EncryptBytes(const char* in, char* out, size_t size, uint32_t multiplier, uint32_t addend,
                  uint32_t key) {
  for (size_t i = 0; i < size; ++i) {
    const uint8_t result = static_cast<uint8_t>(static_cast<uint8_t>(in[i]) ^ KeyByte(key));
    out[i] = static_cast<char>(result);
    key = NextKey(key, result, multiplier, addend);
  }
}

void DecryptTail(const uint8_t* in, uint8_t* out, size_t size, uint32_t multiplier, uint32_t addend,
                 uint32_t key) {
  for (size_t i = 0; i < size; ++i) {
    const uint8_t source = in[i];
    out[i] = static_cast<uint8_t>(source ^ KeyByte(key));
    key = NextKey(key, source, multiplier, addend);
  }
}

// Decrypting feeds back the input, which is known in advance, so the key
// can jump over a block of kBlock bytes at once: after the block
//   K' = K * multiplier^kBlock + S,
// where S is the key the block's bytes give when started from 0. S depends
// only on the input, so the S of later blocks is worked out while earlier
// blocks are still being decrypted, and the chain that really has to wait
// is one multiply-add per block instead of one per byte.
constexpr size_t kBlock = 4;

void DecryptBytes(const char* text, char* result, size_t size, uint32_t multiplier, uint32_t addend,
                  uint32_t key) {
  const uint8_t* in = reinterpret_cast<const uint8_t*>(text);
  uint8_t* out = reinterpret_cast<uint8_t*>(result);
  uint32_t block_multiplier = 1;
  for (size_t j = 0; j < kBlock; ++j) block_multiplier *= multiplier;

  size_t i = 0;
  for (; i + kBlock <= size; i += kBlock) {
    uint32_t offset = 0;
    for (size_t j = 0; j < kBlock; ++j) offset = NextKey(offset, in[i + j], multiplier, addend);
    DecryptTail(in + i, out + i, kBlock, multiplier, addend, key);
    key = key * block_multiplier + offset;
  }
  DecryptTail(in + i, out + i, size - i, multiplier, addend, key);
}

}  // namespace

std::string EncryptString(std::string_view text, uint32_t multiplier, uint32_t addend, uint32_t start_key) {
  std::string out(text.size(), '\0');
  EncryptBytes(text.data(), out.data(), text.size(), multiplier, addend, start_key);
  return out;
}

std::string DecryptString(std::string_view text, uint32_t multiplier, uint32_t addend, uint32_t start_key) {
  std::string out(text.size(), '\0');
  DecryptBytes(text.data(), out.data(), text.size(), multiplier, addend, start_key);
  return out;
}

void DecryptStream(std::string_view source, std::string& destination, uint32_t multiplier, uint32_t addend,
                   uint32_t start_key) {
  const char* begin = destination.data();
  const char* end = begin + destination.size();
  // Exactly in place: each byte is read before it is overwritten and the
  // key of a block is worked out before the block is written, so the bytes
  // are descrambled where they lie, without a second buffer (an upload is
  // held once in memory).
  if (!source.empty() && source.data() == begin && source.size() == destination.size()) {
    DecryptBytes(begin, destination.data(), source.size(), multiplier, addend, start_key);
    return;
  }
  // A source that views only part of destination's bytes would be
  // overwritten while it is read: decrypt from a copy then.
  if (!source.empty() && source.data() < end && begin < source.data() + source.size()) {
    const std::string copy(source);
    DecryptStream(copy, destination, multiplier, addend, start_key);
    return;
  }
  destination.resize(source.size());
  DecryptBytes(source.data(), destination.data(), source.size(), multiplier, addend, start_key);
}

}  // namespace deriredi
