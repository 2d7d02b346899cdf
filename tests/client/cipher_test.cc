/*
 * Tests a byte cipher where each byte is XORed with bits 8 to 15 of a 32-bit key, and the key then
 * steps by adding a feedback byte, multiplying and adding. A slow reference written here is pinned
 * by fixed hex vectors and then used as the yardstick for EncryptString, DecryptString and
 * DecryptStream. The tests cover many parameter sets and lengths, check that each direction undoes
 * the other, and check that only the low 16 bits of each parameter matter. The last tests cover
 * DecryptStream writing over its own source.
 */
#include "client/cipher.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <string_view>

namespace deriredi {
namespace {

// The cipher written out the plainest way, one byte and one 32-bit key
// step at a time. The fast code must give the same bytes for every input.
std::string ReferenceCipher(std::string_view in, uint32_t multiplier, uint32_t addend, uint32_t start_key,
                            bool encrypt) {
  std::string out;
  uint32_t key = start_key;
  for (char c : in) {
    const uint8_t source = static_cast<uint8_t>(c);
    // Only bits 8 to 15 of the key mask the byte. For example, start key 0x0000BEEF gives 0xBE,
    // and 'H' (0x48) XOR 0xBE is 0xF6, the first byte of both hex strings in the ClientConstants
    // row.
    const uint8_t result = static_cast<uint8_t>(source ^ ((key >> 8) & 0xFF));
    out.push_back(static_cast<char>(result));
    // Encryption feeds back the byte it produced and decryption feeds back the byte it read, so
    // both directions step the key with the same ciphertext byte. That is why each direction
    // undoes the other.
    const uint8_t feedback = encrypt ? result : source;
    // The arithmetic wraps modulo 2^32. The low 16 bits of the new key depend only on the low 16
    // bits of the key, multiplier and addend, and the output uses only bits 8 to 15.
    key = (key + feedback) * multiplier + addend;
  }
  return out;
}

// Turns each pair of hex digits into one byte. A trailing odd digit is dropped, and std::stoi
// throws on a pair that is not hex.
std::string FromHex(std::string_view hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

// A fixed seed makes the bytes the same on every run, so a failing case can be repeated.
std::string RandomBytes(size_t size, uint32_t seed) {
  std::mt19937 random(seed);
  std::string out(size, '\0');
  for (char& c : out) c = static_cast<char>(random() & 0xFF);
  return out;
}

struct KnownAnswer {
  const char* name;
  std::string_view plain;
  uint32_t multiplier;
  uint32_t addend;
  uint32_t start_key;
  std::string_view encrypted_hex;
  std::string_view decrypted_hex;  // DecryptString of the plain text; "" when not pinned
};

// Fixed vectors: they pin the reference as well as the fast code, so both
// cannot drift away together.
const KnownAnswer kKnownAnswers[] = {
    {"ClientConstants", "HELLO 2.0\r\n", ClientCipherMultiplier, ClientCipherAddend, 0x0000BEEF,
     "f66d8bfa040ddddce78bf9", "f6b846592325eaacfc907a"},
    {"CredentialsConstantsKeyAbove16Bits", "user@example.org", 409, 2379, 0x0007CEA7,
     "bb2fd4918bc61b26b47c951d3c081e63", ""},
    {"TrailerWithNegativeUniqueId", "0123456789abcdef", static_cast<uint32_t>(-123456789), TrailerAddend, 4242,
     "20b022afea7a2a7d1c3c88cc5df85d46", ""},
};

// Checks that the reference and EncryptString both produce the pinned bytes and that decrypting
// them restores the plain text. Where decrypted_hex is given, the row also pins DecryptString
// applied directly to the plain text.
TEST(CipherTest, KnownAnswers) {
  for (const KnownAnswer& row : kKnownAnswers) {
    SCOPED_TRACE(row.name);
    const std::string expected = FromHex(row.encrypted_hex);
    EXPECT_EQ(ReferenceCipher(row.plain, row.multiplier, row.addend, row.start_key, true), expected);
    EXPECT_EQ(EncryptString(row.plain, row.multiplier, row.addend, row.start_key), expected);
    EXPECT_EQ(DecryptString(expected, row.multiplier, row.addend, row.start_key), row.plain);
    if (!row.decrypted_hex.empty()) {
      EXPECT_EQ(DecryptString(row.plain, row.multiplier, row.addend, row.start_key), FromHex(row.decrypted_hex));
    }
  }
}

struct Parameters {
  const char* name;
  uint32_t multiplier;
  uint32_t addend;
  uint32_t start_key;
};

// Each row stresses one way a faster key schedule could go wrong.
const Parameters kParameterCases[] = {
    {"ClientConstants", ClientCipherMultiplier, ClientCipherAddend, 0x1234},
    {"EvenMultiplierHasNoInverse", 0x00010000 | 409 * 2, 2379, 0x7CEA7},
    {"ZeroMultiplierResetsTheKey", 0, 0xFFFF, 0xFFFF},
    {"MultiplierOneOnlyAdds", 1, 1, 0},
    {"AllParametersZero", 0, 0, 0},
    {"AllBitsSet", 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF},
    {"NegativeMultiplierFromUniqueId", static_cast<uint32_t>(-7654321), TrailerAddend, 31337},
};

// Lengths around the sizes the fast code works in, so every remainder of a
// block is covered, plus a long stream.
const size_t kLengths[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 15, 16, 17, 31, 32, 33, 1000, 1001, 1002, 1003, 65537};

TEST(CipherTest, BothVariantsMatchTheReferenceForAnyParametersAndLength) {
  for (const Parameters& p : kParameterCases) {
    for (size_t length : kLengths) {
      SCOPED_TRACE(std::string(p.name) + " length " + std::to_string(length));
      // The seed mixes length and multiplier, so each parameter row sees different text.
      const std::string text = RandomBytes(length, static_cast<uint32_t>(length) + p.multiplier);
      ASSERT_EQ(EncryptString(text, p.multiplier, p.addend, p.start_key),
                ReferenceCipher(text, p.multiplier, p.addend, p.start_key, true));
      ASSERT_EQ(DecryptString(text, p.multiplier, p.addend, p.start_key),
                ReferenceCipher(text, p.multiplier, p.addend, p.start_key, false));
    }
  }
}

TEST(CipherTest, EachVariantUndoesTheOther) {
  for (const Parameters& p : kParameterCases) {
    for (size_t length : kLengths) {
      SCOPED_TRACE(std::string(p.name) + " length " + std::to_string(length));
      const std::string text = RandomBytes(length, static_cast<uint32_t>(length) * 31 + 7);
      EXPECT_EQ(DecryptString(EncryptString(text, p.multiplier, p.addend, p.start_key), p.multiplier, p.addend,
                              p.start_key),
                text);
      EXPECT_EQ(EncryptString(DecryptString(text, p.multiplier, p.addend, p.start_key), p.multiplier, p.addend,
                              p.start_key),
                text);
    }
  }
}

TEST(CipherTest, EmptyTextGivesEmptyResult) {
  EXPECT_EQ(EncryptString("", 1, 2, 3), "");
  EXPECT_EQ(DecryptString("", 1, 2, 3), "");
  // A destination that already holds data checks that DecryptStream replaces the whole contents
  // rather than appending.
  std::string destination = "left over";
  DecryptStream("", destination, 1, 2, 3);
  EXPECT_EQ(destination, "");
}

TEST(CipherTest, EachCallStartsAgainFromTheStartKey) {
  const std::string line = "same line";
  EXPECT_EQ(EncryptString(line, ClientCipherMultiplier, ClientCipherAddend, 99),
            EncryptString(line, ClientCipherMultiplier, ClientCipherAddend, 99));
  // Adding 0x100 flips bit 8 of the start key, which changes the mask of the very first byte. The
  // two outputs must therefore differ.
  EXPECT_NE(EncryptString(line, ClientCipherMultiplier, ClientCipherAddend, 99),
            EncryptString(line, ClientCipherMultiplier, ClientCipherAddend, 99 + 0x100));
}

TEST(CipherTest, OnlyTheLow16BitsOfEachParameterTakeEffect) {
  struct Row {
    const char* name;
    Parameters a;
    Parameters b;
  };
  // In each row the two parameter sets differ only in bits 16 to 31 of one parameter.
  const Row rows[] = {
      {"StartKey", {"", ClientCipherMultiplier, ClientCipherAddend, 0x0000CEA7},
       {"", ClientCipherMultiplier, ClientCipherAddend, 0xFFFFCEA7}},
      {"Multiplier", {"", 0x000091E7, ClientCipherAddend, 0xBEEF}, {"", 0x5A3C91E7, ClientCipherAddend, 0xBEEF}},
      {"Addend", {"", ClientCipherMultiplier, 0x00004C29, 0xBEEF}, {"", ClientCipherMultiplier, 0x80004C29, 0xBEEF}},
  };
  const std::string text = RandomBytes(4099, 5);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(EncryptString(text, row.a.multiplier, row.a.addend, row.a.start_key),
              EncryptString(text, row.b.multiplier, row.b.addend, row.b.start_key));
    EXPECT_EQ(DecryptString(text, row.a.multiplier, row.a.addend, row.a.start_key),
              DecryptString(text, row.b.multiplier, row.b.addend, row.b.start_key));
  }
}

TEST(CipherTest, DecryptStreamGivesTheBytesOfDecryptString) {
  for (size_t length : kLengths) {
    SCOPED_TRACE(length);
    const std::string source = RandomBytes(length, 11);
    const std::string expected = DecryptString(source, ClientCipherMultiplier, ClientCipherAddend, 0xA5A5);
    // A destination with other contents, longer or shorter, ends up with
    // exactly the decrypted bytes.
    for (size_t old_size : {size_t{0}, length / 2, length + 100}) {
      std::string destination(old_size, 'x');
      DecryptStream(source, destination, ClientCipherMultiplier, ClientCipherAddend, 0xA5A5);
      EXPECT_EQ(destination, expected);
    }
  }
}

TEST(CipherTest, DecryptStreamInPlaceOrFromPartOfItsDestination) {
  const std::string original = RandomBytes(3001, 17);

  std::string in_place = original;
  // Source and destination are the same string here.
  DecryptStream(in_place, in_place, ClientCipherMultiplier, ClientCipherAddend, 77);
  EXPECT_EQ(in_place, DecryptString(original, ClientCipherMultiplier, ClientCipherAddend, 77));

  // The source is the tail of the destination: reading it while writing the
  // destination's front would descramble bytes already overwritten.
  std::string buffer = original;
  // The tail view points into buffer's own storage, and it is 2001 bytes long (3001 minus 1000).
  const std::string_view tail = std::string_view(buffer).substr(1000);
  // The expected bytes are taken before the call, because DecryptStream overwrites the memory that
  // tail refers to.
  const std::string expected = DecryptString(tail, ClientCipherMultiplier, ClientCipherAddend, 77);
  DecryptStream(tail, buffer, ClientCipherMultiplier, ClientCipherAddend, 77);
  // Buffer must shrink to the 2001 decrypted bytes of the tail.
  EXPECT_EQ(buffer, expected);
}

}  // namespace
}  // namespace deriredi
