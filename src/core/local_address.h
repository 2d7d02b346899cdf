// The address the service announces to anti-cheat clients.

#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/env.h"

namespace deriredi {

// The entry at the 0-based position index, or "" when index is negative or
// past the end of the list.
std::string AddressAt(const std::vector<std::string>& addresses, int32_t index);

// The host's local IPv4 address at the 0-based position index, asked of
// the system afresh; "" when index is negative or past the end of the list.
// Throws std::runtime_error when the system cannot be asked.
std::string LocalAddressByIndex(Env& env, int32_t index);

// True for the address prefixes that cannot be reached from the Internet:
// "10.", "172.", "127." and "192.168." (a plain prefix test, so every
// address beginning "172." counts).
bool IsLanAddress(const std::string& address);

}  // namespace deriredi
