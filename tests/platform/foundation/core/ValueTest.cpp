/*
 * Checks a value type that holds none, flags, numbers, text, bytes, dates, arrays or dictionaries,
 * and its conversions to and from property lists and JSON. Round trips write a nested sample, read
 * it back and compare it twice: by equality, and then by type, since equality treats 1 and 1.0 as
 * the same. Failing conversions must return no result and fill the caller's error text. The later
 * tests cover the readings as plain types, the printed description, equality and key lookup.
 */
#include "foundation/Value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace foundation {
namespace {

using Format = Value::PropertyListFormat;

// 2^64 - 1 does not fit a signed 64-bit integer, so it shows whether the unsigned type survives a
// conversion.
constexpr std::uint64_t kBigUnsigned = 18446744073709551615ull;
// Mixes characters of one, two, three and four UTF-8 bytes. The last one lies beyond U+FFFF and
// needs two units in UTF-16.
const char* const kNonAscii = "Caf\xc3\xa9 \xe2\x99\xa5 \xe2\x80\xa6 \xf0\x9f\x8e\xb5";

// Every type, nested, with keys and texts beyond ASCII.
Value everyType(double seconds) {
  // Empty text, bytes, array and dictionary are included because they are easily lost or turned
  // into none. A none value is left out, since property lists refuse it. The caller picks the
  // seconds to suit the precision of the format.
  return Value(Dictionary{
      {"name", Value("Quellora")},
      {kNonAscii, Value(kNonAscii)},
      {"empty", Value("")},
      {"markup", Value("<a href=\"x\">&amp;</a>")},
      {"negative", Value(-42)},
      {"zero", Value(0)},
      {"int64 max", Value(std::numeric_limits<std::int64_t>::max())},
      {"int64 min", Value(std::numeric_limits<std::int64_t>::min())},
      {"big unsigned", Value(kBigUnsigned)},
      {"real", Value(-15.5)},
      {"yes", Value(true)},
      {"no", Value(false)},
      {"bytes", Value(Data{0x00, 0x01, 0xfe, 0xff, 0x80})},
      {"no bytes", Value(Data{})},
      {"date", Value(Date{seconds})},
      {"list", Value(Array{Value(1), Value("two"), Value(Array{}),
                           Value(Dictionary{{"inner", Value(Array{Value(3.25), Value(false)})}})})},
      {"nothing inside", Value(Dictionary{})},
  });
}

// Walks both trees in step and builds a path such as "/list/3/inner/0" to name the place of a
// mismatch. The type is asserted first, so the array pointer taken from the actual value is not
// null when it is dereferenced.
void expectSameTypes(const Value& expected, const Value& actual, const std::string& path = "") {
  ASSERT_EQ(expected.type(), actual.type()) << path;
  if (const auto* items = expected.array()) {
    ASSERT_EQ(items->size(), actual.array()->size()) << path;
    for (std::size_t i = 0; i < items->size(); ++i) {
      expectSameTypes((*items)[i], (*actual.array())[i], path + "/" + std::to_string(i));
    }
  }
  if (const auto* entries = expected.dictionary()) {
    // A key missing from the actual value reads as none and so fails the type check, unless none
    // was expected. Extra keys go unnoticed here, so callers compare for equality as well.
    for (const auto& [key, item] : *entries) expectSameTypes(item, actual[key], path + "/" + key);
  }
}

// Holds no state; it exists so that each TEST_P below runs once for each format.
class PropertyListRoundTrip : public ::testing::TestWithParam<Format> {};

TEST_P(PropertyListRoundTrip, KeepsEveryValueAndType) {
  // Whole seconds: the XML form keeps dates to the second.
  const Value original = everyType(1766085909.0);
  std::string error;
  const auto bytes = original.toPropertyList(GetParam(), &error);
  ASSERT_TRUE(bytes) << error;
  const auto read = Value::fromPropertyList(*bytes, &error);
  ASSERT_TRUE(read) << error;
  EXPECT_EQ(*read, original) << read->description();
  expectSameTypes(original, *read);
  EXPECT_EQ(read->operator[]("big unsigned").unsignedValue(), kBigUnsigned);
  EXPECT_EQ(*read->operator[](kNonAscii).string(), kNonAscii);
}

TEST_P(PropertyListRoundTrip, TopLevelArrayAndScalars) {
  // 0.1 has no exact binary form, so the XML text must carry enough digits to read back as the
  // identical double. The types are compared separately because equality would accept an integer
  // turned into a real.
  for (const Value& original : {Value(Array{Value("a"), Value(kNonAscii)}), Value(kBigUnsigned), Value(-1), Value(0.1)}) {
    const auto bytes = original.toPropertyList(GetParam());
    ASSERT_TRUE(bytes) << original.description();
    const auto read = Value::fromPropertyList(*bytes);
    ASSERT_TRUE(read) << original.description();
    EXPECT_EQ(*read, original);
    EXPECT_EQ(read->type(), original.type()) << original.description();
  }
}

// The function names the instances, giving test names that end in /Xml or /Binary instead of an
// index.
INSTANTIATE_TEST_SUITE_P(Formats, PropertyListRoundTrip, ::testing::Values(Format::Xml, Format::Binary),
                         [](const auto& info) { return info.param == Format::Xml ? "Xml" : "Binary"; });

TEST(PropertyListTest, FormatIsChosenOnWriteAndDetectedOnRead) {
  const Value original(Dictionary{{"key", Value("value")}});
  const auto xml = original.toPropertyList(Format::Xml);
  const auto binary = original.toPropertyList(Format::Binary);
  ASSERT_TRUE(xml && binary);
  // Reading takes no format argument, so the two kinds have to be told apart from the bytes
  // themselves, which begin differently.
  EXPECT_EQ(std::string(xml->begin(), xml->begin() + 5), "<?xml");
  EXPECT_EQ(std::string(binary->begin(), binary->begin() + 8), "bplist00");
  EXPECT_EQ(*Value::fromPropertyList(*xml), original);
  EXPECT_EQ(*Value::fromPropertyList(*binary), original);
}

TEST(PropertyListTest, BinaryKeepsFractionsOfSeconds) {
  // The binary form stores a date as a floating-point count from 2001, so the quarter second
  // survives. The tolerance below allows for rounding when moving between that epoch and 1970.
  const Value original(Date{1766085909.25});
  const auto read = Value::fromPropertyList(*original.toPropertyList(Format::Binary));
  ASSERT_TRUE(read && read->date());
  EXPECT_NEAR(read->date()->secondsSince1970, 1766085909.25, 1e-6);
}

TEST(PropertyListTest, ReadsAHandWrittenInformationFile) {
  const char* text = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
	<key>CFBundleName</key>
	<string>Quellora</string>
	<key>CFBundleVersion</key>
	<string>42</string>
	<key>LSUIElement</key>
	<true/>
	<key>Interval</key>
	<integer>86400</integer>
	<key>Bookmarks</key>
	<array>
		<dict><key>name</key><string>Caf&#233;</string><key>url</key><string>https://a.example/?x=1&amp;y=2</string></dict>
	</array>
	<key>Stamp</key>
	<date>2001-01-01T00:00:10Z</date>
	<key>Blob</key>
	<data>AAEC</data>
</dict>
</plist>
)";
  std::string error;
  const auto read = Value::fromPropertyList(std::string_view(text), &error);
  ASSERT_TRUE(read) << error;
  const Value& info = *read;
  EXPECT_EQ(info["CFBundleName"], Value("Quellora"));
  // The file stores the version as text, not as a number, so this also checks that floatValue
  // reads digits out of a string.
  EXPECT_FLOAT_EQ(info["CFBundleVersion"].floatValue(), 42.0f);
  EXPECT_EQ(info["LSUIElement"], Value(true));
  EXPECT_EQ(info["Interval"].integerValue(), 86400);
  ASSERT_TRUE(info["Bookmarks"].array());
  // The numeric reference &#233; has to become the two UTF-8 bytes C3 A9, and &amp; in the address
  // below a plain ampersand.
  EXPECT_EQ(info["Bookmarks"].array()->at(0)["name"], Value("Caf\xc3\xa9"));
  EXPECT_EQ(info["Bookmarks"].array()->at(0)["url"], Value("https://a.example/?x=1&y=2"));
  ASSERT_TRUE(info["Stamp"].date());
  // 2001-01-01 00:00:00 UTC is 978307200 seconds after 1970, and the stamp is ten seconds later.
  EXPECT_DOUBLE_EQ(info["Stamp"].date()->secondsSince1970, 978307210.0);
  // The four base64 characters AAEC decode to the three bytes 0, 1 and 2.
  EXPECT_EQ(info["Blob"], Value(Data{0, 1, 2}));
}

TEST(PropertyListTest, UnreadableBytesGiveAnError) {
  // Half of the file still starts with the binary header but has lost the end of its 32-byte
  // trailer, which a reader needs to find the objects.
  const auto truncated = [] {
    Data bytes = *Value(Dictionary{{"key", Value("value")}}).toPropertyList(Format::Binary);
    bytes.resize(bytes.size() / 2);
    return bytes;
  }();
  for (const Data& bytes : {Data{}, Data{'n', 'o', 't', ' ', 'a', ' ', 'p', 'l', 'i', 's', 't'}, truncated}) {
    std::string error;
    EXPECT_FALSE(Value::fromPropertyList(bytes, &error));
    EXPECT_FALSE(error.empty());
  }
}

// A one-entry binary dictionary whose key object is `key`, and whose value is the integer 1.
Data binaryDictionaryWithKeyObject(const std::string& key) {
  // Objects start right after this eight-byte header, which is why the first entry of the offset
  // table is 8. With the two-byte key "\x51" "a", the key lies at 11, the value at 13 and the
  // table at 15. Offsets are stored in one byte, so the key must stay short enough to keep them
  // all below 256.
  std::string bytes = "bplist00";
  bytes += "\xD1\x01\x02";  // object 0: a dictionary, key object 1, value object 2
  const std::size_t keyOffset = bytes.size();
  bytes += key;
  const std::size_t valueOffset = bytes.size();
  bytes += "\x10\x01";
  const std::size_t table = bytes.size();
  bytes += {'\x08', static_cast<char>(keyOffset), static_cast<char>(valueOffset)};
  // The trailer's numbers are big-endian, so setting the last byte of an eight-byte field is
  // enough for small values. Bytes 16 to 23 stay zero and name object 0, the dictionary, as the
  // top object.
  std::string trailer(32, '\0');
  trailer[6] = 1;   // offset width
  trailer[7] = 1;   // reference width
  trailer[15] = 3;  // objects
  trailer[31] = static_cast<char>(table);
  bytes += trailer;
  return Data(bytes.begin(), bytes.end());
}

TEST(PropertyListTest, BinaryDictionaryKeysMustBeTextWithoutNul) {
  // A control case: if the hand-built container itself were malformed, the refusals below would
  // prove nothing. 0x51 marks an ASCII string of one character, and the literal is split because
  // "\x51a" would take the a as another hex digit.
  auto plain = Value::fromPropertyList(binaryDictionaryWithKeyObject("\x51" "a"));
  ASSERT_TRUE(plain);
  ASSERT_TRUE(plain->dictionary());
  EXPECT_EQ(plain->dictionary()->at("a").integerValue(), 1);
  // Each of these once aborted the program inside the property-list library.
  for (const std::string& key : {std::string("\x10\x05", 2), std::string("\x53" "a\0b", 4), std::string("\x62\0a\0\0", 5)}) {
    // The three keys are the integer 5, the ASCII text a, NUL, b, and the UTF-16 text a, NUL.
    // Their lengths are passed explicitly, since a string built from a bare literal would end at
    // the first NUL.
    std::string error;
    EXPECT_FALSE(Value::fromPropertyList(binaryDictionaryWithKeyObject(key), &error));
    EXPECT_NE(error.find("key"), std::string::npos) << error;
  }
}

TEST(PropertyListTest, ValuesWithoutAPropertyListFormAreRefused) {
  for (const Value& value : {Value(), Value(Array{Value("a"), Value()}), Value(std::string("bad \xff utf-8")),
                             Value(Date{1e12})}) {
    // Both formats must refuse the same values: none, alone or inside an array, text that is not
    // UTF-8, and a date more than 31,000 years after 1970.
    for (Format format : {Format::Xml, Format::Binary}) {
      std::string error;
      EXPECT_FALSE(value.toPropertyList(format, &error)) << value.description();
      EXPECT_FALSE(error.empty());
    }
  }
}

TEST(JsonTest, WritesCompactJson) {
  const Value value(Dictionary{{"playing", Value(true)},
                               {"title", Value("Song \"One\"")},
                               {"volume", Value(0.5)},
                               {"list", Value(Array{Value(1), Value(), Value(kBigUnsigned)})}});
  // Keys come out sorted, not in the order given above, so the text can be compared exactly. There
  // are no spaces, none becomes null, and the unsigned number keeps all its digits.
  EXPECT_EQ(value.toJson(), R"({"list":[1,null,18446744073709551615],"playing":true,"title":"Song \"One\"","volume":0.5})");
}

TEST(JsonTest, RoundTripKeepsValuesTypesAndText) {
  // Unlike the property-list sample, this one holds a none value, which JSON can express as null,
  // and leaves out bytes and dates, which it cannot.
  Value original(Dictionary{{kNonAscii, Value(kNonAscii)},
                            {"int64 max", Value(std::numeric_limits<std::int64_t>::max())},
                            {"negative", Value(-7)},
                            {"big", Value(kBigUnsigned)},
                            {"real", Value(2.75)},
                            {"flags", Value(Array{Value(true), Value(false)})},
                            {"none", Value()},
                            {"nested", Value(Dictionary{{"empty", Value(Array{})}})}});
  std::string error;
  const auto text = original.toJson(&error);
  ASSERT_TRUE(text) << error;
  const auto read = Value::fromJson(*text, &error);
  ASSERT_TRUE(read) << error;
  EXPECT_EQ(*read, original);
  expectSameTypes(original, *read);
}

TEST(JsonTest, ReadsEscapesAndSortsNumbersIntoTypes) {
  const auto read = Value::fromJson(R"( {"a": "\u2665 \u00e9", "n": [9223372036854775807, 9223372036854775808, -1, 1.0]} )");
  ASSERT_TRUE(read);
  EXPECT_EQ((*read)["a"], Value("\xe2\x99\xa5 \xc3\xa9"));
  const Array& numbers = *(*read)["n"].array();
  EXPECT_EQ(numbers[0].type(), Value::Type::Integer);
  EXPECT_EQ(numbers[1].type(), Value::Type::Unsigned);
  EXPECT_EQ(numbers[1].unsignedValue(), 9223372036854775808ull);
  EXPECT_EQ(numbers[2].type(), Value::Type::Integer);
  EXPECT_EQ(numbers[3].type(), Value::Type::Real);
}

TEST(JsonTest, InvalidTextGivesAnError) {
  // Among the rows are a trailing comma, single quotes, a literal cut short, a string with a byte
  // that is not UTF-8, and extra text after a complete value.
  for (const char* text : {"", "{", "{\"a\":}", "[1,]", "{'a':1}", "nul", "\"\xff\"", "[1] x"}) {
    std::string error;
    EXPECT_FALSE(Value::fromJson(text, &error)) << text;
    EXPECT_FALSE(error.empty()) << text;
  }
}

TEST(JsonTest, NestingDeeperThanAnyMessageIsRefusedWithoutCrashing) {
  // nested(3) gives "[[[]]]". A depth of 100 must be read and 200000 refused with an error,
  // because a reader that recursed that far could exhaust the stack.
  const auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_TRUE(Value::fromJson(nested(100)));
  std::string error;
  EXPECT_FALSE(Value::fromJson(nested(200000), &error));
  EXPECT_NE(error.find("nested"), std::string::npos) << error;
  // Repeats the refusal with an object at the centre and without an error argument, which is
  // optional.
  EXPECT_FALSE(Value::fromJson(std::string(200000, '[') + "{\"a\":1}" + std::string(200000, ']')));
}

TEST(JsonTest, ValuesWithoutAJsonFormAreRefused) {
  // Bytes and dates are refused inside containers too, even when the data is empty. NaN and
  // infinity have no JSON number form, and the last text ends in the middle of a character.
  for (const Value& value : {Value(Data{1, 2}), Value(Date{0}), Value(Array{Value(Data{})}),
                             Value(Dictionary{{"when", Value(Date{1})}}), Value(std::nan("")),
                             Value(std::numeric_limits<double>::infinity()), Value(std::string("\xc3"))}) {
    std::string error;
    EXPECT_FALSE(value.toJson(&error)) << value.description();
    EXPECT_FALSE(error.empty());
  }
}

TEST(ValueTest, ReadingsConvertWithThePlatformRules) {
  // Reals lose their fraction toward zero, so -3.75 gives -3. Numbers too large for a type clamp:
  // 1e12 gives the 32-bit maximum but fits 64 bits unchanged. Texts follow the lenient reading, so
  // "  -7.5 dB" gives -7 and -7.5. Bytes and none read as false and zero.
  const struct {
    Value value;
    bool boolean;
    std::int32_t int32;
    std::int64_t int64;
    double real;
  } cases[] = {
      {Value(true), true, 1, 1, 1.0},
      {Value(0), false, 0, 0, 0.0},
      {Value(-3.75), true, -3, -3, -3.75},
      {Value(1e12), true, std::numeric_limits<std::int32_t>::max(), 1000000000000LL, 1e12},
      {Value(5000000000LL), true, std::numeric_limits<std::int32_t>::max(), 5000000000LL, 5e9},
      {Value(kBigUnsigned), true, std::numeric_limits<std::int32_t>::max(), std::numeric_limits<std::int64_t>::max(),
       1.8446744073709552e19},
      {Value(" +0012"), true, 12, 12, 12.0},
      {Value("  -7.5 dB"), true, -7, -7, -7.5},
      {Value("no"), false, 0, 0, 0.0},
      {Value(Data{1}), false, 0, 0, 0.0},
      {Value(), false, 0, 0, 0.0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.value.boolValue(), c.boolean) << c.value.description();
    EXPECT_EQ(c.value.intValue(), c.int32) << c.value.description();
    EXPECT_EQ(c.value.integerValue(), c.int64) << c.value.description();
    EXPECT_DOUBLE_EQ(c.value.doubleValue(), c.real) << c.value.description();
  }
  // A negative number wraps modulo 2^64 here and does not clamp to zero.
  EXPECT_EQ(Value(-1).unsignedValue(), kBigUnsigned);
  // NaN needs a rule of its own, since converting it to an integer with a plain cast is undefined
  // in C++.
  EXPECT_EQ(Value(std::nan("")).intValue(), 0);
}

TEST(ValueTest, StringValueOfTextAndNumbers) {
  EXPECT_EQ(Value("x").stringValue(), "x");
  EXPECT_EQ(Value(-12).stringValue(), "-12");
  EXPECT_EQ(Value(kBigUnsigned).stringValue(), "18446744073709551615");
  // A whole real prints without a decimal point, and 0.1 prints in its short form, not with the
  // digits of its nearest double. Bytes and none, checked last, give no string at all, which
  // differs from an empty one.
  EXPECT_EQ(Value(42.0).stringValue(), "42");
  EXPECT_EQ(Value(0.1).stringValue(), "0.1");
  EXPECT_EQ(Value(true).stringValue(), "1");
  EXPECT_FALSE(Value(Data{}).stringValue());
  EXPECT_FALSE(Value().stringValue());
}

TEST(ValueTest, DescriptionLooksLikeThePlatforms) {
  const Value nested(Dictionary{{"name", Value("Living room")},
                                {"id", Value(7)},
                                {"list", Value(Array{Value("a"), Value(1.5), Value()})},
                                {"bytes", Value(Data{0xde, 0xad, 0xbe, 0xef, 0x01})}});
  // Keys are sorted and each level is indented by four spaces. Text with a space is quoted inside
  // a container but not at the top level, and bytes are printed in groups of four.
  EXPECT_EQ(nested.description(),
            "{\n"
            "    bytes = {length = 5, bytes = 0xdeadbeef 01};\n"
            "    id = 7;\n"
            "    list = (\n"
            "        a,\n"
            "        1.5,\n"
            "        <null>\n"
            "    );\n"
            "    name = \"Living room\";\n"
            "}");
  EXPECT_EQ(Value("top level text").description(), "top level text");
  EXPECT_EQ(Value(Array{}).description(), "(\n)");
  EXPECT_EQ(Value(Date{978307200.0}).description(), "2001-01-01 00:00:00 +0000");
  // Long data is shortened: of the 40 bytes, the first 16 and the last 8 are shown, with dots
  // between them.
  EXPECT_EQ(Value(Data(40, 0xab)).description(),
            "{length = 40, bytes = 0xabababab abababab abababab abababab ... abababab abababab}");
}

TEST(ValueTest, EqualityComparesNumbersByValue) {
  EXPECT_EQ(Value(1), Value(1u));
  EXPECT_EQ(Value(1), Value(1.0));
  EXPECT_NE(Value(1), Value(1.5));
  // A plain conversion of -1 to unsigned would give exactly this number, so the comparison has to
  // take the sign into account.
  EXPECT_NE(Value(-1), Value(kBigUnsigned));
  // The literal rounds to 2^63, one more than the largest signed integer. Converting the integer
  // to double would round it to the same value and make the two look equal.
  EXPECT_NE(Value(std::numeric_limits<std::int64_t>::max()), Value(9.223372036854775807e18));
  // A flag is not a number for equality, although Value(true) reads as 1 through intValue.
  EXPECT_NE(Value(1), Value(true));
  EXPECT_NE(Value(1), Value("1"));
  EXPECT_NE(Value(), Value(""));
  EXPECT_EQ(Value(Array{Value(1), Value("a")}), Value(Array{Value(1.0), Value("a")}));
  EXPECT_NE(Value(Array{Value(1)}), Value(Array{Value(1), Value(1)}));
}

TEST(ValueTest, LookupOutsideADictionaryGivesNone) {
  const Value entries(Dictionary{{"present", Value(1)}});
  EXPECT_TRUE(entries["absent"].isNone());
  // Looking up a key in a value that is not a dictionary also gives none, so callers need not
  // check the type first.
  EXPECT_TRUE(Value("text")["present"].isNone());
  EXPECT_EQ(entries["present"], Value(1));
}

}  // namespace
}  // namespace foundation
