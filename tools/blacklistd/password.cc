/*
 * Wraps libsodium's crypto_pwhash string functions. HashPassword picks limits from HashCost, and
 * VerifyPassword reads the limits stored in the hash string, so hashes of either cost verify.
 */
#include "blacklistd/password.h"

#include <sodium.h>

namespace deriredi::blacklistd {

bool InitCrypto() { return sodium_init() >= 0; }

Status HashPassword(std::string_view password, HashCost cost, std::string* hash) {
  const bool minimal = cost == HashCost::kMinimal;
  const unsigned long long ops = minimal ? crypto_pwhash_OPSLIMIT_MIN : crypto_pwhash_OPSLIMIT_INTERACTIVE;
  const size_t memory = minimal ? crypto_pwhash_MEMLIMIT_MIN : crypto_pwhash_MEMLIMIT_INTERACTIVE;
  char text[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str(text, password.data(), password.size(), ops, memory) != 0) {
    return Status::Error("cannot hash the password (out of memory)");
  }
  hash->assign(text);
  // Wipes the stack copy once the hash string has been copied out.
  sodium_memzero(text, sizeof text);
  return Status::Ok();
}

bool VerifyPassword(const std::string& hash, std::string_view password) {
  // A hash that libsodium made, with its terminating NUL, fits in crypto_pwhash_STRBYTES, so a
  // longer string is turned down before libsodium reads it.
  if (hash.size() >= crypto_pwhash_STRBYTES) return false;
  return crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}

}  // namespace deriredi::blacklistd
