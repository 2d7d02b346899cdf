/*
 * Validates WON IDs, violation records, e-mail addresses and passwords by length and byte class.
 * Each check returns a Status whose message names the field. Reason and source share
 * CheckShownText, and e-mail and password share IsCredentialChar. CheckRecord runs the four record
 * checks.
 */
#include "blacklistd/fields.h"

#include <string>

namespace deriredi::blacklistd {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool IsWonIdChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || IsDigit(c) || c == '_' || c == ':' ||
         c == '.' || c == '-';
}

// Printable ASCII without the bytes the querying service's URL handling
// changes or splits on.
bool IsCredentialChar(char c) {
  const auto byte = static_cast<unsigned char>(c);
  // Accepts bytes 0x21 to 0x7E, so blanks, control bytes and every byte of 0x80 or above are
  // refused.
  return byte > 0x20 && byte < 0x7F && c != '&' && c != '#' && c != '\\';
}

int DaysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Gregorian rule: a year divisible by 100 is a leap year only if it is also divisible by 400.
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  // Parsed as (month == 2 && leap) ? 29 : kDays[month - 1]. month must be 1 to 12, which
  // CheckViolationDate ensures before calling.
  return month == 2 && leap ? 29 : kDays[month - 1];
}

int Number(std::string_view digits) {
  int value = 0;
  // Callers pass only checked digits, at most four, so the value stays below 10000.
  for (const char c : digits) value = value * 10 + (c - '0');
  return value;
}

// The rules shared by reason and source (see the header).
Status CheckShownText(std::string_view name, std::string_view text, size_t min_length, size_t max_length) {
  const std::string field(name);
  // min_length is 1 for reason and 0 for source, so the only text too short is an empty reason.
  if (text.size() < min_length) return Status::Error(field + ": must not be empty");
  if (text.size() > max_length) {
    return Status::Error(field + ": longer than " + std::to_string(max_length) + " bytes");
  }
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // Bytes 0x80 and above pass, so UTF-8 text is kept.
    if (byte < 0x20 || byte == 0x7F) return Status::Error(field + ": holds a control character");
    if (c == '"') return Status::Error(field + ": holds a double quote");
    if (c == '%') return Status::Error(field + ": holds a \"%\"");
  }
  if (text.find("//") != std::string_view::npos) return Status::Error(field + ": holds \"//\"");
  // The emptiness test lets an empty source through.
  if (!text.empty() && text.back() == '/') return Status::Error(field + ": ends with \"/\"");
  return Status::Ok();
}

}  // namespace

bool IsWonId(std::string_view text) {
  if (text.empty() || text.size() > kMaxWonIdLength) return false;
  for (const char c : text) {
    if (!IsWonIdChar(c)) return false;
  }
  return true;
}

Status CheckWonId(std::string_view text) {
  if (IsWonId(text)) return Status::Ok();
  return Status::Error("WON ID: must be 1 to " + std::to_string(kMaxWonIdLength) +
                       " letters, digits, \"_\", \":\", \".\" or \"-\"");
}

Status CheckViolationDate(std::string_view text) {
  const Status bad = Status::Error("date: must be a calendar day written yyyy-mm-dd");
  // The length test comes first, so indexes 4 and 7 and the digit loop stay within the text.
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return bad;
  for (const size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) {
    if (!IsDigit(text[i])) return bad;
  }
  const int year = Number(text.substr(0, 4));
  const int month = Number(text.substr(5, 2));
  const int day = Number(text.substr(8, 2));
  // With four digits, year < 1000 refuses a year with a leading zero such as 0999. Month 2 with
  // day 29 passes only in a leap year.
  if (year < 1000 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month)) return bad;
  return Status::Ok();
}

Status CheckReason(std::string_view text) { return CheckShownText("reason", text, 1, kMaxReasonLength); }

Status CheckSource(std::string_view text) { return CheckShownText("source", text, 0, kMaxSourceLength); }

Status CheckRecord(const Record& record) {
  // All four checks run while the list is built. The loop then returns the first failure in the
  // order date, WON ID, reason, source.
  for (const Status& status : {CheckViolationDate(record.date), CheckWonId(record.won_id),
                               CheckReason(record.reason), CheckSource(record.source)}) {
    if (!status.ok()) return status;
  }
  return Status::Ok();
}

Status CheckEmail(std::string_view text) {
  const size_t at = text.find('@');
  // Requires exactly one "@", neither first nor last. at == npos is tested before at + 1 is used.
  // "a@b" is the shortest address that passes.
  if (text.size() < 3 || text.size() > kMaxEmailLength || at == 0 || at == std::string_view::npos ||
      at + 1 == text.size() || text.find('@', at + 1) != std::string_view::npos) {
    return Status::Error("e-mail address: must be NAME@DOMAIN, at most " + std::to_string(kMaxEmailLength) +
                         " bytes");
  }
  for (const char c : text) {
    if (!IsCredentialChar(c)) {
      return Status::Error("e-mail address: only printable ASCII without blanks, \"&\", \"#\" or \"\\\"");
    }
  }
  return Status::Ok();
}

Status CheckPassword(std::string_view text) {
  if (text.size() < kMinPasswordLength || text.size() > kMaxPasswordLength) {
    return Status::Error("password: must be " + std::to_string(kMinPasswordLength) + " to " +
                         std::to_string(kMaxPasswordLength) + " bytes");
  }
  for (const char c : text) {
    if (!IsCredentialChar(c)) {
      return Status::Error("password: only printable ASCII without blanks, \"&\", \"#\" or \"\\\"");
    }
  }
  return Status::Ok();
}

}  // namespace deriredi::blacklistd
