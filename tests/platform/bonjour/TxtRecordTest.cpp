/*
 * Checks how NetService turns the raw bytes of a TXT record into a dictionary, from well-formed
 * entries through binary values to broken input, with records built by a small helper.
 */
#include <gtest/gtest.h>

#include "bonjour/NetService.h"

namespace bonjour {
namespace {

using foundation::Data;

// Puts a length byte before each entry: "ch=2" becomes 4, 'c', 'h', '=', '2'. Entries must stay
// within 255 bytes to fit that byte.
Data record(std::initializer_list<std::string> entries) {
  Data bytes;
  for (const auto& entry : entries) {
    bytes.push_back(static_cast<std::uint8_t>(entry.size()));
    bytes.insert(bytes.end(), entry.begin(), entry.end());
  }
  return bytes;
}

Data bytesOf(const std::string& text) { return Data(text.begin(), text.end()); }

TEST(TxtRecordTest, EntriesBecomeKeysWithTheirValueBytes) {
  const auto dictionary = NetService::dictionaryFromTXTRecordData(
      record({"txtvers=1", "ch=2", "cn=0,1", "pw=false", "am=AppleTV3,2", "flag", "empty=", "eq=a=b", "ch=9"}));
  // A key without "=" and one with nothing after it both give empty bytes, and only the first "="
  // separates, so "eq=a=b" keeps "a=b".
  const std::map<std::string, Data> expected = {
      {"txtvers", bytesOf("1")}, {"ch", bytesOf("2")},     {"cn", bytesOf("0,1")}, {"pw", bytesOf("false")},
      {"am", bytesOf("AppleTV3,2")}, {"flag", Data{}}, {"empty", Data{}},  {"eq", bytesOf("a=b")}};
  EXPECT_EQ(dictionary, expected);  // the first of two "ch" wins
}

TEST(TxtRecordTest, ValuesKeepBytesThatAreNotText) {
  // The length 6 is needed because the value holds a zero byte, at which a plain literal would
  // end.
  const Data bytes = record({std::string("pk=\0\xFF\x80", 6)});
  EXPECT_EQ(NetService::dictionaryFromTXTRecordData(bytes).at("pk"), (Data{0x00, 0xFF, 0x80}));
}

TEST(TxtRecordTest, MalformedRecordsGiveWhatIsWhole) {
  Data truncated = record({"a=1"});
  truncated.push_back(10);  // announces ten bytes, has two
  truncated.push_back('b');
  truncated.push_back('=');
  EXPECT_EQ(NetService::dictionaryFromTXTRecordData(truncated), (std::map<std::string, Data>{{"a", bytesOf("1")}}));
  // An entry without a key and an entry of length zero are both skipped.
  EXPECT_TRUE(NetService::dictionaryFromTXTRecordData(record({"=nokey", ""})).empty());
  EXPECT_TRUE(NetService::dictionaryFromTXTRecordData(Data{}).empty());
  EXPECT_TRUE(NetService::dictionaryFromTXTRecordData(Data{0}).empty());  // the empty record's one byte
}

}  // namespace
}  // namespace bonjour
