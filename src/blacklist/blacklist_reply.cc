#include "blacklist/blacklist_reply.h"

namespace deriredi {
namespace {

constexpr std::string_view kFieldEnd = "//";
constexpr std::string_view kNotice = "Note";

// Takes the field at the head of *rest up to its "//" and removes both.
// Without a closing "//" the field reads as empty and one byte of *rest
// goes; no "//" is left then, so every later field reads as empty too.
std::string_view TakeField(std::string_view* rest) {
  const size_t end = rest->find(kFieldEnd);
  if (end == std::string_view::npos) {
    rest->remove_prefix(rest->empty() ? 0 : 1);
    return {};
  }
  const std::string_view field = rest->substr(0, end);
  rest->remove_prefix(end + kFieldEnd.size());
  return field;
}

std::string WithoutDoubleQuotes(std::string_view text) {
  std::string clean;
  clean.reserve(text.size());
  for (const char c : text) {
    if (c != '"') clean += c;
  }
  return clean;
}

}  // namespace

std::vector<std::string_view> SplitReplyLines(std::string_view body) {
  const size_t nul = body.find('\0');
  if (nul != std::string_view::npos) body = body.substr(0, nul);
  std::vector<std::string_view> lines;
  size_t at = 0;
  while (at < body.size()) {
    size_t end = body.find_first_of("\r\n", at);
    if (end == std::string_view::npos) end = body.size();
    lines.push_back(body.substr(at, end - at));
    at = end;
    if (at < body.size() && body[at] == '\r') ++at;
    if (at < body.size() && body[at] == '\n') ++at;
  }
  return lines;
}

ReplyLineKind ClassifyReplyLine(std::string_view line) {
  if (line.substr(0, kNotice.size()) == kNotice) return ReplyLineKind::kNotice;
  if (line.find(kFieldEnd) != std::string_view::npos) return ReplyLineKind::kListing;
  return ReplyLineKind::kOther;
}

std::string_view ListingWonId(std::string_view line) {
  const size_t first_end = line.find(kFieldEnd);
  if (first_end == std::string_view::npos) return {};
  const std::string_view after = line.substr(first_end + kFieldEnd.size());
  const size_t id_end = after.find(kFieldEnd);
  return id_end == std::string_view::npos ? std::string_view() : after.substr(0, id_end);
}

Listing ParseListingLine(std::string_view line, size_t max_records) {
  Listing listing;
  size_t first_end = line.find(kFieldEnd);
  if (first_end == std::string_view::npos) return listing;
  listing.won_id = std::string(ListingWonId(line));
  std::string_view rest = line;
  while (listing.records.size() < max_records) {
    ViolationRecord record;
    record.first = std::string(rest.substr(0, first_end));
    rest.remove_prefix(first_end + kFieldEnd.size());
    TakeField(&rest);  // the WON ID, read above from the first record only
    record.third = WithoutDoubleQuotes(TakeField(&rest));
    record.fourth = std::string(TakeField(&rest));
    listing.records.push_back(std::move(record));
    // The next record only when its first field has two bytes or more.
    first_end = rest.find(kFieldEnd);
    if (first_end == std::string_view::npos || first_end < 2) break;
  }
  return listing;
}

std::string ViolationText(const ViolationRecord& record) {
  return "  " + record.first + " " + record.third + " [" + record.fourth + "]";
}

}  // namespace deriredi
