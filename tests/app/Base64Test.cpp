/*
 * Pins down two base64 decoders that skip what they can. A table feeds text to
 * dataFromBase64String and compares the bytes that come back, while the later tests call
 * Base64DecodeBytes, which takes a pointer with a length and returns a buffer that the caller must
 * release with free. Line breaks, blanks and padding are passed over wherever they stand, and
 * missing padding does no harm. A non-ASCII character, by contrast, makes the whole result empty.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/Base64.h"
#include "app/ZVExtensions.h"

namespace quellora {
namespace {

// A string literal passed here ends at its first NUL, so expected values with zero bytes are
// written as foundation::Data lists.
foundation::Data bytesOf(std::string_view text) { return foundation::Data(text.begin(), text.end()); }

struct Base64Case {
  const char* name;
  std::string text;
  foundation::Data expected;
  // GoogleTest finds this by argument-dependent lookup and prints the case's name instead of a
  // dump of its bytes.
  friend void PrintTo(const Base64Case& c, std::ostream* os) { *os << c.name; }
};

class DataFromBase64StringTest : public testing::TestWithParam<Base64Case> {};

TEST_P(DataFromBase64StringTest, DecodesLeniently) {
  EXPECT_EQ(dataFromBase64String(GetParam().text), GetParam().expected);
}

// Left-over bits that fill no byte are dropped: TWFuT carries 30 bits and gives 3 bytes, TWFuTW
// carries 36 bits and gives 4.
INSTANTIATE_TEST_SUITE_P(
    Cases, DataFromBase64StringTest,
    testing::Values(Base64Case{"Padded", "TWFueSBoYW5kcyBtYWtlIGxpZ2h0IHdvcmsu",
                               bytesOf("Many hands make light work.")},
                    Base64Case{"TwoPadCharacters", "TQ==", bytesOf("M")},
                    Base64Case{"TwoPadCharactersRemoved", "TQ", bytesOf("M")},
                    Base64Case{"OnePadCharacter", "TWE=", bytesOf("Ma")},
                    Base64Case{"OnePadCharacterRemoved", "TWE", bytesOf("Ma")},
                    Base64Case{"FourCharactersGiveThreeBytes", "TWFu", bytesOf("Man")},
                    Base64Case{"FiveCharactersGiveThreeBytes", "TWFuT", bytesOf("Man")},
                    Base64Case{"SixCharactersGiveFourBytes", "TWFuTW", bytesOf("ManM")},
                    Base64Case{"LineBreaksEveryFewCharacters", "TWFu\neSBo\r\nYW5k\ncyBt\nYWtl\nIGxp\nZ2h0\nIHdv\ncmsu",
                               bytesOf("Many hands make light work.")},
                    Base64Case{"TrailingNewline", "TWFu\n", bytesOf("Man")},
                    Base64Case{"BlanksAndPaddingInTheMiddle", " TW = Fu ", bytesOf("Man")},
                    Base64Case{"HighBytes", "//79/A==", foundation::Data{0xff, 0xfe, 0xfd, 0xfc}},
                    Base64Case{"StreamKeyWithoutPadding", "AAECAwQFBgcICQoLDA0ODw",
                               foundation::Data{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
                    Base64Case{"NonAsciiCharacterGivesNothing", "TWFu\xc3\xa9TWFu", foundation::Data{}},
                    Base64Case{"EmptyText", "", foundation::Data{}},
                    Base64Case{"NothingButSkippedCharacters", "==\r\n ", foundation::Data{}}),
    [](const testing::TestParamInfo<Base64Case>& info) { return std::string(info.param.name); });

// Owns the decoder's buffer and gives it back with free, since delete would not match its
// allocation.
struct Decoded {
  std::unique_ptr<std::uint8_t, decltype(&std::free)> buffer{nullptr, &std::free};
  std::size_t length = 0;
  foundation::Data bytes() const { return foundation::Data(buffer.get(), buffer.get() + length); }
};

Decoded decode(const char* text, std::size_t length) {
  Decoded result;
  result.buffer.reset(Base64DecodeBytes(text, length, &result.length));
  return result;
}

TEST(Base64DecodeBytesTest, AllBitsSetLengthStopsAtTheFirstNul) {
  const char text[] = "TWFu\0TWFu";
  const Decoded decoded = decode(text, kBase64NulTerminated);
  ASSERT_NE(decoded.buffer, nullptr);
  EXPECT_EQ(decoded.bytes(), bytesOf("Man"));
}

TEST(Base64DecodeBytesTest, ExplicitLengthSkipsAnEmbeddedNul) {
  const char text[] = "TWFu\0TWFu";
  // The array has 10 bytes; taking one off leaves out the literal's own terminator but keeps the
  // embedded NUL in the 9 that are decoded.
  const Decoded decoded = decode(text, sizeof text - 1);
  ASSERT_NE(decoded.buffer, nullptr);
  EXPECT_EQ(decoded.bytes(), bytesOf("ManMan"));
}

TEST(Base64DecodeBytesTest, EmptyTextGivesAFreeableBufferAndNoBytes) {
  const Decoded decoded = decode("", 0);
  // Empty input still yields a buffer, so a null pointer is not how an empty result shows.
  EXPECT_NE(decoded.buffer, nullptr);
  EXPECT_EQ(decoded.length, 0u);
}

TEST(Base64DecodeBytesTest, DecodedLengthMayBeOmitted) {
  std::unique_ptr<std::uint8_t, decltype(&std::free)> buffer(Base64DecodeBytes("TWFu", 4, nullptr), &std::free);
  ASSERT_NE(buffer, nullptr);
  // Without a reported length the caller has to know the size: 4 characters give 3 bytes.
  EXPECT_EQ(foundation::Data(buffer.get(), buffer.get() + 3), bytesOf("Man"));
}

TEST(Base64DecodeBytesTest, FillsTheWholeBufferWhenEveryCharacterCounts) {
  // 4n alphabet characters decode to exactly the buffer's 3n bytes; the sanitizer build catches
  // any write past it.
  const std::string text(4000, 'A');
  const Decoded decoded = decode(text.data(), text.size());
  ASSERT_NE(decoded.buffer, nullptr);
  // 'A' stands for six zero bits, so 4000 of them make 24000 bits, which is 3000 zero bytes.
  EXPECT_EQ(decoded.bytes(), foundation::Data(3000, 0));
}

}  // namespace
}  // namespace quellora
