// The speakers end to end against real shairport-sync receivers, found through Bonjour in a private
// network namespace: a capturing process plays a tone, the router streams it, and each receiver's
// output equals the stream the sender took, sample for sample, after its lead-in.

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "AirPlayOffset.h"
#include "AirPlayShairport.h"
#include "AvahiWorld.h"
#include "FakeSpeaker.h"
#include "RouterTestSupport.h"
#include "ShairportMetadata.h"
#include "TonePlayer.h"
#include "app/MusicPlayer.h"
#include "app/Song.h"
#include "appkit/Bitmap.h"
#include "appkit/Image.h"
#include "audio/AirPlayAudioDevice.h"
#include "audio/AirPlayAudioSubsystem.h"
#include "audio/AudioController.h"
#include "audio/SharedBuffer.h"
#include "bonjour/NetService.h"
#include "foundation/NotificationCenter.h"
#include "foundation/RunLoop.h"

namespace quellora {
namespace {

using namespace std::chrono_literals;
using testing::AvahiWorld;
using test::readFile;
using test::Receiver;
using test::ReceiverSettings;
using test::StreamRecorder;

[[maybe_unused]] auto* const kEnvironment = test::RouterEnvironment::install();

constexpr test::Tone kTone{1000, 9000, 441};
constexpr std::size_t kFrameBytes = 4;
constexpr std::size_t kWindowFrames = 352;

// What a receiver played, against the stream: the lead-in (frames of 0 and -1 only), the frames
// after it, the first run of them that equals the stream from some position on, and all frames in
// such runs, the stream read in order. (A receiver may skip a little of the stream when the
// computer's own output, to whose clock the sync datagrams tie the stream, stalls on a loaded
// machine; what it plays is still the stream, sample for sample.)
struct Match {
  std::size_t leadIn = 0;
  std::size_t played = 0;
  std::size_t frames = 0;
  std::size_t inRuns = 0;
  // Everything played after the lead-in is the stream (but for a last piece under a window).
  bool allStream() const { return inRuns + 2 * kWindowFrames >= played; }
};

Match match(const std::vector<std::int16_t>& stream, const std::vector<std::int16_t>& output) {
  Match result;
  const std::size_t outFrames = output.size() / 2;
  const std::size_t streamFrames = stream.size() / 2;
  auto quiet = [&](std::size_t f) {
    return (output[2 * f] == 0 || output[2 * f] == -1) && (output[2 * f + 1] == 0 || output[2 * f + 1] == -1);
  };
  while (result.leadIn < outFrames && quiet(result.leadIn)) ++result.leadIn;
  result.played = outFrames - result.leadIn;
  std::size_t from = 0;  // the stream is read in order
  auto silent = [&](std::size_t from) {
    for (std::size_t f = from; f < from + kWindowFrames; ++f) {
      if (!quiet(f)) return false;
    }
    return true;
  };
  for (std::size_t out = result.leadIn; out + kWindowFrames <= outFrames;) {
    // Silence the receiver put in (a packet it gave up) is not looked for: it would match the
    // stream's own silence after the tone and lose the place.
    if (silent(out)) {
      out += kWindowFrames;
      continue;
    }
    std::size_t at = from;
    while (at + kWindowFrames <= streamFrames &&
           std::memcmp(&stream[2 * at], &output[2 * out], kWindowFrames * kFrameBytes) != 0) {
      ++at;
    }
    if (at + kWindowFrames > streamFrames) {
      out += kWindowFrames;
      continue;
    }
    std::size_t n = 0;
    while (at + n < streamFrames && out + n < outFrames && stream[2 * (at + n)] == output[2 * (out + n)] &&
           stream[2 * (at + n) + 1] == output[2 * (out + n) + 1]) {
      ++n;
    }
    if (result.inRuns == 0) result.frames = n;
    result.inRuns += n;
    out += n;
    from = at + n;
  }
  return result;
}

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

  // The speakers' side, looking for the world's receivers.
  static std::shared_ptr<AudioController> scanningController() {
    AudioDevice::initialize();
    auto controller = std::make_shared<AudioController>();
    controller->scanForDevices();
    return controller;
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

    auto controller = scanningController();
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
      std::printf("%s: lead-in %zu frames, then %zu frames played, the first %zu equal to the stream, %zu in all\n",
                  receiver->name.c_str(), found.leadIn, found.played, found.frames, found.inRuns);
      EXPECT_GE(found.inRuns, 2u * 44100u) << receiver->name << "\n" << readFile(world.folder() + "/" + receiver->log);
      EXPECT_TRUE(found.allStream()) << receiver->name;
    }
  }));
}

// A picture with something in it: a colour ramp across, another down.
appkit::Bitmap artwork(int width, int height) {
  appkit::Bitmap bitmap(width, height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      std::uint8_t* pixel = bitmap.pixel(x, y);
      pixel[0] = static_cast<std::uint8_t>(255 * x / (width - 1));
      pixel[1] = static_cast<std::uint8_t>(255 * y / (height - 1));
      pixel[2] = 128;
      pixel[3] = 255;
    }
  }
  return bitmap;
}

// The largest difference of a colour channel between two pictures of one size.
int largestDifference(const appkit::Bitmap& a, const appkit::Bitmap& b) {
  int largest = 0;
  for (int y = 0; y < a.height(); ++y) {
    for (int x = 0; x < a.width(); ++x) {
      for (int c = 0; c < 3; ++c) largest = std::max(largest, std::abs(a.pixel(x, y)[c] - b.pixel(x, y)[c]));
    }
  }
  return largest;
}

std::shared_ptr<Song> song(std::optional<std::string> title, std::optional<std::string> artist,
                           std::optional<std::string> album, std::shared_ptr<appkit::Image> picture) {
  auto made = std::make_shared<Song>();
  made->setTitle(std::move(title));
  made->setArtist(std::move(artist));
  made->setAlbum(std::move(album));
  made->setArtwork(std::move(picture));
  return made;
}

// What a receiver wrote, for a failure's message.
std::string listing(const testing::ShairportMetadata& metadata) {
  std::string text;
  for (const auto& item : metadata.items()) {
    text += item.type + " " + item.code + " " + std::to_string(item.length) + ": " +
            (item.code == "PICT" ? std::string("(picture)") : item.data) + "\n";
  }
  return text;
}

// The AirPlay volume in a receiver's "pvol" item ("<airplay volume>,<volume in dB>,<lowest>,<highest>";
// with its volume control ignored, it still reports the AirPlay volume it was sent, and 0 dB).
double airPlayVolume(const std::string& pvol) { return std::strtod(pvol.c_str(), nullptr); }

TEST_F(AirPlayShairportTest, VolumeSongTextAndArtworkReachTheReceiver) {
  EXPECT_TRUE(AvahiWorld::run([](AvahiWorld& world) {
    const std::string pipe = world.folder() + "/Den.metadata";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    testing::ShairportMetadata metadata(pipe);  // a reader before the receiver writes
    ASSERT_TRUE(metadata.isOpen());
    ReceiverSettings withMetadata;
    withMetadata.metadataPipe = pipe;
    Receiver den = Receiver::start(world, "Den", 5000, 6101, withMetadata);
    ASSERT_GT(den.pid, 0);

    auto controller = scanningController();
    ASSERT_TRUE(runUntil([&] { return speakers(*controller).size() == 1; }, nullptr)) << "the receiver was not found";
    auto speaker = speakers(*controller).front();
    // A receiver with metadata says it takes text, artwork and progress.
    EXPECT_TRUE(speaker->supportsTextMetadata());
    EXPECT_TRUE(speaker->supportsImageMetadata());
    speaker->setEnabled(true);
    speaker->setAudioVolume(50);

    // The song starts before the speaker streams: it gets it once connected.
    const appkit::Bitmap picture = artwork(64, 40);
    MusicPlayer player(nullptr);
    controller->musicPlayerDidStartSong(
        player, song("Blue in Green", "Miles Davis", "Kind of Blue", std::make_shared<appkit::Image>(picture)));

    test::TonePlayer tone(kTone);
    ASSERT_TRUE(tone.said("playing"));
    ASSERT_TRUE(runUntil([&] { return controller->isPlaying(); }, nullptr)) << "the stream never started";
    StreamRecorder recorder(controller->streamingAudioBuffer());
    auto arrived = [&](const char* type, const char* code, std::size_t count) {
      return [&metadata, type, code, count] {
        metadata.take();
        return metadata.values(type, code).size() >= count;
      };
    };
    ASSERT_TRUE(runUntil([&] { return speaker->connectionState() == AirPlayAudioDevice::kStreaming; }, &recorder))
        << readFile(world.folder() + "/" + den.log);
    ASSERT_TRUE(runUntil(arrived("ssnc", "pvol", 1), &recorder)) << readFile(world.folder() + "/" + den.log);
    ASSERT_TRUE(runUntil(arrived("core", "asal", 1), &recorder)) << readFile(world.folder() + "/" + den.log);
    ASSERT_TRUE(runUntil(arrived("ssnc", "PICT", 1), &recorder)) << readFile(world.folder() + "/" + den.log);
    // Half of the loudest device (the computer's output at 100): 31 dB times a half below full.
    EXPECT_DOUBLE_EQ(airPlayVolume(*metadata.last("ssnc", "pvol")), -15.5) << listing(metadata);
    EXPECT_EQ(metadata.last("core", "minm"), "Blue in Green");
    EXPECT_EQ(metadata.last("core", "asar"), "Miles Davis");
    EXPECT_EQ(metadata.last("core", "asal"), "Kind of Blue");
    const std::string jpeg = metadata.values("ssnc", "PICT").front();
    std::optional<appkit::Bitmap> shown = appkit::Bitmap::decode(foundation::Data(jpeg.begin(), jpeg.end()));
    ASSERT_TRUE(shown) << "the receiver's picture is no JPEG (" << jpeg.size() << " bytes)";
    ASSERT_EQ(shown->width(), picture.width());
    ASSERT_EQ(shown->height(), picture.height());
    EXPECT_LE(largestDifference(*shown, picture), 24);

    // While it streams: the router's overall volume halves the speaker's, and the next song (no
    // album, no artwork) replaces the text.
    const std::size_t volumes = metadata.values("ssnc", "pvol").size();
    const std::size_t titles = metadata.values("core", "minm").size();
    controller->setMasterVolume(50);
    controller->musicPlayerDidStartSong(player, song("So What", "Miles Davis", std::nullopt, nullptr));
    ASSERT_TRUE(runUntil(arrived("ssnc", "pvol", volumes + 1), &recorder));
    ASSERT_TRUE(runUntil(arrived("core", "minm", titles + 1), &recorder, 10s)) << listing(metadata) << readFile(world.folder() + "/" + den.log);
    EXPECT_DOUBLE_EQ(airPlayVolume(*metadata.last("ssnc", "pvol")), -23.25);
    ASSERT_TRUE(runUntil(arrived("ssnc", "PICT", 2), &recorder));
    EXPECT_EQ(metadata.last("core", "minm"), "So What");
    EXPECT_EQ(metadata.values("core", "asal").size(), 1u) << listing(metadata);
    EXPECT_EQ(metadata.last("ssnc", "PICT"), "");  // no artwork: an empty picture
    runUntil([] { return false; }, &recorder, 2s);
    tone.send("stop");
    ASSERT_TRUE(tone.said("stopped"));
    ASSERT_TRUE(runUntil([&] { return !controller->isPlaying(); }, &recorder));
    metadata.take();
    const Match found = match(recorder.samples(), den.samples());
    EXPECT_GE(found.inRuns, 2u * 44100u) << readFile(world.folder() + "/" + den.log);
    EXPECT_TRUE(found.allStream());
  }));
}

// The speaker plays what the computer plays when the computer plays it: a few milliseconds apart
// (airplay_offset_benchmark gives the figure), bounded here with room for a loaded machine and
// still well within the 40 ms at which a listener starts to hear two sources apart.
TEST_F(AirPlayShairportTest, SpeakerPlaysInStepWithTheComputer) {
  EXPECT_TRUE(AvahiWorld::run([](AvahiWorld& world) {
    const test::Figures figures = test::measureSpeakerOffset(world, 4s);
    ASSERT_TRUE(figures.measured) << "computer's output: " << figures.localMarks
                                  << " renders found in the stream, speaker's: " << figures.receiverMarks;
    std::printf("speaker later than the computer by %.2f ms (5%%: %.2f, 95%%: %.2f)\n", figures.medianMs,
                figures.p5Ms, figures.p95Ms);
    EXPECT_GE(figures.receiverMarks, 250u);  // 2 s of the speaker's output found in the stream
    EXPECT_LT(std::abs(figures.medianMs), 15.0);
  }));
}

TEST_F(AirPlayShairportTest, PacketsTheReceiverLosesAreResent) {
  EXPECT_TRUE(AvahiWorld::run([](AvahiWorld& world) {
    // The receiver throws away one packet in fifty as it arrives, and asks for it again.
    ReceiverSettings lossySettings;
    lossySettings.dropFraction = 0.02;
    Receiver lossy = Receiver::start(world, "Den", 5000, 6101, lossySettings);
    ASSERT_GT(lossy.pid, 0);
    auto controller = scanningController();
    ASSERT_TRUE(runUntil([&] { return speakers(*controller).size() == 1; }, nullptr)) << "the receiver was not found";
    auto den = speakers(*controller).front();
    den->setEnabled(true);
    den->setAudioVolume(100);
    test::TonePlayer tone(kTone);
    ASSERT_TRUE(tone.said("playing"));
    ASSERT_TRUE(runUntil([&] { return controller->isPlaying(); }, nullptr));
    StreamRecorder recorder(controller->streamingAudioBuffer());
    ASSERT_TRUE(runUntil([&] { return den->connectionState() == AirPlayAudioDevice::kStreaming; }, &recorder));
    runUntil([] { return false; }, &recorder, 6s);
    tone.send("stop");
    ASSERT_TRUE(tone.said("stopped"));
    ASSERT_TRUE(runUntil([&] { return !controller->isPlaying(); }, &recorder));
    const std::string log = readFile(world.folder() + "/" + lossy.log);
    const Match found = match(recorder.samples(), lossy.samples());
    std::printf("lossy receiver: %zu frames played, %zu equal to the stream\n", found.played, found.inRuns);
    EXPECT_GE(found.inRuns, 2u * 44100u) << log;
    // A packet lost for good comes out as silence that the stream does not hold. The receiver gives
    // one up only after asking for it in vain, and loses it only when it could not even send its
    // request (which it logs); every other packet it lost was resent.
    const std::size_t givenUp = test::occurrences(log, "Player has supplied a silent frame");
    EXPECT_TRUE(givenUp == 0 || log.find("resend sendto error") != std::string::npos) << log;
    EXPECT_GE(found.inRuns + (2 + 3 * givenUp) * kWindowFrames, found.played) << log;
  }));
}

// Notifications the speakers post, by device name.
class Notices {
 public:
  Notices() {
    for (const char* name : {kAudioDeviceDidErrorNotification, kAudioDeviceNeedsPasswordNotification}) {
      _tokens.push_back(foundation::NotificationCenter::defaultCenter().addObserver(
          name, nullptr, [this](const foundation::Notification& note) {
            auto* device = static_cast<AudioDevice*>(note.object.get());
            _seen.push_back({note.name, device ? device->deviceName() : std::string(), note.userInfo});
          }));
    }
  }
  ~Notices() {
    for (auto token : _tokens) foundation::NotificationCenter::defaultCenter().removeObserver(token);
  }
  struct Seen {
    std::string name;
    std::string device;
    foundation::Dictionary userInfo;
  };
  std::vector<Seen> of(const std::string& device) const {
    std::vector<Seen> found;
    for (const Seen& seen : _seen) {
      if (seen.device == device) found.push_back(seen);
    }
    return found;
  }

 private:
  std::vector<foundation::ObserverToken> _tokens;
  std::vector<Seen> _seen;
};

TEST_F(AirPlayShairportTest, PasswordIsAskedForUntilTheRightOneIsGiven) {
  EXPECT_TRUE(AvahiWorld::run([](AvahiWorld& world) {
    ReceiverSettings withPassword;
    withPassword.password = "s3cret";
    Receiver locked = Receiver::start(world, "Vault", 5000, 6101, withPassword);
    ASSERT_GT(locked.pid, 0);
    Notices notices;
    auto controller = scanningController();
    ASSERT_TRUE(runUntil([&] { return speakers(*controller).size() == 1; }, nullptr)) << "the receiver was not found";
    auto vault = speakers(*controller).front();
    vault->setEnabled(true);
    vault->setAudioVolume(100);

    test::TonePlayer tone(kTone);
    ASSERT_TRUE(tone.said("playing"));
    ASSERT_TRUE(runUntil([&] { return controller->isPlaying(); }, nullptr));
    StreamRecorder recorder(controller->streamingAudioBuffer());
    ASSERT_TRUE(runUntil([&] { return notices.of("Vault").size() == 1; }, &recorder));
    EXPECT_EQ(notices.of("Vault")[0].name, kAudioDeviceNeedsPasswordNotification);
    EXPECT_EQ(notices.of("Vault")[0].userInfo["retryCount"].integerValue(), 0);
    vault->continueWithPassword("wrong");
    ASSERT_TRUE(runUntil([&] { return notices.of("Vault").size() == 2; }, &recorder));
    EXPECT_EQ(notices.of("Vault")[1].userInfo["retryCount"].integerValue(), 1);
    vault->continueWithPassword("s3cret");
    ASSERT_TRUE(runUntil([&] { return vault->connectionState() == AirPlayAudioDevice::kStreaming; }, &recorder))
        << readFile(world.folder() + "/" + locked.log);
    runUntil([] { return false; }, &recorder, 3s);
    tone.send("stop");
    ASSERT_TRUE(tone.said("stopped"));
    ASSERT_TRUE(runUntil([&] { return !controller->isPlaying(); }, &recorder));
    EXPECT_EQ(notices.of("Vault").size(), 2u);
    EXPECT_TRUE(vault->isEnabled());
    const Match found = match(recorder.samples(), locked.samples());
    EXPECT_GE(found.inRuns, 44100u);
    EXPECT_TRUE(found.allStream());
  }));
}

TEST_F(AirPlayShairportTest, FailingSpeakersAreDisabledWhileTheOthersPlayOn) {
  EXPECT_TRUE(AvahiWorld::run([](AvahiWorld& world) {
    Receiver healthy = Receiver::start(world, "Den", 5000, 6101);
    Receiver doomed = Receiver::start(world, "Gone", 5030, 6131);
    ASSERT_GT(healthy.pid, 0);
    ASSERT_GT(doomed.pid, 0);
    // Speakers of our own on loopback: one answers garbage, one never answers.
    auto noise = test::FakeSpeaker::start([](const test::SpeakerRequest&) -> std::vector<std::string> {
      return {"HTTP/1.1 500 Nope\r\n\r\n"};
    });
    auto mute = test::FakeSpeaker::start([](const test::SpeakerRequest&) { return std::vector<std::string>{}; });
    ASSERT_TRUE(noise && mute);
    auto noiseService = bonjour::NetService::create("local.", "_raop._tcp.", "00AA@Noise", noise->port());
    auto muteService = bonjour::NetService::create("local.", "_raop._tcp.", "00BB@Mute", mute->port());
    noiseService->publish();
    muteService->publish();

    Notices notices;
    auto controller = scanningController();
    ASSERT_TRUE(runUntil([&] { return speakers(*controller).size() == 4; }, nullptr)) << "the speakers were not found";
    for (const auto& speaker : speakers(*controller)) {
      speaker->setEnabled(true);
      speaker->setAudioVolume(100);
    }
    // Held here: a speaker whose service goes away leaves the device list.
    std::map<std::string, std::shared_ptr<AirPlayAudioDevice>> byName;
    for (const auto& speaker : speakers(*controller)) byName[speaker->deviceName()] = speaker;
    ASSERT_EQ(byName.size(), 4u);
    auto named = [&](const std::string& name) { return byName.at(name); };

    test::TonePlayer tone(kTone);
    ASSERT_TRUE(tone.said("playing"));
    ASSERT_TRUE(runUntil([&] { return controller->isPlaying(); }, nullptr));
    StreamRecorder recorder(controller->streamingAudioBuffer());
    ASSERT_TRUE(runUntil([&] { return named("Gone")->connectionState() == AirPlayAudioDevice::kStreaming; }, &recorder));
    runUntil([] { return false; }, &recorder, 1s);
    world.stopProcess(doomed.pid);
    ASSERT_TRUE(runUntil([&] { return !notices.of("Gone").empty(); }, &recorder));
    ASSERT_TRUE(runUntil([&] { return !notices.of("Noise").empty(); }, &recorder));
    // The read time-out is 20 seconds.
    ASSERT_TRUE(runUntil([&] { return !notices.of("Mute").empty(); }, &recorder, 40s));
    for (const char* name : {"Gone", "Noise", "Mute"}) {
      SCOPED_TRACE(name);
      EXPECT_EQ(notices.of(name).front().name, kAudioDeviceDidErrorNotification);
      EXPECT_FALSE(named(name)->isEnabled());
    }
    EXPECT_NE(notices.of("Noise").front().userInfo["message"].stringValue().value_or("").find("500 Nope"),
              std::string::npos);
    EXPECT_TRUE(named("Den")->isEnabled());
    EXPECT_EQ(named("Den")->connectionState(), AirPlayAudioDevice::kStreaming);
    tone.send("stop");
    ASSERT_TRUE(tone.said("stopped"));
    ASSERT_TRUE(runUntil([&] { return !controller->isPlaying(); }, &recorder));
    // Den played on through all of it: everything after its lead-in is the stream.
    const Match found = match(recorder.samples(), healthy.samples());
    EXPECT_GE(found.inRuns, 10u * 44100u) << readFile(world.folder() + "/" + healthy.log);
    EXPECT_TRUE(found.allStream());
  }));
}

}  // namespace
}  // namespace quellora
