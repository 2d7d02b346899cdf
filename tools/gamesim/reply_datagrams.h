// The game server's reply datagrams. Pure functions.
//
// A reply is one datagram FF FF FF FF, a type byte, the text and a closing
// 00. A reply whose datagram would be longer than kMaxDatagramSize is sent
// as fragments instead: each is FE FF FF FF, the reply's 32-bit id (least
// significant byte first, the same in every fragment of the reply), one
// packet-number byte (high four bits the fragment's index from 0, low four
// bits the number of fragments), then the next piece of the single
// datagram. The first fragment's piece therefore begins FF FF FF FF and
// the type byte. No datagram, fragment or not, is longer than
// kMaxDatagramSize.

#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace deriredi::gamesim {

inline constexpr size_t kMaxDatagramSize = 1400;
inline constexpr size_t kSplitHeaderSize = 9;
// The packet-number byte has four bits for the count.
inline constexpr size_t kMaxFragments = 15;

// Type byte of a console print, the answer to an rcon command.
inline constexpr char kPrintType = 'l';

// FF FF FF FF, "challenge rcon ", the number, LF, 00. The 'c' doubles as
// the type byte, so a reader that skips one type byte sees "hallenge rcon".
std::string ChallengeDatagram(uint32_t challenge);

// FF FF FF FF, 'l', text, 00.
std::string PrintDatagram(std::string_view text);

// The datagrams that carry `single` (a whole reply datagram): `single`
// itself when it fits, otherwise its fragments under the given reply id.
// A reply too long for kMaxFragments fragments is cut after the last one
// (no console output of this server comes near that).
std::vector<std::string> SplitDatagram(const std::string& single, uint32_t reply_id);

// The request text of a connectionless datagram: what follows FF FF FF FF,
// without a closing 00, LF or both. False when the datagram does not begin
// with FF FF FF FF.
bool QueryText(std::string_view datagram, std::string* text);

}  // namespace deriredi::gamesim
