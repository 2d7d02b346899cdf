#include "gamesim/status_text.h"

#include <cstdio>

namespace deriredi::gamesim {
namespace {

// snprintf into a std::string of the needed length.
template <typename... Args>
std::string Format(const char* format, Args... args) {
  const int length = std::snprintf(nullptr, 0, format, args...);
  if (length <= 0) return std::string();
  std::string text(static_cast<size_t>(length) + 1, '\0');
  std::snprintf(text.data(), text.size(), format, args...);
  text.resize(static_cast<size_t>(length));
  return text;
}

// What stands in the frag column.
std::string FragColumn(const SimPlayer& player) {
  if (player.kind == PlayerKind::kHltv) {
    return Format("hltv:%d/%d delay:%d", player.hltv_slots, player.hltv_max, player.hltv_delay);
  }
  return Format("%3d", player.frags);
}

}  // namespace

std::string FormatConnectedTime(int seconds) {
  if (seconds < 0) seconds = 0;
  const int hours = seconds / 3600;
  const int minutes = seconds / 60 % 60;
  if (hours > 0) return Format("%2d:%02d:%02d", hours, minutes, seconds % 60);
  return Format("%02d:%02d", minutes, seconds % 60);
}

std::string FormatPlayerLine(int number, const SimPlayer& player, int connected_seconds) {
  const std::string quoted_name = "\"" + player.name + "\"";
  std::string line = Format("#%2d %8s %d %s %s %s %4d  %3d", number, quoted_name.c_str(), player.user_id,
                            player.won_id.c_str(), FragColumn(player).c_str(),
                            FormatConnectedTime(connected_seconds).c_str(), player.ping, player.loss);
  if (player.kind != PlayerKind::kBot) line += " " + player.address;
  return line;
}

std::string RenderStatus(const ServerDescription& server, const std::vector<SimPlayer>& players, double now) {
  std::string text;
  text += "hostname:  " + server.hostname + "\n";
  text += "version :  " + server.version + "\n";
  text += "tcp/ip  :  " + server.address + "\n";
  text += "map     :  " + server.map + " at: 0 x, 0 y, 0 z\n";
  text += Format("players :  %d active (%d max)\n", static_cast<int>(players.size()), server.max_players);
  text += "\n";
  text += "#      name userid uniqueid frag time ping loss adr\n";
  int number = 0;
  for (const SimPlayer& player : players) {
    const int connected = static_cast<int>(now - player.joined_at);
    text += FormatPlayerLine(++number, player, connected) + "\n";
  }
  text += Format("%d users\n", number);
  return text;
}

}  // namespace deriredi::gamesim
