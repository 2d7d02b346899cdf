// Records as CSV, for the admin command's import and export: a header line
// "won_id,date,reason,source", then one record per line, CR LF ended
// (LF alone is read too). A field is written in double quotes, with inner
// quotes doubled, when it holds a comma, a quote, a line break or blanks
// at either end; otherwise as it is. Reading accepts the same. Pure.

#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "blacklistd/record.h"
#include "blacklistd/status.h"

namespace deriredi::blacklistd {

inline constexpr std::string_view kCsvHeader = "won_id,date,reason,source";

// Longest line read: a record's fields are at most a few hundred bytes, so
// a longer line is not a record.
inline constexpr size_t kMaxCsvLine = 4096;

std::string CsvField(std::string_view text);
// The header and one line per record.
std::string RecordsToCsv(const std::vector<Record>& records);

// Splits one line (without its line end) into fields. False, with the
// problem in *error, for an unterminated quote or text after a closing quote.
bool SplitCsvLine(std::string_view line, std::vector<std::string>* fields, std::string* error);

// Reads the whole text: the header line first, then records of four
// fields; empty lines are skipped. Every record is checked (fields.h). The
// first bad line fails the whole text, its line number in the message.
Status CsvToRecords(std::string_view text, std::vector<Record>* records);

}  // namespace deriredi::blacklistd
