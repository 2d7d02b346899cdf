// The names and the trailer of stored screenshots.
//
// A stored screenshot is the client's JPEG image, byte for byte, followed
// (when the service holds blacklist-network credentials) by a 1000-byte
// trailer that records who was photographed, where, when and by which
// installation, scrambled with the installation's key number. Its name is
//   yyyymmdd_<id>_<build>_<network id><8 hex digits>.jpg
// where the digits are the CRC-32 of the whole file XOR ShotNameMask, so a
// stored file can be checked against its name later (deriredi-shotcheck);
// files without a trailer get random digits. The network's tools read
// these names and trailers, so both are kept exactly.
//
// Pure functions; safe on any thread. The file operations are in
// shot_store.h.

#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/datetime.h"

namespace deriredi {

// XORed with the file's CRC-32 to give the digits of a screenshot's name.
inline constexpr uint32_t ShotNameMask = 0x6D2B9F14;
// The trailer's exact length; a longer text gives no trailer.
inline constexpr size_t kTrailerBytes = 1000;
// Ends every trailer field (two backslashes); the last field is followed
// by two of them.
inline constexpr std::string_view kTrailerSeparator = "\\\\";
// Fills the trailer text up to kTrailerBytes.
inline constexpr char kTrailerFill = '.';
// The file name extensions.
inline constexpr std::string_view kTempExtension = ".tmp";
inline constexpr std::string_view kShotExtension = ".jpg";

// The id with every "_0:" removed.
std::string StrippedId(std::string_view unique_id);

// date + "_" + id + "_" + BuildIdentifier + "_" + network_id, where id is
// the stripped id made safe for a file name (SafeFileNamePart), so an id
// can never leave the day directory or name another file there.
std::string ShotFileBase(std::string_view date_digits, std::string_view unique_id, std::string_view network_id);

// The 8 digits of a stored file with a trailer: Hex8(crc ^ ShotNameMask).
std::string ShotNameDigits(uint32_t file_crc);

// What the trailer records, in its field order.
struct TrailerFields {
  std::string time_stamp;  // TrailerTimeStamp of the preparation
  std::string network_id;
  uint32_t executable_crc = 0;
  std::string build;  // BuildIdentifier
  std::string name;
  std::string unique_id;  // as the game server gives it, not stripped
  std::string map_name;
  std::string server_address;
  std::string address;
  std::string client_info;    // "." for an empty line
  std::string checksum_line;  // as received
  std::string name_list;      // every kept player's name followed by two backslashes
};

// "dd.mm.yyyy hh:mm:ss" (24-hour clock).
std::string TrailerTimeStamp(DateTime now);

// The plain text: the eleven fields each followed by two backslashes, two
// more backslashes, the name list, then filled with "." to kTrailerBytes.
// False when the text before filling is longer than kTrailerBytes.
bool TrailerText(const TrailerFields& fields, std::string* text);

// The trailer's cipher multiplier: the id read as a signed 32-bit decimal
// number (an optional "-", then digits, nothing else). False when it is not
// one; there is then no trailer.
bool TrailerMultiplier(std::string_view unique_id, uint32_t* multiplier);

// The scrambled trailer of these fields, or "" when there is none (text
// too long, or an id that is not a number).
std::string ScrambledTrailer(const TrailerFields& fields, int32_t key_number);

// Seconds with at most two decimals and at least one integer digit,
// trailing zeros and a bare separator dropped ("0.##"): 1.5 -> "1.5",
// 2.004 -> "2", 0.256 -> "0.26". Negative values are shown as 0.
std::string FormatSeconds(double seconds, std::string_view decimal_separator);

}  // namespace deriredi
