// Checks stored screenshots: does a file's name match its content, and
// what does its trailer say.
//
// A screenshot stored with a trailer is named
//   <base><8 hex digits>.jpg   with the digits = CRC-32(file) XOR ShotNameMask,
// so changing or renaming the file is seen. Its trailer (the last 1000
// bytes) is scrambled with the installation's key number and with the
// player's id, read as a decimal number, as the multiplier.
//
// Where the multiplier comes from: the id in a name is stripped of "_0:"
// and has unsafe bytes escaped, so in general it cannot give the id back.
// But a trailer is only ever written for an id that is a plain decimal
// number (an optional "-" and digits), and such an id has nothing to strip
// or escape: whenever a file has a trailer, its name carries the whole id.
// The multiplier is therefore taken from the name, and the trailer must
// confirm it: opened with it, the trailer must read as a trailer (time
// stamp, fields, fill), its own id field must give the same multiplier,
// and the name's base must be exactly the one its date, id and network id
// give. A name whose id is no number has no trailer to open.
//
// Uses the service's own naming and trailer code (client/shot_format.h).

#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "client/shot_format.h"
#include "platform/env.h"

namespace deriredi::shotcheck {

// The largest file checked: the largest upload plus its trailer.
inline constexpr size_t kMaxShotFileBytes = 16 * 1024 * 1024 + kTrailerBytes;

// Splits "<base><8 upper-case hex digits>.jpg" (any directory in front is
// ignored). False when the name has another form.
bool ParseShotName(std::string_view path, std::string* base, uint32_t* digits);

// The trailer text's fields; false when it does not have the trailer's form
// (eleven fields, the extra separator, the name list, the "." fill).
bool ParseTrailerText(std::string_view text, TrailerFields* fields);

// Opens the trailer at the end of `content` for a file whose name has this
// base, with the multiplier the name's id gives; fills *fields. False when
// it does not open (no trailer, another key number, a damaged file, or a
// player name that holds the field separator itself).
bool OpenTrailer(std::string_view content, std::string_view base, int32_t key_number, TrailerFields* fields,
                 uint32_t* multiplier);

struct FileReport {
  bool ok = false;
  std::string lines;  // what to print about the file, each line ended by "\n"
};

// Checks one file; with a key number also opens and shows its trailer.
FileReport CheckFile(Env& env, const std::string& path, const int32_t* key_number);

// Reads the whole file when it has at most `limit` bytes; false otherwise
// or when it cannot be read.
bool ReadFileAtMost(Env& env, const std::string& path, size_t limit, std::string* data);


}  // namespace deriredi::shotcheck
