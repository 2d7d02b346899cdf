/*
 * Implements the screenshot check. CheckFile parses the name with ParseShotName and reads at most
 * kMaxShotFileBytes. It then compares the name's digits with Crc32 of the content XOR ShotNameMask
 * and, when given a key number, calls OpenTrailer. OpenTrailer takes the multiplier from the id in
 * the name's base and hands the last kTrailerBytes to TryMultiplier. TryMultiplier decrypts and
 * parses them, and accepts them only when the build, the id's multiplier and the rebuilt base all
 * agree. Any failure ends the check with a single FAILED line; a success adds one line per trailer
 * field.
 */
#include "shotcheck/shot_check.h"

#include <charconv>
#include <memory>

#include "client/cipher.h"
#include "client/crc32.h"
#include "core/settings.h"
#include "core/text.h"

namespace deriredi::shotcheck {
namespace {

// The number of hex digits just before the extension in a stored name.
constexpr size_t kDigits = 8;
// "dd.mm.yyyy hh:mm:ss": where the digits and the separators stand.
constexpr std::string_view kTimeStampForm = "00.00.0000 00:00:00";

// Upper case only, so ParseShotName rejects lower-case digits even though from_chars could read
// them.
bool IsUpperHex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

// Checks only the first 19 characters; ParseTrailerText separately requires the length to be
// exactly 19.
bool HasTimeStampForm(std::string_view text) {
  if (text.size() < kTimeStampForm.size()) return false;
  for (size_t i = 0; i < kTimeStampForm.size(); ++i) {
    const char form = kTimeStampForm[i];
    // A '0' in the form stands for any digit, while the dots, space and colons must match exactly;
    // only the shape is checked, not whether the values are sensible.
    const bool fits = form == '0' ? (text[i] >= '0' && text[i] <= '9') : text[i] == form;
    if (!fits) return false;
  }
  return true;
}

// "dd.mm.yyyy ..." to "yyyymmdd".
std::string DateDigitsOf(std::string_view time_stamp) {
  // Needs text already checked by HasTimeStampForm: the year is read from offset 6, the month from
  // 3 and the day from 0.
  return std::string(time_stamp.substr(6, 4)) + std::string(time_stamp.substr(3, 2)) +
         std::string(time_stamp.substr(0, 2));
}

// The id as it stands in a base "yyyymmdd_<id>_<build>_<network id>".
std::string IdInBase(std::string_view base) {
  // The last "_<build>_" ends the id, so an id that itself contains that sequence still gives
  // everything before the last one.
  const std::string marker = std::string("_") + BuildIdentifier + "_";
  const size_t end = base.rfind(marker);
  // The id starts after the 8 date digits and their '_' (offset 9); a base that is too short, or
  // that has the marker inside that prefix, gives an empty id.
  if (base.size() < 9 || end == std::string_view::npos || end < 9) return "";
  return std::string(base.substr(9, end - 9));
}

// Opens the trailer with one multiplier and checks that everything in it
// agrees with the name and with that multiplier.
bool TryMultiplier(std::string_view scrambled, std::string_view base, int32_t key_number, uint32_t multiplier,
                   TrailerFields* fields, uint32_t* found) {
  // The key number's bits are passed unchanged as the unsigned key.
  const std::string text = DecryptString(scrambled, multiplier, TrailerAddend, static_cast<uint32_t>(key_number));
  TrailerFields read;
  if (!ParseTrailerText(text, &read)) return false;
  uint32_t own = 0;
  // The multiplier is computed again from the trailer's own id field and must equal the one the
  // name gave, so text that merely happens to parse is still rejected.
  if (read.build != BuildIdentifier || !TrailerMultiplier(read.unique_id, &own)) return false;
  if (own != multiplier) return false;
  // The base rebuilt from the trailer's date, id and network id must equal the file's base byte
  // for byte.
  if (ShotFileBase(DateDigitsOf(read.time_stamp), read.unique_id, read.network_id) != base) return false;
  *fields = std::move(read);
  *found = own;
  // The outputs are written only on this path; every false return leaves *fields and *found
  // untouched.
  return true;
}

// Each value goes through QuotedForTerminal, since the trailer text comes from the file.
void AddField(std::string* lines, const char* label, std::string_view value) {
  *lines += "  ";
  *lines += label;
  *lines += ": ";
  *lines += QuotedForTerminal(value);
  *lines += "\n";
}

}  // namespace

bool ParseShotName(std::string_view path, std::string* base, uint32_t* digits) {
  // Only '/' is treated as a directory separator.
  const size_t slash = path.find_last_of('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // The name needs at least the 8 digits plus the extension; the base may be empty.
  if (name.size() < kDigits + kShotExtension.size() || !name.ends_with(kShotExtension)) return false;
  const std::string_view hex = name.substr(name.size() - kShotExtension.size() - kDigits, kDigits);
  for (const char c : hex) {
    if (!IsUpperHex(c)) return false;
  }
  // This cannot fail: exactly 8 checked hex digits fit in 32 bits.
  std::from_chars(hex.data(), hex.data() + hex.size(), *digits, 16);
  base->assign(name.substr(0, name.size() - kShotExtension.size() - kDigits));
  return true;
}

bool ParseTrailerText(std::string_view text, TrailerFields* fields) {
  std::string crc;
  // The eleven fields in their trailer order; the CRC goes into a local string first and is parsed
  // as a decimal number below.
  std::string* const in_order[] = {&fields->time_stamp,     &fields->network_id, &crc,
                                   &fields->build,          &fields->name,       &fields->unique_id,
                                   &fields->map_name,       &fields->server_address, &fields->address,
                                   &fields->client_info,    &fields->checksum_line};
  size_t position = 0;
  for (std::string* field : in_order) {
    // Each field ends at the next separator, so a value that contains the separator shifts every
    // later field.
    const size_t end = text.find(kTrailerSeparator, position);
    if (end == std::string_view::npos) return false;
    field->assign(text.substr(position, end - position));
    position = end + kTrailerSeparator.size();
  }
  if (!HasTimeStampForm(fields->time_stamp) || fields->time_stamp.size() != kTimeStampForm.size()) return false;
  const auto [stop, error] = std::from_chars(crc.data(), crc.data() + crc.size(), fields->executable_crc, 10);
  // The whole CRC text must be a decimal number that fits executable_crc; empty text, trailing
  // bytes or an overflow all fail.
  if (crc.empty() || error != std::errc() || stop != crc.data() + crc.size()) return false;
  // A second separator must follow the eleventh field directly; it opens the name list.
  if (text.substr(position, kTrailerSeparator.size()) != kTrailerSeparator) return false;
  std::string_view rest = text.substr(position + kTrailerSeparator.size());
  while (!rest.empty() && rest.back() == kTrailerFill) rest.remove_suffix(1);
  // Every name of the list is followed by the separator.
  if (!rest.empty() && !rest.ends_with(kTrailerSeparator)) return false;
  // The list keeps its final separator; only the fill was trimmed off.
  fields->name_list.assign(rest);
  return true;
}

bool OpenTrailer(std::string_view content, std::string_view base, int32_t key_number, TrailerFields* fields,
                 uint32_t* multiplier) {
  // A file shorter than a trailer has none.
  if (content.size() < kTrailerBytes) return false;
  const std::string_view scrambled = content.substr(content.size() - kTrailerBytes);
  uint32_t from_name = 0;
  // Only the multiplier the name gives is tried; no other is searched for.
  return TrailerMultiplier(IdInBase(base), &from_name) &&
         TryMultiplier(scrambled, base, key_number, from_name, fields, multiplier);
}

bool ReadFileAtMost(Env& env, const std::string& path, size_t limit, std::string* data) {
  std::unique_ptr<SequentialFile> file = env.OpenSequentialFile(path);
  if (!file) return false;
  // Cleared first, so nothing from an earlier call remains; on failure the buffer may still hold
  // part of this file.
  data->clear();
  char buffer[65536];
  for (;;) {
    const long got = file->Read(buffer, sizeof buffer);
    if (got < 0) return false;
    if (got == 0) return true;
    data->append(buffer, static_cast<size_t>(got));
    // Stops as soon as the limit is passed, so a huge file costs at most limit plus one buffer of
    // memory.
    if (data->size() > limit) return false;
  }
}

FileReport CheckFile(Env& env, const std::string& path, const int32_t* key_number) {
  FileReport report;
  std::string base;
  uint32_t digits = 0;
  if (!ParseShotName(path, &base, &digits)) {
    report.lines = path + ": FAILED: not named like a stored screenshot (<base><8 hex digits>.jpg)\n";
    return report;
  }
  std::string content;
  if (!ReadFileAtMost(env, path, kMaxShotFileBytes, &content)) {
    report.lines = path + ": FAILED: cannot be read, or is larger than any screenshot\n";
    return report;
  }
  // The digits computed from the content must equal the ones parsed from the name.
  const uint32_t content_digits = Crc32(content) ^ ShotNameMask;
  if (content_digits != digits) {
    report.lines = path + ": FAILED: the name says " + Hex8(digits) + ", the content gives " + Hex8(content_digits) +
                   " (changed or renamed; a screenshot stored without a trailer has random digits)\n";
    return report;
  }
  // Without a key number, the name check alone decides the result.
  if (key_number == nullptr) {
    report.ok = true;
    report.lines = path + ": OK: the name matches the content\n";
    return report;
  }
  TrailerFields fields;
  uint32_t multiplier = 0;
  if (!OpenTrailer(content, base, *key_number, &fields, &multiplier)) {
    report.lines = path + ": FAILED: the name matches the content, but no trailer opens with this key number\n";
    return report;
  }
  report.ok = true;
  report.lines = path + ": OK: the name matches the content and the trailer\n";
  AddField(&report.lines, "time stamp", fields.time_stamp);
  AddField(&report.lines, "network id", fields.network_id);
  // The CRC is a number, so it is printed without QuotedForTerminal.
  report.lines += "  program CRC: " + std::to_string(fields.executable_crc) + "\n";
  AddField(&report.lines, "build", fields.build);
  AddField(&report.lines, "name", fields.name);
  AddField(&report.lines, "WON ID", fields.unique_id);
  AddField(&report.lines, "map", fields.map_name);
  AddField(&report.lines, "server", fields.server_address);
  AddField(&report.lines, "player address", fields.address);
  AddField(&report.lines, "client info", fields.client_info);
  AddField(&report.lines, "checksum", fields.checksum_line);
  AddField(&report.lines, "players", fields.name_list);
  return report;
}

}  // namespace deriredi::shotcheck
