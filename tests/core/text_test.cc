#include "core/text.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

namespace deriredi {
namespace {

struct IntegerCase {
  const char* name;
  std::string text;
  std::optional<int32_t> expected;  // nullopt: the text must be refused
};

void PrintTo(const IntegerCase& c, std::ostream* os) { *os << c.name; }

const IntegerCase kIntegerCases[] = {
    {"PlainDecimal", "27015", 27015},
    {"Zero", "0", 0},
    {"LeadingZerosStayDecimal", "010", 10},
    {"NegativeDecimal", "-5", -5},
    {"PlusSign", "+5", 5},
    {"NegativeZero", "-0", 0},
    {"LeadingBlanksSkipped", "  \t12", 12},
    {"DollarHex", "$3606", 13830},
    {"LowerCaseHexPrefix", "0x3606", 13830},
    {"UpperCaseHexPrefix", "0X3606", 13830},
    {"HexDigitsInEitherCase", "$aBcD", 0xABCD},
    {"SignBeforeHexPrefix", "-$10", -16},
    {"SignBeforeZeroXPrefix", "-0x10", -16},
    {"HexAllOnesWrapsToMinusOne", "$FFFFFFFF", -1},
    {"HexTopBitWrapsNegative", "0x80000000", INT32_MIN},
    {"LargestDecimal", "2147483647", INT32_MAX},
    {"SmallestDecimal", "-2147483648", INT32_MIN},
    {"ManyLeadingZerosNoOverflow", "000000000000000000000042", 42},
    {"ManyLeadingHexZerosNoOverflow", "$00000000000000000000FF", 255},
    {"EmptyRefused", "", std::nullopt},
    {"BlanksOnlyRefused", "   ", std::nullopt},
    {"SignOnlyRefused", "-", std::nullopt},
    {"DollarOnlyRefused", "$", std::nullopt},
    {"ZeroXOnlyRefused", "0x", std::nullopt},
    {"SignAndPrefixOnlyRefused", "-0x", std::nullopt},
    {"LettersRefused", "abc", std::nullopt},
    {"TrailingLetterRefused", "12a", std::nullopt},
    {"TrailingBlankRefused", "12 ", std::nullopt},
    {"BlankAfterSignRefused", "- 5", std::nullopt},
    {"TwoSignsRefused", "--5", std::nullopt},
    {"HexLetterInDecimalRefused", "1f", std::nullopt},
    {"NonHexLetterAfterPrefixRefused", "0x1g", std::nullopt},
    {"SignAfterHexPrefixRefused", "0x-1", std::nullopt},
    {"DecimalPointRefused", "1.5", std::nullopt},
    {"DecimalOverflowRefused", "2147483648", std::nullopt},
    {"NegativeDecimalOverflowRefused", "-2147483649", std::nullopt},
    {"HugeDecimalRefused", "99999999999999999999", std::nullopt},
    {"HexOverflowRefused", "$100000000", std::nullopt},
    {"EmbeddedNulRefused", std::string("12\0" "3", 4), std::nullopt},
};

class ParseInteger32Test : public ::testing::TestWithParam<IntegerCase> {};

TEST_P(ParseInteger32Test, ParsesOnlyWholeNumbers) {
  const IntegerCase& c = GetParam();
  constexpr int32_t kUntouched = 0x5EED;
  int32_t value = kUntouched;
  const bool parsed = ParseInteger32(c.text, &value);
  if (c.expected) {
    EXPECT_TRUE(parsed);
    EXPECT_EQ(value, *c.expected);
  } else {
    EXPECT_FALSE(parsed);
    EXPECT_EQ(value, kUntouched) << "a refused text must not change the value";
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ParseInteger32Test, ::testing::ValuesIn(kIntegerCases),
                         [](const ::testing::TestParamInfo<IntegerCase>& info) { return info.param.name; });

TEST(TextTest, TrimControlRemovesOnlyBytesUpTo32) {
  EXPECT_EQ(TrimControl("\t\r\n a b \x01\x1F"), "a b");
  EXPECT_EQ(TrimControl(std::string("\0x\0", 3)), "x");
  EXPECT_EQ(TrimControl(" \t "), "");
  // Bytes above 127 are letters of some code page, never blanks.
  EXPECT_EQ(TrimControl("\xA0name\xFF"), "\xA0name\xFF");
  EXPECT_EQ(TrimControl("\x7F"), "\x7F");
}

TEST(TextTest, ToLowerAsciiLeavesOtherBytesAlone) {
  EXPECT_EQ(ToLowerAscii("QuIt@[`{Z"), "quit@[`{z");
  EXPECT_EQ(ToLowerAscii("\xC4\xD6"), "\xC4\xD6");
}

TEST(TextTest, ReplaceAllScansLeftToRightWithoutRescanning) {
  EXPECT_EQ(ReplaceAll("a\\b\\c", "\\", "\\\\"), "a\\\\b\\\\c");
  EXPECT_EQ(ReplaceAll("aaa", "aa", "b"), "ba");
  // The replacement holds the searched text: it must not be replaced again.
  EXPECT_EQ(ReplaceAll("xax", "a", "aa"), "xaax");
  EXPECT_EQ(ReplaceAll("abc", "", "-"), "abc");
  EXPECT_EQ(ReplaceAll("", "a", "b"), "");
  EXPECT_EQ(ReplaceAll("ab", "ab", ""), "");
}

TEST(TextTest, Hex8KeepsLeadingZerosInUpperCase) {
  EXPECT_EQ(Hex8(0), "00000000");
  EXPECT_EQ(Hex8(0xABC), "00000ABC");
  EXPECT_EQ(Hex8(0xFFFFFFFF), "FFFFFFFF");
}

TEST(QuotedForTerminalTest, ControlBytesNeverReachTheTerminal) {
  EXPECT_EQ(QuotedForTerminal("a\x1B[2Jb\"c\\"), "\"a\\x1B[2Jb\\\"c\\\\\"");
  EXPECT_EQ(QuotedForTerminal(std::string("\0 \x7F\xE9", 4)), "\"\\x00 \\x7F\\xE9\"");
}

}  // namespace
}  // namespace deriredi
