#include "client/cipher.h"

namespace deriredi {
namespace {

// Only the low 16 bits of the key and the parameters reach the output, so
// the running key is kept in 16 bits.
template <bool kFeedbackIsOutput>
void Transform(const char* in, char* out, size_t size, uint32_t multiplier, uint32_t addend, uint32_t start_key) {
  uint16_t key = static_cast<uint16_t>(start_key);
  const uint16_t m = static_cast<uint16_t>(multiplier);
  const uint16_t a = static_cast<uint16_t>(addend);
  for (size_t i = 0; i < size; ++i) {
    const uint8_t source = static_cast<uint8_t>(in[i]);
    const uint8_t result = static_cast<uint8_t>(source ^ (key >> 8));
    out[i] = static_cast<char>(result);
    const uint8_t feedback = kFeedbackIsOutput ? result : source;
    key = static_cast<uint16_t>((key + feedback) * m + a);
  }
}

}  // namespace

std::string EncryptString(std::string_view text, uint32_t multiplier, uint32_t addend, uint32_t start_key) {
  std::string out(text.size(), '\0');
  Transform<true>(text.data(), out.data(), text.size(), multiplier, addend, start_key);
  return out;
}

std::string DecryptString(std::string_view text, uint32_t multiplier, uint32_t addend, uint32_t start_key) {
  std::string out(text.size(), '\0');
  Transform<false>(text.data(), out.data(), text.size(), multiplier, addend, start_key);
  return out;
}

void DecryptStream(std::string_view source, std::string& destination, uint32_t multiplier, uint32_t addend,
                   uint32_t start_key) {
  destination.resize(source.size());
  Transform<false>(source.data(), destination.data(), source.size(), multiplier, addend, start_key);
}

}  // namespace deriredi
