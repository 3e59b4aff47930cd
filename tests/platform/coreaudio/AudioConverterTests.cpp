/*
 * Drives the AudioConverter C interface from creation to disposal and compares the converted
 * samples with values computed here. Input reaches the converter through a callback: handOnce
 * serves a PendingInput a single time and then answers kNoMoreData, which means a pause, while
 * endOfStream answers zero packets with noErr, which means the end and makes the converter flush.
 * Where a fill's status is checked after handOnce, both noErr and kNoMoreData count as success.
 * The tests cover resampling, layout and type changes, bounded output, flushing, allocations and
 * refused formats.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <vector>

#include "AllocationCounter.h"
#include "SineFit.h"
#include "TestFormats.h"
#include "coreaudio/AudioConverter.h"

namespace quellora::testing {
namespace {

// A status of the tests' own choosing. Being nonzero, it sets a dry callback apart from the end of
// the stream, which is zero packets with noErr.
const OSStatus kNoMoreData = coreaudio::fourCharCode("okay");

// Hands its buffers to the converter once per fill, then says it has no more for now, as a
// render callback that converts what it rendered does.
struct PendingInput {
  // One pointer per buffer of the input list: a single one for interleaved data, one per channel
  // otherwise. The memory is borrowed and must stay valid while the converter may read it.
  std::vector<void*> buffers;
  // Size of a frame within one buffer: 8 for interleaved stereo floats, but 4 for a plane that
  // holds a single float channel.
  UInt32 bytesPerFrame = 0;
  // Frames still to be handed over; zero means that the input has been taken.
  UInt32 frames = 0;
};

OSStatus handOnce(AudioConverterRef, UInt32* packets, AudioBufferList* list, AudioStreamPacketDescription**,
                  void* userData) {
  auto& pending = *static_cast<PendingInput*>(userData);
  if (pending.frames == 0) {
    *packets = 0;
    return kNoMoreData;
  }
  *packets = pending.frames;
  // Only pointers are passed on, no samples are copied. The list must not have more buffers than
  // pending has pointers.
  for (UInt32 i = 0; i < list->mNumberBuffers; ++i) {
    list->mBuffers[i].mData = pending.buffers[i];
    list->mBuffers[i].mDataByteSize = pending.frames * pending.bytesPerFrame;
  }
  // Without this reset, a second call within the same fill would deliver the same audio again.
  pending.frames = 0;
  return noErr;
}

// Reports the end of the stream: the converter flushes what it still holds.
OSStatus endOfStream(AudioConverterRef, UInt32* packets, AudioBufferList*, AudioStreamPacketDescription**, void*) {
  *packets = 0;
  return noErr;
}

// An interleaved int16 output list over `samples`.
struct Int16Output {
  // The list points into samples, so a copy of this object would still refer to the original's
  // memory. The vector is sized in the initializer list, before the body takes its address.
  explicit Int16Output(UInt32 frames, UInt32 channels) : samples(std::size_t{frames} * channels), channels(channels) {
    list.mNumberBuffers = 1;
    // Two bytes per sample: 2048 stereo frames give 8192 bytes.
    list.mBuffers[0] = AudioBuffer{channels, static_cast<UInt32>(samples.size() * 2), samples.data()};
  }
  std::vector<std::int16_t> samples;
  UInt32 channels;
  AudioBufferList list{};
};

TEST(AudioConverterTest, ResamplesAToneTo44100Int16InRenderSizedFills) {
  constexpr double kFromRate = 48000, kToRate = 44100;
  constexpr double kLeftHz = 1000, kRightHz = 440, kAmplitude = 0.5;
  constexpr UInt32 kRenderFrames = 512, kRenders = 200;
  const auto from = pcmDescription(kFromRate, 2, SampleType::Float32, true);
  const auto to = pcmDescription(kToRate, 2, SampleType::Int16, true);
  AudioConverterRef converter = nullptr;
  ASSERT_EQ(AudioConverterNew(&from, &to, &converter), noErr);

  std::vector<float> render(kRenderFrames * 2);
  std::vector<double> left, right;
  UInt64 inputFrames = 0;
  for (UInt32 r = 0; r < kRenders; ++r) {
    for (UInt32 i = 0; i < kRenderFrames; ++i, ++inputFrames) {
      // Time comes from the running frame count, not from the index within a render, so the tones
      // continue smoothly from one buffer to the next.
      const double t = static_cast<double>(inputFrames) / kFromRate;
      render[2 * i] = static_cast<float>(kAmplitude * std::sin(2 * std::numbers::pi * kLeftHz * t));
      render[2 * i + 1] = static_cast<float>(kAmplitude * std::sin(2 * std::numbers::pi * kRightHz * t));
    }
    PendingInput pending{{render.data()}, 8, kRenderFrames};
    Int16Output output(2048, 2);
    // Asks for twice what one render can yield: 512 frames become 470.4 at the new rate, so the
    // request is 940. The fill therefore ends because the input runs dry, not because the request
    // is met.
    UInt32 packets = static_cast<UInt32>(2 * (kRenderFrames / kFromRate * kToRate));
    const OSStatus status =
        AudioConverterFillComplexBuffer(converter, handOnce, &pending, &packets, &output.list, nullptr);
    ASSERT_TRUE(status == noErr || status == kNoMoreData) << status;
    ASSERT_LE(packets, 2048u);
    // A stereo 16-bit frame takes 4 bytes, and the converter must shrink the byte size to what it
    // really wrote.
    EXPECT_EQ(output.list.mBuffers[0].mDataByteSize, packets * 4);
    for (UInt32 i = 0; i < packets; ++i) {
      left.push_back(output.samples[2 * i] / 32768.0);
      right.push_back(output.samples[2 * i + 1] / 32768.0);
    }
  }
  ASSERT_EQ(AudioConverterDispose(converter), noErr);

  // All the input comes out, less the resampler's short delay.
  const double expectedFrames = static_cast<double>(inputFrames) * kToRate / kFromRate;
  // 200 renders of 512 frames are 102400 in, hence 94080 expected out.
  EXPECT_NEAR(static_cast<double>(left.size()), expectedFrames, 64);
  // Past the delay, each channel is its own tone at 44100 Hz, whole and without glitches at the
  // fill boundaries: the ideal resampled sine fits it to within a small residue.
  left.erase(left.begin(), left.begin() + 200);
  right.erase(right.begin(), right.begin() + 200);
  const SineFit leftFit = fitSine(left, kLeftHz, kToRate);
  const SineFit rightFit = fitSine(right, kRightHz, kToRate);
  EXPECT_NEAR(leftFit.amplitude, kAmplitude, kAmplitude * 0.02);
  EXPECT_NEAR(rightFit.amplitude, kAmplitude, kAmplitude * 0.02);
  // The amplitude alone would miss clicks at the seams; the residual is what remains once the
  // fitted sine is taken away.
  EXPECT_LT(leftFit.residual, 0.005);
  EXPECT_LT(rightFit.residual, 0.005);
}

TEST(AudioConverterTest, NonInterleavedFloatBecomesInterleavedInt16) {
  constexpr UInt32 kFrames = 300;
  const auto from = pcmDescription(44100, 2, SampleType::Float32, false);
  const auto to = pcmDescription(44100, 2, SampleType::Int16, true);
  AudioConverterRef converter = nullptr;
  ASSERT_EQ(AudioConverterNew(&from, &to, &converter), noErr);
  std::vector<float> leftPlane(kFrames), rightPlane(kFrames);
  for (UInt32 i = 0; i < kFrames; ++i) {
    // A ramp on the left against a constant on the right makes swapped or mixed channels visible.
    leftPlane[i] = static_cast<float>(i) / kFrames - 0.5f;
    rightPlane[i] = 0.25f;
  }
  PendingInput pending{{leftPlane.data(), rightPlane.data()}, 4, kFrames};
  Int16Output output(kFrames, 2);
  UInt32 packets = kFrames;
  const OSStatus status =
      AudioConverterFillComplexBuffer(converter, handOnce, &pending, &packets, &output.list, nullptr);
  ASSERT_TRUE(status == noErr || status == kNoMoreData) << status;
  // The rates are equal, so no resampling delay may hold frames back.
  ASSERT_EQ(packets, kFrames);
  for (UInt32 i = 0; i < kFrames; ++i) {
    // One step of tolerance leaves the choice of rounding to the converter.
    ASSERT_NEAR(output.samples[2 * i], leftPlane[i] * 32768.0, 1.0) << i;
    ASSERT_NEAR(output.samples[2 * i + 1], 0.25 * 32768.0, 1.0) << i;
  }
  AudioConverterDispose(converter);
}

TEST(AudioConverterTest, MonoInt16PlaysOnBothSidesAtFullLevelAsInt32) {
  constexpr UInt32 kFrames = 64;
  const auto from = pcmDescription(44100, 1, SampleType::Int16, true);
  const auto to = pcmDescription(44100, 2, SampleType::Int32, false);
  AudioConverterRef converter = nullptr;
  ASSERT_EQ(AudioConverterNew(&from, &to, &converter), noErr);
  std::vector<std::int16_t> mono(kFrames);
  for (UInt32 i = 0; i < kFrames; ++i) {
    // The unsigned arithmetic wraps and the narrowing restores the sign: i = 0 gives -30000 and i
    // = 62 gives 31814. The last value, 32811, becomes -32725.
    mono[i] = static_cast<std::int16_t>(i * 997 - 30000);
  }
  PendingInput pending{{mono.data()}, 2, kFrames};
  std::vector<std::int32_t> left(kFrames), right(kFrames);
  // The list type has room for one buffer, so a list of two needs storage of a computed size.
  std::vector<std::byte> listStorage(audioBufferListSize(2));
  auto* list = reinterpret_cast<AudioBufferList*>(listStorage.data());
  list->mNumberBuffers = 2;
  list->mBuffers[0] = AudioBuffer{1, kFrames * 4, left.data()};
  list->mBuffers[1] = AudioBuffer{1, kFrames * 4, right.data()};
  UInt32 packets = kFrames;
  AudioConverterFillComplexBuffer(converter, handOnce, &pending, &packets, list, nullptr);
  ASSERT_EQ(packets, kFrames);
  for (UInt32 i = 0; i < kFrames; ++i) {
    // A 16-bit value fills the upper half of the 32-bit one: 1000 becomes 65536000. Neither side
    // may be attenuated for being fed from mono.
    ASSERT_EQ(left[i], std::int32_t{mono[i]} * 65536) << i;
    ASSERT_EQ(right[i], left[i]) << i;
  }
  AudioConverterDispose(converter);
}

TEST(AudioConverterTest, NeverWritesPastTheOutputAndKeepsTheRestForTheNextFill) {
  constexpr UInt32 kFrames = 1000, kRoom = 100;
  const auto format = pcmDescription(44100, 2, SampleType::Int16, true);
  AudioConverterRef converter = nullptr;
  ASSERT_EQ(AudioConverterNew(&format, &format, &converter), noErr);
  std::vector<std::int16_t> input(kFrames * 2);
  for (UInt32 i = 0; i < input.size(); ++i) {
    // The values 0 to 1999 are all different, so a lost, repeated or swapped sample shows up in
    // the final comparison.
    input[i] = static_cast<std::int16_t>(i);
  }
  // Lives across all fills. The first callback hands over all 1000 frames, so later fills can only
  // be served from what the converter kept.
  PendingInput pending{{input.data()}, 4, kFrames};
  std::vector<std::int16_t> collected;
  // Ten full fills of 100 frames are enough; the limit of 20 ends the loop if the converter stops
  // delivering.
  for (int fill = 0; fill < 20 && collected.size() < input.size(); ++fill) {
    constexpr std::int16_t kGuard = 0x5A5A;
    // 200 samples of room, followed by 16 guard samples that no fill may touch.
    std::vector<std::int16_t> memory(kRoom * 2 + 16, kGuard);
    AudioBufferList list{1, {{2, kRoom * 4, memory.data()}}};
    UInt32 packets = 4096;  // more than the buffer holds
    AudioConverterFillComplexBuffer(converter, handOnce, &pending, &packets, &list, nullptr);
    ASSERT_LE(packets, kRoom);
    for (std::size_t i = kRoom * 2; i < memory.size(); ++i) {
      ASSERT_EQ(memory[i], kGuard) << "written past the output at " << i;
    }
    collected.insert(collected.end(), memory.begin(), memory.begin() + packets * 2);
  }
  EXPECT_EQ(collected, input);
  AudioConverterDispose(converter);
}

TEST(AudioConverterTest, EndOfStreamFlushesWhatTheResamplerHolds) {
  constexpr UInt32 kFrames = 4800;
  const auto from = pcmDescription(48000, 1, SampleType::Float32, true);
  const auto to = pcmDescription(44100, 2, SampleType::Int16, true);
  AudioConverterRef converter = nullptr;
  ASSERT_EQ(AudioConverterNew(&from, &to, &converter), noErr);
  std::vector<float> input(kFrames, 0.1f);
  PendingInput pending{{input.data()}, 4, kFrames};
  Int16Output output(8192, 2);
  UInt32 first = 8192;
  // This fill ends with a pause, so the resampler may keep its tail; only the next one, with
  // endOfStream, has to release it.
  AudioConverterFillComplexBuffer(converter, handOnce, &pending, &first, &output.list, nullptr);
  Int16Output rest(8192, 2);
  UInt32 flushed = 8192;
  EXPECT_EQ(AudioConverterFillComplexBuffer(converter, endOfStream, nullptr, &flushed, &rest.list, nullptr), noErr);
  EXPECT_GT(flushed, 0u);
  // Everything that went in, plus at most the resampler's filter delay.
  const double expected = kFrames * 44100.0 / 48000;
  // 4800 frames at 48000 make 4410 at 44100, so the sum must lie between 4409 and 4450.
  EXPECT_GE(first + flushed, expected - 1);
  EXPECT_LE(first + flushed, expected + 40);
  AudioConverterDispose(converter);
}

TEST(AudioConverterTest, FillAllocatesNothingOnceMade) {
  const auto from = pcmDescription(48000, 2, SampleType::Float32, false);
  const auto to = pcmDescription(44100, 2, SampleType::Int16, true);
  AudioConverterRef converter = nullptr;
  ASSERT_EQ(AudioConverterNew(&from, &to, &converter), noErr);
  std::vector<float> left(4096, 0.3f), right(4096, -0.3f);
  Int16Output output(8192, 2);
  // The sizes jump between small and large, so a buffer that grows on demand would be caught. The
  // very first fill counts as well.
  for (const UInt32 frames : {512u, 4096u, 1u, 480u, 4096u}) {
    PendingInput pending{{left.data(), right.data()}, 4, frames};
    // The extra one keeps the request above the yield for tiny input: a single frame gives 1 + 1 =
    // 2. The largest request, 7527, still fits the 8192 frames of room.
    UInt32 packets = static_cast<UInt32>(2 * (frames / 48000.0 * 44100.0)) + 1;
    // Counting encloses the fill alone, leaving out the vector built for pending just before.
    AllocationCounter::startOnThisThread();
    AudioConverterFillComplexBuffer(converter, handOnce, &pending, &packets, &output.list, nullptr);
    EXPECT_EQ(AllocationCounter::stopOnThisThread(), 0u) << frames << " frames";
  }
  AudioConverterDispose(converter);
}

TEST(AudioConverterTest, UnsupportedFormatsAreRefused) {
  const auto good = pcmDescription(44100, 2, SampleType::Int16, true);
  const auto change = [&](auto edit) {
    auto description = good;
    edit(description);
    return description;
  };
  // Some entries stay consistent in themselves, such as 24 bits with 6-byte frames, so the width
  // is what is refused. Others contradict themselves, such as 8-byte frames for two 16-bit
  // channels.
  const AudioStreamBasicDescription bad[] = {
      change([](auto& d) { d.mFormatFlags |= kAudioFormatFlagIsBigEndian; }),
      change([](auto& d) { d.mBitsPerChannel = 24, d.mBytesPerFrame = 6, d.mBytesPerPacket = 6; }),
      change([](auto& d) { d.mFormatFlags = kAudioFormatFlagIsPacked, d.mBitsPerChannel = 8, d.mBytesPerFrame = 2; }),
      change([](auto& d) { d.mChannelsPerFrame = 0; }),
      change([](auto& d) { d.mSampleRate = 0; }),
      change([](auto& d) { d.mSampleRate = NAN; }),
      change([](auto& d) { d.mBytesPerFrame = 8; }),
      change([](auto& d) { d.mFramesPerPacket = 2; }),
  };
  for (std::size_t i = 0; i < std::size(bad); ++i) {
    // Starts as a non-null dummy that is never dereferenced, so the null check below proves that
    // the failed call cleared it.
    AudioConverterRef converter = reinterpret_cast<AudioConverterRef>(&i);
    EXPECT_EQ(AudioConverterNew(&good, &bad[i], &converter), kAudioConverterErr_FormatNotSupported) << "case " << i;
    EXPECT_EQ(converter, nullptr) << "case " << i;
    EXPECT_EQ(AudioConverterNew(&bad[i], &good, &converter), kAudioConverterErr_FormatNotSupported) << "case " << i;
  }
  // Apple Lossless is only ever made, never read.
  const AudioStreamBasicDescription lossless{44100, kAudioFormatAppleLossless, 1, 0, 352, 0, 2, 0, 0};
  AudioConverterRef converter = nullptr;
  EXPECT_EQ(AudioConverterNew(&lossless, &good, &converter), kAudioConverterErr_FormatNotSupported);
  EXPECT_EQ(converter, nullptr);
  EXPECT_EQ(AudioConverterNew(nullptr, &good, &converter), kAudio_ParamError);
  EXPECT_EQ(AudioConverterDispose(nullptr), kAudio_ParamError);
}

}  // namespace
}  // namespace quellora::testing
