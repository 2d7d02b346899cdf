// What a player's game console makes of a command line that the
// client-exec plug-in runs there. Pure functions.
//
// The service cannot nest double quotes inside the plug-in's quoted
// argument, so it writes \' where the player's console is to see a double
// quote: `name \'[NOQV] Nitro\'` renames the player to "[NOQV] Nitro". The
// line may hold several commands separated by ';'.

#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace deriredi::gamesim {

enum class ClientActionKind {
  kRename,     // text: the new name
  kEcho,       // text: the line the console prints
  kConsole,    // text: "1" opens the console, "0" closes it
  kQuelvar,    // the anti-cheat client is started
  kAlias,      // text: the alias name, value: its commands
  kClear,      // the console is emptied
  kUnbindall,  // every key binding is removed
  kUnknown,    // text: the command word the console does not know
};

struct ClientAction {
  ClientActionKind kind = ClientActionKind::kUnknown;
  std::string text;
  std::string value;
  bool operator==(const ClientAction&) const = default;
};

// The actions of one command line, in order. Commands without effect (an
// empty name, alias without a name) yield no action.
std::vector<ClientAction> ParseClientCommands(std::string_view line);

}  // namespace deriredi::gamesim
