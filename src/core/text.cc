/*
 * Small ASCII text helpers: trimming, lower-casing, search and replace, a strict 32-bit integer
 * parser, and hex and quoting formatters. Each works byte by byte and passes bytes of 128 and
 * above through unchanged, except quoting, which hex-escapes them. Only ParseInteger32 can fail,
 * and it reports this through its return value.
 */
#include "core/text.h"

#include <cstdio>

namespace deriredi {

std::string_view TrimControl(std::string_view text) {
  // Every byte up to 32 counts as blank, controls and space alike; the unsigned cast keeps bytes
  // of 128 and above.
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && static_cast<unsigned char>(text[begin]) <= 32) ++begin;
  while (end > begin && static_cast<unsigned char>(text[end - 1]) <= 32) --end;
  return text.substr(begin, end - begin);
}

std::string ToLowerAscii(std::string_view text) {
  std::string result(text);
  for (char& c : result) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return result;
}

bool Contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to) {
  // An empty pattern would match at start forever without advancing, so the text is returned as it
  // is.
  if (from.empty()) return std::string(text);
  std::string result;
  size_t start = 0;
  // Matches do not overlap: replacing "aa" with "b" in "aaa" gives "ba".
  for (size_t found; (found = text.find(from, start)) != std::string_view::npos; start = found + from.size()) {
    result.append(text.substr(start, found - start));
    result.append(to);
  }
  result.append(text.substr(start));
  return result;
}

bool ParseInteger32(std::string_view text, int32_t* value) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  bool hex = false;
  if (i < text.size() && text[i] == '$') {
    hex = true;
    ++i;
  } else if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    hex = true;
    i += 2;
  }
  // Nothing left after the sign or prefix ("", "-", "0x") fails; a trailing blank fails later, in
  // the digit loop.
  if (i >= text.size()) return false;
  // Decimal allows 2147483648 only after a minus sign; hexadecimal allows up to FFFFFFFF, so
  // "$FFFFFFFF" yields -1.
  const uint64_t limit = hex ? 0xFFFFFFFFull : (negative ? 0x80000000ull : 0x7FFFFFFFull);
  uint64_t magnitude = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (hex && c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (hex && c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return false;
    }
    magnitude = magnitude * (hex ? 16 : 10) + static_cast<uint64_t>(digit);
    if (magnitude > limit) return false;
  }
  // Hexadecimal values take the 32 bits as written; the sign then negates.
  uint32_t bits = static_cast<uint32_t>(magnitude);
  // Two's-complement negation: "-2147483648" has magnitude 0x80000000, which negates to itself and
  // casts to INT32_MIN, and "-$1" yields -1.
  if (negative) bits = 0u - bits;
  *value = static_cast<int32_t>(bits);
  return true;
}

std::string HexEscape(unsigned char byte) {
  char text[5];
  std::snprintf(text, sizeof text, "\\x%02X", byte);
  return text;
}

// A double quote or backslash gets a backslash, and other non-printable bytes get \xNN, so a,
// quote, b, tab becomes "a\"b\x09".
std::string QuotedForTerminal(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte == '"' || byte == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20 || byte >= 0x7F) {
      out += HexEscape(byte);
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string Hex8(uint32_t value) {
  // Nine bytes hold the eight digits and the terminator.
  char text[9];
  std::snprintf(text, sizeof text, "%08X", value);
  return text;
}

}  // namespace deriredi
