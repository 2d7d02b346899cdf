/*
 * Parses profile text into a flat list of entries, each a lower-cased section, a lower-cased key
 * and a value, kept in file order. Parse walks the text line by line, remembering the current
 * section and whether it is the first of its name. Get lower-cases its arguments and scans the
 * list, so the earliest matching line wins.
 */
#include "platform/profile.h"

#include <set>

namespace deriredi {
namespace {

std::string_view TrimBlanks(std::string_view text) {
  const size_t begin = text.find_first_not_of(" \t");
  if (begin == std::string_view::npos) return {};
  const size_t end = text.find_last_not_of(" \t");
  return text.substr(begin, end - begin + 1);
}

std::string Lower(std::string_view text) {
  std::string result(text);
  for (char& c : result) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return result;
}

}  // namespace

Profile Profile::Parse(std::string_view text) {
  Profile profile;
  // Editors that save as UTF-8 may put a byte-order mark first; left in
  // place it would hide the first section header and every key below it.
  constexpr std::string_view kUtf8ByteOrderMark = "\xEF\xBB\xBF";
  if (text.starts_with(kUtf8ByteOrderMark)) text.remove_prefix(kUtf8ByteOrderMark.size());
  std::string section;
  bool in_section = false;
  std::set<std::string> seen_sections;
  size_t start = 0;
  // The <= reads a last line that has no final LF; text ending in LF yields one empty line here,
  // which is skipped.
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = TrimBlanks(line);
    if (line.empty()) continue;
    if (line.front() == '[') {
      const size_t close = line.find(']');
      // Without a closing bracket the rest of the line is the name: "[Main " gives "main".
      section = Lower(TrimBlanks(line.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1)));
      // A repeated section is not read: the first of a name counts.
      in_section = seen_sections.insert(section).second;
      continue;
    }
    const size_t equals = line.find('=');
    // Key lines before any header, or in a repeated section, are skipped.
    if (!in_section || equals == std::string_view::npos) continue;
    std::string_view value = TrimBlanks(line.substr(equals + 1));
    // Only one enclosing pair goes: a value of "" becomes an empty string that Get still returns.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
      value = value.substr(1, value.size() - 2);
    }
    if (value.size() > kMaxValueLength) value = value.substr(0, kMaxValueLength);
    profile.entries_.push_back(Entry{section, Lower(TrimBlanks(line.substr(0, equals))), std::string(value)});
  }
  return profile;
}

std::optional<std::string> Profile::Get(std::string_view section, std::string_view key) const {
  const std::string wanted_section = Lower(section);
  const std::string wanted_key = Lower(key);
  for (const Entry& entry : entries_) {
    if (entry.section == wanted_section && entry.key == wanted_key) return entry.value;
  }
  return std::nullopt;
}

}  // namespace deriredi
