/*
 * Writes body lines in the querying service's format, each closed by CR LF.
 */
#include "blacklistd/reply.h"

namespace deriredi::blacklistd {

void AppendListing(const std::vector<Record>& records, std::string* body) {
  if (records.empty()) return;
  for (const Record& record : records) {
    // Every field gets "//", the last one included: "d", "i", "r", "s" become "d//i//r//s//".
    for (const std::string* field : {&record.date, &record.won_id, &record.reason, &record.source}) {
      body->append(*field);
      body->append("//");
    }
  }
  body->append("\r\n");
}

void AppendNote(std::string_view text, std::string* body) {
  body->append("Note: ");
  body->append(text);
  body->append("\r\n");
}

}  // namespace deriredi::blacklistd
