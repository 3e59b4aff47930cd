/*
 * Checks free helper functions for text and dictionaries: substring search, MD5, cutting out the
 * text between two patterns, typed dictionary setters, and escaping for HTML and for URL queries.
 * Most tests run a table of inputs through one function and print the failing row. The rows matter
 * most at the edges, such as empty patterns, ranges past the end of the text and bytes outside
 * ASCII.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "app/ZVExtensions.h"

namespace quellora {
namespace {

struct ContainsCase {
  const char* text;
  const char* other;
  bool expected;
};

TEST(ContainsTest, PlainCaseSensitiveSearch) {
  // An empty search text is never contained, not even in an empty string; std::string::find would
  // report a match at 0.
  const ContainsCase cases[] = {
      {"abc", "b", true},          {"abc", "abc", true},      {"", "", false},
      {"abc", "", false},          {"Hello", "hello", false}, {"abc", "abcd", false},
      {"a music host", " ", true}, {"", "a", false},
  };
  for (const ContainsCase& c : cases) {
    EXPECT_EQ(contains(c.text, c.other), c.expected) << '"' << c.text << "\" contains \"" << c.other << '"';
  }
}

TEST(Md5HashTest, PublishedDigestsAsLowerCaseHex) {
  EXPECT_EQ(md5Hash(""), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(md5Hash("abc"), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(md5Hash("The quick brown fox jumps over the lazy dog"), "9e107d9d372bb6826bd81d3542a419d6");
}

TEST(Md5HashTest, TextEndsAtAnEmbeddedNul) {
  // The explicit length keeps the zero byte and "def" in the string, yet the digest is the one of
  // "abc" alone.
  EXPECT_EQ(md5Hash(std::string("abc\0def", 7)), "900150983cd24fb0d6963f7d28e17f72");
}

struct PatternCase {
  const char* name;
  std::string text;
  std::string from;
  std::string to;
  Range range;  // kNotFound location: the whole text
  std::optional<std::string> expected;
};

// A default Range has the not-found location, so found() is false and the test calls the overload
// that takes no range.
constexpr Range kWholeText{};

TEST(SubstringFromPatternTest, Cases) {
  const std::string reply = "RTSP/1.0 200 OK\r\nCSeq: 3\r\nSession: 1A2B\r\nAudio-Jack-Status: connected\r\n\r\n";
  // The range binds the first pattern only: in "key=value;" the range {0, 4} just holds "key=",
  // and the ";" at 9 is still found. In "abcdef" the pattern "cd" ends at 4, past the range's end
  // at 3, so nothing is found. A range that is too long is cut to the text, and one that starts
  // behind the text finds nothing.
  const PatternCase cases[] = {
      {"HeaderValue", reply, "Session: ", "\r\n", kWholeText, "1A2B"},
      {"LastHeaderValue", reply, "Audio-Jack-Status: ", "\r\n", kWholeText, "connected"},
      {"FirstPatternMissing", reply, "Apple-Response: ", "\r\n", kWholeText, std::nullopt},
      {"SecondPatternDoesNotFollow", "x\r\nSession: 1A2B", "Session: ", "\r\n", kWholeText, std::nullopt},
      {"SecondPatternAtOnce", "a=;", "a=", ";", kWholeText, ""},
      {"EmptyFirstPattern", reply, "", "\r\n", kWholeText, std::nullopt},
      {"EmptySecondPattern", reply, "Session: ", "", kWholeText, std::nullopt},
      {"FirstOccurrenceWins", "k=1;k=2;", "k=", ";", kWholeText, "1"},
      {"SearchStartsInRange", "k=1;k=2;", "k=", ";", {4, 4}, "2"},
      {"SecondPatternBeyondRange", "key=value;", "key=", ";", {0, 4}, "value"},
      {"FirstPatternCrossesRangeEnd", "abcdef", "cd", "f", {0, 3}, std::nullopt},
      {"RangePastTheEnd", "k=1;", "k=", ";", {0, 1000}, "1"},
      {"RangeStartsPastTheEnd", "k=1;", "k=", ";", {5, 1}, std::nullopt},
  };
  for (const PatternCase& c : cases) {
    const std::optional<std::string> found = c.range.found()
                                                 ? substringFromPatternToPatternInRange(c.text, c.from, c.to, c.range)
                                                 : substringFromPatternToPattern(c.text, c.from, c.to);
    EXPECT_EQ(found, c.expected) << c.name;
  }
}

TEST(RangeFromPatternTest, RangeOfTheTextBetween) {
  // "CSeq: " is six characters long, so the number starts at 6 and is 2 long.
  EXPECT_EQ(rangeFromPatternToPatternRange("CSeq: 12\r\n", "CSeq: ", "\r\n", {0, 10}), (Range{6, 2}));
  // Empty text between the patterns is a found range of length 0, which differs from not found.
  EXPECT_EQ(rangeFromPatternToPatternRange("a=;", "a=", ";", {0, 3}), (Range{2, 0}));
  EXPECT_FALSE(rangeFromPatternToPatternRange("CSeq: 12", "CSeq: ", "\r\n", {0, 8}).found());
}

TEST(DictionarySettersTest, StoreTypedNumbersAndReplace) {
  // The old values are strings, so a setter has to replace the type along with the value.
  foundation::Dictionary dictionary{{"Enabled", "old"}, {"Volume", "old"}, {"Time", "old"}};
  setBooleanForKey(dictionary, true, "Enabled");
  setFloatForKey(dictionary, 0.25f, "Volume");
  // The magnitude is 2^53 + 1, which a double cannot hold; a detour through floating point would
  // change the last digit.
  setIntegerForKey(dictionary, -9007199254740993LL, "Time");
  setIntegerForKey(dictionary, 7, "New");

  EXPECT_EQ(dictionary.size(), 4u);
  EXPECT_EQ(dictionary["Enabled"].type(), foundation::Value::Type::Boolean);
  EXPECT_TRUE(dictionary["Enabled"].boolValue());
  EXPECT_EQ(dictionary["Volume"].type(), foundation::Value::Type::Real);
  EXPECT_EQ(dictionary["Volume"].floatValue(), 0.25f);
  EXPECT_EQ(dictionary["Time"].type(), foundation::Value::Type::Integer);
  EXPECT_EQ(dictionary["Time"].integerValue(), -9007199254740993LL);
  EXPECT_EQ(dictionary["New"].integerValue(), 7);

  setBooleanForKey(dictionary, false, "Enabled");
  EXPECT_FALSE(dictionary["Enabled"].boolValue());
}

TEST(EscapingTest, HtmlTextAndQueryValues) {
  const struct {
    std::string text, html, query;
  } cases[] = {
      {"42", "42", "42"},
      {"a b", "a b", "a%20b"},
      {"x'><script>&\"", "x&#39;&gt;&lt;script&gt;&amp;&quot;", "x%27%3E%3Cscript%3E%26%22"},
      {"op=new&lang=#en", "op=new&amp;lang=#en", "op%3Dnew%26lang%3D%23en"},
      {"-._~/?", "-._~/?", "-._~%2F%3F"},
      {"caf\xc3\xa9\n", "caf\xc3\xa9\n", "caf%C3%A9%0A"},
      {"", "", ""},
  };
  // The HTML form replaces the five characters ' > < & " and leaves UTF-8 bytes as they are. The
  // query form keeps letters, digits and -._~ and writes other bytes as % with upper-case hex, so
  // the two bytes of an accented e become %C3%A9 and a space becomes %20, not a plus sign.
  for (const auto& c : cases) {
    EXPECT_EQ(htmlEscaped(c.text), c.html) << c.text;
    EXPECT_EQ(percentEncodedQueryValue(c.text), c.query) << c.text;
  }
}

}  // namespace
}  // namespace quellora
