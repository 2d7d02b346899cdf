// The blacklist reply as text: line splitting, line kinds and listings.

#include "blacklist/blacklist_reply.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace deriredi {
namespace {

// Copies each view from SplitReplyLines into an owned string, so the result can be compared with
// EXPECT_EQ against vectors of std::string.
std::vector<std::string> Lines(std::string_view body) {
  std::vector<std::string> lines;
  for (const std::string_view line : SplitReplyLines(body)) lines.emplace_back(line);
  return lines;
}

// The cases expect CR, LF or a CR LF pair to end one line each, and LF CR to count as two ends. A
// final line end adds no empty line. A NUL byte stops the text even mid-line: "a\nb\0c\nd" yields
// only "a" and "b".
TEST(SplitReplyLinesTest, LineEndsAndTheEndOfText) {
  const struct Case {
    const char* name;
    std::string body;
    std::vector<std::string> lines;
  } cases[] = {
      {"EmptyBodyNoLines", "", {}},
      {"FinalLineWithoutEndCounts", "a\r\nb", {"a", "b"}},
      {"FinalLineEndAddsNoLine", "a\n", {"a"}},
      {"LoneLineEndIsOneEmptyLine", "\n", {""}},
      {"CrLfIsOneEnd", "a\r\n\r\nb", {"a", "", "b"}},
      {"CrAloneEnds", "a\rb\r", {"a", "b"}},
      {"LfCrIsTwoEnds", "a\n\rb", {"a", "", "b"}},
      {"NulEndsTheText", std::string("a\nb\0c\nd", 7), {"a", "b"}},
      {"NulFirstNoLines", std::string("\0a", 2), {}},
      {"OtherBytesKept", "\x01\t\xff//", {"\x01\t\xff//"}},
  };
  // The case name is streamed into each failure so a failing row can be told apart inside the
  // loop.
  for (const Case& row : cases) EXPECT_EQ(Lines(row.body), row.lines) << row.name;
}

// A line starting exactly with "Note" is a notice even when it holds "//". Case and a leading
// blank matter, so "note//1//" falls through to listing. Only a double slash makes a listing;
// single slashes stay other.
TEST(ClassifyReplyLineTest, NoticeBeforeListingBeforeOther) {
  EXPECT_EQ(ClassifyReplyLine("Note: x//1//"), ReplyLineKind::kNotice);
  EXPECT_EQ(ClassifyReplyLine("Note"), ReplyLineKind::kNotice);
  EXPECT_EQ(ClassifyReplyLine(" Note"), ReplyLineKind::kOther);
  EXPECT_EQ(ClassifyReplyLine("note//1//"), ReplyLineKind::kListing);
  EXPECT_EQ(ClassifyReplyLine("a//"), ReplyLineKind::kListing);
  EXPECT_EQ(ClassifyReplyLine("a/b/c"), ReplyLineKind::kOther);
  EXPECT_EQ(ClassifyReplyLine(""), ReplyLineKind::kOther);
}

// Fields are read in fours (date, id, violation, tool), and won_id comes from the first record's
// id. After the first record, a first field shorter than two bytes ends the list. Only the third
// field has its double quotes removed.
TEST(ParseListingLineTest, RecordsAsTheServiceWritesThemAndTheQuirks) {
  using R = ViolationRecord;
  const struct Case {
    const char* name;
    std::string line;
    std::string won_id;
    std::vector<R> records;
  } cases[] = {
      {"OneRecord", "2003-01-04//123//aimbot//ogc 1.2//", "123", {{"2003-01-04", "aimbot", "ogc 1.2"}}},
      {"TwoRecords", "d1//123//v1//t1//d2//123//v2//t2//", "123", {{"d1", "v1", "t1"}, {"d2", "v2", "t2"}}},
      {"OneByteFirstFieldEndsTheRecords", "d1//123//v1//t1//x//123//v2//t2//", "123", {{"d1", "v1", "t1"}}},
      {"EmptyFirstFieldEndsTheRecords", "d1//123//v1//t1////123//v2//t2//", "123", {{"d1", "v1", "t1"}}},
      {"FirstRecordMayHaveAShortFirstField", "x//123//v//t//", "123", {{"x", "v", "t"}}},
      {"ThirdFieldLosesDoubleQuotes", "d\"1//123//\"wall\"hack\"//t\"q//", "123", {{"d\"1", "wallhack", "t\"q"}}},
      {"SecondRecordIdNotChecked", "d1//123//v1//t1//d2//999//v2//t2//", "123", {{"d1", "v1", "t1"}, {"d2", "v2", "t2"}}},
      // A field without its closing "//" reads as empty, and so does every
      // field after it.
      {"FourthUnclosed", "d1//123//v1//t1", "123", {{"d1", "v1", ""}}},
      {"ThirdUnclosed", "d1//123//v1", "123", {{"d1", "", ""}}},
      {"IdUnclosed", "d1//123", "", {{"d1", "", ""}}},
      {"TrailingTextAfterLastRecord", "d1//123//v//t//tail", "123", {{"d1", "v", "t"}}},
  };
  for (const Case& row : cases) {
    const Listing listing = ParseListingLine(row.line);
    EXPECT_EQ(listing.won_id, row.won_id) << row.name;
    EXPECT_EQ(listing.records, row.records) << row.name;
    // ListingWonId is expected to agree with the id ParseListingLine finds, including an empty id
    // when that field is unclosed.
    EXPECT_EQ(ListingWonId(row.line), row.won_id) << row.name;
  }
}

// Each "dd//7//v//t//" is 13 bytes, so 100000 repeats give a line of about 1.3 MB. The second
// argument caps the records read, and 0 yields none.
TEST(ParseListingLineTest, BoundAndSize) {
  std::string line;
  for (int i = 0; i < 100000; ++i) line += "dd//7//v//t//";
  EXPECT_EQ(ParseListingLine(line).records.size(), 100000u);  // linear: a megabyte line is read at once
  EXPECT_EQ(ParseListingLine(line, 3).records.size(), 3u);
  EXPECT_TRUE(ParseListingLine("no listing").records.empty());
  EXPECT_TRUE(ParseListingLine(line, 0).records.empty());
}

// Expected layout: two blanks, date, blank, violation, blank, then the tool in brackets. With all
// fields empty the separators remain, giving four blanks and "[]".
TEST(ViolationTextTest, FieldsInTheirPlaces) {
  EXPECT_EQ(ViolationText({"2003-01-04", "aimbot", "ogc"}), "  2003-01-04 aimbot [ogc]");
  EXPECT_EQ(ViolationText({"", "", ""}), "    []");
}

}  // namespace
}  // namespace deriredi
