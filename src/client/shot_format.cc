/*
 * Builds the parts of a stored screenshot's name and its trailer; ScrambledTrailer lays out the
 * fields with TrailerText, takes the cipher multiplier from the id with TrailerMultiplier and
 * scrambles the text, giving "" when either step fails.
 */
#include "client/shot_format.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "client/cipher.h"
#include "core/escape.h"
#include "core/settings.h"
#include "core/text.h"

namespace deriredi {

// For example "STEAM_0:1:234" becomes "STEAM1:234".
std::string StrippedId(std::string_view unique_id) { return ReplaceAll(unique_id, "_0:", ""); }

std::string ShotFileBase(std::string_view date_digits, std::string_view unique_id, std::string_view network_id) {
  std::string base(date_digits);
  base += '_';
  base += SafeFileNamePart(StrippedId(unique_id));
  base += '_';
  base += BuildIdentifier;
  base += '_';
  base += network_id;
  return base;
}

// XOR undoes itself, so XORing the digits' value with ShotNameMask again gives back the file's
// CRC-32 for checking.
std::string ShotNameDigits(uint32_t file_crc) { return Hex8(file_crc ^ ShotNameMask); }

std::string TrailerTimeStamp(DateTime now) {
  const LocalTime t = DecodeDateTime(now);
  char text[32];
  std::snprintf(text, sizeof text, "%02d.%02d.%04d %02d:%02d:%02d", t.day, t.month, t.year, t.hour, t.minute,
                t.second);
  return text;
}

bool TrailerText(const TrailerFields& fields, std::string* text) {
  const std::string crc = std::to_string(fields.executable_crc);
  const std::string_view in_order[] = {
      fields.time_stamp, fields.network_id,     crc,           fields.build,       fields.name,          fields.unique_id,
      fields.map_name,   fields.server_address, fields.address, fields.client_info, fields.checksum_line};
  text->clear();
  for (const std::string_view field : in_order) {
    text->append(field);
    text->append(kTrailerSeparator);
  }
  // The last field's separator plus this one puts four backslashes before the name list.
  text->append(kTrailerSeparator);
  text->append(fields.name_list);
  // Checked before filling: a 940-byte text gets 60 dots, while a 1001-byte one gives no trailer
  // at all.
  if (text->size() > kTrailerBytes) return false;
  text->resize(kTrailerBytes, kTrailerFill);
  return true;
}

bool TrailerMultiplier(std::string_view unique_id, uint32_t* multiplier) {
  int32_t value = 0;
  const char* end = unique_id.data() + unique_id.size();
  const auto [stop, error] = std::from_chars(unique_id.data(), end, value, 10);
  // An empty id, trailing characters or a value outside int32 all fail; "-5" passes and wraps to
  // 4294967291 as a multiplier.
  if (unique_id.empty() || error != std::errc() || stop != end) return false;
  *multiplier = static_cast<uint32_t>(value);
  return true;
}

std::string ScrambledTrailer(const TrailerFields& fields, int32_t key_number) {
  std::string text;
  uint32_t multiplier = 0;
  if (!TrailerText(fields, &text) || !TrailerMultiplier(fields.unique_id, &multiplier)) return "";
  return EncryptString(text, multiplier, TrailerAddend, static_cast<uint32_t>(key_number));
}

std::string FormatSeconds(double seconds, std::string_view decimal_separator) {
  // Far beyond any upload's duration; keeps the rounding below in range.
  constexpr double kLongest = 1e12;
  // In hundredths, rounded half away from zero as the pattern does.
  const long long hundredths =
      seconds > 0 && std::isfinite(seconds) ? std::llround(std::min(seconds, kLongest) * 100) : 0;
  // 2.004 gives 200 hundredths, so "2" with no separator; 0.256 gives 26, so "0.26"; 1.05 gives
  // "1.05"; 1.5 gives 150 and drops the trailing zero, giving "1.5".
  std::string text = std::to_string(hundredths / 100);
  const int fraction = static_cast<int>(hundredths % 100);
  if (fraction != 0) {
    text += decimal_separator;
    text += static_cast<char>('0' + fraction / 10);
    if (fraction % 10 != 0) text += static_cast<char>('0' + fraction % 10);
  }
  return text;
}

}  // namespace deriredi
