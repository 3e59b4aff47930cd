/*
 * Drives the AudioConverter interface from 16-bit stereo PCM to Apple Lossless and checks packets,
 * sizes, status codes and accepted formats. Input and handPieces play the client that supplies
 * samples when the converter asks, and Output is the buffer the packets land in. The fixture makes
 * a new converter for each test, and encodeBlock is the plain path of one block in and one packet
 * out. Packets are mostly judged by decoding them with a separate decoder and comparing the
 * samples exactly.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "AlacDecoder.h"
#include "AlacSignals.h"
#include "AllocationCounter.h"
#include "TestFormats.h"
#include "coreaudio/AudioConverter.h"

namespace quellora::testing {
namespace {

constexpr UInt32 kPacketFrames = 352;
// In numbers: 23 + 11264 + 3 bits are 11290, or 1411.25 bytes, rounded up to 1412. The tests use
// it as the largest size a packet may have.
constexpr std::size_t kVerbatimBytes = 1412;  // 23 header bits, 352 x 32 sample bits, the end tag
// Any status other than noErr would do as the procedure's own signal; the converter must hand it
// back unchanged.
const OSStatus kNoMoreData = coreaudio::fourCharCode("okay");

AudioStreamBasicDescription streamFormat() { return pcmDescription(44100, 2, SampleType::Int16, true); }

// The fields not set here stay zero. That includes mBytesPerPacket, as the packets vary in size.
AudioStreamBasicDescription alacFormat() {
  AudioStreamBasicDescription format{};
  format.mSampleRate = 44100;
  format.mFormatID = kAudioFormatAppleLossless;
  format.mFormatFlags = kAppleLosslessFormatFlag_16BitSourceData;
  format.mFramesPerPacket = kPacketFrames;
  format.mChannelsPerFrame = 2;
  return format;
}

// Hands over its frames in pieces of at most `piece` frames, then reports the end of the stream
// (or, with `pauseAtEnd`, that it has nothing more for now).
struct Input {
  // Borrowed and interleaved, left then right; handPieces moves it forward, so an Input serves one
  // pass only.
  const std::int16_t* samples = nullptr;
  UInt32 frames = 0;
  UInt32 piece = kPacketFrames;
  bool pauseAtEnd = false;
  // Lets a test prove that the converter did not ask for input at all.
  UInt32 calls = 0;
};

OSStatus handPieces(AudioConverterRef, UInt32* packets, AudioBufferList* list, AudioStreamPacketDescription**,
                    void* userData) {
  auto& input = *static_cast<Input*>(userData);
  ++input.calls;
  // Uncompressed input has one frame per packet, so the packet count asked for is a frame count.
  // With 352 asked, pieces of 100 and 52 frames left, 52 are handed over.
  const UInt32 frames = std::min({*packets, input.piece, input.frames});
  *packets = frames;
  // Zero packets with noErr mean the end of the stream, which makes the converter flush what it
  // holds. Zero packets with kNoMoreData mean a pause, after which it keeps a partial packet for
  // later.
  if (frames == 0) {
    return input.pauseAtEnd ? kNoMoreData : noErr;
  }
  // Hands over a pointer into the caller's samples without copying; the cast is needed because the
  // buffer field is not const.
  list->mBuffers[0].mData = const_cast<std::int16_t*>(input.samples);
  // Four bytes a frame, two channels of two bytes, while the sample pointer below moves by two
  // elements a frame.
  list->mBuffers[0].mDataByteSize = frames * 4;
  input.samples += 2 * std::size_t{frames};
  input.frames -= frames;
  return noErr;
}

// An output buffer with the list that describes it. The list points into bytes, so a copy of an
// Output would still write to the original's storage.
struct Output {
  explicit Output(std::size_t capacity) : bytes(capacity) {
    list.mNumberBuffers = 1;
    list.mBuffers[0] = AudioBuffer{2, static_cast<UInt32>(capacity), bytes.data()};
  }
  // Declared before list, and so built first.
  std::vector<std::uint8_t> bytes;
  AudioBufferList list{};
};

class AlacConverterTest : public ::testing::Test {
 protected:
  // An ASSERT that fails here keeps the test body from running without a converter.
  void SetUp() override {
    const auto from = streamFormat();
    const auto to = alacFormat();
    ASSERT_EQ(AudioConverterNew(&from, &to, &_converter), noErr);
  }
  void TearDown() override { AudioConverterDispose(_converter); }

  // One packet from one block handed over whole, as the AirPlay encoder asks for it.
  std::vector<std::uint8_t> encodeBlock(const std::int16_t* block) {
    // Ends with a pause and not with the end of the stream, so that the next block can follow on
    // the same converter.
    Input input{block, kPacketFrames, kPacketFrames, true};
    Output output(2816);
    UInt32 packets = 1;
    AudioStreamPacketDescription description{};
    EXPECT_EQ(AudioConverterFillComplexBuffer(_converter, handPieces, &input, &packets, &output.list, &description),
              noErr);
    EXPECT_EQ(packets, 1u);
    EXPECT_EQ(description.mStartOffset, 0);
    // The packet's description and the buffer's byte count are two reports of the same size and
    // have to agree when one packet is made.
    EXPECT_EQ(description.mDataByteSize, output.list.mBuffers[0].mDataByteSize);
    // Cuts the buffer down to the bytes written, so that callers can take the vector's size as the
    // packet size.
    output.bytes.resize(output.list.mBuffers[0].mDataByteSize);
    return output.bytes;
  }

  AudioConverterRef _converter = nullptr;
  AlacDecoder _decoder;
};

// Reads the last of the 23 header bits, which marks uncompressed samples. Counted from zero it is
// bit 22, the second lowest of the third byte, hence index 2 and mask 0x02.
bool isVerbatim(const std::vector<std::uint8_t>& packet) { return packet.size() > 2 && (packet[2] & 0x02) != 0; }

TEST_F(AlacConverterTest, EveryTestSignalComesBackExactlyFromAnIndependentDecoder) {
  for (const AlacSignal& signal : alacTestSignals()) {
    SCOPED_TRACE(signal.name);
    std::size_t total = 0;
    // Whole blocks only; frames left over at the end of a signal are not encoded here.
    const std::size_t packets = signal.frames() / kPacketFrames;
    for (std::size_t p = 0; p < packets; ++p) {
      // Two samples a frame, so packet 1 starts at sample 704.
      const std::int16_t* block = signal.samples.data() + p * kPacketFrames * 2;
      const auto packet = encodeBlock(block);
      // Compression may never cost space: a block that would grow has to come out verbatim.
      ASSERT_LE(packet.size(), kVerbatimBytes) << "packet " << p;
      std::string error;
      const auto decoded = _decoder.decode(packet.data(), packet.size(), error);
      ASSERT_EQ(decoded, std::vector<std::int16_t>(block, block + kPacketFrames * 2)) << "packet " << p << " " << error;
      total += packet.size();
    }
    // Keeps the compressed size of each signal in the test report, where sizes can be compared
    // between runs.
    RecordProperty(signal.name + "_bytes", std::to_string(total));
  }
}

TEST_F(AlacConverterTest, NoiseComesOutVerbatimAndCompressibleSignalsDoNot) {
  const struct {
    const char* name;
    bool verbatim;
    // With 0.6 the packets may average 847 bytes, and with 0.02, for silence, 28 bytes.
    double largestShare;  // of the verbatim size, over all packets
  } kCases[] = {
      {"white_noise", true, 1.0}, {"silence", false, 0.02}, {"music", false, 0.6}, {"left_only", false, 0.6},
      {"inverted_stereo", false, 0.6},
  };
  const auto signals = alacTestSignals();
  for (const auto& expected : kCases) {
    SCOPED_TRACE(expected.name);
    // The name must be one that alacTestSignals returns, as the result is used without comparing
    // it with the end.
    const auto& signal = *std::find_if(signals.begin(), signals.end(),
                                       [&](const AlacSignal& s) { return s.name == expected.name; });
    std::size_t total = 0;
    const std::size_t packets = signal.frames() / kPacketFrames;
    for (std::size_t p = 0; p < packets; ++p) {
      const auto packet = encodeBlock(signal.samples.data() + p * kPacketFrames * 2);
      EXPECT_EQ(isVerbatim(packet), expected.verbatim) << "packet " << p;
      if (expected.verbatim) {
        EXPECT_EQ(packet.size(), kVerbatimBytes);
      }
      total += packet.size();
    }
    EXPECT_LE(static_cast<double>(total), expected.largestShare * static_cast<double>(packets * kVerbatimBytes));
  }
}

TEST_F(AlacConverterTest, InputInSmallPiecesMakesTheSamePacketsAsWholeBlocks) {
  const auto music = signals::music(kPacketFrames * 3);
  std::vector<std::vector<std::uint8_t>> whole;
  for (int p = 0; p < 3; ++p) {
    // Made by the same converter that later gets the pieces, so equal packets also show that
    // earlier blocks leave no trace in later ones.
    whole.push_back(encodeBlock(music.data() + p * kPacketFrames * 2));
  }
  // 100-frame pieces straddle the packets; all three come from one fill.
  Input input{music.data(), kPacketFrames * 3, 100, true};
  Output output(3 * kVerbatimBytes);
  UInt32 packets = 3;
  AudioStreamPacketDescription descriptions[3] = {};
  ASSERT_EQ(AudioConverterFillComplexBuffer(_converter, handPieces, &input, &packets, &output.list, descriptions),
            noErr);
  ASSERT_EQ(packets, 3u);
  // Follows where each packet has to start: directly after the one before, with no padding between
  // them.
  std::size_t offset = 0;
  for (int p = 0; p < 3; ++p) {
    EXPECT_EQ(descriptions[p].mStartOffset, static_cast<SInt64>(offset));
    const auto* start = output.bytes.data() + offset;
    EXPECT_EQ(std::vector<std::uint8_t>(start, start + descriptions[p].mDataByteSize), whole[p]) << "packet " << p;
    offset += descriptions[p].mDataByteSize;
  }
  EXPECT_EQ(output.list.mBuffers[0].mDataByteSize, offset);
}

TEST_F(AlacConverterTest, InputShortOfAPacketWaitsForTheNextFillAndTheEndFlushesAShortPacket) {
  const auto music = signals::music(kPacketFrames + 200);
  // Half a packet, then the procedure has nothing for now: no packet, the half is kept.
  Input input{music.data(), 176, kPacketFrames, true};
  Output output(kVerbatimBytes);
  UInt32 packets = 1;
  EXPECT_EQ(AudioConverterFillComplexBuffer(_converter, handPieces, &input, &packets, &output.list, nullptr),
            kNoMoreData);
  EXPECT_EQ(packets, 0u);
  EXPECT_EQ(output.list.mBuffers[0].mDataByteSize, 0u);

  // The rest of the first packet and 200 frames, then the end of the stream.
  input = Input{music.data() + 176 * 2, kPacketFrames - 176 + 200, kPacketFrames, false};
  Output both(2 * kVerbatimBytes);
  packets = 2;
  AudioStreamPacketDescription descriptions[2] = {};
  ASSERT_EQ(AudioConverterFillComplexBuffer(_converter, handPieces, &input, &packets, &both.list, descriptions), noErr);
  ASSERT_EQ(packets, 2u);
  std::string error;
  const auto first = _decoder.decode(both.bytes.data(), descriptions[0].mDataByteSize, error);
  EXPECT_EQ(first, std::vector<std::int16_t>(music.begin(), music.begin() + kPacketFrames * 2)) << error;
  const auto last = _decoder.decode(both.bytes.data() + descriptions[1].mStartOffset, descriptions[1].mDataByteSize,
                                    error);
  // Exactly 400 samples, so the short packet must not be padded to 352 frames.
  EXPECT_EQ(last, std::vector<std::int16_t>(music.begin() + kPacketFrames * 2, music.end())) << error;
}

TEST_F(AlacConverterTest, ALastPacketOfAnyShorterLengthDecodesExactly) {
  const auto signals = alacTestSignals();
  for (const char* name : {"music", "white_noise", "full_scale_alternation"}) {
    const auto& signal = *std::find_if(signals.begin(), signals.end(),
                                       [&](const AlacSignal& s) { return s.name == name; });
    // From a single frame up to one less than a full packet.
    for (const UInt32 frames : {1u, 2u, 3u, 7u, 16u, 100u, 351u}) {
      SCOPED_TRACE(std::string(name) + ", " + std::to_string(frames) + " frames");
      // Sample 2000 is the left sample of frame 1000. All rounds share one converter, so after
      // each end of stream it has to take the next input as a fresh start.
      Input input{signal.samples.data() + 2000, frames, kPacketFrames, false};
      Output output(kVerbatimBytes);
      UInt32 packets = 1;
      AudioStreamPacketDescription description{};
      ASSERT_EQ(AudioConverterFillComplexBuffer(_converter, handPieces, &input, &packets, &output.list, &description),
                noErr);
      ASSERT_EQ(packets, 1u);
      // A short packet also carries a 32-bit frame count, as much as one frame of samples.
      // Verbatim, 351 frames thus take the same 11290 bits as a full packet and still fit.
      ASSERT_LE(description.mDataByteSize, kVerbatimBytes);
      std::string error;
      const auto decoded = _decoder.decode(output.bytes.data(), description.mDataByteSize, error);
      EXPECT_EQ(decoded, std::vector<std::int16_t>(signal.samples.begin() + 2000,
                                                   signal.samples.begin() + 2000 + 2 * frames))
          << error;
    }
  }
}

TEST_F(AlacConverterTest, OutputWithoutRoomForAWholePacketIsRefusedAndTakesNoInput) {
  const auto music = signals::music(kPacketFrames);
  Input input{music.data(), kPacketFrames, kPacketFrames, true};
  // One byte under the largest packet. The music would compress to less, but the room is judged by
  // the worst case before any input is asked for.
  Output output(kVerbatimBytes - 1);
  UInt32 packets = 1;
  EXPECT_EQ(AudioConverterFillComplexBuffer(_converter, handPieces, &input, &packets, &output.list, nullptr),
            kAudioConverterErr_InvalidOutputSize);
  EXPECT_EQ(packets, 0u);
  // No call means that no frames were taken and lost with the refused fill.
  EXPECT_EQ(input.calls, 0u);
  // Room for one packet of two asked for: one comes out.
  input = Input{music.data(), kPacketFrames, kPacketFrames, true};
  // After the first packet the 1512 bytes have no room for another of the largest size, unless the
  // first took 100 bytes or less.
  Output one(kVerbatimBytes + 100);
  packets = 2;
  EXPECT_EQ(AudioConverterFillComplexBuffer(_converter, handPieces, &input, &packets, &one.list, nullptr), noErr);
  EXPECT_EQ(packets, 1u);
}

TEST_F(AlacConverterTest, FillAllocatesNothing) {
  const auto music = signals::music(kPacketFrames * 4);
  // Encoded before counting begins, so the rule covers the fills that follow the first one.
  encodeBlock(music.data());
  for (int p = 1; p < 4; ++p) {
    Input input{music.data() + p * kPacketFrames * 2, kPacketFrames, kPacketFrames, true};
    Output output(2816);
    UInt32 packets = 1;
    AudioStreamPacketDescription description{};
    // Input, buffer and description are ready before the count starts, as the buffer's vector
    // allocates.
    AllocationCounter::startOnThisThread();
    const OSStatus status =
        AudioConverterFillComplexBuffer(_converter, handPieces, &input, &packets, &output.list, &description);
    // Counting stops before the status is checked, which keeps the test framework's own
    // allocations out of it.
    EXPECT_EQ(AllocationCounter::stopOnThisThread(), 0u);
    EXPECT_EQ(status, noErr);
  }
}

TEST(AlacConverterFormatTest, OnlySixteenBitStereoOfTheSameRateToAlacIsAccepted) {
  struct Case {
    const char* name;
    AudioStreamBasicDescription from;
    AudioStreamBasicDescription to;
    OSStatus status;
  };
  // Changes one field of an otherwise accepted format, so that a refusal can only come from that
  // field.
  auto with = [](auto change) {
    auto format = alacFormat();
    change(format);
    return format;
  };
  // Holds both sides of the packet length limits: 4096 frames pass, while 0 and 4097 are refused.
  const Case kCases[] = {
      {"stream format", streamFormat(), alacFormat(), noErr},
      {"4096 frames a packet", streamFormat(), with([](auto& f) { f.mFramesPerPacket = 4096; }), noErr},
      {"float input", pcmDescription(44100, 2, SampleType::Float32, true), alacFormat(),
       kAudioConverterErr_FormatNotSupported},
      {"mono input", pcmDescription(44100, 1, SampleType::Int16, true), alacFormat(),
       kAudioConverterErr_FormatNotSupported},
      {"planar input", pcmDescription(44100, 2, SampleType::Int16, false), alacFormat(),
       kAudioConverterErr_FormatNotSupported},
      {"other rate", pcmDescription(48000, 2, SampleType::Int16, true), alacFormat(),
       kAudioConverterErr_FormatNotSupported},
      {"24-bit source flag", streamFormat(), with([](auto& f) { f.mFormatFlags = 3; }),
       kAudioConverterErr_FormatNotSupported},
      {"no frames a packet", streamFormat(), with([](auto& f) { f.mFramesPerPacket = 0; }),
       kAudioConverterErr_FormatNotSupported},
      {"too many frames a packet", streamFormat(), with([](auto& f) { f.mFramesPerPacket = 4097; }),
       kAudioConverterErr_FormatNotSupported},
      {"one channel out", streamFormat(), with([](auto& f) { f.mChannelsPerFrame = 1; }),
       kAudioConverterErr_FormatNotSupported},
      {"fixed packet size", streamFormat(), with([](auto& f) { f.mBytesPerPacket = 1408; }),
       kAudioConverterErr_FormatNotSupported},
  };
  for (const Case& c : kCases) {
    // Starts as a value that is not null, so the check below shows that a refused format makes
    // AudioConverterNew write null and not just leave the variable alone.
    AudioConverterRef converter = reinterpret_cast<AudioConverterRef>(1);
    EXPECT_EQ(AudioConverterNew(&c.from, &c.to, &converter), c.status) << c.name;
    EXPECT_EQ(converter == nullptr, c.status != noErr) << c.name;
    if (converter != nullptr) {
      AudioConverterDispose(converter);
    }
  }
}

}  // namespace
}  // namespace quellora::testing
