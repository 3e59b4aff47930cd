/*
 * Checks how text is read as numbers and flags, trimmed, case-mapped and tested as UTF-8, against
 * fixed expected results. Tables pair an input with its result, and a loop passes each row to the
 * function under test and prints the input when a row fails. The number rows pin down lenient
 * reading: a number is taken from the front of the text, the rest is ignored, and text without a
 * number gives zero. No state passes between the tests, so their order does not matter.
 */
#include "foundation/StringReading.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace foundation {
namespace {

// The result type is a parameter so that the integer, double and flag tables share one row shape.
template <typename Result>
struct ReadingCase {
  const char* text;
  Result expected;
};

TEST(StringReadingTest, IntValueReadsLeadingNumberAndClampsTo32Bits) {
  // A sign must touch its digits, so "- 5" gives 0. 2147483648 is one past the largest 32-bit
  // value and gives 2147483647. The long negative row overflows 64 bits as well and must still
  // clamp to the minimum.
  const ReadingCase<std::int32_t> cases[] = {
      {"42", 42},           {"  -17abc", -17},
      {"+8", 8},            {"\n\t 12", 12},
      {"1 2", 1},           {"abc", 0},
      {"", 0},              {"- 5", 0},
      {"007", 7},           {"2147483647", 2147483647},
      {"2147483648", std::numeric_limits<std::int32_t>::max()},
      {"-99999999999999999999999", std::numeric_limits<std::int32_t>::min()},
      {"-2147483648", std::numeric_limits<std::int32_t>::min()},
  };
  for (const auto& c : cases) EXPECT_EQ(intValue(c.text), c.expected) << '"' << c.text << '"';
}

TEST(StringReadingTest, LongLongValueKeeps64BitsAndClamps) {
  const ReadingCase<std::int64_t> cases[] = {
      {"123456789012", 123456789012LL},
      {" -9223372036854775808", std::numeric_limits<std::int64_t>::min()},
      {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
      {"9223372036854775808", std::numeric_limits<std::int64_t>::max()},
      {"-9223372036854775809", std::numeric_limits<std::int64_t>::min()},
      {"x1", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(longLongValue(c.text), c.expected) << '"' << c.text << '"';
}

TEST(StringReadingTest, UnsignedLongLongValueWrapsNegativeNumbers) {
  // Too large a number clamps to 2^64 - 1, while "-1" reaches the same value by wrapping modulo
  // 2^64.
  EXPECT_EQ(unsignedLongLongValue("18446744073709551615"), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(unsignedLongLongValue("99999999999999999999999"), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(unsignedLongLongValue("-1"), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(unsignedLongLongValue(" 12 monkeys"), 12u);
}

TEST(StringReadingTest, DoubleValueReadsLeadingDecimalNumber) {
  // An exponent needs digits, so "1e" stays 1.0. Reading stops at the x of "0x10" and at the comma
  // of "12,5", giving 0 and 12. 1e-400 is too small for a double and becomes 0.
  const ReadingCase<double> cases[] = {
      {"3.5", 3.5},    {" -0.25dB", -0.25}, {".5", 0.5},     {"+2.", 2.0},   {"1e3", 1000.0},
      {"1e", 1.0},     {"2.5E-1x", 0.25},   {"abc", 0.0},    {"", 0.0},      {"-", 0.0},
      {".", 0.0},      {"0x10", 0.0},       {"inf", 0.0},    {"1e-400", 0.0}, {"12,5", 12.0},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(doubleValue(c.text), c.expected) << '"' << c.text << '"';
  EXPECT_EQ(doubleValue("1e400"), std::numeric_limits<double>::infinity());
  EXPECT_EQ(doubleValue("-1e400"), -std::numeric_limits<double>::infinity());
}

TEST(StringReadingTest, BoolValueFollowsTheFlagRule) {
  // After blanks, a sign and leading zeros, the next character decides. " +0012" reaches the 1 and
  // is true; "0x1" stops at the x and "  0.5" at the point, so both are false.
  const ReadingCase<bool> cases[] = {
      {" +0012", true}, {"0", false},  {"00", false},    {"000009", true}, {"-1", true},   {"YES", true},
      {"yes", true},    {"true", true}, {"T", true},     {"\t\n y", true}, {"no", false},  {"N", false},
      {"false", false}, {"", false},    {"+", false},    {"0x1", false},   {"-0", false},  {"  0.5", false},
  };
  for (const auto& c : cases) EXPECT_EQ(boolValue(c.text), c.expected) << '"' << c.text << '"';
}

TEST(StringReadingTest, TrimmingRemovesOnlyItsCharacters) {
  // A newline shields what lies behind it from trimWhitespace, so "\n\tvalue\r\n" keeps even its
  // tab. The fourth row holds a no-break space and an em space, which only the newline-aware
  // function removes here.
  const struct {
    const char* text;
    const char* withNewlines;
    const char* spacesAndTabs;
  } cases[] = {
      {"  a b\t", "a b", "a b"},
      {"\n\tvalue\r\n", "value", "\n\tvalue\r\n"},
      {"\t \nx\n \t", "x", "\nx\n"},
      {"\xc2\xa0no-break\xe2\x80\x83", "no-break", "\xc2\xa0no-break\xe2\x80\x83"},
      {"caf\xc3\xa9 ", "caf\xc3\xa9", "caf\xc3\xa9"},
      {" \t\n ", "", "\n"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trimWhitespaceAndNewlines(c.text), c.withNewlines) << '"' << c.text << '"';
    EXPECT_EQ(trimWhitespace(c.text), c.spacesAndTabs) << '"' << c.text << '"';
  }
}

TEST(StringReadingTest, CaseMappingCoversAsciiAndOtherLetters) {
  EXPECT_EQ(lowercaseString("Hello World 42"), "hello world 42");
  EXPECT_EQ(uppercaseString("Hello World 42"), "HELLO WORLD 42");
  // The last letter goes from CE A9 to CF 89, so mapping has to work on whole characters, not
  // single bytes.
  EXPECT_EQ(lowercaseString("\xc3\x80\xc3\x89 W\xc3\x96RLD \xce\xa9"), "\xc3\xa0\xc3\xa9 w\xc3\xb6rld \xcf\x89");
  EXPECT_EQ(uppercaseString("\xc3\xa0\xc3\xa9 \xd0\xb4"), "\xc3\x80\xc3\x89 \xd0\x94");
  // Symbols and bytes that are not UTF-8 pass through untouched.
  EXPECT_EQ(uppercaseString("\xe2\x99\xa5 a\xff"), "\xe2\x99\xa5 A\xff");
}

TEST(StringReadingTest, PrefixAndSuffix) {
  EXPECT_TRUE(hasPrefix("spotify:track", "spotify:"));
  EXPECT_FALSE(hasPrefix("spot", "spotify:"));
  EXPECT_FALSE(hasPrefix("Speaker-", "speaker-"));
  EXPECT_TRUE(hasPrefix("anything", ""));
}

TEST(StringReadingTest, Utf8Validity) {
  const struct {
    const char* text;
    bool valid;
  } cases[] = {
      {"", true},
      {"plain", true},
      {"caf\xc3\xa9 \xe2\x99\xa5 \xf0\x9f\x8e\xb5", true},
      {"\xff", false},
      {"\xc3", false},              // cut short
      {"\xc0\xaf", false},          // overlong '/'
      {"\xed\xa0\x80", false},      // a surrogate
      {"\xf4\x90\x80\x80", false},  // past U+10FFFF
      {"\xe2\x99", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isValidUtf8(c.text), c.valid) << c.text;
}

}  // namespace
}  // namespace foundation
