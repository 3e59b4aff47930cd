// The computer's output's render rules, checked byte for byte against the rings: live audio, the
// streaming ring, a disabled output and the delay that keeps the computer in step with speakers.

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "audio/AudioDataSource.h"
#include "audio/AudioReceiver.h"
#include "audio/LocalAudioRenderCallback.h"
#include "audio/SharedBuffer.h"

namespace quellora {
namespace {

constexpr UInt32 kFrames = 512;
constexpr std::uint32_t kBytes = kFrames * 4;
using Block = std::vector<std::uint8_t>;

// Render k's live audio: every frame tells its place in the stream, and no block is silent.
Block liveBlock(std::uint32_t k) {
  Block block(kBytes);
  for (std::uint32_t f = 0; f < kFrames; ++f) {
    const std::uint32_t index = k * kFrames + f;
    const std::uint16_t samples[2] = {static_cast<std::uint16_t>(index), static_cast<std::uint16_t>(0x100 | (index >> 16))};
    std::memcpy(block.data() + f * 4, samples, 4);
  }
  return block;
}

const Block kSilence(kBytes, 0);

class LocalAudioRenderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    _capture = SharedBufferCreate(529200, 0);
    _streaming = SharedBufferCreate(882000, 0);
    _source = AudioDataSourceCreate(AudioReceiver::streamFormat());
    ASSERT_EQ(AudioDataSourceAddBuffer(_source, SharedBufferGetId(_capture)), 1);
    _context.source = _source;
    _context.streamingRing = _streaming;
    _context.readPosition = SharedBufferGetStart(_streaming);
    _context.enabled = true;
    // A source delivers only with more than a render waiting: stay one block ahead.
    capture();
  }
  void TearDown() override {
    AudioDataSourceFree(_source);
    SharedBufferFree(_capture);
    SharedBufferFree(_streaming);
  }

  // The capturing process writes its next block.
  void capture() {
    const Block block = liveBlock(_captured++);
    SharedBufferWrite(_capture, block.data(), block.size());
  }

  struct Render {
    Block output;
    bool silent;
  };
  // One render of the device, with the capture writing on as it plays unless told otherwise.
  Render render(bool capturing = true, const AudioTimeStamp& stamp = {}) {
    if (capturing) capture();
    Render result{Block(kBytes, 0xEE), false};
    AudioBufferList list{1, {{2, kBytes, result.output.data()}}};
    AudioUnitRenderActionFlags flags = 0;
    EXPECT_EQ(LocalAudioRenderCallback(&_context, &flags, &stamp, 0, kFrames, &list), noErr);
    result.silent = (flags & kAudioUnitRenderAction_OutputIsSilence) != 0;
    ++_rendered;
    return result;
  }

  // The streaming ring's bytes of render k (k counted from the fixture's start).
  Block streamed(std::uint32_t k) const {
    Block block(kBytes);
    std::memcpy(block.data(), _streaming->data + k * kBytes, kBytes);
    return block;
  }
  std::uint32_t streamingWritePosition() const { return _streaming->header->writePosition; }

  SharedBufferStruct* _capture = nullptr;
  SharedBufferStruct* _streaming = nullptr;
  AudioDataSourceStruct* _source = nullptr;
  LocalAudioContext _context;
  std::uint32_t _captured = 0;
  std::uint32_t _rendered = 0;
};

TEST_F(LocalAudioRenderTest, WithoutLatencyTheLiveAudioPlaysAndIsStreamedUnchanged) {
  for (std::uint32_t k = 0; k < 20; ++k) {
    const Render r = render();
    EXPECT_EQ(r.output, liveBlock(k)) << k;
    EXPECT_FALSE(r.silent) << k;
    EXPECT_EQ(streamed(k), liveBlock(k)) << k;
    EXPECT_EQ(_context.readPosition, streamingWritePosition()) << k;
  }
  EXPECT_EQ(_context.framesRendered.load(), 20u * kFrames);
}

TEST_F(LocalAudioRenderTest, ADisabledOutputPlaysSilenceWhileTheStreamIsFedAndThePositionKeptInPace) {
  _context.enabled = false;
  for (std::uint32_t k = 0; k < 10; ++k) {
    const Render r = render();
    EXPECT_EQ(r.output, kSilence) << k;
    EXPECT_TRUE(r.silent) << k;
    EXPECT_EQ(streamed(k), liveBlock(k)) << k;
    EXPECT_EQ(_context.readPosition, streamingWritePosition()) << k;
  }
  // Enabled again: the present plays, not a backlog.
  _context.enabled = true;
  const Render r = render();
  EXPECT_EQ(r.output, liveBlock(10));
  EXPECT_FALSE(r.silent);
}

TEST_F(LocalAudioRenderTest, ARaisedLatencyPlaysSilenceForWholeRendersThenTheStreamThatMuchLater) {
  for (std::uint32_t k = 0; k < 10; ++k) ASSERT_EQ(render().output, liveBlock(k));
  _context.totalLatency = 55125;

  std::uint32_t silentRenders = 0;
  for (;;) {
    const std::uint32_t k = _rendered;
    const Render r = render();
    EXPECT_EQ(streamed(k), liveBlock(k)) << k;
    if (!r.silent) {
      // 108 renders, 55296 frames: the latency rounded up to a whole render.
      EXPECT_EQ(r.output, liveBlock(k - 108)) << k;
      break;
    }
    EXPECT_EQ(r.output, kSilence) << k;
    ASSERT_LT(++silentRenders, 200u);
  }
  EXPECT_EQ(silentRenders, 108u);
  EXPECT_EQ(_context.delayFramesSoFar.load(), 55296u);

  for (int i = 0; i < 30; ++i) {
    const std::uint32_t k = _rendered;
    const Render r = render();
    EXPECT_EQ(r.output, liveBlock(k - 108)) << k;
    EXPECT_FALSE(r.silent) << k;
  }

  // The capture stops: the delayed tail still plays while zeros go into the stream behind it. The
  // last block written stays unread, as a source needs more than a render waiting.
  const std::uint32_t lastDelivered = _captured - 2;
  for (std::uint32_t k = _rendered; k - 108 <= lastDelivered; k = _rendered) {
    const Render r = render(false);
    EXPECT_EQ(r.output, liveBlock(k - 108)) << k;
    EXPECT_EQ(streamed(k), kSilence) << k;
  }
}

TEST_F(LocalAudioRenderTest, NoSourceDuringTheDelayStreamsZerosAndPlaysSilence) {
  // Only the fixture's one block is waiting, never more: no render gets live audio.
  _context.totalLatency = 2048;
  for (std::uint32_t k = 0; k < 4; ++k) {
    const Render r = render(false);
    EXPECT_EQ(r.output, kSilence) << k;
    EXPECT_TRUE(r.silent) << k;
    EXPECT_EQ(streamed(k), kSilence) << k;
  }
}

TEST_F(LocalAudioRenderTest, WithTooLittleWaitingInTheStreamTheLiveAudioPlaysAndThePositionStays) {
  // A delay was built once, and the position has caught up with the writer.
  _context.delayFramesSoFar = kFrames;
  _context.totalLatency = kFrames;
  _context.readPosition = streamingWritePosition();
  const std::uint32_t position = _context.readPosition;
  const Render r = render();
  EXPECT_EQ(r.output, liveBlock(0));
  EXPECT_FALSE(r.silent);
  EXPECT_EQ(_context.readPosition, position);
  // One render later the earlier one is waiting with more behind it, and plays.
  EXPECT_EQ(render().output, liveBlock(0));
  EXPECT_EQ(_context.readPosition, position + kBytes);
}

// The output unit's stamp: when the render's first frame plays, on the host clock.
constexpr std::uint64_t kFirstPlays = 5'000'000'000'000;
constexpr double kRate = 44100;
// The host time `frames` frames after `stamp`, rounded up so that the frame has begun.
std::uint64_t after(std::uint64_t stamp, double frames) {
  return stamp + static_cast<std::int64_t>(std::ceil(frames * 1e9 / kRate));
}
AudioTimeStamp stampOf(std::uint64_t renderIndex) {
  const double first = static_cast<double>(renderIndex * kFrames);
  return {first, after(kFirstPlays, first), 1.0, kAudioTimeStampSampleTimeValid | kAudioTimeStampHostTimeValid, 0};
}

TEST_F(LocalAudioRenderTest, BetweenRendersTheFramePlayingFollowsTheLastRendersTimeStamp) {
  _context.sampleRate = kRate;
  EXPECT_EQ(LocalAudioFramesPlaying(_context, kFirstPlays), 0u) << "nothing rendered yet";
  for (std::uint64_t k = 0; k < 4; ++k) render(true, stampOf(k));
  const std::uint64_t lastStamp = stampOf(3).mHostTime;  // its first frame is 1536, 2048 rendered

  struct Case {
    const char* when;
    double framesAfterStamp;
    std::uint64_t playing;
  };
  const Case cases[] = {
      {"at the stamp", 0, 1536},
      {"1 ms later", 44.1, 1580},
      {"half the render later", 256, 1792},
      {"the last frame rendered", 511, 2047},
      {"a second later, nothing more rendered", 44100, 2048},
      {"2 ms before it: a device's own latency, the render before still plays", -88.2, 1447},
      {"long before the stream began", -44100, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LocalAudioFramesPlaying(_context, after(lastStamp, c.framesAfterStamp)), c.playing) << c.when;
  }

  // A render that comes without a host time: all it rendered counts as playing.
  render(true, {});
  EXPECT_EQ(LocalAudioFramesPlaying(_context, lastStamp), 2560u);
}

TEST_F(LocalAudioRenderTest, TheDelayBeyondTheLatencyIsNotYetPlaying) {
  _context.sampleRate = kRate;
  _context.totalLatency = 55125;
  std::uint64_t k = 0;
  while (render(true, stampOf(k)).silent) ++k;
  // Built in 108 whole renders: 171 frames more than the latency are held back.
  ASSERT_EQ(_context.delayFramesSoFar.load(), 55296u);
  EXPECT_EQ(LocalAudioFramesPlaying(_context, stampOf(k).mHostTime), k * kFrames - 171);
  EXPECT_EQ(LocalAudioFramesPlaying(_context, after(stampOf(k).mHostTime, 100)), k * kFrames + 100 - 171);
}

// The stamp and the counts are read together while renders go on: mixing two renders would put
// the answer a render off.
TEST_F(LocalAudioRenderTest, AReaderOnAnotherThreadSeesEachRenderWhole) {
  _context.sampleRate = kRate;
  constexpr std::uint64_t kRenders = 20000;
  const double asked = 10000.0 * kFrames + 300.5;  // within a render, mid-frame: clear of rounding
  const std::uint64_t askedTime = after(kFirstPlays, asked);
  const auto expected = static_cast<std::uint64_t>(asked);
  std::atomic<bool> done{false};
  std::atomic<std::uint64_t> wrong{0};
  std::thread reader([&] {
    while (!done.load()) {
      const std::uint64_t playing = LocalAudioFramesPlaying(_context, askedTime);
      // Before the asked frame is rendered, what was rendered plays: whole renders.
      if (playing != expected && (playing > expected || playing % kFrames != 0)) wrong = playing;
    }
  });
  for (std::uint64_t k = 0; k < kRenders; ++k) render(false, stampOf(k));
  done = true;
  reader.join();
  EXPECT_EQ(wrong.load(), 0u);
  EXPECT_EQ(LocalAudioFramesPlaying(_context, askedTime), expected);
}

}  // namespace
}  // namespace quellora
