#include "blacklist/queried_ids.h"

#include "core/text.h"

namespace deriredi {

std::unordered_set<std::string> IndexQueriedIds(std::string_view text) {
  std::unordered_set<std::string> ids;
  size_t slash = text.find('/');
  while (slash != std::string_view::npos) {
    const size_t next = text.find('/', slash + 1);
    if (next == std::string_view::npos) break;
    ids.emplace(text.substr(slash + 1, next - slash - 1));
    slash = next;
  }
  return ids;
}

bool QueriedIdsHold(PlayerState& players, std::string_view id, bool* checked) {
  // An id with a slash of its own could match across two entries; the text
  // itself answers for it.
  if (id.find('/') != std::string_view::npos) return Contains(players.QueriedIds, "/" + std::string(id) + "/");
  if (!*checked) {
    if (players.QueriedIdsIndexedText != players.QueriedIds) {
      players.QueriedIdsIndex = IndexQueriedIds(players.QueriedIds);
      players.QueriedIdsIndexedText = players.QueriedIds;
    }
    *checked = true;
  }
  return players.QueriedIdsIndex.count(std::string(id)) != 0;
}

void AppendQueriedId(PlayerState& players, std::string_view id) {
  const bool ends_entry = !players.QueriedIds.empty() && players.QueriedIds.back() == '/';
  players.QueriedIds.append(id).append("/");
  // Texts that differed still differ with the same tail, and the next check
  // rebuilds; texts that were equal stay equal, and the index gains what
  // the tail adds: each part of the id between slashes.
  players.QueriedIdsIndexedText.append(id).append("/");
  if (!ends_entry) {
    players.QueriedIdsIndex = IndexQueriedIds(players.QueriedIds);
    players.QueriedIdsIndexedText = players.QueriedIds;
    return;
  }
  for (const auto& part : IndexQueriedIds("/" + std::string(id) + "/")) players.QueriedIdsIndex.insert(part);
}

void RemoveQueriedId(std::string* queried_ids, std::string_view id) {
  const std::string entry = "/" + std::string(id) + "/";
  const size_t at = queried_ids->find(entry);
  if (at != std::string::npos) queried_ids->replace(at, entry.size(), "/");
}

}  // namespace deriredi
