/*
 * Escapes text from outside for use in file names, HTML and relative links, one byte at a time.
 * Each function copies its input and changes only the bytes it must. Both percent escapes share
 * one upper-case hexadecimal writer.
 */
#include "core/escape.h"

namespace deriredi {
namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

void AppendPercent(std::string* out, unsigned char byte) {
  *out += '%';
  *out += kHexDigits[byte >> 4];
  *out += kHexDigits[byte & 0x0F];
}

// False for an empty id, so an empty id comes back empty rather than being treated as dots.
bool OnlyDots(std::string_view text) { return !text.empty() && text.find_first_not_of('.') == std::string_view::npos; }

}  // namespace

std::string SafeFileNamePart(std::string_view id) {
  std::string safe;
  safe.reserve(id.size());
  const bool only_dots = OnlyDots(id);
  for (const char c : id) {
    const auto byte = static_cast<unsigned char>(c);
    // Escaping "%" itself keeps ids apart: otherwise "a/b" and "a%2Fb" would both become "a%2Fb".
    if (c == '/' || c == '\\' || c == '%' || byte < 32 || byte == 127 || (only_dots && c == '.')) {
      AppendPercent(&safe, byte);
    } else {
      safe += c;
    }
  }
  return safe;
}

std::string HtmlEscape(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&': escaped += "&amp;"; break;
      case '<': escaped += "&lt;"; break;
      case '>': escaped += "&gt;"; break;
      case '"': escaped += "&quot;"; break;
      case '\'': escaped += "&#39;"; break;
      default: escaped += c;
    }
  }
  return escaped;
}

std::string UrlEncodeFileName(std::string_view name) {
  std::string encoded;
  encoded.reserve(name.size());
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '.' || c == '_' || c == '~';
    // Bytes of 128 and above are encoded one at a time, so the UTF-8 bytes C3 A9 become "%C3%A9".
    if (plain) {
      encoded += c;
    } else {
      AppendPercent(&encoded, byte);
    }
  }
  return encoded;
}

}  // namespace deriredi
