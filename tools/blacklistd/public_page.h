// The public page of the blacklist service: a player looks up a WON ID and
// sees its records. This is the address that kicked and banned players are
// pointed to. Everything shown that came from a request or the database is
// HTML-escaped. Pure functions.

#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "blacklistd/record.h"

namespace deriredi::blacklistd {

// Records shown for one id at most; a page stays small however long a
// player's history is.
inline constexpr size_t kMaxPageRecords = 100;

// "&", "<", ">", '"' and "'" as character references; control bytes as
// the replacement character.
std::string HtmlEscape(std::string_view text);

struct PageView {
  std::optional<std::string> asked;  // the id typed into the form, decoded
  bool valid = false;                // asked is a WON ID
  std::vector<Record> records;       // at most kMaxPageRecords
  bool more = false;                 // there are more records than shown
};

std::string RenderPage(const PageView& view);

}  // namespace deriredi::blacklistd
