// deriredi-blacklist, the admin command of the blacklist service: accounts
// and records in the same database the server reads. Each change is one
// transaction. Passwords come from standard input (never the command
// line, where other users of the machine can see them), records are
// checked before they are stored, and a CSV import is all or nothing.

#pragma once

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/env.h"

namespace deriredi::blacklistd {

inline constexpr int kAdminFailure = 1;
inline constexpr int kAdminUsageError = 2;

struct AdminIo {
  Env* env = nullptr;  // files
  // Asks for a password (the prompt names what for); nullopt when none
  // could be read.
  std::function<std::optional<std::string>(const std::string& prompt)> read_password;
  // All of standard input (for "import -").
  std::function<std::optional<std::string>()> read_input;
  std::ostream* out = nullptr;
  std::ostream* err = nullptr;
};

// Runs the command line (without the program name). Returns the exit
// status: 0, kAdminFailure or kAdminUsageError.
int RunAdminCommand(const std::vector<std::string>& args, const AdminIo& io);

}  // namespace deriredi::blacklistd
