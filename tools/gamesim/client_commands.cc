/*
 * Turns a command line sent through the client-exec plug-in into the actions a player's console
 * would take. The service's \' escapes become double quotes first. The line is then cut into
 * commands and words by the shared command-line splitter, and each command's first word picks the
 * action kind.
 */
#include "gamesim/client_commands.h"

#include "gamesim/command_line.h"

namespace deriredi::gamesim {
namespace {

// Runs before splitting, so the restored quotes group words: name \'[NOQV] Nitro\' becomes name
// "[NOQV] Nitro". A backslash not followed by ' is kept as it is.
std::string ReplaceQuoteEscapes(std::string_view line) {
  std::string result;
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '\\' && i + 1 < line.size() && line[i + 1] == '\'') {
      result += '"';
      ++i;
    } else {
      result += line[i];
    }
  }
  return result;
}

// The arguments after the command word, joined by single blanks.
std::string JoinArguments(const std::vector<std::string>& words) {
  std::string joined;
  for (size_t i = 1; i < words.size(); ++i) {
    if (i > 1) joined += ' ';
    joined += words[i];
  }
  return joined;
}

void AddAction(const std::vector<std::string>& words, std::vector<ClientAction>* actions) {
  const std::string& verb = words[0];
  // Quotes are already gone from the words, so echo a   "b c" yields a b c.
  const std::string arguments = JoinArguments(words);
  // The command word is compared exactly, so Name or ECHO falls through to kUnknown.
  if (verb == "name") {
    if (!arguments.empty()) actions->push_back({ClientActionKind::kRename, arguments, ""});
  } else if (verb == "echo") {
    actions->push_back({ClientActionKind::kEcho, arguments, ""});
  } else if (verb == "console") {
    // A bare console opens it.
    actions->push_back({ClientActionKind::kConsole, words.size() > 1 ? words[1] : "1", ""});
  } else if (verb == "quelvar") {
    actions->push_back({ClientActionKind::kQuelvar, "", ""});
  } else if (verb == "alias") {
    // Only the first word after the alias name becomes its value and further words are dropped, so
    // a value of several commands must be quoted.
    if (words.size() > 1) actions->push_back({ClientActionKind::kAlias, words[1], words.size() > 2 ? words[2] : ""});
  } else if (verb == "clear") {
    actions->push_back({ClientActionKind::kClear, "", ""});
  } else if (verb == "unbindall") {
    actions->push_back({ClientActionKind::kUnbindall, "", ""});
  } else {
    actions->push_back({ClientActionKind::kUnknown, verb, ""});
  }
}

}  // namespace

std::vector<ClientAction> ParseClientCommands(std::string_view line) {
  std::vector<ClientAction> actions;
  for (const std::string& command : SplitCommands(ReplaceQuoteEscapes(line))) {
    const std::vector<std::string> words = SplitWords(command);
    if (!words.empty()) AddAction(words, &actions);
  }
  return actions;
}

}  // namespace deriredi::gamesim
