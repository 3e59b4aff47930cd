// The computer's output on a real device through PortAudio: ALSA's default PCM, in a
// configuration of the test's own, writes what it is given to a file, which must hold the captured
// tone sample for sample.

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numbers>
#include <vector>

#include <gtest/gtest.h>

#include "RouterTestSupport.h"
#include "audio/AudioReceiver.h"
#include "audio/LocalAudioSubsystem.h"
#include "foundation/RunLoop.h"

namespace quellora {
namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t kToneFrames = 2 * 44100;

std::int16_t toneAt(std::uint32_t frame) {
  return static_cast<std::int16_t>(std::lround(7000 * std::sin(2 * std::numbers::pi * 440.0 * frame / 44100.0)));
}

std::uintmax_t sizeOf(const std::string& path) {
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  return error ? 0 : size;
}

TEST(LocalOutputPortAudioTest, TheComputersOutputPlaysTheCaptureThroughTheDefaultDevice) {
  foundation::testing::TemporaryHome home;
  const std::string output = home / "played.raw";
  {
    std::ofstream configuration(home / "asound.conf");
    configuration << "pcm.null { type null }\n"
                  << "pcm.!default { type file; slave.pcm \"null\"; file \"" << output << "\"; format \"raw\" }\n";
  }
  home.environment().set("ALSA_CONFIG_PATH", home / "asound.conf");
  home.environment().set("JACK_NO_START_SERVER", "1");
  home.environment().unset("QUELLORA_AUDIO_OUTPUT");
  test::forgetUserDefaults();
  AudioDevice::initialize();

  auto controller = std::make_shared<AudioController>();
  controller->scanForDevices();
  ASSERT_NE(controller->localAudioSubsystem()->defaultAudioDevice(), nullptr);

  // A capture ring already holding two seconds of a tone.
  SharedBufferStruct* capture = SharedBufferCreate(529200, 0);
  std::vector<std::int16_t> tone(kToneFrames * 2);
  for (std::uint32_t f = 0; f < kToneFrames; ++f) tone[2 * f] = tone[2 * f + 1] = toneAt(f);
  SharedBufferWrite(capture, tone.data(), tone.size() * 2);
  const std::string id = std::to_string(static_cast<std::int32_t>(SharedBufferGetId(capture)));
  test::LogCapture::shared().take();
  controller->audioReceiver()._start(id);
  ASSERT_TRUE(controller->isPlaying());

  // The file PCM is not paced: the device takes it all at once, then plays silence.
  EXPECT_TRUE(foundation::RunLoop::main().runUntil([&] { return sizeOf(output) > tone.size() * 2 + 65536; }, 30s))
      << "PortAudio wrote " << sizeOf(output) << " bytes";
  controller->audioReceiver()._stop(id);
  EXPECT_FALSE(controller->isPlaying());
  EXPECT_EQ(test::LogCapture::shared().take().find("not usable"), std::string::npos);

  std::ifstream played(output, std::ios::binary);
  const std::vector<char> bytes{std::istreambuf_iterator<char>(played), std::istreambuf_iterator<char>()};
  std::vector<std::int16_t> samples(bytes.size() / 2);
  std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
  // Leading silence from the device's start; the tone begins with sample 0 (a zero) at frame 0,
  // so the first non-zero frame is the tone's frame 1.
  std::size_t first = 0;
  while (first < samples.size() && samples[first] == 0) ++first;
  ASSERT_LT(first, samples.size()) << "nothing but silence was played";
  ASSERT_EQ(first % 2, 0u);
  const std::size_t start = first / 2 - 1;
  // All but the last render's worth, which the source holds back (it needs more than it gives).
  const std::uint32_t expected = kToneFrames - 4096;
  ASSERT_GE(samples.size() / 2, start + expected);
  for (std::uint32_t f = 0; f < expected; ++f) {
    ASSERT_EQ(samples[2 * (start + f)], toneAt(f)) << "frame " << f;
    ASSERT_EQ(samples[2 * (start + f) + 1], toneAt(f)) << "frame " << f;
  }
  SharedBufferFree(capture);
}

}  // namespace
}  // namespace quellora
