/*
 * Cuts console text into commands and words. SplitCommands tracks double-quote state across the
 * whole line to find separators; SplitWords then reads one command, taking each quoted run as a
 * single word; ArgumentText gives a command's raw argument text with its quotes left in.
 */
#include "gamesim/command_line.h"

namespace deriredi::gamesim {
namespace {

// Line feed is not a blank, because SplitCommands treats it as a command separator.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace

std::vector<std::string> SplitCommands(std::string_view line) {
  std::vector<std::string> commands;
  bool quoted = false;
  size_t start = 0;
  // Running one step past the end flushes a last command that has no trailing ';'. Example: say
  // "a;b"; status gives say "a;b" and status. An unclosed quote keeps the rest of the line in one
  // command.
  for (size_t i = 0; i <= line.size(); ++i) {
    const bool at_end = i == line.size();
    if (!at_end && line[i] == '"') quoted = !quoted;
    if (at_end || (!quoted && (line[i] == ';' || line[i] == '\n'))) {
      const std::string_view command = TrimBlanks(line.substr(start, i - start));
      if (!command.empty()) commands.emplace_back(command);
      start = i + 1;
    }
  }
  return commands;
}

std::vector<std::string> SplitWords(std::string_view command) {
  std::vector<std::string> words;
  size_t i = 0;
  while (true) {
    while (i < command.size() && IsBlank(command[i])) ++i;
    if (i >= command.size()) break;
    std::string word;
    // A quote starts a word even right after an unquoted run, which stops at it: ab"c d" gives ab
    // and c d. "" yields an empty word.
    if (command[i] == '"') {
      const size_t close = command.find('"', i + 1);
      const size_t end = close == std::string_view::npos ? command.size() : close;
      word.assign(command.substr(i + 1, end - i - 1));
      i = close == std::string_view::npos ? command.size() : close + 1;
    } else {
      const size_t begin = i;
      while (i < command.size() && !IsBlank(command[i]) && command[i] != '"') ++i;
      word.assign(command.substr(begin, i - begin));
    }
    words.push_back(std::move(word));
  }
  return words;
}

std::string_view ArgumentText(std::string_view command) {
  command = TrimBlanks(command);
  size_t i = 0;
  while (i < command.size() && !IsBlank(command[i])) ++i;
  // Quotes are kept: say  "hi there" gives "hi there" with its quotes.
  return TrimBlanks(command.substr(i));
}

}  // namespace deriredi::gamesim
