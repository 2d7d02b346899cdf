// Runs the built admin command (deriredi-blacklist) for tests: arguments,
// standard input, and what it printed.

#pragma once

#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "testutil/fake_env.h"

namespace deriredi::blacklistd::testing {

struct ToolResult {
  int status = -1;
  std::string out;
  std::string err;
};

inline std::string ShellQuoted(const std::string& arg) {
  std::string quoted = "'";
  for (const char c : arg) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// Runs the admin command in `directory` with the given standard input.
inline ToolResult RunAdmin(const std::string& directory, const std::vector<std::string>& args,
                           const std::string& input = "") {
  const std::string io = directory + "/.io";
  deriredi::testing::WriteTextFile(io + "-in", input);
  std::string command = "cd " + ShellQuoted(directory) + " && " + ShellQuoted(DERIREDI_TOOL_BLACKLIST);
  for (const std::string& arg : args) command += " " + ShellQuoted(arg);
  command += " <" + ShellQuoted(io + "-in") + " >" + ShellQuoted(io + "-out") + " 2>" + ShellQuoted(io + "-err");
  const int raw = std::system(command.c_str());
  ToolResult result;
  result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  result.out = deriredi::testing::ReadTextFile(io + "-out");
  result.err = deriredi::testing::ReadTextFile(io + "-err");
  // Under a sanitizer build a fault in the tool would otherwise pass as one
  // of the expected refusals.
  EXPECT_EQ(result.err.find("Sanitizer"), std::string::npos) << result.err;
  return result;
}

}  // namespace deriredi::blacklistd::testing
