/*
 * Runs PCM blocks through the encoder and has a separate decoder turn each packet back, expecting
 * the very same bytes. The encoder holds its latest packet, which the tests read through its
 * pointer and length after each encode call. Further tests cover heap use once the encoder has
 * run, stream formats that yield no encoder, and the input callback called directly with a block
 * of its own.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "AlacDecoder.h"
#include "AlacSignals.h"
#include "AllocationCounter.h"
#include "TestFormats.h"
#include "audio/AirPlayEncoder.h"
#include "audio/AirPlayEncoderInputProc.h"

namespace quellora {
namespace {

using testing::AlacDecoder;
using testing::AlacSignal;

// 352 frames of two 16-bit channels: 352 * 2 * 2 = 1408.
constexpr std::size_t kBlockBytes = 1408;

AudioStreamBasicDescription streamFormat() {
  return testing::pcmDescription(44100, 2, testing::SampleType::Int16, true);
}

// Copies one block out; index counts whole blocks, so index 3 takes bytes 4224 to 5631. Nothing
// checks the end, so the signal needs at least (index + 1) * 352 frames.
foundation::Data blockOf(const AlacSignal& signal, std::size_t index) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(signal.samples.data()) + index * kBlockBytes;
  return foundation::Data(bytes, bytes + kBlockBytes);
}

TEST(AirPlayEncoderTest, EachBlockBecomesOnePacketThatDecodesToIt) {
  const auto format = streamFormat();
  const auto encoder = AirPlayEncoder::initWithIdentifierStream(0x1234, &format);
  ASSERT_NE(encoder, nullptr);
  EXPECT_EQ(encoder->clientIdentifier(), 0x1234u);
  // One encoder and one decoder serve every signal, so anything carried over from an earlier
  // packet would show as a mismatch.
  AlacDecoder decoder;
  for (const AlacSignal& signal : testing::alacTestSignals()) {
    SCOPED_TRACE(signal.name);
    for (std::size_t b = 0; b < 4; ++b) {
      const foundation::Data block = blockOf(signal, b);
      encoder->encode(block);
      ASSERT_GT(encoder->encodedLength(), 0u);
      // A verbatim packet is the ceiling: 1408 sample bytes plus 26 bits of header and end tag,
      // rounded up to 4 bytes.
      ASSERT_LE(encoder->encodedLength(), 1412u);
      std::string error;
      const auto decoded =
          decoder.decode(static_cast<const std::uint8_t*>(encoder->encodedBytes()), encoder->encodedLength(), error);
      // Must stop the test on a mismatch, since memcmp below reads block.size() bytes from both
      // sides; 704 samples make 1408.
      ASSERT_EQ(decoded.size() * 2, block.size()) << error;
      EXPECT_EQ(std::memcmp(decoded.data(), block.data(), block.size()), 0) << "block " << b;
    }
  }
}

TEST(AirPlayEncoderTest, EncodingAllocatesNothing) {
  const auto format = streamFormat();
  const auto encoder = AirPlayEncoder::initWithIdentifierStream(1, &format);
  ASSERT_NE(encoder, nullptr);
  const AlacSignal music{"music", testing::signals::music(352 * 3)};
  // The first call and the copying of the next block stay outside the counted stretch, so only a
  // repeat encode is measured.
  encoder->encode(blockOf(music, 0));
  const foundation::Data next = blockOf(music, 1);
  testing::AllocationCounter::startOnThisThread();
  encoder->encode(next);
  EXPECT_EQ(testing::AllocationCounter::stopOnThisThread(), 0u);
  EXPECT_GT(encoder->encodedLength(), 0u);
}

TEST(AirPlayEncoderTest, NoEncoderForAStreamTheConverterCannotTake) {
  const auto floating = testing::pcmDescription(44100, 2, testing::SampleType::Float32, true);
  const auto mono = testing::pcmDescription(44100, 1, testing::SampleType::Int16, true);
  const auto otherRate = testing::pcmDescription(48000, 2, testing::SampleType::Int16, true);
  // Each format departs from streamFormat() in one property alone, so each refusal has a single
  // cause.
  for (const auto* format : {&floating, &mono, &otherRate}) {
    EXPECT_EQ(AirPlayEncoder::initWithIdentifierStream(1, format), nullptr);
  }
}

TEST(AirPlayEncoderInputProcTest, HandsOverTheWholeBlockOnEveryCallAndLeavesTheCount) {
  std::vector<std::uint8_t> block(kBlockBytes, 3);
  AirPlayEncoderInput input{block.data(), static_cast<std::uint32_t>(block.size())};
  for (const UInt32 asked : {352u, 100u}) {
    AudioBufferList list{};
    // A wrong count on purpose: the 1 expected below can then only come from the callback.
    list.mNumberBuffers = 7;
    UInt32 packets = asked;
    // Serves only as a recognisable non-null address to compare afterwards; the test never reads
    // through it.
    auto* untouched = reinterpret_cast<AudioStreamPacketDescription*>(&input);
    AudioStreamPacketDescription* descriptions = untouched;
    EXPECT_EQ(AirPlayEncoderInputProc(nullptr, &packets, &list, &descriptions, &input), noErr);
    EXPECT_EQ(packets, asked);
    EXPECT_EQ(descriptions, untouched);
    EXPECT_EQ(list.mNumberBuffers, 1u);
    EXPECT_EQ(list.mBuffers[0].mNumberChannels, 2u);
    EXPECT_EQ(list.mBuffers[0].mDataByteSize, kBlockBytes);
    // The same address, not a copy, so the block has to outlive the use of the list.
    EXPECT_EQ(list.mBuffers[0].mData, block.data());
  }
}

}  // namespace
}  // namespace quellora
