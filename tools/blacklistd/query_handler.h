// Answers the blacklist query: GET /dbrequest.php?tool=..&name=..&pw=..&ids=..
//
// A malformed query gets a 400. Refusals the querying service's operator
// must see (too many ids, unknown account or wrong password, too many
// failed logins) are one "Note" line with status 200, which that service
// shows as an error. Otherwise the body holds one listing line per listed
// id, in the order asked, each id once; ids that cannot be WON IDs (never
// stored, so never listed) are counted in a closing Note line after the
// listings. A store failure gets a 503, so that the querying service asks
// again later.
//
// Thread-safe: runs on the HTTP server's worker threads.

#pragma once

#include <cstddef>
#include <string_view>

#include "blacklistd/access_log.h"
#include "blacklistd/authenticator.h"
#include "blacklistd/http_types.h"
#include "blacklistd/store.h"

namespace deriredi::blacklistd {

// Ids in one query at most: a game server holds at most 32 players and the
// querying service asks only about players it has not asked about yet.
inline constexpr size_t kMaxIdsPerQuery = 256;

class QueryHandler {
 public:
  // max_records_per_id: records listed per id, newest first. Every record
  // becomes an in-game chat line that the querying service sends while it
  // holds its player table, so listings are kept short.
  QueryHandler(BlacklistStore* store, Authenticator* authenticator, AccessLog* log, size_t max_records_per_id)
      : store_(store), authenticator_(authenticator), log_(log), max_records_per_id_(max_records_per_id) {}

  // `query` is the target's text after "?", as sent; `now` in seconds.
  HttpReply Answer(std::string_view query, std::string_view client, double now);

 private:
  BlacklistStore* const store_;
  Authenticator* const authenticator_;
  AccessLog* const log_;
  const size_t max_records_per_id_;
};

// A reply that is one Note line.
HttpReply NoteReply(std::string_view text);

}  // namespace deriredi::blacklistd
