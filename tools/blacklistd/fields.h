// What the blacklist service accepts as a WON ID, a violation record, an
// e-mail address and a password. Pure functions, safe on any thread.
//
// A record is checked when it is added, never when it is served: every
// stored record must come back through the service's query reply as the
// same four fields. The querying service reads a listing line by searching
// for "//" field by field, shows each record as an in-game chat line inside
// double quotes, and walks on to the next record only while its first field
// is at least two characters long. Hence:
//   - no field holds "//" or ends with "/" (a trailing "/" joins the
//     closing "//" and shifts every later field);
//   - no field holds CR, LF, NUL or another control byte (a line would end
//     early, or reach the game console);
//   - no reason or source holds a double quote (it would end the chat
//     command's quoted text) or "%" (the game formats chat text);
//   - the date is yyyy-mm-dd, so a record never starts with a field shorter
//     than two characters and a listing never starts with "Note".
// A WON ID is also one element of the comma-separated id list of a query
// and is matched byte for byte, so it is kept to the characters that game
// servers print for ids (digits, letters, "_", ":", ".", "-").
//
// Accounts: the querying service sends its e-mail address and password
// unencoded inside the request line and cuts its URL at "#", turns "\" into
// "/", and separates parameters with "&". An address or password with such
// a byte, a blank or a control byte could never log in, so it is refused
// when the account is made.

#pragma once

#include <string_view>

#include "blacklistd/record.h"
#include "blacklistd/status.h"

namespace deriredi::blacklistd {

// Longest WON ID: game servers print ids of at most about 30 characters.
inline constexpr size_t kMaxWonIdLength = 64;
// Longest reason and source: each record becomes one in-game chat line and
// one log line of the querying service, which stay readable at this size.
inline constexpr size_t kMaxReasonLength = 100;
inline constexpr size_t kMaxSourceLength = 100;
// Longest e-mail address an SMTP path allows.
inline constexpr size_t kMaxEmailLength = 254;
// Passwords: at least 8 bytes against guessing; at most 128 to bound the
// hashing work a request can cause.
inline constexpr size_t kMinPasswordLength = 8;
inline constexpr size_t kMaxPasswordLength = 128;

bool IsWonId(std::string_view text);
Status CheckWonId(std::string_view text);
// A real calendar day written yyyy-mm-dd (year 1000 to 9999).
Status CheckViolationDate(std::string_view text);
Status CheckReason(std::string_view text);   // 1 to kMaxReasonLength bytes
Status CheckSource(std::string_view text);   // 0 to kMaxSourceLength bytes
// All four fields; the message names the field that fails.
Status CheckRecord(const Record& record);

Status CheckEmail(std::string_view text);
Status CheckPassword(std::string_view text);

}  // namespace deriredi::blacklistd
