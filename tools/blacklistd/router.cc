/*
 * Handle checks each request in order: request-line length, method, path, the per-client request
 * limit, then passes the query path to QueryHandler and the page paths to Page, logging each
 * refusal through the AccessLog. Page decodes and trims the form's id, checks it as a WON ID and
 * asks the store for one record more than it shows, to learn whether there are more. The bench
 * reply is built once, in the constructor.
 */
#include "blacklistd/router.h"

#include "blacklistd/fields.h"
#include "blacklistd/public_page.h"
#include "blacklistd/request.h"

namespace deriredi::blacklistd {
namespace {

// A listing-shaped fixed text of the given size, ended by CR LF.
std::string StaticReply(size_t bytes) {
  // Below two bytes there is no room for CR LF, so the text is that many "\n"; 0 gives an empty
  // text, which Handle reads as no bench path.
  if (bytes < 2) return std::string(bytes, '\n');
  const std::string record = "2026-01-01//1000000//wallhack//net-1//";
  std::string text;
  while (text.size() < bytes - 2) text += record;
  text.resize(bytes - 2);
  return text + "\r\n";
}

HttpReply HtmlReply(int status, std::string body) {
  HttpReply reply;
  reply.status = status;
  reply.content_type = "text/html; charset=utf-8";
  reply.body = std::move(body);
  // Nothing on the page is meant to run or load anything.
  reply.headers = {{"Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'; form-action 'self'"},
                   {"X-Content-Type-Options", "nosniff"},
                   {"Referrer-Policy", "no-referrer"}};
  return reply;
}

}  // namespace

Router::Router(Env* env, BlacklistStore* store, QueryHandler* queries, AccessLog* log, unsigned queries_per_minute,
               size_t static_reply_bytes)
    : env_(env),
      store_(store),
      queries_(queries),
      log_(log),
      request_limit_(queries_per_minute, 60),
      static_reply_(StaticReply(static_reply_bytes)) {}

HttpReply Router::Handle(const HttpRequest& request) {
  // Length of "METHOD target VERSION" plus CR LF: "GET / HTTP/1.1" gives 3 + 1 + 1 + 1 + 8 + 2 =
  // 16.
  const size_t line_length = request.method.size() + 1 + request.target.size() + 1 + request.version.size() + 2;
  if (line_length > kMaxRequestLine) {
    log_->Refused(request.client, 414, "request line of " + std::to_string(line_length) + " bytes");
    return PlainReply(414, "Request line too long.\n");
  }
  if (request.method != "GET" && request.method != "HEAD") {
    log_->Refused(request.client, 405, "method " + request.method);
    HttpReply reply = PlainReply(405, "Only GET is served here.\n");
    reply.headers.emplace_back("Allow", "GET, HEAD");
    return reply;
  }
  const Target target = SplitTarget(request.target);
  // Before the request limit, so benchmark requests are never counted; served only when a size was
  // configured.
  if (!static_reply_.empty() && target.path == kBenchStaticPath) return PlainReply(200, static_reply_);
  const bool is_query = target.path == kQueryPath;
  const bool is_page = target.path == "/" || target.path == "/index.html";
  if (!is_query && !is_page) {
    log_->Refused(request.client, 404, "path " + std::string(target.path));
    return PlainReply(404, "Not found.\n");
  }
  // Now() is scaled by kSecondsPerDay into seconds, the unit the limiter and QueryHandler take.
  const double now = env_->Now() * kSecondsPerDay;
  if (!request_limit_.Take(request.client, now)) {
    // A refused query gets status 200 with a Note line, which the querying service shows to its
    // operator; the page gets 429.
    log_->Refused(request.client, is_query ? 200 : 429, "too many requests");
    if (is_query) return NoteReply("too many queries from this address, try again in a minute");
    return HtmlReply(429, "<!DOCTYPE html>\n<p>Too many requests, try again in a minute.</p>\n");
  }
  if (is_query) return queries_->Answer(target.query, request.client, now);
  return Page(target.query, request.client);
}

HttpReply Router::Page(std::string_view query, std::string_view client) {
  PageView view;
  for (const auto& [name, value] : SplitQuery(query)) {
    // When id appears more than once, the last one wins.
    if (name == "id") view.asked = FormDecode(value);
  }
  if (view.asked) {
    // Blanks around an id pasted into the form are not part of it.
    std::string& asked = *view.asked;
    // An all-blank id makes find_first_not_of return npos and the erase empties it;
    // find_last_not_of then gives npos, and npos + 1 is 0. " ab\t" becomes "ab".
    asked.erase(0, asked.find_first_not_of(" \t"));
    asked.erase(asked.find_last_not_of(" \t") + 1);
    if (asked.empty()) view.asked.reset();
  }
  if (view.asked) {
    view.valid = IsWonId(*view.asked);
    if (view.valid) {
      std::vector<std::vector<Record>> found;
      // Asks for 101 records, so a 101st tells the page there are more; found[0] is the single
      // id's list.
      if (!store_->LookUp({*view.asked}, kMaxPageRecords + 1, &found).ok()) {
        return HtmlReply(503, "<!DOCTYPE html>\n<p>The blacklist is unavailable, try again later.</p>\n");
      }
      view.records = std::move(found[0]);
      view.more = view.records.size() > kMaxPageRecords;
      if (view.more) view.records.resize(kMaxPageRecords);
    }
    // Logged only when an id was asked; an id that is not a WON ID logs 0 records.
    log_->Page(client, *view.asked, view.records.size());
  }
  return HtmlReply(200, RenderPage(view));
}

}  // namespace deriredi::blacklistd
