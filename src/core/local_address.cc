/*
 * Picks an address from the host's IPv4 list by position and tests an address for a private-range
 * prefix.
 */
#include "core/local_address.h"

#include <stdexcept>

namespace deriredi {

std::string AddressAt(const std::vector<std::string>& addresses, int32_t index) {
  // The negative test comes first, so the cast to size_t never turns -1 into a huge index.
  if (index < 0 || static_cast<size_t>(index) >= addresses.size()) return "";
  return addresses[static_cast<size_t>(index)];
}

std::string LocalAddressByIndex(Env& env, int32_t index) {
  std::vector<std::string> addresses;
  if (!env.LocalIPv4Addresses(&addresses)) {
    throw std::runtime_error("Cannot list the local IP addresses");
  }
  return AddressAt(addresses, index);
}

bool IsLanAddress(const std::string& address) {
  // rfind(prefix, 0) matches only at position 0, so it acts as a starts-with test.
  for (const char* prefix : {"10.", "172.", "127.", "192.168."}) {
    if (address.rfind(prefix, 0) == 0) return true;
  }
  return false;
}

}  // namespace deriredi
