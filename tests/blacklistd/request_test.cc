// Reading request targets: the blacklist query as sent (never decoded),
// the public page's form (decoded).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "blacklistd/request.h"

namespace deriredi::blacklistd {
namespace {

// The query is taken without percent-decoding, so "+" and "%40" stay in the name as sent. The ids
// value is split on commas and keeps duplicates in order, so "1" appears twice.
TEST(BlacklistRequestTest, QueryIsTakenAsSent) {
  std::string problem;
  const auto query = ParseBlacklistQuery("tool=DERiredi&name=op+x%40y@z.org&pw=p%41ss=+w&ids=1,STEAM_0:1:2,1", &problem);
  ASSERT_TRUE(query) << problem;
  EXPECT_EQ(query->tool, "DERiredi");
  EXPECT_EQ(query->name, "op+x%40y@z.org");
  EXPECT_EQ(query->password, "p%41ss=+w");  // everything after the first "="
  EXPECT_EQ(query->ids, (std::vector<std::string>{"1", "STEAM_0:1:2", "1"}));
}

TEST(BlacklistRequestTest, MalformedQueriesAreRefusedWithTheReason) {
  struct Case {
    const char* name;
    const char* query;
    const char* problem;
  };
  // Each case pairs a query with a piece of text that the returned problem must contain. For
  // example, the empty query is refused with a problem that names "tool".
  const Case cases[] = {
      {"Empty", "", "tool"},
      {"NoIds", "tool=DERiredi&name=a@b.c&pw=password", "ids"},
      {"EmptyPassword", "tool=DERiredi&name=a@b.c&pw=&ids=1", "pw"},
      {"PasswordTwice", "tool=DERiredi&name=a@b.c&pw=x&pw=y&ids=1", "twice"},
      {"EmptyIdElement", "tool=DERiredi&name=a@b.c&pw=x&ids=1,,2", "empty element"},
      {"TrailingComma", "tool=DERiredi&name=a@b.c&pw=x&ids=1,", "empty element"},
      {"NameWithoutValue", "tool=DERiredi&name&pw=x&ids=1", "name"},
  };
  for (const Case& c : cases) {
    std::string problem;
    EXPECT_FALSE(ParseBlacklistQuery(c.query, &problem)) << c.name;
    EXPECT_NE(problem.find(c.problem), std::string::npos) << c.name << ": " << problem;
  }
}

// A leading "&", a doubled "&&", the unknown "x=1" and a bare "extra" with no "=" are skipped
// rather than refused. A bare "name" is refused in the cases above because name is a key the query
// needs.
TEST(BlacklistRequestTest, OtherParametersAndEmptyPairsAreIgnored) {
  std::string problem;
  const auto query = ParseBlacklistQuery("&x=1&tool=T&&name=a@b.c&pw=secret12&ids=7&extra", &problem);
  ASSERT_TRUE(query) << problem;
  EXPECT_EQ(query->ids, std::vector<std::string>{"7"});
}

// Only the first "?" divides the path from the query, so a later "?" stays in the query text. A
// target with no "?" at all has has_query false.
TEST(BlacklistRequestTest, TargetSplitsAtTheFirstQuestionMark) {
  const Target target = SplitTarget("/dbrequest.php?a=1?b");
  EXPECT_EQ(target.path, "/dbrequest.php");
  EXPECT_EQ(target.query, "a=1?b");
  EXPECT_TRUE(target.has_query);
  EXPECT_FALSE(SplitTarget("/").has_query);
}

// Malformed escapes pass through unchanged: "%" at the end, "%4" with one digit, and "%zz" with no
// hex digits. Hex digits are accepted in either case, and "%00" decodes to a real NUL byte.
TEST(BlacklistRequestTest, FormDecodingForThePage) {
  EXPECT_EQ(FormDecode("STEAM_0%3A1%3A2"), "STEAM_0:1:2");
  EXPECT_EQ(FormDecode("a+b"), "a b");
  EXPECT_EQ(FormDecode("%3cscript%3E"), "<script>");
  EXPECT_EQ(FormDecode("100%"), "100%");
  EXPECT_EQ(FormDecode("%4"), "%4");
  EXPECT_EQ(FormDecode("%zz"), "%zz");
  EXPECT_EQ(FormDecode("%00"), std::string(1, '\0'));
}

}  // namespace
}  // namespace deriredi::blacklistd
