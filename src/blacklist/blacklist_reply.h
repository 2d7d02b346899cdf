// The blacklist service's reply as text: its lines, the kind of each line,
// and the violation records of a listing line.
//
// The grammar, which the service writes and this side reads:
//   - a line ends at CR, at LF or at CR LF; a final line without a line end
//     counts; a NUL byte ends the text;
//   - a line that begins with "Note" is a notice for the operator;
//   - a line that holds "//" is a listing: a run of violation records of
//     one player, each of four fields, each field closed by "//": first
//     field, WON ID, third field, fourth field, then the next record;
//   - any other line means nothing.
// Reading a listing has two rules a writer of replies must respect: the
// records go on only while the next record's first field is at least two
// bytes long, and a field whose closing "//" is missing reads as empty (as
// does every field after it). So a writer closes every field, the last one
// of the line too, gives every first field two bytes or more, keeps "//",
// CR, LF and NUL out of every field, and begins no listing with "Note".
//
// Pure functions over byte strings; safe on any thread. The blacklist
// service's own tests use them to check that what it writes reads back.

#pragma once

#include <cstddef>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace deriredi {

// The lines of a reply body, as views into it (valid while the body
// lives). An empty body gives no lines; "a\n" gives one, "a\n\n" two.
std::vector<std::string_view> SplitReplyLines(std::string_view body);

enum class ReplyLineKind { kNotice, kListing, kOther };

// kNotice for a line that begins with "Note" (exact case), else kListing
// for one that holds "//", else kOther.
ReplyLineKind ClassifyReplyLine(std::string_view line);

// One violation record as shown: the first, third and fourth fields (the
// second is the WON ID). The third field has lost its double quotes.
struct ViolationRecord {
  std::string first;
  std::string third;
  std::string fourth;
  bool operator==(const ViolationRecord&) const = default;
};

struct Listing {
  std::string won_id;  // from the first record; empty when it is not closed
  std::vector<ViolationRecord> records;
};

// The WON ID of a listing line: the text between its first and second
// "//"; empty when the line holds fewer than two.
std::string_view ListingWonId(std::string_view line);

// Reads a listing line: its WON ID and at most max_records records. The
// first record is always read; see the quirks above for when the others
// are. A line without "//" gives an empty listing. Linear in the line's
// length.
Listing ParseListingLine(std::string_view line, size_t max_records = std::numeric_limits<size_t>::max());

// "  " + first + " " + third + " [" + fourth + "]": a violation as the log
// and the players see it.
std::string ViolationText(const ViolationRecord& record);

}  // namespace deriredi
