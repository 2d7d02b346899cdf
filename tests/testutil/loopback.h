// Helpers for tests that use real sockets on the loopback address.

#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/env.h"

namespace deriredi::testing {

// Listens on a free TCP port and stores it in *port. A listener cannot be
// asked which port the system chose for port 0, so ports are tried upwards
// from a random base below the range the system hands out itself.
inline std::unique_ptr<TcpListener> ListenOnFreePort(Env* env, uint16_t* port) {
  const uint32_t base = 20000 + env->RandomBelow(10000);
  for (uint32_t i = 0; i < 500; ++i) {
    const uint16_t candidate = static_cast<uint16_t>(base + i);
    std::string error;
    std::unique_ptr<TcpListener> listener = env->ListenTcp(candidate, 16, &error);
    if (listener) {
      *port = candidate;
      return listener;
    }
  }
  return nullptr;
}

// Reads from a connection until `stop` occurs in what was read (true) or
// the connection ends first (false). Everything read is in *text.
inline bool ReadUntil(TcpConnection* connection, const std::string& stop, std::string* text) {
  char buffer[4096];
  while (text->find(stop) == std::string::npos) {
    const long n = connection->Read(buffer, sizeof buffer);
    if (n <= 0) return false;
    text->append(buffer, static_cast<size_t>(n));
  }
  return true;
}

}  // namespace deriredi::testing
