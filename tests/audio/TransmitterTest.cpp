// Capture through the real replacements, in this test process, with units playing on the Core
// Audio stand-in's null device and the announcements heard by another process.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <numbers>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "AllocationCounter.h"
#include "SineFit.h"
#include "TestFormats.h"
#include "audio/SharedBuffer.h"
#include "audio/Transmitter.h"
#include "audio/TransmitterRecord.h"
#include "coreaudio/AudioUnit.h"
#include "coreaudio/NullAudioOutput.h"
#include "foundation/RunLoop.h"

// Handed to posix_spawn, so the observer program inherits the HOME and XDG_RUNTIME_DIR set for the
// tests and both processes use the same folders.
extern char** environ;

namespace quellora {
namespace {

using namespace std::chrono_literals;
using testing::AllocationCounter;
using testing::fitSine;
using testing::pcmDescription;
using testing::SampleType;

// Uses the clock and the rounding of the observer program, so times from the two processes can be
// subtracted. For example, 12 s and 345678901 ns give 12345.
std::int64_t nowMilliseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return std::int64_t{now.tv_sec} * 1000 + now.tv_nsec / 1'000'000;
}

// A private home and runtime folder, the null device, the main queue served, the replacements in.
class TransmitterEnvironment : public ::testing::Environment {
 public:
  // Runs once, before the first test. The variables are set ahead of the install, so the capture
  // and the observers spawned later both find the private folders.
  void SetUp() override {
    // A writable array, because mkdtemp puts the real name in place of the six X characters.
    char folder[] = "/tmp/quellora-transmitter-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    _folder = folder;
    const std::string runtime = _folder + "/run";
    // Open to its owner alone, as the XDG rules ask of a runtime folder.
    ASSERT_EQ(mkdir(runtime.c_str(), 0700), 0);
    setenv("HOME", folder, 1);
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    setenv("QUELLORA_AUDIO_OUTPUT", "null", 1);
    // No test runs the main run loop itself, so work sent to the main queue needs this thread to
    // be carried out.
    foundation::RunLoop::serveMainQueueOnPrivateThread();
    TransmitterInstall();
  }
  void TearDown() override {
    // The replacements go first, while the folder still exists. A failure to remove the folder
    // does not fail the run.
    TransmitterUninstall();
    std::error_code ignored;
    std::filesystem::remove_all(_folder, ignored);
  }

 private:
  std::string _folder;
};

// The initializer registers the environment before the tests are run. GoogleTest owns the object
// from then on, so it must not be deleted here.
[[maybe_unused]] ::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new TransmitterEnvironment);

// The transmitter_observer program: what another process hears of the announcements.
class AnnouncementObserver {
 public:
  struct Announcement {
    std::string name;
    std::string object;
    std::int64_t milliseconds;
  };

  // Starts the program with a pipe on its standard input and one on its standard output, then
  // waits up to ten seconds for its "ready". A test has to check ready() before it starts a unit,
  // or an announcement could be posted before the other process listens.
  AnnouncementObserver() {
    int toChild[2];
    int fromChild[2];
    if (pipe(toChild) != 0 || pipe(fromChild) != 0) {
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toChild[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], STDOUT_FILENO);
    // The child must not keep the writing end of its own input: with it open, closing _input in
    // the destructor would bring no end of file and the child would run on.
    posix_spawn_file_actions_addclose(&actions, toChild[1]);
    posix_spawn_file_actions_addclose(&actions, fromChild[0]);
    char* argv[] = {const_cast<char*>(QUELLORA_TRANSMITTER_OBSERVER), nullptr};
    if (posix_spawn(&_pid, QUELLORA_TRANSMITTER_OBSERVER, &actions, nullptr, argv, environ) != 0) {
      _pid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    close(toChild[0]);
    // With this copy of the writing end open, read() in the reader thread would not see the end of
    // the output when the child exits, and the join would hang.
    close(fromChild[1]);
    _input = toChild[1];
    // The thread gets its own copy of the descriptor and closes it when done. It is started in the
    // constructor's body, when the mutex and the condition declared after _reader already exist.
    _reader = std::thread([this, output = fromChild[0]] { readLines(output); });
    std::unique_lock lock(_mutex);
    // The condition is checked before the first wait, so a "ready" that came in early is not
    // missed. After a timeout the object is still made, but ready() says false.
    _changed.wait_for(lock, 10s, [this] { return _ready; });
  }

  // The order matters: closing the input ends the child, the child's exit closes its output, and
  // that ends readLines so the thread can be joined.
  ~AnnouncementObserver() {
    close(_input);
    if (_pid > 0) {
      waitpid(_pid, nullptr, 0);
    }
    _reader.join();
  }

  bool ready() {
    std::lock_guard lock(_mutex);
    return _ready;
  }

  // Waits until `count` announcements have arrived; returns those there are by then.
  std::vector<Announcement> waitFor(std::size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock lock(_mutex);
    // `count` is a lower bound: fewer come back after a timeout, and more if they are already
    // there. Asking for one more than expected with no timeout is how tests show that nothing
    // extra was said.
    _changed.wait_for(lock, timeout, [&] { return _announcements.size() >= count; });
    // Copied under the lock, so the caller's list stays as it is while the reader thread goes on
    // adding.
    return _announcements;
  }

 private:
  // Runs on the reader thread until the child's output ends. Bytes gather in a local string
  // without the lock, which is taken only for a finished line.
  void readLines(int output) {
    std::string line;
    char c;
    while (read(output, &c, 1) == 1) {
      if (c != '\n') {
        line += c;
        continue;
      }
      std::lock_guard lock(_mutex);
      if (line == "ready") {
        _ready = true;
      } else {
        // Splits at the first two spaces, so neither name nor object may contain one. For "a 42
        // 12345" the spaces are at 1 and 4: the object is the two characters from 2, the time
        // starts at 5.
        const auto first = line.find(' ');
        const auto second = line.find(' ', first + 1);
        _announcements.push_back(
            {line.substr(0, first), line.substr(first + 1, second - first - 1), std::stoll(line.substr(second + 1))});
      }
      line.clear();
      // Sent for "ready" and for announcements alike; each waiter checks its own condition again.
      _changed.notify_all();
    }
    close(output);
  }

  pid_t _pid = -1;
  int _input = -1;
  std::thread _reader;
  std::mutex _mutex;
  std::condition_variable _changed;
  bool _ready = false;
  std::vector<Announcement> _announcements;
};

// The loudest sample every null device has played since the last reset (float formats).
class DeviceOutput final : public coreaudio::NullAudioOutput::Observer {
 public:
  DeviceOutput() { coreaudio::NullAudioOutput::setObserver(this); }
  // Taken back so that the device does not call an object that is gone.
  ~DeviceOutput() { coreaudio::NullAudioOutput::setObserver(nullptr); }

  void nullOutputDidRender(const coreaudio::PcmFormat& format, std::span<void* const> buffers, UInt32 frames) override {
    // Starts from the stored value, so the peak builds up over renders and over devices until
    // reset() is called.
    float peak = _peak.load();
    for (void* buffer : buffers) {
      const auto* samples = static_cast<const float*>(buffer);
      // Frames times channels per buffer covers both layouts: 512 frames are 1024 samples in one
      // interleaved stereo buffer, or 512 in each of two planar ones.
      for (UInt32 i = 0; i < frames * format.channelsPerBuffer(); ++i) {
        peak = std::max(peak, std::abs(samples[i]));
      }
    }
    _peak.store(peak);
  }
  void reset() { _peak.store(0); }
  float peak() const { return _peak.load(); }

 private:
  std::atomic<float> _peak{0};
};

// An output unit owned by code that knows nothing of the capture: it renders a sine (left and
// right at their own frequencies) as interleaved stereo float.
class TonePlayer {
 public:
  // Makes the unit but sets nothing on it, so that a test can choose the order of the later calls
  // or leave some out.
  explicit TonePlayer(Float64 rate = 48000, double left = 1000, double right = 1000, double amplitude = 0.5)
      : _rate(rate), _left(left), _right(right), _amplitude(amplitude) {
    const AudioComponentDescription description{kAudioUnitType_Output, kAudioUnitSubType_DefaultOutput,
                                                kAudioUnitManufacturer_Apple, 0, 0};
    AudioComponentInstanceNew(AudioComponentFindNext(nullptr, &description), &unit);
  }
  ~TonePlayer() {
    // Rendering has to end before the object goes, because the unit's callback holds a pointer to
    // it.
    uninitialize();
    AudioComponentInstanceDispose(unit);
  }

  OSStatus setFormat() {
    const auto format = pcmDescription(_rate, 2, SampleType::Float32, true);
    return AudioUnitSetProperty(unit, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, 0, &format,
                                sizeof(format));
  }
  OSStatus setCallback() {
    // The unit keeps this address as the callback's context, so a player must stay where it is in
    // memory while its unit can render.
    const AURenderCallbackStruct callback{render, this};
    return AudioUnitSetProperty(unit, kAudioUnitProperty_SetRenderCallback, kAudioUnitScope_Input, 0, &callback,
                                sizeof(callback));
  }
  OSStatus setNickname(const char* name) {
    CFStringRef nickname = CFStringCreateWithCString(kCFAllocatorDefault, name, kCFStringEncodingUTF8);
    // The property's value is the string reference itself, hence its address and the size of a
    // pointer. The reference made above is released on success and on failure.
    const OSStatus status =
        AudioUnitSetProperty(unit, kAudioUnitProperty_NickName, kAudioUnitScope_Global, 0, &nickname, sizeof(nickname));
    CFRelease(nickname);
    return status;
  }
  OSStatus setMaximumFrames(UInt32 frames) {
    return AudioUnitSetProperty(unit, kAudioUnitProperty_MaximumFramesPerSlice, kAudioUnitScope_Global, 0, &frames,
                                sizeof(frames));
  }
  // Format, callback, initialize: what every owner does before starting.
  void prepare() {
    // A failed assertion leaves only this method: the test is marked as failed, but its next line
    // still runs.
    ASSERT_EQ(setFormat(), noErr);
    ASSERT_EQ(setCallback(), noErr);
    ASSERT_EQ(AudioUnitInitialize(unit), noErr);
  }
  OSStatus start() { return AudioOutputUnitStart(unit); }
  OSStatus stop() { return AudioOutputUnitStop(unit); }
  OSStatus uninitialize() { return AudioUnitUninitialize(unit); }

  Float32 volume() const {
    // Stays -1 if the read fails, which matches neither the 0 of a muted unit nor the 1 of an
    // untouched one.
    Float32 value = -1;
    AudioUnitGetParameter(unit, kHALOutputParam_Volume, kAudioUnitScope_Output, 0, &value);
    return value;
  }
  UInt64 frames() const { return _frames.load(); }
  Float64 rate() const { return _rate; }
  double leftFrequency() const { return _left; }
  double rightFrequency() const { return _right; }
  double amplitude() const { return _amplitude; }
  // Waits until at least `frames` more frames have been rendered.
  bool renderMore(UInt64 frames) {
    // Counted from the present total, not from the start of the stream. At 48000 Hz a request for
    // 24000 frames takes about half a second; a unit that does not render gives false after five.
    const UInt64 target = _frames.load() + frames;
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (_frames.load() < target && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(2ms);
    }
    return _frames.load() >= target;
  }

  // Renders into `list` as the unit would; for tests that drive a render path themselves.
  static OSStatus render(void* refCon, AudioUnitRenderActionFlags*, const AudioTimeStamp*, UInt32, UInt32 frames,
                         AudioBufferList* list) {
    auto& self = *static_cast<TonePlayer*>(refCon);
    auto* samples = static_cast<float*>(list->mBuffers[0].mData);
    // The tone goes on from the frames already rendered, so its phase has no jump between renders:
    // with 512 frames each, the third begins at frame 1024. Relaxed order is enough, as waiting
    // threads need only the number.
    const UInt64 first = self._frames.load(std::memory_order_relaxed);
    for (UInt32 i = 0; i < frames; ++i) {
      const double t = static_cast<double>(first + i) / self._rate;
      if (self._amplitude == 0) {
        samples[2 * i] = samples[2 * i + 1] = 0.0f;  // not -0.0, whose bits are not zero
        continue;
      }
      samples[2 * i] = static_cast<float>(self._amplitude * std::sin(2 * std::numbers::pi * self._left * t));
      samples[2 * i + 1] = static_cast<float>(self._amplitude * std::sin(2 * std::numbers::pi * self._right * t));
    }
    self._frames.store(first + frames, std::memory_order_relaxed);
    return noErr;
  }

  AudioUnit unit = nullptr;

 private:
  // Fixed at construction, so the render thread can read these four without a lock.
  const Float64 _rate;
  const double _left;
  const double _right;
  const double _amplitude;
  std::atomic<UInt64> _frames{0};
};

// A reader of the capture ring announced in a Start notification.
class CaptureReader {
 public:
  // The object is the ring's id in decimal digits. std::stoul throws on an empty string, which is
  // why tests check the announced name first.
  explicit CaptureReader(const std::string& object)
      : _ring(SharedBufferOpen(static_cast<IOSurfaceID>(std::stoul(object)))),
        _position(_ring != nullptr ? SharedBufferGetStart(_ring) : 0) {}
  ~CaptureReader() { SharedBufferFree(_ring); }

  bool opened() const { return _ring != nullptr; }
  // Needs an opened ring. Adding the capacity first keeps the unsigned difference from going below
  // zero after a wrap: with capacity 100, write position 10 and read position 90, it gives 20
  // bytes. Equal positions mean nothing to read.
  std::uint32_t unread() const {
    const std::uint32_t capacity = _ring->header->capacity;
    return (_ring->header->writePosition + capacity - _position) % capacity;
  }
  // What was written since the last read, as left and right channels scaled to -1..1.
  void readAll(std::vector<double>& left, std::vector<double>& right) {
    left.clear();
    right.clear();
    const std::uint32_t available = unread();
    // Four bytes are one stereo frame. With that or less there is nothing to take, and the
    // subtraction below would wrap around at zero.
    if (available <= 4) {
      return;
    }
    // Leaves the last frame unread and rounds down to whole frames. With 4000 bytes available,
    // 3996 are read: 999 frames, or 1998 samples.
    std::vector<std::int16_t> samples((available - 4) / 4 * 2);
    // The length is in bytes, two per sample. The position goes in by address, so the next read
    // continues from where this one ended.
    ASSERT_TRUE(SharedBufferRead(_ring, &_position, samples.data(), static_cast<std::uint32_t>(samples.size() * 2)));
    for (std::size_t i = 0; i < samples.size(); i += 2) {
      left.push_back(samples[i] / 32768.0);
      right.push_back(samples[i + 1] / 32768.0);
    }
  }
  void skipAll() {
    std::vector<double> ignored;
    // One vector can serve as both channels because its content is dropped; what counts is that
    // the read position moves on. One frame stays behind, as with any read.
    readAll(ignored, ignored);
  }

 private:
  // Declared before the position, because members are initialized in this order and the position
  // is taken from the ring.
  SharedBufferStruct* _ring;
  std::uint32_t _position;
};

// Every test begins with the process idle: when an earlier test ran in this process, its last
// stop is announced a second later, and a start before then would announce nothing.
class TransmitterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static bool sEarlierTestRan = false;
    // std::exchange returns the old value, so only the first test run in the process skips the
    // wait.
    if (std::exchange(sEarlierTestRan, true)) {
      // The one second of the delayed stop, with 200 ms to spare.
      std::this_thread::sleep_for(1200ms);
    }
  }
};

// The first announcement must be a Start; its object names the ring.
std::string startedRing(AnnouncementObserver& observer) {
  // Looks at the first announcement this observer ever heard, not the latest, so the observer must
  // have been made before the unit started. The result is empty on a timeout or when something
  // else came first.
  const auto heard = observer.waitFor(1, 5s);
  if (heard.empty() || heard[0].name != kTransmitterStartNotification) {
    return {};
  }
  return heard[0].object;
}

// The resampler's first frames carry its start-up delay.
std::vector<double> pastStartUp(std::vector<double> signal) {
  // 200 frames are about 4.5 ms at 44100 Hz. The minimum keeps the erase inside a shorter signal.
  signal.erase(signal.begin(), signal.begin() + std::min<std::size_t>(200, signal.size()));
  return signal;
}

// `signal` is this sine at 44100 Hz and nothing else.
void expectTone(const std::vector<double>& signal, double frequency, double amplitude, const char* what) {
  // Guards the fit against too short a signal. It ends only this helper, so the checks after the
  // call still run.
  ASSERT_GT(signal.size(), 4000u) << what;
  const auto fit = fitSine(pastStartUp(signal), frequency, 44100);
  // Within two percent: for an amplitude of 0.5, from 0.49 to 0.51. The residual then catches what
  // the sine does not explain, such as a second tone or a gap.
  EXPECT_NEAR(fit.amplitude, amplitude, 0.02 * amplitude) << what;
  EXPECT_LT(fit.residual, 0.01) << what;
}

// Everything `player` rendered arrived in the ring, at the stream rate (less the resampler's few
// frames of delay), as its two tones.
void expectCapturedTones(CaptureReader& reader, const TonePlayer& player) {
  std::vector<double> left, right;
  reader.readAll(left, right);
  // Holds only if the reader has read nothing before and the player has stopped, since frames()
  // counts from the player's creation. 24000 frames at 48000 Hz should give 22050, give or take
  // 64, and that margin also covers the one frame readAll leaves.
  EXPECT_NEAR(static_cast<double>(left.size()), player.frames() * 44100.0 / player.rate(), 64);
  expectTone(left, player.leftFrequency(), player.amplitude(), "left");
  expectTone(right, player.rightFrequency(), player.amplitude(), "right");
}

void expectNoTone(const std::vector<double>& signal, double frequency, const char* what) {
  ASSERT_GT(signal.size(), 4000u) << what;
  // Only the strength of this frequency matters. The signal may hold another tone, so the residual
  // is not checked.
  EXPECT_LT(fitSine(pastStartUp(signal), frequency, 44100).amplitude, 0.01) << what;
}

TEST_F(TransmitterTest, MutesAnAudibleUnitAndCapturesItAs44100Int16Stereo) {
  AnnouncementObserver observer;
  ASSERT_TRUE(observer.ready());
  DeviceOutput device;
  // Different tones left and right, so that swapped or mixed channels would show.
  TonePlayer player(48000, 1000, 440);
  player.prepare();
  ASSERT_EQ(player.start(), noErr);
  EXPECT_EQ(player.volume(), 0.0f) << "muted at its source";
  const std::string ring = startedRing(observer);
  ASSERT_FALSE(ring.empty());
  CaptureReader reader(ring);
  ASSERT_TRUE(reader.opened());
  ASSERT_TRUE(player.renderMore(48000 / 2));
  // Stopped before the comparison, or the frame count and the ring would still be moving.
  ASSERT_EQ(player.stop(), noErr);

  expectCapturedTones(reader, player);
  EXPECT_EQ(device.peak(), 0.0f) << "the unit itself played only silence";
}

TEST_F(TransmitterTest, ASilentUnitNeverBecomesActive) {
  AnnouncementObserver observer;
  ASSERT_TRUE(observer.ready());
  TonePlayer player(48000, 1000, 1000, 0.0);
  player.prepare();
  ASSERT_EQ(player.start(), noErr);
  // The Start follows from the start call, not from sound, so even a silent unit has a ring
  // announced.
  const std::string ring = startedRing(observer);
  ASSERT_FALSE(ring.empty());
  CaptureReader reader(ring);
  ASSERT_TRUE(player.renderMore(48000 / 4));
  ASSERT_EQ(player.stop(), noErr);
  // Nothing at all was written, not even zeros.
  EXPECT_EQ(reader.unread(), 0u);
}

TEST_F(TransmitterTest, TheFirstAudibleUnitIsCapturedUntilItGoes) {
  AnnouncementObserver observer;
  ASSERT_TRUE(observer.ready());
  DeviceOutput device;
  TonePlayer first(48000, 1000, 1000);
  // Its own frequency tells which unit the sound in the ring came from.
  TonePlayer second(48000, 440, 440);
  first.prepare();
  second.prepare();
  ASSERT_EQ(first.start(), noErr);
  const std::string ring = startedRing(observer);
  ASSERT_FALSE(ring.empty());
  CaptureReader reader(ring);
  // Gives the first unit time to be heard before the second starts, since the first audible one is
  // the one captured.
  ASSERT_TRUE(first.renderMore(2048));
  ASSERT_EQ(second.start(), noErr);
  ASSERT_TRUE(second.renderMore(48000 / 4));

  std::vector<double> left, right;
  reader.readAll(left, right);
  expectTone(left, 1000, 0.5, "the first unit");
  expectNoTone(left, 440, "nothing of the second unit");
  EXPECT_EQ(device.peak(), 0.0f) << "both units muted";

  // Uninitializing the active unit lets the other take its place.
  ASSERT_EQ(first.uninitialize(), noErr);
  // Drops what the first unit left in the ring, so that its 1000 Hz does not spoil the fit at 440
  // Hz.
  reader.skipAll();
  ASSERT_TRUE(second.renderMore(48000 / 4));
  reader.readAll(left, right);
  expectTone(left, 440, 0.5, "the second unit");
  ASSERT_EQ(second.stop(), noErr);
}

// Announcements after `from`, by name and time.
void expectAnnouncement(const AnnouncementObserver::Announcement& heard, const char* name, std::int64_t after,
                        std::int64_t earliest, std::int64_t latest) {
  // Both bounds are inclusive and relative to `after`: with 5000, 950 and 1800, times from 5950 to
  // 6800 pass.
  EXPECT_EQ(heard.name, name);
  EXPECT_GE(heard.milliseconds - after, earliest) << heard.name;
  EXPECT_LE(heard.milliseconds - after, latest) << heard.name;
}

TEST_F(TransmitterTest, StartOnTheFirstStartAndStopOneSecondAfterTheLast) {
  AnnouncementObserver observer;
  ASSERT_TRUE(observer.ready());
  TonePlayer first, second;
  first.prepare();
  second.prepare();

  // Read before the call, so the announcement cannot come out earlier than zero milliseconds after
  // it.
  const std::int64_t started = nowMilliseconds();
  ASSERT_EQ(first.start(), noErr);
  ASSERT_EQ(second.start(), noErr);  // already playing: nothing more to say
  // The second unit still plays, so this is not the last stop; the delay is measured from the one
  // below.
  ASSERT_EQ(first.stop(), noErr);
  std::this_thread::sleep_for(200ms);
  const std::int64_t stopped = nowMilliseconds();
  ASSERT_EQ(second.stop(), noErr);
  auto heard = observer.waitFor(2, 4s);
  ASSERT_EQ(heard.size(), 2u);
  expectAnnouncement(heard[0], kTransmitterStartNotification, started, 0, 500);
  expectAnnouncement(heard[1], kTransmitterStopNotification, stopped, 950, 1800);
  // The Stop names the same ring as the Start it ends.
  EXPECT_EQ(heard[0].object, heard[1].object);

  // A stop and a start within the second: still playing, nothing said; then one Stop a second
  // after the last stop.
  const std::int64_t restarted = nowMilliseconds();
  ASSERT_EQ(first.start(), noErr);
  ASSERT_EQ(first.stop(), noErr);
  std::this_thread::sleep_for(300ms);
  ASSERT_EQ(first.start(), noErr);
  std::this_thread::sleep_for(300ms);
  ASSERT_EQ(first.stop(), noErr);
  std::this_thread::sleep_for(300ms);
  ASSERT_EQ(first.start(), noErr);
  // Longer than the one-second delay, so a Stop left over from either earlier stop would be heard
  // before `lastStop` and fail the timing check below.
  std::this_thread::sleep_for(1500ms);
  const std::int64_t lastStop = nowMilliseconds();
  ASSERT_EQ(first.stop(), noErr);
  heard = observer.waitFor(4, 4s);
  std::this_thread::sleep_for(500ms);
  // Returns at once with what there is. After the extra half second, exactly four shows that no
  // late announcement followed.
  heard = observer.waitFor(5, 0ms);
  ASSERT_EQ(heard.size(), 4u);
  expectAnnouncement(heard[2], kTransmitterStartNotification, restarted, 0, 500);
  expectAnnouncement(heard[3], kTransmitterStopNotification, lastStop, 950, 1800);
}

TEST_F(TransmitterTest, UnpairedStartsAndStopsLeaveLaterAnnouncementsRight) {
  AnnouncementObserver observer;
  ASSERT_TRUE(observer.ready());
  TonePlayer player, neverStarted;
  player.prepare();
  neverStarted.prepare();
  // If this took the count below zero, the start after it would not count as the first and no
  // Start would be heard.
  ASSERT_EQ(neverStarted.stop(), noErr);  // a stop with no start before it
  ASSERT_EQ(player.start(), noErr);
  // If this counted again, the single stop below would leave one start open and no Stop would
  // come.
  ASSERT_EQ(player.start(), noErr);  // a second start without a stop
  auto heard = observer.waitFor(1, 3s);
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0].name, kTransmitterStartNotification);
  const std::int64_t stopped = nowMilliseconds();
  ASSERT_EQ(player.stop(), noErr);
  heard = observer.waitFor(2, 4s);
  ASSERT_EQ(heard.size(), 2u);
  expectAnnouncement(heard[1], kTransmitterStopNotification, stopped, 950, 1800);

  // Uninitializing a started unit ends its part in the count as its stop would.
  const std::int64_t restarted = nowMilliseconds();
  ASSERT_EQ(player.start(), noErr);
  ASSERT_EQ(player.uninitialize(), noErr);
  heard = observer.waitFor(4, 4s);
  ASSERT_EQ(heard.size(), 4u);
  expectAnnouncement(heard[2], kTransmitterStartNotification, restarted, 0, 500);
  // Measured from `restarted` because the uninitialize came straight after the start; no stop is
  // called in this round.
  expectAnnouncement(heard[3], kTransmitterStopNotification, restarted, 950, 1800);
}

TEST_F(TransmitterTest, TheQuelloraUnitIsUntouchedInEveryCallOrder) {
  AnnouncementObserver observer;
  ASSERT_TRUE(observer.ready());
  DeviceOutput device;
  enum Step { kNickname, kMaximumFrames, kFormat, kCallback };
  // Listed in ascending order, as std::next_permutation needs in order to go through all 24 orders
  // before it returns false.
  std::vector<Step> order{kNickname, kMaximumFrames, kFormat, kCallback};
  do {
    std::string described;
    // A new unit for each order, so nothing set in the round before carries over.
    TonePlayer own;
    for (const Step step : order) {
      switch (step) {
        case kNickname:
          // In some orders this comes after the format and the callback, when the capture may
          // already have taken the unit up and has to let go of it.
          ASSERT_EQ(own.setNickname("Quellora"), noErr);
          described += "nickname ";
          break;
        case kMaximumFrames:
          ASSERT_EQ(own.setMaximumFrames(4096), noErr);
          described += "maximum-frames ";
          break;
        case kFormat:
          ASSERT_EQ(own.setFormat(), noErr);
          described += "format ";
          break;
        case kCallback:
          ASSERT_EQ(own.setCallback(), noErr);
          described += "callback ";
          break;
      }
    }
    ASSERT_EQ(AudioUnitInitialize(own.unit), noErr);
    // Cleared so that the peak of the round before cannot pass for this one.
    device.reset();
    ASSERT_EQ(own.start(), noErr);
    EXPECT_EQ(own.volume(), 1.0f) << described;
    ASSERT_TRUE(own.renderMore(2048));
    ASSERT_EQ(own.stop(), noErr);
    // 2048 frames are enough to reach the full amplitude: at 48000 Hz a 1000 Hz sine has its top
    // at frame 12 of each 48.
    EXPECT_NEAR(device.peak(), 0.5f, 0.01f) << described << ": its own output must play";
  } while (std::next_permutation(order.begin(), order.end()));
  // Longer than the delay of a Stop, so that a late one would have arrived too before the list is
  // looked at.
  std::this_thread::sleep_for(1200ms);
  EXPECT_TRUE(observer.waitFor(1, 0ms).empty()) << "nothing announced for the application's own output";
}

TEST_F(TransmitterTest, AUnitNamedQuelloraWhilePlayingIsGivenBack) {
  AnnouncementObserver observer;
  ASSERT_TRUE(observer.ready());
  DeviceOutput device;
  TonePlayer player;
  player.prepare();
  ASSERT_EQ(player.start(), noErr);
  ASSERT_TRUE(player.renderMore(2048));
  EXPECT_EQ(device.peak(), 0.0f);
  const std::int64_t named = nowMilliseconds();
  ASSERT_EQ(player.setNickname("Quellora"), noErr);
  // The volume is back as soon as the call returns, without a new start.
  EXPECT_EQ(player.volume(), 1.0f);
  ASSERT_TRUE(player.renderMore(1024));  // a render already under way may still be muted
  device.reset();
  ASSERT_TRUE(player.renderMore(2048));
  EXPECT_NEAR(device.peak(), 0.5f, 0.01f);
  const auto heard = observer.waitFor(2, 4s);
  ASSERT_EQ(heard.size(), 2u);
  // The naming ends the unit's part in the count although it plays on, so the second runs from
  // `named`, not from the stop below.
  expectAnnouncement(heard[1], kTransmitterStopNotification, named, 950, 1800);
  ASSERT_EQ(player.stop(), noErr);
  ASSERT_EQ(player.uninitialize(), noErr);
  // From now on the unit is never followed: a new stream on it plays as it is.
  player.prepare();
  device.reset();
  ASSERT_EQ(player.start(), noErr);
  ASSERT_TRUE(player.renderMore(2048));
  EXPECT_NEAR(device.peak(), 0.5f, 0.01f);
  // Asks for a third announcement and lets the wait run out: neither the later stop nor the new
  // stream added one.
  EXPECT_EQ(observer.waitFor(3, 200ms).size(), 2u);
}

TEST_F(TransmitterTest, RendersLargerThanTheOutputBufferLoseNothing) {
  // 512 frames at 8000 Hz make 2822 frames of the stream format: more than the 2048 the
  // output buffer holds.
  AnnouncementObserver observer;
  ASSERT_TRUE(observer.ready());
  TonePlayer player(8000, 500, 300);
  player.prepare();
  ASSERT_EQ(player.start(), noErr);
  const std::string ring = startedRing(observer);
  ASSERT_FALSE(ring.empty());
  CaptureReader reader(ring);
  ASSERT_TRUE(player.renderMore(8000 / 2));
  ASSERT_EQ(player.stop(), noErr);
  // If the 774 frames beyond the first 2048 of each render were dropped, the count would be out by
  // far more than the 64 allowed.
  expectCapturedTones(reader, player);
}

TEST_F(TransmitterTest, TheCaptureRenderPathAllocatesNothing) {
  AnnouncementObserver observer;
  ASSERT_TRUE(observer.ready());
  TonePlayer player;
  // prepare() is not used, because it would initialize the unit; a unit that cannot run leaves the
  // render procedure to this thread.
  ASSERT_EQ(player.setFormat(), noErr);
  ASSERT_EQ(player.setCallback(), noErr);
  // A start of a unit that cannot play yet still counts it, which announces the ring.
  ASSERT_EQ(player.start(), kAudioUnitErr_Uninitialized);
  const std::string ring = startedRing(observer);
  ASSERT_FALSE(ring.empty());
  CaptureReader reader(ring);

  // The unit is not running, so this thread may drive its substitute render procedure.
  TransmitterRecord* record = TransmitterForUnit(player.unit);
  ASSERT_NE(record, nullptr);
  // Makes sure the calls below go through the capture and not straight to the owner's callback.
  ASSERT_EQ(record->substituteRenderCallback.inputProc, &TransmitterRenderCallback);
  std::vector<float> samples(512 * 2);
  AudioBufferList list{1, {{2, static_cast<UInt32>(samples.size() * 4), samples.data()}}};
  const AudioTimeStamp timeStamp{};
  for (int render = 0; render < 50; ++render) {
    AudioUnitRenderActionFlags flags = 0;
    AllocationCounter::startOnThisThread();
    const OSStatus status = record->substituteRenderCallback.inputProc(record->substituteRenderCallback.inputProcRefCon,
                                                                       &flags, &timeStamp, 0, 512, &list);
    // Read before the assertions, so that only the render itself is counted, and only on this
    // thread.
    const auto allocations = AllocationCounter::stopOnThisThread();
    ASSERT_EQ(status, noErr);
    EXPECT_EQ(allocations, 0u) << "render " << render;
    // Tells the unit that the buffer is silent, although its sound has just gone to the ring.
    EXPECT_EQ(flags & kAudioUnitRenderAction_OutputIsSilence, kAudioUnitRenderAction_OutputIsSilence);
  }
  // It did capture: about 470 frames of 4 bytes per render.
  EXPECT_NEAR(reader.unread(), 50 * 470 * 4, 300);
  ASSERT_EQ(player.stop(), noErr);
}

TEST_F(TransmitterTest, TheFormatTheUnitTookIsTheOneConverted) {
  AnnouncementObserver observer;
  ASSERT_TRUE(observer.ready());
  TonePlayer player(48000, 1000, 440);
  // An earlier format is replaced by the later one...
  const auto earlier = pcmDescription(22050, 1, SampleType::Int16, true);
  ASSERT_EQ(AudioUnitSetProperty(player.unit, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, 0, &earlier,
                                 sizeof(earlier)),
            noErr);
  player.prepare();
  // ...and one the initialized unit refuses changes nothing.
  ASSERT_EQ(AudioUnitSetProperty(player.unit, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, 0, &earlier,
                                 sizeof(earlier)),
            kAudioUnitErr_Initialized);
  ASSERT_EQ(player.start(), noErr);
  const std::string ring = startedRing(observer);
  ASSERT_FALSE(ring.empty());
  CaptureReader reader(ring);
  ASSERT_TRUE(player.renderMore(48000 / 4));
  ASSERT_EQ(player.stop(), noErr);
  // Fails if the capture had kept the first format or taken up the refused one.
  expectCapturedTones(reader, player);
}

TEST_F(TransmitterTest, AnUninitializedUnitGetsItsOwnersCallbackBack) {
  TonePlayer player;
  player.prepare();
  ASSERT_EQ(player.start(), noErr);
  ASSERT_TRUE(player.renderMore(1024));
  ASSERT_EQ(player.stop(), noErr);
  ASSERT_EQ(player.uninitialize(), noErr);
  // Its record is gone; the unit must not render through it when it plays again with the
  // callback it already has.
  ASSERT_EQ(AudioUnitInitialize(player.unit), noErr);
  ASSERT_EQ(player.start(), noErr);
  // The frame count grows only in the player's own render, so success shows that the owner's
  // callback is reached again.
  EXPECT_TRUE(player.renderMore(2048));
  ASSERT_EQ(player.stop(), noErr);
}

TEST_F(TransmitterTest, AUnitInitializedAgainWithTheCallbackItKeptIsCapturedAgain) {
  AnnouncementObserver observer;
  ASSERT_TRUE(observer.ready());
  DeviceOutput device;
  TonePlayer player(48000, 1000, 440);
  player.prepare();
  ASSERT_EQ(player.start(), noErr);
  const std::string ring = startedRing(observer);
  ASSERT_FALSE(ring.empty());
  CaptureReader reader(ring);
  ASSERT_TRUE(player.renderMore(2048));
  ASSERT_EQ(player.stop(), noErr);
  ASSERT_EQ(player.uninitialize(), noErr);

  // The owner keeps its format and callback, as owners of audio units do.
  ASSERT_EQ(AudioUnitInitialize(player.unit), noErr);
  // Leaves only the second stream to be fitted below.
  reader.skipAll();
  device.reset();
  ASSERT_EQ(player.start(), noErr);
  EXPECT_EQ(player.volume(), 0.0f);
  ASSERT_TRUE(player.renderMore(48000 / 4));
  ASSERT_EQ(player.stop(), noErr);
  std::vector<double> left, right;
  reader.readAll(left, right);
  // The tones are checked one by one, as expectCapturedTones would compare the ring with the
  // frames of both streams.
  expectTone(left, 1000, player.amplitude(), "left");
  expectTone(right, 440, player.amplitude(), "right");
  EXPECT_EQ(device.peak(), 0.0f);
}

// Renders of a unit that is not running, on a thread of the test's: they may go on while the
// capture ring goes.
class HandDrivenRenders {
 public:
  explicit HandDrivenRenders(TransmitterRecord* record) : _record(record) {
    _thread = std::thread([this] {
      std::vector<float> samples(512 * 2);
      AudioBufferList list{1, {{2, static_cast<UInt32>(samples.size() * 4), samples.data()}}};
      const AudioTimeStamp timeStamp{};
      // The buffer above belongs to this thread and is used again for each render, which calls the
      // owner's callback in turn. The player and the record must therefore outlive this object.
      while (!_stop.load()) {
        AudioUnitRenderActionFlags flags = 0;
        _record->substituteRenderCallback.inputProc(_record->substituteRenderCallback.inputProcRefCon, &flags,
                                                    &timeStamp, 0, 512, &list);
        // Counted once the render has returned, so the number stands for finished renders.
        _renders.fetch_add(1);
      }
    });
  }
  // The join waits for the render under way, so after this no call from the thread uses the
  // record.
  ~HandDrivenRenders() {
    _stop.store(true);
    _thread.join();
  }
  // Waits for renders that finish from now on; the first of them may have begun before the call.
  // There is no time limit, so the thread must be running.
  void waitForRenders(std::uint64_t count) {
    const std::uint64_t target = _renders.load() + count;
    while (_renders.load() < target) std::this_thread::yield();
  }

 private:
  TransmitterRecord* _record;
  std::atomic<bool> _stop{false};
  std::atomic<std::uint64_t> _renders{0};
  // Assigned in the constructor's body, when the flag and the counter it reads are already made.
  std::thread _thread;
};

TEST_F(TransmitterTest, TheCaptureRingGoesOnlyOnceNoRenderWritesToIt) {
  TonePlayer player;
  ASSERT_EQ(player.setFormat(), noErr);
  ASSERT_EQ(player.setCallback(), noErr);
  // Taken once and used through all the rounds below, so the test relies on the record staying in
  // place while the replacements go and come back.
  TransmitterRecord* record = TransmitterForUnit(player.unit);
  ASSERT_NE(record, nullptr);
  {
    HandDrivenRenders renders(record);
    for (int round = 0; round < 3000; ++round) {
      // Returns just after a render has ended, which gives the delay below a common starting
      // point.
      renders.waitForRenders(1);
      // At every point of a render in turn, its conversion and write included.
      const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(round % 97);
      while (std::chrono::steady_clock::now() < until) {
      }
      TransmitterUninstall();
      // Lets a render finish while the capture is uninstalled, before the next install.
      renders.waitForRenders(1);
      TransmitterInstall();
    }
  }
  // The capture goes on into the ring made last.
  AnnouncementObserver observer;
  ASSERT_TRUE(observer.ready());
  // Refused, yet counted, so the ring is announced while the unit stays idle and can be rendered
  // by hand.
  ASSERT_EQ(player.start(), kAudioUnitErr_Uninitialized);
  const std::string ring = startedRing(observer);
  ASSERT_FALSE(ring.empty());
  CaptureReader reader(ring);
  {
    HandDrivenRenders renders(record);
    renders.waitForRenders(10);
  }
  // Ten renders give about 470 frames each; asking for 400 leaves room for the resampler's delay.
  EXPECT_GT(reader.unread(), 10u * 400 * 4);
  ASSERT_EQ(player.stop(), noErr);
}

TEST_F(TransmitterTest, AConversionFailureIsLoggedOncePerUnitAndFormat) {
  TonePlayer player;
  // Two buffers expected, one handed over at every render.
  const auto planar = pcmDescription(48000, 2, SampleType::Float32, false);
  ASSERT_EQ(AudioUnitSetProperty(player.unit, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, 0, &planar,
                                 sizeof(planar)),
            noErr);
  ASSERT_EQ(player.setCallback(), noErr);
  TransmitterRecord* record = TransmitterForUnit(player.unit);
  ASSERT_NE(record, nullptr);
  std::vector<float> samples(512 * 2);
  // The single buffer is what makes the conversion fail. It still has to hold both channels, since
  // the player's render writes 1024 interleaved floats to the first buffer whatever the format.
  AudioBufferList list{1, {{2, static_cast<UInt32>(samples.size() * 4), samples.data()}}};
  const AudioTimeStamp timeStamp{};
  const auto renderTimes = [&](int count) {
    for (int render = 0; render < count; ++render) {
      AudioUnitRenderActionFlags flags = 0;
      // The failed conversion is not passed on: the owner's render succeeded, so the unit gets
      // noErr.
      ASSERT_EQ(record->substituteRenderCallback.inputProc(record->substituteRenderCallback.inputProcRefCon, &flags,
                                                           &timeStamp, 0, 512, &list),
                noErr);
    }
  };
  const auto failuresIn = [](const std::string& said) {
    std::size_t count = 0;
    // Each search starts one character after the last match, so no message is counted twice.
    for (std::size_t at = said.find("[Transmitter] Audio conversion failed"); at != std::string::npos;
         at = said.find("[Transmitter] Audio conversion failed", at + 1)) {
      ++count;
    }
    return count;
  };
  ::testing::internal::CaptureStderr();
  renderTimes(20);
  std::string said = ::testing::internal::GetCapturedStderr();
  // Twenty failing renders, one message.
  EXPECT_EQ(failuresIn(said), 1u) << said;

  // A new format is a change: its failure is told again, once.
  ASSERT_EQ(AudioUnitSetProperty(player.unit, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, 0, &planar,
                                 sizeof(planar)),
            noErr);
  ::testing::internal::CaptureStderr();
  // The format set above is the same as before; setting it is enough for the failure to be told
  // once more.
  renderTimes(20);
  said = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(failuresIn(said), 1u) << said;
}

TEST_F(TransmitterTest, UnitsBeyondTheTableAreNotFollowed) {
  // Held by pointer because each unit keeps its player's address, which must not change as the
  // vector grows.
  std::vector<std::unique_ptr<TonePlayer>> followed;
  for (int i = 0; i < 48; ++i) {
    followed.push_back(std::make_unique<TonePlayer>());
    // Setting the format is enough to take a place in the table, so these 48 need no callback and
    // are not started.
    ASSERT_EQ(followed.back()->setFormat(), noErr);
  }
  DeviceOutput device;
  TonePlayer extra;
  ::testing::internal::CaptureStderr();
  // The message is expected while the unit is set up, so only these calls are listened to.
  extra.prepare();
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("[Transmitter] Too many active audio transmitters!"), std::string::npos) << said;
  ASSERT_EQ(extra.start(), noErr);
  EXPECT_EQ(extra.volume(), 1.0f);
  ASSERT_TRUE(extra.renderMore(2048));
  EXPECT_NEAR(device.peak(), 0.5f, 0.01f) << "a unit that is not followed plays as it is";
  ASSERT_EQ(extra.stop(), noErr);

  // Once one of the 48 goes, a new unit is followed again.
  followed.pop_back();
  // A fresh unit takes the place left by the removed player, whose destructor uninitialized and
  // disposed of its unit.
  TonePlayer next;
  next.prepare();
  ASSERT_EQ(next.start(), noErr);
  // Muted on start, which shows that it is followed, unlike the extra one.
  EXPECT_EQ(next.volume(), 0.0f);
  ASSERT_EQ(next.stop(), noErr);
}

TEST_F(TransmitterTest, AnOwnersRenderErrorIsReturnedAsItIs) {
  const OSStatus kOwnerError = -1234;
  // Captures nothing, as only such a lambda converts to the plain function pointer the callback
  // needs. The error number stands here and in the constant above, so change both together.
  const auto failing = [](void*, AudioUnitRenderActionFlags*, const AudioTimeStamp*, UInt32, UInt32,
                          AudioBufferList*) -> OSStatus { return -1234; };
  TonePlayer player;
  ASSERT_EQ(player.setFormat(), noErr);
  const AURenderCallbackStruct callback{failing, nullptr};
  ASSERT_EQ(AudioUnitSetProperty(player.unit, kAudioUnitProperty_SetRenderCallback, kAudioUnitScope_Input, 0, &callback,
                                 sizeof(callback)),
            noErr);
  TransmitterRecord* record = TransmitterForUnit(player.unit);
  ASSERT_NE(record, nullptr);
  std::vector<float> samples(512 * 2, 0.25f);
  AudioBufferList list{1, {{2, static_cast<UInt32>(samples.size() * 4), samples.data()}}};
  const AudioTimeStamp timeStamp{};
  AudioUnitRenderActionFlags flags = 0;
  ::testing::internal::CaptureStderr();
  const OSStatus status = record->substituteRenderCallback.inputProc(record->substituteRenderCallback.inputProcRefCon,
                                                                     &flags, &timeStamp, 0, 512, &list);
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(status, kOwnerError);
  // After a successful render the silence flag would be set; an owner's error must come back
  // without it.
  EXPECT_EQ(flags, 0u) << "the flags are left alone";
  EXPECT_NE(said.find("[Transmitter] Error in audio render callback"), std::string::npos) << said;
}

}  // namespace
}  // namespace quellora
