// Splitting of console command lines, as the game server's console and a
// player's game console read them. Pure functions.
//
// A line holds one or more commands separated by ';' or a line break
// outside double quotes. A command is cut into words at blanks; a word in
// double quotes may hold blanks and ';' and loses its quotes. There is no
// escape character: a double quote always opens or closes a quoted word.

#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace deriredi::gamesim {

// The commands of one line, each trimmed of blanks; empty commands dropped.
std::vector<std::string> SplitCommands(std::string_view line);

// The words of one command. An unclosed quote runs to the end of the text.
std::vector<std::string> SplitWords(std::string_view command);

// The text after the first word and the blanks that follow it ("" when
// there is none), the way a command sees its whole argument string.
std::string_view ArgumentText(std::string_view command);

}  // namespace deriredi::gamesim
