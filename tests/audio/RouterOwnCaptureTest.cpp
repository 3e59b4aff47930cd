// The application captures its own process too: the computer's output's unit must be left alone
// by that capture (not muted, not announced, not captured), or the page would never be heard.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "RouterTestSupport.h"
#include "audio/AudioReceiver.h"
#include "audio/LocalAudioSubsystem.h"
#include "audio/Transmitter.h"
#include "coreaudio/NullAudioOutput.h"
#include "foundation/DistributedNotificationCenter.h"
#include "foundation/RunLoop.h"

namespace quellora {
namespace {

using namespace std::chrono_literals;

// This initializer runs before main, so the environment is registered before gtest starts and its
// SetUp picks the null output before the test body runs. Nothing reads the pointer again.
[[maybe_unused]] auto* const kEnvironment = test::RouterEnvironment::install();

// Frames of the steady level (1000 left, -1000 right) the null device played.
class AudibleFrames : public coreaudio::NullAudioOutput::Observer {
 public:
  AudibleFrames() { coreaudio::NullAudioOutput::setObserver(this); }
  ~AudibleFrames() { coreaudio::NullAudioOutput::setObserver(nullptr); }
  void nullOutputDidRender(const coreaudio::PcmFormat&, std::span<void* const> buffers, UInt32 frames) override {
    // Samples are 16-bit and interleaved: frame f has its left sample at 2 * f and its right one
    // at 2 * f + 1.
    const auto* samples = static_cast<const std::int16_t*>(buffers[0]);
    for (UInt32 f = 0; f < frames; ++f) {
      // Both samples must match exactly, so muted or rescaled frames don't count. The counter
      // publishes no other data, so relaxed order is enough.
      if (samples[2 * f] == 1000 && samples[2 * f + 1] == -1000) count.fetch_add(1, std::memory_order_relaxed);
    }
  }
  std::atomic<std::uint64_t> count{0};
};

TEST(RouterOwnCaptureTest, TheCaptureOfTheApplicationsOwnProcessLeavesTheComputersOutputAlone) {
  test::forgetUserDefaults();
  AudioDevice::initialize();
  // Installed before the controller exists, so the capture is already in place when the computer's
  // output is set up.
  TransmitterInstall();
  std::vector<std::string> announced;
  auto& center = foundation::DistributedNotificationCenter::defaultCenter();
  const auto token = center.addObserver(kTransmitterStartNotification,
                                        [&](const std::string&, const std::string& object) { announced.push_back(object); });
  // Declared before the controller and so destroyed after it: the observer stays registered while
  // the controller is torn down.
  AudibleFrames played;

  auto controller = std::make_shared<AudioController>();
  controller->scanForDevices();
  auto computer = controller->localAudioSubsystem()->defaultAudioDevice();
  ASSERT_NE(computer, nullptr);

  // Another process's ring with two seconds of a steady level.
  SharedBufferStruct* ring = SharedBufferCreate(529200, 0);
  std::vector<std::int16_t> frames(2 * 88200, 1000);
  for (std::size_t i = 1; i < frames.size(); i += 2) frames[i] = -1000;
  // 176400 samples of two bytes are 352800 bytes, which fit the 529200-byte ring without wrapping.
  SharedBufferWrite(ring, frames.data(), frames.size() * 2);
  controller->audioReceiver()._start(std::to_string(static_cast<std::int32_t>(SharedBufferGetId(ring))));
  ASSERT_TRUE(controller->isPlaying());

  // 44100 frames are half of the 88200 written, so the wait can end before the ring runs dry.
  EXPECT_TRUE(foundation::RunLoop::main().runUntil([&] { return played.count.load() >= 44100; }, 20s))
      << "the computer's output was silenced: " << played.count.load() << " frames heard";
  // Gives a late announcement time to arrive before the list is checked.
  foundation::RunLoop::main().runFor(300ms);
  // The message is evaluated just on failure, so front() isn't called on an empty list.
  EXPECT_TRUE(announced.empty()) << "the computer's output was captured as " << announced.front();
  EXPECT_EQ(controller->audioReceiver().dataSource()->sourceCount, 1);
  // Starts at 0 so that a failed query can't pass for full volume.
  AudioUnitParameterValue volume = 0;
  AudioUnitGetParameter(computer->audioUnit(), kHALOutputParam_Volume, kAudioUnitScope_Output, 0, &volume);
  EXPECT_FLOAT_EQ(volume, 1.0f);

  controller->audioReceiver()._stop(std::to_string(static_cast<std::int32_t>(SharedBufferGetId(ring))));
  center.removeObserver(token);
  SharedBufferFree(ring);
  TransmitterUninstall();
}

}  // namespace
}  // namespace quellora
