// The router across processes: capture programs (the capture installed, a tone played through a
// Core Audio stand-in unit) announce their rings; the receiver attaches them, the router starts
// the stream, and the computer's output (on the null device) fills the streaming ring with what
// they play, sample for sample.

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "RouterTestSupport.h"
#include "TonePlayer.h"
#include "audio/AudioReceiver.h"
#include "audio/LocalAudioSubsystem.h"
#include "foundation/NotificationCenter.h"
#include "foundation/RunLoop.h"

namespace quellora {
namespace {

using namespace std::chrono_literals;
using test::Clock;
using test::Tone;
using test::TonePlayer;

[[maybe_unused]] auto* const kEnvironment = test::RouterEnvironment::install();

constexpr std::uint32_t kBlockFrames = 512;  // the null device's render

constexpr Tone kToneA{1000, 9000, 441};
constexpr Tone kToneB{1500, 5000, 147};

// Reads the streaming ring as a speaker would, from the stream's start, one render at a time.
class StreamReader {
 public:
  explicit StreamReader(SharedBufferStruct* ring) : _ring(ring), _position(SharedBufferGetStart(ring)) {}
  // Renders streamed since the last call (the last one stays, as a reader needs more than it takes).
  std::vector<std::vector<std::int16_t>> take() {
    std::vector<std::vector<std::int16_t>> blocks;
    std::vector<std::int16_t> block(kBlockFrames * 2);
    while (SharedBufferRead(_ring, &_position, block.data(), kBlockFrames * 4)) blocks.push_back(block);
    return blocks;
  }

 private:
  SharedBufferStruct* _ring;
  std::uint32_t _position;
};

bool isSilent(const std::vector<std::int16_t>& block) {
  for (std::int16_t sample : block) {
    if (sample != 0) return false;
  }
  return true;
}

// The phase at which `block` is `tone` exactly, both channels, or none.
std::optional<std::uint32_t> phaseOf(const std::vector<std::int16_t>& block, const Tone& tone) {
  for (std::uint32_t phase = 0; phase < tone.period; ++phase) {
    bool all = true;
    for (std::uint32_t f = 0; f < kBlockFrames && all; ++f) {
      const std::int16_t expected = tone.at(phase + f);
      all = block[2 * f] == expected && block[2 * f + 1] == expected;
    }
    if (all) return phase;
  }
  return std::nullopt;
}

class RouterEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::forgetUserDefaults();
    AudioDevice::initialize();
    _controller = std::make_shared<AudioController>();
    _controller->scanForDevices();
    ASSERT_NE(_controller->localAudioSubsystem()->defaultAudioDevice(), nullptr);
    _stops = foundation::NotificationCenter::defaultCenter().addObserver(
        kAudioControllerDidStopNotification, _controller.get(), [this](const foundation::Notification&) { ++_stopped; });
  }
  void TearDown() override { foundation::NotificationCenter::defaultCenter().removeObserver(_stops); }

  bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = 20s) {
    return foundation::RunLoop::main().runUntil(done, timeout);
  }
  // Streamed renders until `count` non-silent ones have come.
  std::vector<std::vector<std::int16_t>> audible(StreamReader& reader, std::size_t count) {
    std::vector<std::vector<std::int16_t>> blocks;
    runUntil([&] {
      for (auto& block : reader.take()) {
        if (!isSilent(block)) blocks.push_back(std::move(block));
      }
      return blocks.size() >= count;
    });
    return blocks;
  }

  std::shared_ptr<AudioController> _controller;
  foundation::ObserverToken _stops = 0;
  int _stopped = 0;
};

TEST_F(RouterEndToEndTest, CapturedTonesReachTheStreamSampleForSampleAndTheLastStopEndsIt) {
  TonePlayer first(kToneA);
  ASSERT_TRUE(first.started());
  ASSERT_TRUE(first.said("playing"));
  ASSERT_TRUE(runUntil([&] { return _controller->isPlaying(); })) << "the stream never started";
  AudioReceiver& receiver = _controller->audioReceiver();
  EXPECT_EQ(receiver.dataSource()->sourceCount, 1);
  StreamReader reader(_controller->streamingAudioBuffer());
  const std::uint32_t startMark = SharedBufferGetStart(_controller->streamingAudioBuffer());

  // A second of the first tone, with no sample lost or changed: a render whose source had too
  // little is all zeros, and the next one goes on where the tone left off.
  auto blocks = audible(reader, 86);
  ASSERT_GE(blocks.size(), 86u);
  std::optional<std::uint32_t> phase = phaseOf(blocks[0], kToneA);
  ASSERT_TRUE(phase) << "the stream does not hold the first tone";
  for (std::size_t i = 1; i < blocks.size(); ++i) {
    *phase = (*phase + kBlockFrames) % kToneA.period;
    ASSERT_EQ(phaseOf(blocks[i], kToneA), phase) << "render " << i << " does not continue the tone";
  }

  // A second process joins the playing stream; the first keeps sounding, the second keeps pace.
  TonePlayer second(kToneB);
  ASSERT_TRUE(second.said("playing"));
  ASSERT_TRUE(runUntil([&] { return receiver.dataSource()->sourceCount == 2; })) << "the second ring never came";
  EXPECT_EQ(SharedBufferGetStart(_controller->streamingAudioBuffer()), startMark) << "the stream was prepared again";
  // A render for which the first had too little takes the second's audio; the first's tone goes
  // on where it left off.
  blocks = audible(reader, 43);
  std::size_t firstTone = 0;
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    const std::uint32_t next = (*phase + kBlockFrames) % kToneA.period;
    if (phaseOf(blocks[i], kToneA) == next) {
      *phase = next;
      ++firstTone;
    } else {
      ASSERT_TRUE(phaseOf(blocks[i], kToneB)) << "render " << i << " after the second process joined";
    }
  }
  EXPECT_GE(firstTone, blocks.size() / 2);

  // The first stops: the second's audio takes its place, and the stream goes on.
  first.send("stop");
  ASSERT_TRUE(first.said("stopped"));
  ASSERT_TRUE(runUntil([&] { return receiver.dataSource()->sourceCount == 1; })) << "the first ring never left";
  EXPECT_TRUE(_controller->isPlaying());
  reader.take();
  blocks = audible(reader, 43);
  ASSERT_GE(blocks.size(), 43u);
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    EXPECT_TRUE(phaseOf(blocks[i], kToneB)) << "render " << i << " is not the second tone";
  }

  // The last one stops: a second later the stream stops and ends.
  second.send("stop");
  ASSERT_TRUE(second.said("stopped"));
  const auto stoppedAt = Clock::now();
  ASSERT_TRUE(runUntil([&] { return !_controller->isPlaying(); })) << "the stream never stopped";
  EXPECT_GE(Clock::now() - stoppedAt, 900ms);
  ASSERT_TRUE(runUntil([&] { return _stopped == 1; }));
  // Ended: the computer's output renders no more. Its count follows the clock through the last
  // render (11.6 ms), so it is read once that has played out.
  foundation::RunLoop::main().runFor(100ms);
  const std::uint64_t rendered = _controller->localAudioFramesRenderedCount();
  foundation::RunLoop::main().runFor(200ms);
  EXPECT_EQ(_controller->localAudioFramesRenderedCount(), rendered);
  EXPECT_EQ(receiver.dataSource()->sourceCount, 0);
}

}  // namespace
}  // namespace quellora
