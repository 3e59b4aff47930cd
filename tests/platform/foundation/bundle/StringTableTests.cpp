/*
 * Checks the parser for tables of "key" = "value"; entries, from raw bytes to looked-up strings.
 * One table of cases feeds it valid text in several encodings and compares a single lookup per
 * case; another feeds it malformed text and checks that the whole parse fails with a message.
 * Between them, a table without entries is shown to be a success of size zero, not an error.
 */
#include <gtest/gtest.h>

#include "foundation/StringTable.h"

namespace foundation {
namespace {

// An absent value means that the key must not be found, which is different from an entry whose
// value is the empty string.
struct EntryCase {
  const char* name;
  std::string text;
  std::string key;
  std::optional<std::string> value;
};

// Writes the byte order mark and then each 16-bit unit as two bytes. U+00FC has the high byte 00
// and the low byte FC, so it becomes FC 00 in little endian and 00 FC in big endian.
std::string utf16(std::u16string_view text, bool bigEndian) {
  std::string bytes = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
  for (char16_t unit : text) {
    const char high = static_cast<char>(unit >> 8), low = static_cast<char>(unit & 0xFF);
    bytes += bigEndian ? high : low;
    bytes += bigEndian ? low : high;
  }
  return bytes;
}

TEST(StringTableTest, ReadsEntriesWithCommentsEscapesAndEncodings) {
  // In the raw literals the backslashes reach the parser, which has to resolve them. In the
  // ordinary literals the compiler has already turned them into the bytes meant.
  const EntryCase cases[] = {
      {"plain pair", R"("Pause" = "Pausieren";)", "Pause", "Pausieren"},
      {"blanks and line breaks", "\n\t\"a\"\n=\n  \"b\"  ;\n", "a", "b"},
      {"block comment with quotes and =",
       "/* \"x\" = \"no\"; */ \"x\" = /* inline */ \"yes\";", "x", "yes"},
      {"line comment", "// \"x\" = \"no\";\n\"x\" = \"yes\"; // trailing", "x", "yes"},
      {"comment markers inside a string", R"("url" = "http://a/*b*/";)", "url", "http://a/*b*/"},
      {"escaped quote and backslash", R"("q" = "say \"hi\" \\ done";)", "q", "say \"hi\" \\ done"},
      {"newline and tab", R"("m" = "one\ntwo\tthree";)", "m", "one\ntwo\tthree"},
      {"escaped quote in the key", R"("a \"b\"" = "c";)", "a \"b\"", "c"},
      {"unicode escape", R"("e" = "caf\u00e9 \u20AC";)", "e", "caf\xC3\xA9 \xE2\x82\xAC"},
      {"surrogate pair escape", R"("s" = "\ud83c\udfb5";)", "s", "\xF0\x9F\x8E\xB5"},
      {"UTF-8 text with BOM", "\xEF\xBB\xBF\"k\" = \"gr\xC3\xBC\xC3\x9F\";", "k", "gr\xC3\xBC\xC3\x9F"},
      {"UTF-16 little endian", utf16(u"/* c */ \"Computer\" = \"Rechner \u00FC\";", false), "Computer",
       "Rechner \xC3\xBC"},
      {"UTF-16 big endian", utf16(u"\"Computer\" = \"Ordinateur\";", true), "Computer", "Ordinateur"},
      {"a lone key stands for itself", R"("Same";)", "Same", "Same"},
      {"unquoted words", "NSKey = Value.1;", "NSKey", "Value.1"},
      {"the later duplicate wins", R"("d" = "1"; "d" = "2";)", "d", "2"},
      {"placeholders kept", R"("%1$@ on %2$@" = "%2$@: %1$@";)", "%1$@ on %2$@", "%2$@: %1$@"},
      {"missing key", R"("a" = "b";)", "b", std::nullopt},
      {"empty value", R"("empty" = "";)", "empty", ""},
  };
  for (const EntryCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    const auto table = StringTable::parse(std::string_view(c.text), &error);
    ASSERT_TRUE(table) << error;
    const std::string* value = table->find(c.key);
    // find() gives a null pointer for a missing key. Turning it into an optional avoids reading
    // through null and keeps "not found" distinct from "found but empty".
    EXPECT_EQ(value ? std::optional<std::string>(*value) : std::nullopt, c.value);
  }
}

TEST(StringTableTest, AnEmptyOrCommentOnlyTableHasNoEntries) {
  for (const char* text : {"", "  \n", "/* only a comment */", "// line\n// another"}) {
    // No error string is passed here: the second argument may be left out.
    const auto table = StringTable::parse(std::string_view(text));
    ASSERT_TRUE(table) << text;
    EXPECT_EQ(table->size(), 0u);
  }
}

struct ErrorCase {
  const char* name;
  std::string text;
  // The text the message must contain. An empty string is found in every message, so those cases,
  // where the bytes cannot be decoded, only ask that some message is given.
  const char* lineInError;
};

TEST(StringTableTest, MalformedTablesAreRejectedWithTheLine) {
  const ErrorCase cases[] = {
      {"missing semicolon", "\"a\" = \"b\";\n\"c\" = \"d\"\n", "line 3"},
      {"unterminated string", "\"a\" = \"b;\n", "line 1"},
      {"unterminated comment", "\"a\" = \"b\";\n/* never closed", "line 2"},
      {"missing value", "\"a\" = ;", "line 1"},
      {"bad unicode escape", "\n\"a\" = \"\\u12\";", "line 2"},
      {"unpaired surrogate", "\"a\" = \"\\ud800x\";", "line 1"},
      {"stray character", "\"a\" = \"b\"; @", "line 1"},
      {"invalid UTF-8", "\"a\" = \"\xC3\x28\";", ""},
      {"odd UTF-16 length", "\xFF\xFE\x22", ""},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    EXPECT_FALSE(StringTable::parse(std::string_view(c.text), &error));
    EXPECT_FALSE(error.empty());
    EXPECT_NE(error.find(c.lineInError), std::string::npos) << error;
  }
}

}  // namespace
}  // namespace foundation
