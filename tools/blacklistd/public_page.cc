/*
 * Builds the public page as one string: the fixed head, the look-up form refilled with the asked
 * id, then, only when an id was asked, a refusal, a not-listed line or a table of records, then
 * the fixed tail. Every text from the request or the store goes through the local HtmlEscape.
 */
#include "blacklistd/public_page.h"

#include "core/escape.h"

namespace deriredi::blacklistd {
namespace {

constexpr const char kHead[] = R"(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>DERiredi blacklist</title>
<style>
body { font-family: sans-serif; margin: 2em auto; max-width: 50em; padding: 0 1em; }
table { border-collapse: collapse; }
th, td { border: 1px solid #999; padding: 0.3em 0.6em; text-align: left; }
</style>
</head>
<body>
<h1>DERiredi blacklist</h1>
<p>Players caught cheating on game servers that use DERiredi are listed here by their WON ID. Servers that
ask this blacklist kick or ban listed players.</p>
)";

constexpr const char kTail[] = "</body>\n</html>\n";

void AppendForm(const PageView& view, std::string* page) {
  *page += "<form method=\"get\" action=\"/\">\n<label>WON ID <input name=\"id\" maxlength=\"64\" value=\"";
  // Refilling the input with the escaped id keeps a quote in the id from ending the value
  // attribute.
  if (view.asked) *page += HtmlEscape(*view.asked);
  *page += "\"></label>\n<button type=\"submit\">Look up</button>\n</form>\n";
}

void AppendRecords(const PageView& view, std::string* page) {
  // Only reached with asked set, because RenderPage checks it first.
  const std::string id = HtmlEscape(*view.asked);
  if (!view.valid) {
    *page += "<p>&quot;" + id + "&quot; is not a WON ID: WON IDs are made of letters, digits and _ : . -</p>\n";
    return;
  }
  if (view.records.empty()) {
    *page += "<p>WON ID " + id + " is not on the blacklist.</p>\n";
    return;
  }
  *page += "<p>WON ID " + id + " is on the blacklist:</p>\n<table>\n"
           "<tr><th>Date</th><th>Violation</th><th>Recorded by</th></tr>\n";
  for (const Record& record : view.records) {
    *page += "<tr><td>" + HtmlEscape(record.date) + "</td><td>" + HtmlEscape(record.reason) + "</td><td>" +
             HtmlEscape(record.source) + "</td></tr>\n";
  }
  *page += "</table>\n";
  // The count shown is the number of records displayed, which the caller has cut to
  // kMaxPageRecords when more is set.
  if (view.more) *page += "<p>Only the newest " + std::to_string(view.records.size()) + " records are shown.</p>\n";
}

}  // namespace

std::string HtmlEscape(std::string_view text) {
  // The shared escape, then control bytes (which it leaves, and which have
  // no place in the page's text) as the replacement character.
  const std::string escaped = deriredi::HtmlEscape(text);
  std::string page_text;
  // Only a lower bound: each replaced byte grows the text by seven bytes.
  page_text.reserve(escaped.size());
  for (const char c : escaped) {
    // Tab and newline are below 0x20 and are replaced too; bytes from 0x80 up, as in UTF-8, pass
    // because of the unsigned cast. Example: "a\tb" becomes "a&#xFFFD;b".
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
      page_text += "&#xFFFD;";
    } else {
      page_text += c;
    }
  }
  return page_text;
}

std::string RenderPage(const PageView& view) {
  std::string page = kHead;
  AppendForm(view, &page);
  if (view.asked) AppendRecords(view, &page);
  page += kTail;
  return page;
}

}  // namespace deriredi::blacklistd
