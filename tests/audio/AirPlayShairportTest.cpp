// The speakers end to end against real shairport-sync receivers, found through Bonjour in a private
// network namespace: a capturing process plays a tone, the router streams it, and each receiver's
// output equals the stream the sender took, sample for sample, after its lead-in.

#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "AvahiWorld.h"
#include "RouterTestSupport.h"
#include "TonePlayer.h"
#include "audio/AirPlayAudioDevice.h"
#include "audio/AirPlayAudioSubsystem.h"
#include "audio/AudioController.h"
#include "audio/SharedBuffer.h"
#include "foundation/NotificationCenter.h"
#include "foundation/RunLoop.h"

namespace quellora {
namespace {

using namespace std::chrono_literals;
using testing::AvahiWorld;

[[maybe_unused]] auto* const kEnvironment = test::RouterEnvironment::install();

constexpr test::Tone kTone{1000, 9000, 441};
constexpr std::size_t kFrameBytes = 4;
constexpr std::size_t kWindowFrames = 352;

std::string readFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// One shairport-sync with a configuration of its own; its audio goes to a file.
struct Receiver {
  std::string name;
  std::string output;
  std::string log;
  pid_t pid = -1;

  static Receiver start(AvahiWorld& world, const std::string& name, int port, int udpBase,
                        const std::string& password = {}) {
    Receiver receiver;
    receiver.name = name;
    receiver.output = world.folder() + "/" + name + ".raw";
    receiver.log = name + ".log";
    std::ofstream(receiver.output).close();  // a regular file: the pipe back end writes into it
    const std::string configuration = world.folder() + "/" + name + ".conf";
    std::ofstream(configuration) << "general = {\n  name = \"" << name << "\";\n  port = " << port
                                 << ";\n  udp_port_base = " << udpBase
                                 << ";\n  udp_port_range = 20;\n  output_backend = \"pipe\";\n"
                                    "  ignore_volume_control = \"yes\";\n"
                                    "  audio_backend_buffer_desired_length_in_seconds = 0.2;\n"
                                 << (password.empty() ? "" : "  password = \"" + password + "\";\n")
                                 << "};\npipe = { name = \"" << receiver.output
                                 << "\"; };\nsessioncontrol = { session_timeout = 20; };\n"
                                    "metadata = { enabled = \"no\"; };\n"
                                    "diagnostics = { log_verbosity = 2; log_output_to = \"stderr\"; };\n";
    receiver.pid = world.spawn({"shairport-sync", "-c", configuration, "-u"}, receiver.log);
    return receiver;
  }
  std::vector<std::int16_t> samples() const {
    std::string bytes = readFile(output);
    std::vector<std::int16_t> values(bytes.size() / 2);
    std::memcpy(values.data(), bytes.data(), values.size() * 2);
    return values;
  }
};

// What a receiver played, against the stream: the lead-in (frames of 0 and -1 only) and how many
// frames after it equal the stream from some position on.
struct Match {
  std::size_t leadIn = 0;
  std::size_t frames = 0;
};

Match match(const std::vector<std::int16_t>& stream, const std::vector<std::int16_t>& output) {
  Match result;
  const std::size_t outFrames = output.size() / 2;
  const std::size_t streamFrames = stream.size() / 2;
  auto quiet = [&](std::size_t f) {
    return (output[2 * f] == 0 || output[2 * f] == -1) && (output[2 * f + 1] == 0 || output[2 * f + 1] == -1);
  };
  while (result.leadIn < outFrames && quiet(result.leadIn)) ++result.leadIn;
  if (outFrames < result.leadIn + kWindowFrames) return result;
  const std::int16_t* window = &output[2 * result.leadIn];
  for (std::size_t at = 0; at + kWindowFrames <= streamFrames; ++at) {
    if (std::memcmp(&stream[2 * at], window, kWindowFrames * kFrameBytes) != 0) continue;
    std::size_t n = 0;
    while (at + n < streamFrames && result.leadIn + n < outFrames &&
           stream[2 * (at + n)] == output[2 * (result.leadIn + n)] &&
           stream[2 * (at + n) + 1] == output[2 * (result.leadIn + n) + 1]) {
      ++n;
    }
    result.frames = n;
    return result;
  }
  return result;
}

// Reads the streaming ring from the stream's start, as the sender does.
class StreamRecorder {
 public:
  explicit StreamRecorder(SharedBufferStruct* ring) : _ring(ring), _position(SharedBufferGetStart(ring)) {}
  void take() {
    std::int16_t block[kWindowFrames * 2];
    while (SharedBufferRead(_ring, &_position, block, sizeof block)) _samples.insert(_samples.end(), block, block + kWindowFrames * 2);
  }
  const std::vector<std::int16_t>& samples() const { return _samples; }

 private:
  SharedBufferStruct* _ring;
  std::uint32_t _position;
  std::vector<std::int16_t> _samples;
};

class AirPlayShairportTest : public ::testing::Test {
 protected:
  void SetUp() override { test::forgetUserDefaults(); }

  // Runs the main loop, recording the stream, until `done` or `timeout`.
  static bool runUntil(const std::function<bool()>& done, StreamRecorder* recorder,
                       std::chrono::milliseconds timeout = 60s) {
    const auto deadline = test::Clock::now() + timeout;
    while (test::Clock::now() < deadline) {
      if (done()) return true;
      foundation::RunLoop::main().runFor(50ms);
      if (recorder) recorder->take();
    }
    return done();
  }

  static std::vector<std::shared_ptr<AirPlayAudioDevice>> speakers(const AudioController& controller) {
    std::vector<std::shared_ptr<AirPlayAudioDevice>> found;
    for (const auto& device : controller.deviceArray()) {
      if (auto speaker = std::dynamic_pointer_cast<AirPlayAudioDevice>(device)) found.push_back(speaker);
    }
    return found;
  }
};

TEST_F(AirPlayShairportTest, TwoReceiversPlayTheStreamPlainAndEncrypted) {
  EXPECT_TRUE(AvahiWorld::run([](AvahiWorld& world) {
    Receiver plain = Receiver::start(world, "Den", 5000, 6101);
    Receiver encrypted = Receiver::start(world, "Attic", 5030, 6131);
    ASSERT_GT(plain.pid, 0);
    ASSERT_GT(encrypted.pid, 0);

    AudioDevice::initialize();
    auto controller = std::make_shared<AudioController>();
    controller->scanForDevices();
    ASSERT_TRUE(runUntil([&] { return speakers(*controller).size() == 2; }, nullptr))
        << "the receivers were not found";
    for (const auto& speaker : speakers(*controller)) {
      speaker->setEnabled(true);
      speaker->setAudioVolume(100);
      if (speaker->deviceName() == "Attic") speaker->setDeviceRequiresEncryption(true);
    }

    test::TonePlayer tone(kTone);
    ASSERT_TRUE(tone.said("playing"));
    ASSERT_TRUE(runUntil([&] { return controller->isPlaying(); }, nullptr)) << "the stream never started";
    StreamRecorder recorder(controller->streamingAudioBuffer());
    auto streaming = [&] {
      for (const auto& speaker : speakers(*controller)) {
        if (speaker->connectionState() != AirPlayAudioDevice::kStreaming) return false;
      }
      return true;
    };
    ASSERT_TRUE(runUntil(streaming, &recorder)) << readFile(world.folder() + "/" + plain.log);
    runUntil([] { return false; }, &recorder, 4s);
    tone.send("stop");
    ASSERT_TRUE(tone.said("stopped"));
    ASSERT_TRUE(runUntil([&] { return !controller->isPlaying(); }, &recorder));

    for (const Receiver* receiver : {&plain, &encrypted}) {
      const Match found = match(recorder.samples(), receiver->samples());
      std::printf("%s: lead-in %zu frames, %zu frames equal to the stream\n", receiver->name.c_str(), found.leadIn,
                  found.frames);
      EXPECT_GE(found.frames, 2u * 44100u) << receiver->name << "\n" << readFile(world.folder() + "/" + receiver->log);
    }
  }));
}

}  // namespace
}  // namespace quellora
