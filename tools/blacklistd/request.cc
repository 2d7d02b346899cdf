/*
 * Splits request targets and query text into views of the caller's bytes; only FormDecode copies
 * and decodes. ParseBlacklistQuery builds on SplitQuery and SplitIds. The views that Target and
 * SplitQuery return point into the text passed in, so that text must outlive them.
 */
#include "blacklistd/request.h"

namespace deriredi::blacklistd {
namespace {

// -1 marks a byte that is not a hexadecimal digit; callers test for it before using the value.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::vector<std::string> SplitIds(std::string_view list) {
  std::vector<std::string> ids;
  size_t start = 0;
  while (true) {
    const size_t comma = list.find(',', start);
    // With no further comma, substr takes the rest. An empty list or a doubled or trailing comma
    // yields an empty element ("a,,b" gives "a", "", "b"), which ParseBlacklistQuery then refuses.
    ids.emplace_back(list.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (comma == std::string_view::npos) return ids;
    start = comma + 1;
  }
}

}  // namespace

Target SplitTarget(std::string_view target) {
  Target split;
  const size_t question = target.find('?');
  // With no "?", question is npos and the whole target becomes the path.
  split.path = target.substr(0, question);
  if (question != std::string_view::npos) {
    split.query = target.substr(question + 1);
    split.has_query = true;
  }
  return split;
}

std::vector<std::pair<std::string_view, std::string_view>> SplitQuery(std::string_view query) {
  std::vector<std::pair<std::string_view, std::string_view>> pairs;
  size_t start = 0;
  // "<=" lets the text after the last "&" be read. For "a=1&": end 3 yields "a=1", start 4 yields
  // an empty pair that is skipped, then start 5 ends the loop.
  while (start <= query.size()) {
    size_t end = query.find('&', start);
    if (end == std::string_view::npos) end = query.size();
    const std::string_view pair = query.substr(start, end - start);
    if (!pair.empty()) {
      const size_t equals = pair.find('=');
      if (equals == std::string_view::npos) {
        pairs.emplace_back(pair, std::string_view());
      } else {
        // Split at the first "=", so "pw=a=b" gives the value "a=b".
        pairs.emplace_back(pair.substr(0, equals), pair.substr(equals + 1));
      }
    }
    start = end + 1;
  }
  return pairs;
}

std::optional<BlacklistQuery> ParseBlacklistQuery(std::string_view query, std::string* problem) {
  struct Parameter {
    std::string_view name;
    std::optional<std::string_view> value;
  };
  // The array order fixes the indices read below: 0 tool, 1 name, 2 pw, 3 ids.
  Parameter parameters[] = {{"tool", {}}, {"name", {}}, {"pw", {}}, {"ids", {}}};
  for (const auto& [name, value] : SplitQuery(query)) {
    for (Parameter& parameter : parameters) {
      if (parameter.name != name) continue;
      // A repeat is refused even when the first value was empty, because value is set for any
      // match.
      if (parameter.value) {
        *problem = "parameter " + std::string(name) + " given twice";
        return std::nullopt;
      }
      // Names matching no parameter fall through the inner loop and are ignored.
      parameter.value = value;
    }
  }
  for (const Parameter& parameter : parameters) {
    if (!parameter.value || parameter.value->empty()) {
      *problem = "parameter " + std::string(parameter.name) + " missing or empty";
      return std::nullopt;
    }
  }
  BlacklistQuery parsed;
  parsed.tool = *parameters[0].value;
  parsed.name = *parameters[1].value;
  parsed.password = *parameters[2].value;
  parsed.ids = SplitIds(*parameters[3].value);
  for (const std::string& id : parsed.ids) {
    if (id.empty()) {
      *problem = "empty element in the id list";
      return std::nullopt;
    }
  }
  return parsed;
}

std::string FormDecode(std::string_view text) {
  std::string decoded;
  decoded.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      decoded += ' ';
    } else if (c == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
      decoded += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
      i += 2;
    } else {
      decoded += c;
    }
  }
  return decoded;
}

}  // namespace deriredi::blacklistd
