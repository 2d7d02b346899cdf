/*
 * Writes records as CSV and reads them back. RecordsToCsv quotes each field through CsvField.
 * CsvToRecords cuts the text into lines with NextLine, checks the header, splits each later line
 * with SplitCsvLine and checks the four fields with CheckRecord, stopping at the first bad line.
 */
#include "blacklistd/csv.h"

#include "blacklistd/fields.h"

namespace deriredi::blacklistd {
namespace {

bool NeedsQuotes(std::string_view text) {
  // An empty field is written bare, so it reads back as nothing between two commas.
  if (text.empty()) return false;
  if (text.front() == ' ' || text.back() == ' ' || text.front() == '\t' || text.back() == '\t') return true;
  return text.find_first_of(",\"\r\n") != std::string_view::npos;
}

// The next line of `text` from *position, without its line end.
std::string_view NextLine(std::string_view text, size_t* position) {
  // *position moves past the LF; on a last line without one it becomes text.size() + 1, which ends
  // the caller's loop. For "a\r\nb" two calls give "a" and then "b".
  const size_t start = *position;
  size_t end = text.find('\n', start);
  if (end == std::string_view::npos) end = text.size();
  *position = end + 1;
  std::string_view line = text.substr(start, end - start);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

}  // namespace

// For say "hi" the result is "say ""hi""" with outer quotes added: the text is wrapped in quotes
// and each inner quote is doubled.
std::string CsvField(std::string_view text) {
  if (!NeedsQuotes(text)) return std::string(text);
  std::string quoted = "\"";
  for (const char c : text) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

std::string RecordsToCsv(const std::vector<Record>& records) {
  std::string text = std::string(kCsvHeader) + "\r\n";
  for (const Record& r : records) {
    text += CsvField(r.won_id) + "," + CsvField(r.date) + "," + CsvField(r.reason) + "," + CsvField(r.source) + "\r\n";
  }
  return text;
}

bool SplitCsvLine(std::string_view line, std::vector<std::string>* fields, std::string* error) {
  // Starts with one empty field, so an empty line gives one field and "a," gives two, the second
  // of them empty.
  fields->assign(1, std::string());
  size_t i = 0;
  while (i < line.size()) {
    std::string& field = fields->back();
    // A quote opens a quoted field only at the start of a field; anywhere else it is kept as an
    // ordinary byte.
    if (line[i] == '"' && field.empty()) {
      ++i;
      while (true) {
        if (i >= line.size()) {
          *error = "a quoted field is not closed";
          return false;
        }
        if (line[i] == '"') {
          if (i + 1 < line.size() && line[i + 1] == '"') {
            field += '"';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        field += line[i++];
      }
      // After the closing quote only a comma (handled on the next pass) or the end of the line may
      // follow.
      if (i < line.size() && line[i] != ',') {
        *error = "text after a closing quote";
        return false;
      }
    } else if (line[i] == ',') {
      fields->emplace_back();
      ++i;
    } else {
      field += line[i++];
    }
  }
  return true;
}

Status CsvToRecords(std::string_view text, std::vector<Record>* records) {
  // On failure *records still holds the records read before the bad line.
  records->clear();
  size_t position = 0;
  size_t number = 0;
  bool header_seen = false;
  std::vector<std::string> fields;
  while (position < text.size()) {
    const std::string_view line = NextLine(text, &position);
    // The header and skipped empty lines are counted too, so the number matches the line in the
    // file.
    ++number;
    const std::string where = "line " + std::to_string(number) + ": ";
    if (line.size() > kMaxCsvLine) return Status::Error(where + "longer than " + std::to_string(kMaxCsvLine) + " bytes");
    if (!header_seen) {
      // Spreadsheet programs may put a UTF-8 byte-order mark first.
      constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
      std::string_view header = line;
      if (header.substr(0, kByteOrderMark.size()) == kByteOrderMark) header.remove_prefix(kByteOrderMark.size());
      if (header != kCsvHeader) return Status::Error(where + "the first line must be " + std::string(kCsvHeader));
      header_seen = true;
      continue;
    }
    // A line holding only CR is empty here as well, because NextLine has already dropped the CR.
    if (line.empty()) continue;
    std::string error;
    if (!SplitCsvLine(line, &fields, &error)) return Status::Error(where + error);
    if (fields.size() != 4) return Status::Error(where + "4 fields expected, " + std::to_string(fields.size()) + " found");
    Record record;
    record.won_id = fields[0];
    record.date = fields[1];
    record.reason = fields[2];
    record.source = fields[3];
    const Status status = CheckRecord(record);
    if (!status.ok()) return Status::Error(where + status.message());
    records->push_back(std::move(record));
  }
  if (!header_seen) return Status::Error("empty file: the first line must be " + std::string(kCsvHeader));
  return Status::Ok();
}

}  // namespace deriredi::blacklistd
