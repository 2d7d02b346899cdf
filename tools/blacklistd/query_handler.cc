/*
 * Answer takes a query through fixed steps: parse, id-count limit, login check, filtering of ids,
 * one store look-up, then the body. Each refusal is logged with a reason tag and returns at once,
 * so the store is asked for records only after a login is accepted. The handler keeps no state of
 * its own beyond the pointers and the limit it was given.
 */
#include "blacklistd/query_handler.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <unordered_set>
#include <vector>

#include "blacklistd/fields.h"
#include "blacklistd/reply.h"
#include "blacklistd/request.h"

namespace deriredi::blacklistd {
namespace {

HttpReply Unavailable() { return PlainReply(503, "The blacklist is unavailable, try again later.\n"); }

}  // namespace

HttpReply NoteReply(std::string_view text) {
  HttpReply reply;
  AppendNote(text, &reply.body);
  return reply;
}

HttpReply QueryHandler::Answer(std::string_view query_text, std::string_view client, double now) {
  std::string problem;
  const std::optional<BlacklistQuery> query = ParseBlacklistQuery(query_text, &problem);
  if (!query) {
    log_->Refused(client, 400, "blacklist query: " + problem);
    return PlainReply(400, "Bad Request: " + problem + "\n");
  }
  const size_t asked = query->ids.size();
  // Checked before the login, so an oversized query is refused without a password check.
  if (asked > kMaxIdsPerQuery) {
    log_->Query(client, query->name, asked, 0, "too-many-ids");
    return NoteReply("too many ids in one query (at most " + std::to_string(kMaxIdsPerQuery) + ")");
  }
  double retry_after = 0;
  switch (authenticator_->Check(client, query->name, query->password, now, &retry_after)) {
    case LoginResult::kAccepted:
      break;
    case LoginResult::kRejected:
      log_->Query(client, query->name, asked, 0, "wrong-login");
      return NoteReply("unknown account or wrong password");
    case LoginResult::kRateLimited: {
      log_->Query(client, query->name, asked, 0, "login-rate-limited");
      // retry_after in seconds, rounded up to whole minutes and at least one: 0 gives 1, 61 gives
      // 2, 120 gives 2.
      const long minutes = std::max(1L, static_cast<long>(std::ceil(retry_after / 60)));
      return NoteReply("too many failed logins from this address, try again in " + std::to_string(minutes) +
                       (minutes == 1 ? " minute" : " minutes"));
    }
    case LoginResult::kStoreFailed:
      log_->Query(client, query->name, asked, 0, "store-failed");
      return Unavailable();
  }

  std::vector<std::string> wanted;
  // The views point into query->ids, which outlives the loop. A repeated id keeps its first
  // position: a,b,a gives a,b.
  std::unordered_set<std::string_view> seen;
  size_t not_won_ids = 0;
  for (const std::string& id : query->ids) {
    // Each non-WON id counts, repeats included.
    if (!IsWonId(id)) {
      ++not_won_ids;
    } else if (seen.insert(id).second) {
      wanted.push_back(id);
    }
  }
  std::vector<std::vector<Record>> found;
  // The reply lists ids in the order of found, so the look-up's result order becomes the reply's
  // order.
  if (!store_->LookUp(wanted, max_records_per_id_, &found).ok()) {
    log_->Query(client, query->name, asked, 0, "store-failed");
    return Unavailable();
  }
  HttpReply reply;
  size_t listed = 0;
  for (const std::vector<Record>& records : found) {
    // An id with no records adds 0 here, and AppendListing writes no line for it.
    listed += !records.empty();
    AppendListing(records, &reply.body);
  }
  // Placed after the listings, because a Note line ends the querying service's reading of the
  // reply.
  if (not_won_ids > 0) {
    AppendNote(std::to_string(not_won_ids) + (not_won_ids == 1 ? " id is" : " ids are") +
                   " not a WON ID and went unchecked",
               &reply.body);
  }
  // asked is the raw id count, including repeats and non-WON ids.
  log_->Query(client, query->name, asked, listed, "ok");
  return reply;
}

}  // namespace deriredi::blacklistd
