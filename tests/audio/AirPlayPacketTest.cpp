/*
 * Checks the datagram an AirPlayPacket builds: a 12-byte header, then the payload, plus a second
 * copy with the payload's whole 16-byte blocks encrypted. The tests drive one call sequence:
 * prepareDataLengthSequenceTime fills the packet, data() shows it in clear, and encryptedData()
 * supplies the encrypted copy for that filling. Payloads come from a seeded pattern, header fields
 * are read back byte by byte, and the encrypted blocks are undone with OpenSSL itself rather than
 * with the code under test.
 */
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <cstdint>
#include <string>
#include <vector>

#include "AllocationCounter.h"
#include "StreamKeyBytes.h"
#include "audio/AirPlayPacket.h"

namespace quellora {
namespace {

using testing::base64Bytes;

// Undoes AES-128-CBC from the set's own IV, so it fits bytes that begin a chain. `length` must be
// a multiple of 16: with padding off, the final call fails on a partial block. Zero is fine and
// gives an empty result.
std::vector<std::uint8_t> decryptBlocks(const std::uint8_t* bytes, std::size_t length) {
  const auto key = base64Bytes(AirPlayPacket::aesKey());
  const auto iv = base64Bytes(AirPlayPacket::aesIV());
  // OpenSSL may ask for a block of room beyond the input; the resize below cuts it back to what
  // was written.
  std::vector<std::uint8_t> clear(length + 16);
  EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
  EVP_DecryptInit_ex(context, EVP_aes_128_cbc(), nullptr, key.data(), iv.data());
  EVP_CIPHER_CTX_set_padding(context, 0);
  int written = 0, finished = 0;
  EXPECT_EQ(EVP_DecryptUpdate(context, clear.data(), &written, bytes, static_cast<int>(length)), 1);
  EXPECT_EQ(EVP_DecryptFinal_ex(context, clear.data() + written, &finished), 1);
  EVP_CIPHER_CTX_free(context);
  clear.resize(static_cast<std::size_t>(written + finished));
  return clear;
}

// The step 37 is odd, so the values repeat only after 256 bytes and a shifted or swapped block
// shows. Seed 1 gives 1, 38, 75 and so on, wrapping at 256.
std::vector<std::uint8_t> payloadOf(std::size_t length, std::uint8_t seed) {
  std::vector<std::uint8_t> payload(length);
  for (std::size_t i = 0; i < length; ++i) payload[i] = static_cast<std::uint8_t>(seed + 37 * i);
  return payload;
}

// Takes at most 4 bytes, since earlier ones would be shifted out, and does not check the range.
// The bytes 0x9A 0x8C read as 39564.
std::uint32_t bigEndian(const foundation::Data& data, std::size_t offset, int bytes) {
  std::uint32_t value = 0;
  for (int i = 0; i < bytes; ++i) value = (value << 8) | data[offset + i];
  return value;
}

// 1420 is the 12-byte header plus 1408 bytes, which is 352 frames of 4 bytes.
TEST(AirPlayPacketTest, ANewPacketIsAZeroBlockBehindTheHeader) {
  AirPlayPacket packet(0xA1B2C3D4);
  const foundation::Data& data = packet.data();
  ASSERT_EQ(data.size(), 1420u);
  EXPECT_EQ(data[0], 0x80);
  EXPECT_EQ(data[1], 0x60);
  EXPECT_EQ(bigEndian(data, 2, 2), 0u);
  EXPECT_EQ(bigEndian(data, 4, 4), 0u);
  EXPECT_EQ(bigEndian(data, 8, 4), 0xA1B2C3D4u);
  EXPECT_EQ(std::count(data.begin() + 12, data.end(), 0), 1408);
  EXPECT_EQ(packet.sequence(), 0);
  EXPECT_FALSE(packet.encrypted());
}

TEST(AirPlayPacketTest, PrepareWritesSequenceAndTimeBigEndianAndCopiesThePayload) {
  AirPlayPacket packet(7);
  // One packet takes all the cases in turn, so its size must shrink as well as grow: 1424, 312,
  // 12, then 1420 bytes. 65535 is the largest sequence a 16-bit field holds, and 0 follows it.
  const struct {
    std::size_t length;
    std::uint16_t sequence;
    std::uint32_t time;
  } kCases[] = {{1412, 65535, 0xFFFFFFF0}, {300, 0, 352}, {0, 39564, 0x12345678}, {1408, 1, 0}};
  for (const auto& c : kCases) {
    // The seed is the sequence's low byte (255, 0, 140, 1), so bytes left over from an earlier
    // case would not match.
    const auto payload = payloadOf(c.length, static_cast<std::uint8_t>(c.sequence));
    packet.prepareDataLengthSequenceTime(payload.data(), payload.size(), c.sequence, c.time);
    const foundation::Data& data = packet.data();
    ASSERT_EQ(data.size(), 12 + c.length);
    EXPECT_EQ(packet.sequence(), c.sequence);
    EXPECT_EQ(data[0], 0x80);
    EXPECT_EQ(data[1], 0x60);
    EXPECT_EQ(bigEndian(data, 2, 2), c.sequence);
    EXPECT_EQ(bigEndian(data, 4, 4), c.time);
    EXPECT_EQ(bigEndian(data, 8, 4), 7u);
    EXPECT_EQ(foundation::Data(data.begin() + 12, data.end()), payload);
  }
}

// The payloads and the packet are made before counting starts, so only the three prepares count.
// The last one needs 2828 bytes, twice a new packet's payload, so that room must exist from
// construction on.
TEST(AirPlayPacketTest, PreparingAllocatesNothingUpToTheEncodersWholeOutputArea) {
  AirPlayPacket packet(7);
  const auto verbatim = payloadOf(1412, 1);
  const auto small = payloadOf(500, 2);
  const auto largest = payloadOf(2816, 3);
  testing::AllocationCounter::startOnThisThread();
  packet.prepareDataLengthSequenceTime(verbatim.data(), verbatim.size(), 1, 0);
  packet.prepareDataLengthSequenceTime(small.data(), small.size(), 2, 352);
  packet.prepareDataLengthSequenceTime(largest.data(), largest.size(), 3, 704);
  EXPECT_EQ(testing::AllocationCounter::stopOnThisThread(), 0u);
  EXPECT_EQ(packet.data().size(), 12u + 2816u);
}

TEST(AirPlayPacketTest, EncryptedCopyCoversTheWholeBlocksOfThePayloadOnly) {
  for (const std::size_t length : {0, 1, 15, 16, 20, 31, 32, 1411, 1412}) {
    SCOPED_TRACE(length);
    AirPlayPacket packet(0x01020304);
    const auto payload = payloadOf(length, static_cast<std::uint8_t>(length));
    packet.prepareDataLengthSequenceTime(payload.data(), payload.size(), 9, 4242);
    // A copy, not a reference: the last check compares it with data() to show that encrypting
    // leaves the clear datagram alone.
    const foundation::Data clear = packet.data();
    const foundation::Data& encrypted = packet.encryptedData();
    ASSERT_EQ(encrypted.size(), clear.size());
    // Rounds down to whole blocks: 1411 gives 1408 with 3 bytes left in clear, 20 gives 16 with 4
    // left, and 15 gives 0.
    const std::size_t whole = length / 16 * 16;
    // Header and trailing partial block in clear; the blocks decrypt to the payload.
    EXPECT_TRUE(std::equal(clear.begin(), clear.begin() + 12, encrypted.begin()));
    EXPECT_TRUE(std::equal(clear.begin() + 12 + whole, clear.end(), encrypted.begin() + 12 + whole));
    EXPECT_EQ(decryptBlocks(encrypted.data() + 12, whole),
              std::vector<std::uint8_t>(payload.begin(), payload.begin() + whole));
    // Two empty ranges compare equal, so this check would fail for payloads shorter than a block.
    if (whole > 0) {
      EXPECT_FALSE(std::equal(clear.begin() + 12, clear.begin() + 12 + whole, encrypted.begin() + 12));
    }
    EXPECT_EQ(packet.data(), clear);
  }
}

TEST(AirPlayPacketTest, TheCopyIsMadeOncePerPrepareAndEveryPacketStartsAFreshChain) {
  AirPlayPacket packet(5);
  const auto first = payloadOf(64, 1);
  packet.prepareDataLengthSequenceTime(first.data(), first.size(), 1, 0);
  const foundation::Data& copy = packet.encryptedData();
  // Kept by value, because the packet's own copy is replaced once the second payload is encrypted.
  const foundation::Data firstEncrypted = copy;
  EXPECT_EQ(&packet.encryptedData(), &copy);
  EXPECT_EQ(packet.encryptedData(), firstEncrypted);

  const auto second = payloadOf(64, 2);
  packet.prepareDataLengthSequenceTime(second.data(), second.size(), 2, 352);
  // Preparing makes the earlier encrypted copy stale; the next encryptedData() call must encrypt
  // the new payload.
  EXPECT_FALSE(packet.encrypted());
  const foundation::Data& again = packet.encryptedData();
  EXPECT_EQ(decryptBlocks(again.data() + 12, 64), second);

  // The same payload in another packet, after others were encrypted, encrypts to the same bytes.
  AirPlayPacket other(5);
  // Identifier, sequence and time must match the first packet's too, as the whole datagram is
  // compared. Had the chain run on from the previous packet, the first block would already differ.
  other.prepareDataLengthSequenceTime(first.data(), first.size(), 1, 0);
  EXPECT_EQ(other.encryptedData(), firstEncrypted);
}

// The identifier lands in bytes 8 to 11 at once, without a prepare, and a later prepare keeps it,
// also in the encrypted copy.
TEST(AirPlayPacketTest, SettingTheClientIdentifierRewritesTheDatagramsSource) {
  AirPlayPacket packet(1);
  packet.setClientIdentifier(0xDEADBEEF);
  EXPECT_EQ(packet.clientIdentifier(), 0xDEADBEEFu);
  EXPECT_EQ(bigEndian(packet.data(), 8, 4), 0xDEADBEEFu);
  const auto payload = payloadOf(40, 3);
  packet.prepareDataLengthSequenceTime(payload.data(), payload.size(), 4, 8);
  EXPECT_EQ(bigEndian(packet.encryptedData(), 8, 4), 0xDEADBEEFu);
}

// The strings carry no base64 padding: 22 characters are 132 bits, enough for 16 bytes with 4 bits
// over, and 342 characters are 2052 bits for 256 bytes. A padded string would be 24 or 344
// characters long and fail here.
TEST(AirPlayPacketTest, TheKeySetHasTheSizesReceiversExpect) {
  EXPECT_EQ(AirPlayPacket::aesKey(), "Rq3mXm8PfU7aVm2JgR9sWl");
  EXPECT_EQ(AirPlayPacket::aesIV(), "Hn2fVk9sBt6rMz1cUe4oLg");
  EXPECT_EQ(AirPlayPacket::aesKeyEncrypted().size(), 342u);
  EXPECT_EQ(base64Bytes(AirPlayPacket::aesKey()).size(), 16u);
  EXPECT_EQ(base64Bytes(AirPlayPacket::aesIV()).size(), 16u);
  EXPECT_EQ(base64Bytes(AirPlayPacket::aesKeyEncrypted()).size(), 256u);
}

}  // namespace
}  // namespace quellora
