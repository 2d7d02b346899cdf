// The body of a blacklist query reply, as the querying service reads it:
// lines ended by CR LF; a listing line per listed WON ID made of its
// records, each record's four fields (date, WON ID, reason, source) each
// closed by "//"; or a line starting "Note" that the querying service shows
// to its operator as an error and that ends its reading of the reply.
// Pure functions.

#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "blacklistd/record.h"

namespace deriredi::blacklistd {

// Appends one listing line (with its CR LF) for records of one WON ID.
// Nothing for no records. The records must have passed CheckRecord.
void AppendListing(const std::vector<Record>& records, std::string* body);

// Appends "Note: " + text and CR LF. The text must hold no line break.
void AppendNote(std::string_view text, std::string* body);

}  // namespace deriredi::blacklistd
