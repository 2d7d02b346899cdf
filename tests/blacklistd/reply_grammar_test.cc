// Every record the service accepts must come back through a query reply as
// the same four fields, read the way the querying service reads listing
// lines; every field the service refuses is refused when it is added.

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <string>
#include <vector>

#include "blacklist/blacklist_reply.h"
#include "blacklistd/fields.h"
#include "blacklistd/reply.h"

namespace deriredi::blacklistd {
namespace {

using Fields = std::array<std::string, 4>;  // date, WON ID, reason, source

// The querying service's own reading of a reply body and of a listing
// line, so that what this server writes is checked against what the
// service will make of it.
std::vector<std::string> ClientLines(const std::string& body) {
  std::vector<std::string> lines;
  for (const std::string_view line : SplitReplyLines(body)) lines.emplace_back(line);
  return lines;
}

struct ClientListing {
  std::string won_id;           // read from the first record
  std::vector<Fields> records;  // the reason without double quotes
};

ClientListing ReadListing(const std::string& line) {
  const Listing parsed = ParseListingLine(line);
  ClientListing listing;
  listing.won_id = parsed.won_id;
  // The service reads the WON ID of the first record only; every record
  // of a line is about that player.
  for (const ViolationRecord& record : parsed.records) {
    listing.records.push_back(Fields{record.first, parsed.won_id, record.third, record.fourth});
  }
  return listing;
}

Record MakeRecord(const Fields& f) {
  Record record;
  record.date = f[0];
  record.won_id = f[1];
  record.reason = f[2];
  record.source = f[3];
  return record;
}

// Formats records, reads them back as the querying service does, and
// checks every field.
void ExpectReadBack(const std::vector<Record>& records) {
  std::string body;
  AppendListing(records, &body);
  const std::vector<std::string> lines = ClientLines(body);
  ASSERT_EQ(lines.size(), 1u) << body;
  ASSERT_NE(lines[0].find("//"), std::string::npos);
  ASSERT_NE(lines[0].rfind("Note", 0), 0u);
  const ClientListing listing = ReadListing(lines[0]);
  EXPECT_EQ(listing.won_id, records[0].won_id);
  ASSERT_EQ(listing.records.size(), records.size()) << lines[0];
  for (size_t i = 0; i < records.size(); ++i) {
    EXPECT_EQ(listing.records[i], (Fields{records[i].date, records[i].won_id, records[i].reason, records[i].source}))
        << lines[0];
  }
}

TEST(BlacklistReplyGrammarTest, AcceptedRecordsReadBackFieldForField) {
  const std::vector<std::vector<Fields>> cases = {
      {{"2026-01-02", "1284734", "wallhack", "net-1"}},
      {{"2026-01-02", "1284734", "wallhack", "net-1"}, {"2025-12-31", "1284734", "aimbot", "shot 1.jpg"}},
      // A single "/" anywhere but at the end, also at the start of a field.
      {{"2024-02-29", "STEAM_0:1:42", "/speedhack", "/a/b/c.jpg"}, {"2024-02-28", "STEAM_0:1:42", "x/y", "n/e/t"}},
      // An empty source, then another record after it.
      {{"2026-03-01", "BOT", "esp", ""}, {"2026-02-01", "BOT", "esp again", ""}},
      // Texts that look like notices, other listings or markup.
      {{"2026-03-01", "HLTV", "Note this", "Note"}, {"2026-03-01", "HLTV", "<b>a&b</b> 'x'", "x; quit"}},
      // Bytes outside ASCII, commas, blanks at the ends, the longest fields.
      {{"1999-12-31", std::string(kMaxWonIdLength, '9'), " \xC3\xA9t\xC3\xA9, " + std::string(80, 'r'),
        std::string(kMaxSourceLength, 's')}},
  };
  for (const std::vector<Fields>& rows : cases) {
    std::vector<Record> records;
    for (const Fields& row : rows) {
      records.push_back(MakeRecord(row));
      ASSERT_TRUE(CheckRecord(records.back()).ok()) << row[2] << ": " << CheckRecord(records.back()).message();
    }
    ExpectReadBack(records);
  }
}

TEST(BlacklistReplyGrammarTest, RandomAcceptedRecordsReadBack) {
  // Texts from an alphabet rich in the bytes the grammar is about; what the
  // rules accept must read back whole.
  const std::string alphabet = "ab/ /-_.:;,<>&'\"!%\\N\xC3\xA9";
  std::mt19937 random(20261212);
  auto text = [&](size_t max_length) {
    std::string t(random() % (max_length + 1), ' ');
    for (char& c : t) c = alphabet[random() % alphabet.size()];
    return t;
  };
  int accepted = 0;
  for (int i = 0; i < 5000; ++i) {
    std::vector<Record> records;
    const size_t count = 1 + random() % 4;
    for (size_t r = 0; r < count; ++r) {
      Record record = MakeRecord({"2026-0" + std::to_string(1 + random() % 9) + "-1" + std::to_string(random() % 10),
                                  "id" + std::to_string(i), text(12), text(12)});
      if (CheckRecord(record).ok()) records.push_back(record);
    }
    if (records.empty()) continue;
    ++accepted;
    ExpectReadBack(records);
    if (::testing::Test::HasFailure()) return;
  }
  EXPECT_GT(accepted, 500);
}

// What would happen without the rules: each of these fields shifts the
// querying service's reading, so the rules must refuse it.
TEST(BlacklistReplyGrammarTest, RefusedFieldsWouldIndeedBreakTheReading) {
  const std::vector<Fields> breakers = {
      {"2026-01-02", "1", "ends with /", "net"},
      {"2026-01-02", "1", "has // inside", "net"},
      {"2026-01-02", "1", "reason", "net/"},
  };
  for (const Fields& row : breakers) {
    const Record record = MakeRecord(row);
    EXPECT_FALSE(CheckRecord(record).ok()) << row[2] << row[3];
    std::string body;
    AppendListing({record, record}, &body);
    const ClientListing listing = ReadListing(ClientLines(body)[0]);
    EXPECT_NE(listing.records.front(), row) << "the reading was not shifted: " << body;
  }
  // A first field shorter than two characters ends the reading early.
  std::string body;
  AppendListing({MakeRecord({"2026-01-02", "1", "a", "b"}), MakeRecord({"x", "1", "c", "d"})}, &body);
  EXPECT_EQ(ReadListing(ClientLines(body)[0]).records.size(), 1u);
}

TEST(BlacklistReplyGrammarTest, RecordChecksRefuseWhatBreaksTheGrammarOrTheGame) {
  const Fields good = {"2026-01-02", "1284734", "wallhack", "net-1"};
  struct Case {
    const char* name;
    size_t field;
    std::string value;
  };
  const std::vector<Case> cases = {
      {"DateNotIso", 0, "02.01.2026"},        {"DateShort", 0, "2026-1-2"},
      {"DateNoSuchDay", 0, "2026-02-29"},     {"DateMonth13", 0, "2026-13-01"},
      {"DateEmpty", 0, ""},                   {"DateOneChar", 0, "x"},
      {"IdEmpty", 1, ""},                     {"IdWithSlash", 1, "12/34"},
      {"IdWithComma", 1, "1,2"},              {"IdWithBlank", 1, "1 2"},
      {"IdSqlLooking", 1, "1' OR '1'='1"},    {"IdTooLong", 1, std::string(kMaxWonIdLength + 1, '1')},
      {"ReasonEmpty", 2, ""},                 {"ReasonDoubleSlash", 2, "a//b"},
      {"ReasonEndsInSlash", 2, "a/"},         {"ReasonQuote", 2, "say \"hi\""},
      {"ReasonPercent", 2, "100%"},           {"ReasonCr", 2, "a\rb"},
      {"ReasonLf", 2, "a\nb"},                {"ReasonNul", 2, std::string("a\0b", 3)},
      {"ReasonTab", 2, "a\tb"},               {"ReasonDel", 2, "a\x7F"},
      {"ReasonTooLong", 2, std::string(kMaxReasonLength + 1, 'r')},
      {"SourceDoubleSlash", 3, "http://x"},   {"SourceQuote", 3, "\""},
      {"SourceEndsInSlash", 3, "dir/"},       {"SourceLf", 3, "\n"},
      {"SourceTooLong", 3, std::string(kMaxSourceLength + 1, 's')},
  };
  ASSERT_TRUE(CheckRecord(MakeRecord(good)).ok());
  for (const Case& c : cases) {
    Fields fields = good;
    fields[c.field] = c.value;
    EXPECT_FALSE(CheckRecord(MakeRecord(fields)).ok()) << c.name;
  }
}

TEST(BlacklistReplyGrammarTest, CredentialsThatTheQueryingServiceCannotSendAreRefused) {
  EXPECT_TRUE(CheckEmail("op@example.org").ok());
  EXPECT_TRUE(CheckPassword("pa$$w0rd+%41=?").ok());
  for (const char* email : {"", "op", "@x", "op@", "a@b@c", "o p@x.org", "op&x@y.org", "op#x@y.org", "op\\x@y.org",
                            "op\xC3\xA9@x.org"}) {
    EXPECT_FALSE(CheckEmail(email).ok()) << email;
  }
  for (const std::string& password : {std::string("short"), std::string("with blank"), std::string("amp&ersand"),
                                      std::string("hash#mark"), std::string("back\\slash"), std::string("tab\there"),
                                      std::string(kMaxPasswordLength + 1, 'p')}) {
    EXPECT_FALSE(CheckPassword(password).ok()) << password;
  }
}

TEST(BlacklistReplyGrammarTest, NoteIsOneLineThatStartsWithNote) {
  std::string body;
  AppendNote("unknown account or wrong password", &body);
  EXPECT_EQ(body, "Note: unknown account or wrong password\r\n");
}

}  // namespace
}  // namespace deriredi::blacklistd
