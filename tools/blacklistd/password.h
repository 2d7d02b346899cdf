// Password hashing with libsodium: a salted, deliberately slow and
// memory-hard hash (crypto_pwhash, Argon2id) in libsodium's self-describing
// string form, so that the cost can be raised later without breaking
// stored hashes. Safe on any thread once InitCrypto has returned true.

#pragma once

#include <string>
#include <string_view>

#include "blacklistd/status.h"

namespace deriredi::blacklistd {

// libsodium's "interactive" cost (about 64 MiB and a tenth of a second)
// for accounts; the minimal cost for tests and benchmarks that make many
// accounts and must not spend their time hashing.
enum class HashCost { kInteractive, kMinimal };

// Initialises libsodium. False when it cannot be used.
bool InitCrypto();

Status HashPassword(std::string_view password, HashCost cost, std::string* hash);

// True when `password` matches `hash`. False for a damaged hash.
bool VerifyPassword(const std::string& hash, std::string_view password);

}  // namespace deriredi::blacklistd
