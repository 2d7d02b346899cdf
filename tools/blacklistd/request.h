// Reading request targets. Pure functions over the request target exactly
// as it arrived on the request line.
//
// The querying service puts its e-mail address, password and WON IDs into
// the query text without percent-encoding them, so the blacklist query is
// read as sent: "%41" stays three bytes and "+" stays "+". Only the public
// page, whose form a browser encodes, decodes its parameter.

#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace deriredi::blacklistd {

// The path of the blacklist query.
inline constexpr std::string_view kQueryPath = "/dbrequest.php";

// A request target split at its first "?". `query` is empty and
// `has_query` false when there is no "?".
struct Target {
  std::string_view path;
  std::string_view query;
  bool has_query = false;
};
Target SplitTarget(std::string_view target);

// "a=1&b=2" as (name, value) pairs in order; a pair without "=" has an
// empty value; empty pairs are skipped. Nothing is decoded.
std::vector<std::pair<std::string_view, std::string_view>> SplitQuery(std::string_view query);

// The blacklist query: GET /dbrequest.php?tool=T&name=E&pw=P&ids=I,I,...
struct BlacklistQuery {
  std::string tool;
  std::string name;
  std::string password;
  std::vector<std::string> ids;  // as sent, in order, duplicates kept
};

// Reads the query text. nullopt, with the reason in *problem, when a
// parameter is missing, empty or given twice, or the id list has an empty
// element. Other parameters are ignored.
std::optional<BlacklistQuery> ParseBlacklistQuery(std::string_view query, std::string* problem);

// Form decoding for the public page: "+" is a blank, "%hh" a byte; a "%"
// not followed by two hexadecimal digits stays as it is.
std::string FormDecode(std::string_view text);

}  // namespace deriredi::blacklistd
