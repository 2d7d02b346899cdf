// The RCON datagram formats and the joining of replies. Pure functions.
//
// A query goes out as FF FF FF FF, the request text, 00; a command as
// FF FF FF FF, "rcon ", challenge, " ", password, " ", command, 00.
// A reply comes as single datagrams (FF FF FF FF, a type byte, text) or
// split into fragments, each with a 9-byte split header: four header bytes,
// the reply's id, and a packet-number byte whose high four bits are the
// fragment's index and low four bits the fragment count. The first fragment
// carries FF FF FF FF and a type byte after its header.

#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace deriredi {

// At most this many bytes of text are taken from one datagram.
inline constexpr size_t kMaxDatagramText = 1400;

// The password as one word of an rcon request. The game server cuts the
// request into words at blanks (and at every other byte from 01 to 20) and
// takes the third word as the password, or a whole text in double quotes;
// so a password that holds such a byte goes out in double quotes, and every
// other password exactly as it stands. (There is no escape: a password that
// holds such a byte and a double quote cannot be sent as one word.)
std::string RconPasswordWord(std::string_view password);

std::string BuildQueryDatagram(std::string_view request);
// The password is framed with RconPasswordWord.
std::string BuildCommandDatagram(std::string_view challenge, std::string_view password, std::string_view command);

// Joins the datagrams of one collection, in arrival order, into the reply
// text: single datagrams in place, a split reply at the place of its
// earliest-arriving fragment once all its fragments have arrived, in
// fragment order. Incomplete split replies contribute nothing.
std::string JoinReplyDatagrams(const std::vector<std::string>& datagrams);

// Splits a reply text into lines: LF ends a line, empty lines are dropped,
// bytes 00 and 12 are removed, everything else (CR included) is kept, and a
// final piece without LF is discarded.
std::vector<std::string> SplitReplyLines(std::string_view text);

}  // namespace deriredi
