// Every command the service sends to the game server, built in one place.
//
// The game server splits a command line into words at blanks, takes a text
// between double quotes as one word, and ends a command at a line break or
// a semicolon outside quotes. Text from outside (player names, the version
// an anti-cheat client reports, blacklist text) only ever goes between the
// double quotes of a command, and there it loses every double quote, CR, LF
// and NUL byte (QuotedText): a name like `x" ; quit ; say "` can then never
// close its word and start a command of its own. Nothing else is changed.
// Ids go in unquoted (banid) or as "#<userid>"; the status parser watches
// only players whose ids hold no double quote, semicolon or control byte.
//
// Pure functions; safe on any thread.

#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/settings.h"

namespace deriredi {

// The text with every double quote, CR, LF and NUL byte removed.
std::string QuotedText(std::string_view text);

// <X> "#<U>" "<command line>": runs the command line on one player's game
// client through the client-exec plug-in (QVExecCMD).
std::string ClientExec(const Settings& settings, std::string_view user_id, std::string_view command_line);

// The player's console prints the service's address, port and the token for
// the anti-cheat client to read; the backslash-apostrophe pairs are part of
// the text the plug-in expects.
std::string ConnectionCommand(const Settings& settings, std::string_view user_id, std::string_view token,
                              std::string_view announced_address);
// Starts the anti-cheat client on the player's machine.
std::string StartClientCommand(const Settings& settings, std::string_view user_id);
// Replaces a console command of the player's game with a notice.
std::string DeactivateAliasCommand(const Settings& settings, std::string_view user_id, std::string_view alias);
// The commands sent to a newly seen player, in order.
std::vector<std::string> SetupCommands(const Settings& settings, std::string_view user_id, std::string_view token,
                                       std::string_view announced_address);

// Renames the player to "[NOQV] " + name.
std::string RenameCommand(const Settings& settings, std::string_view user_id, std::string_view name);
// The name with every "[NOQV]" removed and trimmed of bytes 0 to 32.
std::string RestoredName(std::string_view name);
// Renames the player back to RestoredName(name).
std::string RestoreCommand(const Settings& settings, std::string_view user_id, std::string_view name);
// Clears the player's console and shows message there.
std::string ConsoleMessageCommand(const Settings& settings, std::string_view user_id, std::string_view message);

// say "<text>"
std::string Say(std::string_view text);
// banid <minutes> <WON ID> kick (0 minutes: for ever).
std::string BanId(int minutes, std::string_view won_id);
// cm_vote "<question>" "Yes" "<command>" "No" "": the vote plug-in runs the
// command when the players answer yes.
std::string CmVote(std::string_view question, std::string_view yes_command);
// sv_contact "<text>"
std::string SvContact(std::string_view text);

}  // namespace deriredi
