/*
 * Checks the profile reader through a table of cases. For each row, `Profile::Parse` reads the
 * row's text and `Get` looks up one section and key; the result is compared with an optional
 * expected value. The rows pin down case-insensitive names, value trimming, removal of one pair of
 * double quotes, CR LF line ends, first-occurrence-wins for repeated keys and sections, a skipped
 * UTF-8 byte order mark at file start, and values cut to 2047 bytes. `std::nullopt` means the key
 * must be absent, which differs from a present empty value. A closing test reads every key of a
 * typical file with a comment line and a blank line.
 */
#include "platform/profile.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

namespace deriredi {
namespace {

// The row's name is also the generated test name, so it must be a valid identifier and unique
// within the table.
struct LookupCase {
  const char* name;
  std::string text;
  const char* section;
  const char* key;
  std::optional<std::string> expected;
};

// gtest prints a failing parameter with this overload, so a failure shows only the row name rather
// than the whole text, which can be thousands of bytes long.
void PrintTo(const LookupCase& c, std::ostream* os) { *os << c.name; }

// At 3000 bytes this is longer than the 2047-byte cap, so the rows that use it check both the cut
// and that the rest of the long line is dropped rather than read as the next line.
const std::string kLong(3000, 'v');

// Literals such as "\xEF\xBB\xBF" "a" are split because `a` is a hex digit and would otherwise
// join the escape. The row `KeyOnlyInRepeatedSectionUnseen` shows that a repeated header does not
// merge keys: `HLPort=9` under the second `[network]` is not found.
const LookupCase kLookupCases[] = {
    {"SectionNameIgnoresCase", "[NETWORK]\nHLHost=a\n", "Network", "HLHost", "a"},
    {"KeyNameIgnoresCase", "[Network]\nhlhost=a\n", "Network", "HLHost", "a"},
    {"LookupNamesIgnoreCase", "[Network]\nHLHost=a\n", "nEtWoRk", "HLHOST", "a"},
    {"ValueKeepsItsCase", "[Network]\nRCONPass=SeCrEt\n", "Network", "RCONPass", "SeCrEt"},
    {"ValueStartsAfterTheFirstEquals", "[Network]\nRCONPass=a=b==c\n", "Network", "RCONPass", "a=b==c"},
    {"BlanksAroundKeyAndValueRemoved", "[Network]\n  HLHost \t=  \t game.example  \t\n", "Network", "HLHost",
     "game.example"},
    {"BlanksInsideValueKept", "[Network]\nHLHost=a b\tc\n", "Network", "HLHost", "a b\tc"},
    {"QuotedValueLosesOnePairOfQuotes", "[Network]\nHLHost=\"a b\"\n", "Network", "HLHost", "a b"},
    {"DoublyQuotedValueKeepsInnerPair", "[Network]\nHLHost=\"\"a\"\"\n", "Network", "HLHost", "\"a\""},
    {"BlanksInsideQuotesKept", "[Network]\nHLHost= \"  a  \" \n", "Network", "HLHost", "  a  "},
    {"QuotesRemovedAfterTrimmingBlanks", "[Network]\nHLHost=  \"a\"  \n", "Network", "HLHost", "a"},
    {"LoneOpeningQuoteKept", "[Network]\nHLHost=\"a\n", "Network", "HLHost", "\"a"},
    {"LoneClosingQuoteKept", "[Network]\nHLHost=a\"\n", "Network", "HLHost", "a\""},
    {"SingleQuoteCharacterKept", "[Network]\nHLHost=\"\n", "Network", "HLHost", "\""},
    {"EmptyQuotesGiveEmptyValue", "[Network]\nHLHost=\"\"\n", "Network", "HLHost", ""},
    {"ApostrophesNotTakenForQuotes", "[Network]\nHLHost='a'\n", "Network", "HLHost", "'a'"},
    {"PresentEmptyValueIsNotAbsent", "[Network]\nHLHost=\n", "Network", "HLHost", ""},
    {"BlankOnlyValueIsEmpty", "[Network]\nHLHost=   \n", "Network", "HLHost", ""},
    {"AbsentKeyIsAbsent", "[Network]\nHLPort=1\n", "Network", "HLHost", std::nullopt},
    {"AbsentSectionIsAbsent", "[Other]\nHLHost=a\n", "Network", "HLHost", std::nullopt},
    {"KeyOfAnotherSectionIsAbsent", "[Network]\nHLHost=a\n[Internal]\nMaxPics=3\n", "Internal", "HLHost",
     std::nullopt},
    {"KeyBeforeAnySectionIgnored", "HLHost=stray\n[Network]\nHLPort=1\n", "Network", "HLHost", std::nullopt},
    {"KeyBeforeAnySectionNotInFirstSection", "HLHost=stray\n[Network]\nHLHost=a\n", "Network", "HLHost", "a"},
    {"LineWithoutEqualsIsNoKey", "[Network]\nHLHost\n", "Network", "HLHost", std::nullopt},
    {"KeyNameIsWholeTextBeforeEquals", "[Network]\nHL Host=a\n", "Network", "HLHost", std::nullopt},
    {"PrefixOfKeyDoesNotMatch", "[Network]\nHLHostName=a\n", "Network", "HLHost", std::nullopt},
    {"CrLfLineEndsLeaveNoCarriageReturn", "[Network]\r\nHLHost=a\r\nHLPort=1\r\n", "Network", "HLHost", "a"},
    {"CrLfAfterQuotedValueStillUnquotes", "[Network]\r\nHLHost=\"a\"\r\n", "Network", "HLHost", "a"},
    {"LastLineWithoutLineEndRead", "[Network]\nHLHost=a", "Network", "HLHost", "a"},
    {"CrLfOnLastLineOnlySectionHeader", "[Network]\r\n", "Network", "HLHost", std::nullopt},
    {"IndentedSectionHeaderRecognised", "  [Network]  \nHLHost=a\n", "Network", "HLHost", "a"},
    {"TextAfterClosingBracketIgnored", "[Network] ; main\nHLHost=a\n", "Network", "HLHost", "a"},
    {"RepeatedKeyFirstLineCounts", "[Network]\nHLHost=first\nHLHost=second\n", "Network", "HLHost", "first"},
    {"RepeatedKeyDifferingInCaseFirstCounts", "[Network]\nhlhost=first\nHLHOST=second\n", "Network", "HLHost",
     "first"},
    {"RepeatedSectionFirstCounts", "[Network]\nHLHost=first\n[Network]\nHLHost=second\n", "Network", "HLHost",
     "first"},
    {"KeyOnlyInRepeatedSectionUnseen", "[Network]\nHLHost=a\n[Internal]\nMaxPics=3\n[network]\nHLPort=9\n",
     "Network", "HLPort", std::nullopt},
    {"SectionResumesAfterAnother", "[Network]\nHLHost=a\n[Internal]\nMaxPics=3\n", "Internal", "MaxPics", "3"},
    {"EmptyFileHasNothing", "", "Network", "HLHost", std::nullopt},
    {"Utf8ByteOrderMarkDoesNotHideFirstSection", "\xEF\xBB\xBF[Network]\r\nHLHost=a\r\n", "Network", "HLHost", "a"},
    {"ByteOrderMarkOnlyAtFileStartSkipped", "[Network]\nHLHost=\xEF\xBB\xBF" "a\n", "Network", "HLHost",
     "\xEF\xBB\xBF" "a"},
    {"BytesAbove127KeptInValue", "[Network]\nHLHost=h\xE9t\xF6\n", "Network", "HLHost", "h\xE9t\xF6"},
    {"ValueOfExactly2047Kept", "[Network]\nHLHost=" + std::string(2047, 'v') + "\n", "Network", "HLHost",
     std::string(2047, 'v')},
    {"LongValueCutTo2047", "[Network]\nHLHost=" + kLong + "\n", "Network", "HLHost", std::string(2047, 'v')},
    {"LongValueDoesNotSwallowNextLine", "[Network]\nHLHost=" + kLong + "\nHLPort=7\n", "Network", "HLPort", "7"},
};

// Value-parameterised fixture with no state of its own; each instance gets one `LookupCase`
// through `GetParam`.
class ProfileLookupTest : public ::testing::TestWithParam<LookupCase> {};

TEST_P(ProfileLookupTest, FindsTheValueThePlatformReaderWould) {
  const LookupCase& c = GetParam();
  // Comparing the optionals checks presence as well as text, so an empty string where absence is
  // expected still fails.
  EXPECT_EQ(Profile::Parse(c.text).Get(c.section, c.key), c.expected);
}

// The name generator returns the row's name, which is why names must stay unique and use only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, ProfileLookupTest, ::testing::ValuesIn(kLookupCases),
                         [](const ::testing::TestParamInfo<LookupCase>& info) { return info.param.name; });

TEST(ProfileTest, ReadsEveryKeyOfATypicalFile) {
  // The text mixes a semicolon comment line before any section, CR LF ends, a blank line and a
  // quoted value with an inner blank, as a typical file would.
  const Profile profile = Profile::Parse(
      "; DERiredi settings\r\n"
      "[Network]\r\n"
      "HLHost=game.example\r\n"
      "HLPort=27016\r\n"
      "RCONPass=\"pass word\"\r\n"
      "\r\n"
      "[AntiCheat]\r\n"
      "ShotsDir=shots\r\n"
      "BlindList=/1/2/\r\n");
  EXPECT_EQ(profile.Get("Network", "HLHost"), "game.example");
  EXPECT_EQ(profile.Get("Network", "HLPort"), "27016");
  EXPECT_EQ(profile.Get("Network", "RCONPass"), "pass word");
  EXPECT_EQ(profile.Get("AntiCheat", "ShotsDir"), "shots");
  EXPECT_EQ(profile.Get("AntiCheat", "BlindList"), "/1/2/");
  // `HLHost` exists only under `[Network]`, so the same key asked of `AntiCheat` must come back
  // absent.
  EXPECT_EQ(profile.Get("AntiCheat", "HLHost"), std::nullopt);
}

}  // namespace
}  // namespace deriredi
