// deriredi-blacklist: the admin command of the blacklist service (see
// blacklistd/admin.h). Asks for passwords without echo on a terminal;
// otherwise reads them as the first line of standard input.

#include <termios.h>
#include <unistd.h>

#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "blacklistd/admin.h"

namespace {

std::optional<std::string> ReadLine() {
  std::string line;
  if (!std::getline(std::cin, line)) return std::nullopt;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

// On a terminal: asks twice with echo off. Otherwise: the next line.
std::optional<std::string> ReadPassword(const std::string& prompt) {
  termios saved{};
  if (isatty(STDIN_FILENO) == 0 || tcgetattr(STDIN_FILENO, &saved) != 0) return ReadLine();
  termios quiet = saved;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
  std::cerr << prompt << std::flush;
  std::optional<std::string> first = ReadLine();
  std::cerr << "\nAgain: " << std::flush;
  std::optional<std::string> second = ReadLine();
  std::cerr << "\n";
  tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
  if (first != second) {
    std::cerr << "deriredi-blacklist: the two passwords differ\n";
    return std::nullopt;
  }
  return first;
}

std::optional<std::string> ReadAllInput() {
  std::string text((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
  if (std::cin.bad()) return std::nullopt;
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  deriredi::blacklistd::AdminIo io;
  io.env = deriredi::DefaultEnv();
  io.read_password = ReadPassword;
  io.read_input = ReadAllInput;
  io.out = &std::cout;
  io.err = &std::cerr;
  return deriredi::blacklistd::RunAdminCommand(std::vector<std::string>(argv + 1, argv + argc), io);
}
