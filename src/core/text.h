// Small text helpers shared by the parsers. Texts are byte strings; no
// character-set conversion happens anywhere in the service. Pure functions.

#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace deriredi {

// Removes leading and trailing bytes with codes 0 to 32.
std::string_view TrimControl(std::string_view text);

// ASCII letters A to Z to lower case; other bytes unchanged.
std::string ToLowerAscii(std::string_view text);

bool Contains(std::string_view text, std::string_view part);

// Every occurrence of `from` replaced by `to`, scanning left to right.
std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to);

// Parses a 32-bit signed integer in the forms operators write in
// DERiredi.ini: optional leading blanks, an optional sign, then decimal digits,
// or hexadecimal digits after "$", "0x" or "0X". The whole text must be
// used. Hexadecimal values up to FFFFFFFF wrap into the signed range
// ("$FFFFFFFF" is -1); decimal values outside the signed range fail.
bool ParseInteger32(std::string_view text, int32_t* value);

// A byte written as "\x" and two upper-case hexadecimal digits, for showing
// bytes that must not reach a terminal as they are.
std::string HexEscape(unsigned char byte);
// text in double quotes, with quotes and backslashes escaped by a
// backslash and every byte that is not printable ASCII by HexEscape, so
// that a hostile name or a damaged file cannot send control sequences to
// a terminal.
std::string QuotedForTerminal(std::string_view text);

// 8 upper-case hexadecimal digits, leading zeros kept.
std::string Hex8(uint32_t value);

}  // namespace deriredi
