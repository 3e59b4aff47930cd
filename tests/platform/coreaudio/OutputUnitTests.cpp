/*
 * Drives an audio output unit through its C API and checks what it asks of a render callback and
 * what it finally plays. The fixture opens a unit on the null device. A test then sets the format
 * and callback, initializes, starts and stops. While the unit runs, its render thread calls
 * probeRender, which fills the buffers from a RenderProbe and notes there what it was asked for,
 * and LastSlice copies the slice the device ends up with. Tests change the probe's plain fields
 * while the unit is stopped, and stop it before they judge samples.
 */
#include <gtest/gtest.h>

#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>
#include <vector>

#include "AllocationCounter.h"
#include "LogOutputCapture.h"
#include "TemporaryHome.h"
#include "TestFormats.h"
#include "coreaudio/AudioComponent.h"
#include "coreaudio/AudioUnit.h"
#include "coreaudio/NullAudioOutput.h"

namespace quellora::testing {
namespace {

using namespace std::chrono_literals;

// Keeps a copy of the last slice the null device rendered.
class LastSlice final : public coreaudio::NullAudioOutput::Observer {
 public:
  // Registration goes through a static function that names no unit, and the destructor clears it
  // with nullptr. Keep one LastSlice alive at a time, or the first to go also ends the recording
  // of the other.
  LastSlice() { coreaudio::NullAudioOutput::setObserver(this); }
  ~LastSlice() { coreaudio::NullAudioOutput::setObserver(nullptr); }

  // Called while the test thread may be polling, hence the lock. The bytes are copied so that they
  // outlast the call. The size is per buffer: a frame of stereo Int16 takes 4 bytes in one
  // interleaved buffer, or 2 in each of two separate ones.
  void nullOutputDidRender(const coreaudio::PcmFormat& format, std::span<void* const> buffers, UInt32 frames) override {
    std::lock_guard lock(_mutex);
    _buffers.resize(buffers.size());
    for (std::size_t i = 0; i < buffers.size(); ++i) {
      const auto* bytes = static_cast<const std::byte*>(buffers[i]);
      _buffers[i].assign(bytes, bytes + std::size_t{frames} * format.bytesPerBufferFrame());
    }
    // Counted under the same lock as the copy, so a thread that sees the count reach n and then
    // calls buffers() gets slice n or a later one.
    ++_slices;
  }

  // Returns a copy, so the caller can walk the samples without holding the lock.
  std::vector<std::vector<std::byte>> buffers() {
    std::lock_guard lock(_mutex);
    return _buffers;
  }
  int slices() {
    std::lock_guard lock(_mutex);
    return _slices;
  }

 private:
  std::mutex _mutex;
  std::vector<std::vector<std::byte>> _buffers;
  // Runs on across starts and is not reset: playSlices works with differences, and the recording
  // test compares the total with the file's length.
  int _slices = 0;
};

// What a test's render callback sees and produces.
struct RenderProbe {
  // The atomic members can be read while the unit runs. The plain ones are shared without a lock,
  // so touch them from the test while it is stopped.
  std::atomic<UInt64> frames{0};
  std::atomic<UInt32> largestRequest{0};
  // Renders in progress. It must be 0 once a stop has returned.
  std::atomic<int> inside{0};
  // Latched: once set, later renders that follow on correctly do not clear it.
  std::atomic<bool> sampleTimeGap{false};
  // Begins at 0, so a first render stamped with another sample time counts as a gap. The tests
  // that look at the flag start the unit once.
  Float64 nextSampleTime = 0;
  // Every sample of every buffer is set to this (in the buffer's sample type).
  double value = 0.5;
  // Has to match the stream format where a test reads samples back. With a mismatch the fill still
  // stays within the buffer's byte size, but the samples mean nothing.
  SampleType type = SampleType::Float32;
  AudioUnitRenderActionFlags extraFlags = 0;
  OSStatus status = noErr;
  std::chrono::microseconds busy{0};
  // With `sampleRate` set, the host times (read once the unit stopped): the worst distance of a
  // render that continues the device's slice from where the render before it ends, and of a
  // slice's first render from the clock as it runs (the null device plays a render as it is made).
  double sampleRate = 0;
  double worstSplitError = 0;
  double worstStartError = 0;
  UInt64 lastHostTime = 0;
  UInt32 lastFrames = 0;
};

// Uses the monotonic clock because the result is subtracted from mHostTime; the comparison holds
// as long as both count nanoseconds on that clock.
UInt64 monotonicNanoseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return UInt64(now.tv_sec) * 1'000'000'000u + UInt64(now.tv_nsec);
}

// Needs a nonzero sampleRate, as it divides by it, and must see the renders in order, since each
// one is judged by the stamp and length of the one before.
void checkHostTime(RenderProbe& probe, const AudioTimeStamp& timeStamp, UInt32 frames) {
  const auto host = static_cast<double>(timeStamp.mHostTime);
  // Device slices start at multiples of kSliceFrames, so a remainder marks a later part of a split
  // slice. With parts of 100 frames, the stamps 100 and 200 within the first slice are
  // continuations.
  if (static_cast<UInt64>(timeStamp.mSampleTime) % coreaudio::NullAudioOutput::kSliceFrames != 0) {
    // 100 frames at 48000 Hz last 2083333.3 ns, while stamps are whole nanoseconds. The split
    // check therefore has to allow for rounding.
    const double expected = static_cast<double>(probe.lastHostTime) + probe.lastFrames * 1e9 / probe.sampleRate;
    probe.worstSplitError = std::max(probe.worstSplitError, std::abs(host - expected));
  } else {
    probe.worstStartError = std::max(probe.worstStartError, std::abs(static_cast<double>(monotonicNanoseconds()) - host));
  }
  probe.lastHostTime = timeStamp.mHostTime;
  probe.lastFrames = frames;
}

// Fills whole samples only: a remainder smaller than one sample stays untouched.
template <typename Sample>
void fillWith(void* data, UInt32 bytes, Sample value) {
  auto* sample = static_cast<Sample*>(data);
  for (UInt32 i = 0; i < bytes / sizeof(Sample); ++i) {
    sample[i] = value;
  }
}

// The probe is a local of the test while the unit lives until TearDown, so a test has to stop the
// unit before it returns, or this would run on a dead object.
OSStatus probeRender(void* refCon, AudioUnitRenderActionFlags* flags, const AudioTimeStamp* timeStamp, UInt32,
                     UInt32 frames, AudioBufferList* data) {
  auto& probe = *static_cast<RenderProbe*>(refCon);
  probe.inside.fetch_add(1);
  // Exact comparison works because sample times here are whole frame counts, which a double holds
  // exactly.
  if (timeStamp->mSampleTime != probe.nextSampleTime) {
    probe.sampleTimeGap = true;
  }
  probe.nextSampleTime = timeStamp->mSampleTime + frames;
  // Done before the fill and the busy wait, so that the time this callback spends is not taken for
  // lateness of the stamp.
  if (probe.sampleRate != 0) checkHostTime(probe, *timeStamp, frames);
  for (UInt32 i = 0; i < data->mNumberBuffers; ++i) {
    AudioBuffer& buffer = data->mBuffers[i];
    switch (probe.type) {
      case SampleType::Int16:
        // The cast truncates: 0.8 becomes 26213, which sampleAt reads back as 0.79998. Value
        // checks need a tolerance, or the same cast on both sides.
        fillWith(buffer.mData, buffer.mDataByteSize, static_cast<std::int16_t>(probe.value * 32767));
        break;
      case SampleType::Int32:
        fillWith(buffer.mData, buffer.mDataByteSize, static_cast<std::int32_t>(probe.value * 2147483647.0));
        break;
      case SampleType::Float32:
        fillWith(buffer.mData, buffer.mDataByteSize, static_cast<float>(probe.value));
        break;
    }
  }
  // Spins instead of sleeping, which keeps the render thread occupied for the whole time. With the
  // default of 0 the loop ends at once.
  const auto until = std::chrono::steady_clock::now() + probe.busy;
  while (std::chrono::steady_clock::now() < until) {
  }
  *flags |= probe.extraFlags;
  // Compare and store need not be one atomic step, since the render callback is the sole writer.
  if (frames > probe.largestRequest) {
    probe.largestRequest = frames;
  }
  // Counted for failed renders too, because the status is returned only after the fill and the
  // bookkeeping.
  probe.frames.fetch_add(frames);
  probe.inside.fetch_sub(1);
  return probe.status;
}

// The inverse of probeRender's scaling. The index counts samples, not frames: in interleaved
// stereo, the right channel of frame 3 is index 7. It is not checked against the buffer's size.
double sampleAt(const std::vector<std::byte>& buffer, std::size_t index, SampleType type) {
  switch (type) {
    case SampleType::Int16: {
      // Copied out with memcpy because the buffer is plain bytes, not an array of this sample
      // type.
      std::int16_t sample;
      std::memcpy(&sample, buffer.data() + index * 2, 2);
      return sample / 32767.0;
    }
    case SampleType::Int32: {
      std::int32_t sample;
      std::memcpy(&sample, buffer.data() + index * 4, 4);
      return sample / 2147483647.0;
    }
    case SampleType::Float32:
      break;
  }
  float sample;
  std::memcpy(&sample, buffer.data() + index * 4, 4);
  return sample;
}

class OutputUnitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Overwrites whatever is there, since the fallback test leaves another device name in the
    // process environment.
    setenv("QUELLORA_AUDIO_OUTPUT", "null", 1);
    const AudioComponentDescription description{kAudioUnitType_Output, kAudioUnitSubType_DefaultOutput,
                                                kAudioUnitManufacturer_Apple, 0, 0};
    AudioComponent component = AudioComponentFindNext(nullptr, &description);
    ASSERT_NE(component, nullptr);
    ASSERT_EQ(AudioComponentInstanceNew(component, &_unit), noErr);
  }
  void TearDown() override {
    // TearDown also runs when SetUp failed an assertion, and then there may be no unit to dispose
    // of.
    if (_unit != nullptr) {
      EXPECT_EQ(AudioComponentInstanceDispose(_unit), noErr);
    }
  }

  // Sets the format and the probe as render callback, and initializes.
  void prepare(const AudioStreamBasicDescription& format, RenderProbe& probe) {
    // The format comes before AudioUnitInitialize because an initialized unit refuses a new one. A
    // failed ASSERT here leaves this helper, not the test that called it.
    ASSERT_EQ(
        AudioUnitSetProperty(_unit, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, 0, &format, sizeof(format)),
        noErr);
    // This struct is gone when prepare returns, but the probe it points to is used by each later
    // render.
    const AURenderCallbackStruct callback{probeRender, &probe};
    ASSERT_EQ(AudioUnitSetProperty(_unit, kAudioUnitProperty_SetRenderCallback, kAudioUnitScope_Input, 0, &callback,
                                   sizeof(callback)),
              noErr);
    ASSERT_EQ(AudioUnitInitialize(_unit), noErr);
  }

  // Plays until the null device has rendered `slices` more slices.
  void playSlices(LastSlice& observer, int slices) {
    // Taken before the start, so slices of earlier runs do not count: after 3 slices, asking for 2
    // more waits for 5. The unit may render a few beyond the target before it stops.
    const int target = observer.slices() + slices;
    ASSERT_EQ(AudioOutputUnitStart(_unit), noErr);
    // A device that never renders makes the test fail after five seconds instead of hanging.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (observer.slices() < target && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(2ms);
    }
    // Stops before checking the count, so that a timeout does not leave the unit running.
    ASSERT_EQ(AudioOutputUnitStop(_unit), noErr);
    ASSERT_GE(observer.slices(), target);
  }

  AudioUnit _unit = nullptr;
};

TEST(AudioComponentTest, OnlyTheDefaultOutputIsFound) {
  const AudioComponentDescription exact{kAudioUnitType_Output, kAudioUnitSubType_DefaultOutput,
                                        kAudioUnitManufacturer_Apple, 0, 0};
  // Zero in the subtype and manufacturer matches whatever the component has there.
  const AudioComponentDescription anyOutput{kAudioUnitType_Output, 0, 0, 0, 0};
  const AudioComponentDescription otherType{coreaudio::fourCharCode("aumx"), 0, 0, 0, 0};
  const AudioComponentDescription flagged{kAudioUnitType_Output, 0, 0, 1, 1};
  AudioComponent component = AudioComponentFindNext(nullptr, &exact);
  ASSERT_NE(component, nullptr);
  EXPECT_EQ(AudioComponentFindNext(nullptr, &anyOutput), component);
  // Searching on from the found component yields nothing, which shows that there is no second
  // match.
  EXPECT_EQ(AudioComponentFindNext(component, &exact), nullptr);
  EXPECT_EQ(AudioComponentFindNext(nullptr, &otherType), nullptr);
  EXPECT_EQ(AudioComponentFindNext(nullptr, &flagged), nullptr);
}

TEST_F(OutputUnitTest, NullDevicePullsAtTheStreamRate) {
  RenderProbe probe;
  prepare(pcmDescription(48000, 2, SampleType::Float32, true), probe);
  const auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(AudioOutputUnitStart(_unit), noErr);
  std::this_thread::sleep_for(500ms);
  ASSERT_EQ(AudioOutputUnitStop(_unit), noErr);
  // Measured after the stop returned, so the time covers the renders made while stopping.
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  // For exactly half a second this is 24000 frames, and the tolerance is 3600 + 1024, so 19376 to
  // 28624 pass.
  const double expected = seconds * 48000;
  // Generous: a loaded machine may start late; the pace itself is what must hold.
  EXPECT_NEAR(static_cast<double>(probe.frames.load()), expected, expected * 0.15 + 1024);
  EXPECT_FALSE(probe.sampleTimeGap);
}

TEST_F(OutputUnitTest, NoRenderRunsOrStartsAfterStopReturns) {
  RenderProbe probe;
  probe.busy = 2ms;  // widens the window in which a stop meets a render in progress
  prepare(pcmDescription(44100, 2, SampleType::Float32, false), probe);
  for (int round = 0; round < 10; ++round) {
    ASSERT_EQ(AudioOutputUnitStart(_unit), noErr);
    // Sleeps of 3 to 12 ms move the stop to different points of the 2 ms render.
    std::this_thread::sleep_for(std::chrono::milliseconds(3 + round));
    ASSERT_EQ(AudioOutputUnitStop(_unit), noErr);
    EXPECT_EQ(probe.inside.load(), 0);
    // Two separate claims: nothing is inside the callback now, and no frames are added during the
    // 30 ms that follow.
    const UInt64 framesAtStop = probe.frames.load();
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(probe.frames.load(), framesAtStop) << "round " << round;
  }
}

struct VolumeCase {
  SampleType type;
  bool interleaved;
};

// GoogleTest finds this by its name and prints the case in failure messages with it, instead of
// the raw bytes.
void PrintTo(const VolumeCase& c, std::ostream* out) {
  *out << static_cast<int>(c.type) << (c.interleaved ? " interleaved" : " non-interleaved");
}

class OutputUnitVolumeTest : public OutputUnitTest, public ::testing::WithParamInterface<VolumeCase> {};

TEST_P(OutputUnitVolumeTest, VolumeScalesWhatPlays) {
  LastSlice observer;
  RenderProbe probe;
  probe.type = GetParam().type;
  probe.value = 0.8;
  prepare(pcmDescription(44100, 2, probe.type, GetParam().interleaved), probe);
  // These volumes are exact in a float and pass through unchanged, so the value read back can be
  // compared with ==.
  for (const float volume : {1.0f, 0.25f, 0.0f}) {
    ASSERT_EQ(AudioUnitSetParameter(_unit, kHALOutputParam_Volume, kAudioUnitScope_Output, 0, volume, 0), noErr);
    // Starts outside the range of volumes, so a getter that succeeds without writing is noticed.
    AudioUnitParameterValue readBack = -1;
    ASSERT_EQ(AudioUnitGetParameter(_unit, kHALOutputParam_Volume, kAudioUnitScope_Output, 0, &readBack), noErr);
    EXPECT_EQ(readBack, volume);
    playSlices(observer, 2);
    const auto buffers = observer.buffers();
    ASSERT_EQ(buffers.size(), GetParam().interleaved ? 1u : 2u);
    const std::size_t bytesPerSample = probe.type == SampleType::Int16 ? 2 : 4;
    for (const auto& buffer : buffers) {
      // The odd step visits both channels of interleaved stereo: index 0 is left, 97 right, 194
      // left.
      for (std::size_t i = 0; i < buffer.size() / bytesPerSample; i += 97) {
        // At volume 0.25 the expected value is 0.2. The tolerance of 1e-3 is about 33 steps of
        // Int16, enough for truncation in the fill and in the scaling.
        ASSERT_NEAR(sampleAt(buffer, i, probe.type), 0.8 * volume, 1e-3) << "volume " << volume << " sample " << i;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, OutputUnitVolumeTest,
                         ::testing::Values(VolumeCase{SampleType::Int16, true}, VolumeCase{SampleType::Int32, true},
                                           VolumeCase{SampleType::Float32, true},
                                           VolumeCase{SampleType::Float32, false},
                                           VolumeCase{SampleType::Int16, false}),
                         [](const ::testing::TestParamInfo<VolumeCase>& info) {
                           // Test names may hold only letters, digits and underscores, so the text
                           // of PrintTo, with its space and hyphen, cannot serve here.
                           const char* type = info.param.type == SampleType::Int16   ? "Int16"
                                              : info.param.type == SampleType::Int32 ? "Int32"
                                                                                     : "Float32";
                           return std::string(type) + (info.param.interleaved ? "Interleaved" : "NonInterleaved");
                         });

TEST_F(OutputUnitTest, SilenceFlagAndRenderErrorsPlayZeros) {
  LastSlice observer;
  RenderProbe probe;
  prepare(pcmDescription(44100, 2, SampleType::Float32, true), probe);
  // Judges the last slice of a fresh run, so what the probe was set to before does not show.
  const auto playsOnlyZeros = [&] {
    playSlices(observer, 2);
    for (const auto& buffer : observer.buffers()) {
      for (std::size_t i = 0; i < buffer.size() / 4; ++i) {
        if (sampleAt(buffer, i, SampleType::Float32) != 0.0) {
          return false;
        }
      }
    }
    return true;
  };
  // The control: it shows that the probe's 0.5 reaches the device, without which the zeros below
  // would prove nothing.
  EXPECT_FALSE(playsOnlyZeros());
  // The callback still writes 0.5 into the buffers, so the silence has to come from the unit
  // acting on the flag.
  probe.extraFlags = kAudioUnitRenderAction_OutputIsSilence;
  EXPECT_TRUE(playsOnlyZeros());
  // Cleared first, so that the error status alone accounts for the zeros.
  probe.extraFlags = 0;
  probe.status = -1;
  EXPECT_TRUE(playsOnlyZeros());
}

TEST_F(OutputUnitTest, SlicesNeverExceedTheMaximumFrames) {
  const UInt32 maximum = 100;
  ASSERT_EQ(AudioUnitSetProperty(_unit, kAudioUnitProperty_MaximumFramesPerSlice, kAudioUnitScope_Global, 0, &maximum,
                                 sizeof(maximum)),
            noErr);
  LastSlice observer;
  RenderProbe probe;
  probe.type = SampleType::Int16;
  // Switches on checkHostTime and must equal the stream's rate, or the expected stamps of split
  // renders would be wrong.
  probe.sampleRate = 48000;
  prepare(pcmDescription(48000, 2, SampleType::Int16, true), probe);
  playSlices(observer, 3);
  // Equality rather than an upper bound: the device's slice must really have been split at the
  // maximum, not just be smaller than it.
  EXPECT_EQ(probe.largestRequest.load(), maximum);
  EXPECT_FALSE(probe.sampleTimeGap) << "split renders must cover the device's slice without gaps";
  // Each part's stamp says when its own first frame plays; the slice's first plays now (to a
  // bound that only a stalled machine reaches).
  EXPECT_LE(probe.worstSplitError, 1.0) << "nanoseconds";
  EXPECT_LT(probe.worstStartError, 1e9) << "nanoseconds";
  // Every sample of the device's slice was rendered, not only the first `maximum` frames.
  for (const auto& buffer : observer.buffers()) {
    for (std::size_t i = 0; i < buffer.size() / 2; ++i) {
      ASSERT_NEAR(sampleAt(buffer, i, SampleType::Int16), 0.5, 1e-3) << i;
    }
  }
}

TEST_F(OutputUnitTest, RenderPathDoesNotAllocate) {
  // The probe starts counting on the render thread the first time it runs.
  struct CountingProbe {
    RenderProbe probe;
    std::atomic<bool> counting{false};
    std::atomic<std::uint64_t> allocations{0};
    std::atomic<int> renders{0};
  } counting;
  // Captures nothing, so that it converts to the plain function pointer the callback struct takes.
  // Its state arrives through refCon.
  const auto render = [](void* refCon, AudioUnitRenderActionFlags* flags, const AudioTimeStamp* timeStamp, UInt32 bus,
                         UInt32 frames, AudioBufferList* data) -> OSStatus {
    auto& self = *static_cast<CountingProbe*>(refCon);
    // Counting runs from the end of one render to the start of the next, so it covers the unit's
    // and the device's own work and leaves out the callback. The first render has no window before
    // it: ten renders give nine.
    if (self.counting) {
      self.allocations += AllocationCounter::stopOnThisThread();
    }
    const OSStatus status = probeRender(&self.probe, flags, timeStamp, bus, frames, data);
    self.counting = true;
    ++self.renders;
    // Comes last, so that the probe's work and the bookkeeping above stay outside the window.
    AllocationCounter::startOnThisThread();
    return status;
  };
  const auto format = pcmDescription(48000, 2, SampleType::Int16, false);
  ASSERT_EQ(
      AudioUnitSetProperty(_unit, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, 0, &format, sizeof(format)),
      noErr);
  const AURenderCallbackStruct callback{render, &counting};
  ASSERT_EQ(AudioUnitSetProperty(_unit, kAudioUnitProperty_SetRenderCallback, kAudioUnitScope_Input, 0, &callback,
                                 sizeof(callback)),
            noErr);
  ASSERT_EQ(AudioUnitInitialize(_unit), noErr);
  // At half volume the samples must be scaled, which puts that work inside the counted window.
  ASSERT_EQ(AudioUnitSetParameter(_unit, kHALOutputParam_Volume, kAudioUnitScope_Output, 0, 0.5f, 0), noErr);
  ASSERT_EQ(AudioOutputUnitStart(_unit), noErr);
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (counting.renders < 10 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_EQ(AudioOutputUnitStop(_unit), noErr);
  // Without this, a count of zero could simply mean that nothing was rendered.
  ASSERT_GE(counting.renders.load(), 10);
  EXPECT_EQ(counting.allocations.load(), 0u);
}

TEST_F(OutputUnitTest, NicknameIsKeptAndHandedOutWithAReference) {
  CFStringRef nickname = nullptr;
  // In and out: the room offered before the call, the bytes written after it.
  UInt32 size = sizeof(nickname);
  ASSERT_EQ(AudioUnitGetProperty(_unit, kAudioUnitProperty_NickName, kAudioUnitScope_Global, 0, &nickname, &size),
            noErr);
  EXPECT_EQ(nickname, nullptr) << "a unit has no nickname until one is set";

  CFStringRef name = CFStringCreateWithCString(kCFAllocatorDefault, "Quellora", kCFStringEncodingUTF8);
  ASSERT_EQ(AudioUnitSetProperty(_unit, kAudioUnitProperty_NickName, kAudioUnitScope_Global, 0, &name, sizeof(name)),
            noErr);
  CFRelease(name);  // the unit holds its own reference

  // The caller gets a reference of its own here, which the CFRelease of nickname below balances.
  ASSERT_EQ(AudioUnitGetProperty(_unit, kAudioUnitProperty_NickName, kAudioUnitScope_Global, 0, &nickname, &size),
            noErr);
  ASSERT_NE(nickname, nullptr);
  EXPECT_EQ(size, sizeof(CFStringRef));
  CFStringRef expected = CFStringCreateWithCString(kCFAllocatorDefault, "Quellora", kCFStringEncodingUTF8);
  // Same length as the real name and different only in the last letter, so equality must compare
  // the characters to the end.
  CFStringRef other = CFStringCreateWithCString(kCFAllocatorDefault, "Quellorb", kCFStringEncodingUTF8);
  EXPECT_TRUE(CFEqual(nickname, expected));
  EXPECT_FALSE(CFEqual(nickname, other));
  EXPECT_STREQ(CFStringGetCStringPtr(nickname, kCFStringEncodingUTF8), "Quellora");
  CFRelease(nickname);
  CFRelease(expected);
  CFRelease(other);
}

TEST(CFStringTest, FourCharacterTextOfAStatus) {
  CFStringRef text = UTCreateStringForOSType(coreaudio::fourCharCode("okay"));
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(CFStringGetCStringPtr(text, kCFStringEncodingUTF8), "okay");
  CFRelease(text);
  EXPECT_EQ(CFStringCreateWithCString(kCFAllocatorDefault, nullptr, kCFStringEncodingUTF8), nullptr);
}

TEST_F(OutputUnitTest, BadPropertiesAndParametersAreRefusedAndChangeNothing) {
  const auto good = pcmDescription(48000, 2, SampleType::Int16, true);
  // The altered formats differ from the good one in a single field, so a refusal can be put down
  // to that field.
  auto bigEndian = good;
  bigEndian.mFormatFlags |= kAudioFormatFlagIsBigEndian;
  auto lossless = good;
  lossless.mFormatID = kAudioFormatAppleLossless;
  auto wrongFrameSize = good;
  // Two channels of 2 bytes make 4 bytes a frame, so 6 contradicts the rest of the format.
  wrongFrameSize.mBytesPerFrame = 6;
  const UInt32 zeroFrames = 0;
  const UInt32 tooManyFrames = 4097;
  struct Case {
    const char* what;
    AudioUnitPropertyID property;
    AudioUnitScope scope;
    AudioUnitElement element;
    const void* data;
    UInt32 size;
    OSStatus status;
  };
  // 40 is the size of AudioStreamBasicDescription, one 8-byte and eight 4-byte fields; 39 is one
  // byte short.
  const Case cases[] = {
      {"big-endian", kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, 0, &bigEndian, 40,
       kAudioUnitErr_FormatNotSupported},
      {"not PCM", kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, 0, &lossless, 40,
       kAudioUnitErr_FormatNotSupported},
      {"frame size", kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, 0, &wrongFrameSize, 40,
       kAudioUnitErr_FormatNotSupported},
      {"short data", kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, 0, &good, 39, kAudio_ParamError},
      {"no data", kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, 0, nullptr, 40, kAudio_ParamError},
      {"output scope", kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output, 0, &good, 40,
       kAudioUnitErr_InvalidScope},
      {"element 1", kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, 1, &good, 40, kAudioUnitErr_InvalidElement},
      {"unknown property", 9999, kAudioUnitScope_Global, 0, &zeroFrames, 4, kAudioUnitErr_InvalidProperty},
      {"no frames", kAudioUnitProperty_MaximumFramesPerSlice, kAudioUnitScope_Global, 0, &zeroFrames, 4,
       kAudioUnitErr_InvalidPropertyValue},
      {"too many frames", kAudioUnitProperty_MaximumFramesPerSlice, kAudioUnitScope_Global, 0, &tooManyFrames, 4,
       kAudioUnitErr_InvalidPropertyValue},
  };
  AudioStreamBasicDescription before{};
  UInt32 size = sizeof(before);
  ASSERT_EQ(AudioUnitGetProperty(_unit, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, 0, &before, &size),
            noErr);
  for (const Case& c : cases) {
    EXPECT_EQ(AudioUnitSetProperty(_unit, c.property, c.scope, c.element, c.data, c.size), c.status) << c.what;
  }
  AudioStreamBasicDescription after{};
  ASSERT_EQ(AudioUnitGetProperty(_unit, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, 0, &after, &size),
            noErr);
  // A byte comparison is valid because the struct's fields add up to its 40 bytes, leaving no
  // padding.
  EXPECT_EQ(std::memcmp(&before, &after, sizeof(before)), 0);

  EXPECT_EQ(AudioUnitSetParameter(_unit, kHALOutputParam_Volume, kAudioUnitScope_Output, 0, 1.5f, 0),
            kAudioUnitErr_InvalidParameterValue);
  // NaN needs its own case: it is neither below 0 nor above 1, so a check for those two alone
  // would let it pass.
  EXPECT_EQ(AudioUnitSetParameter(_unit, kHALOutputParam_Volume, kAudioUnitScope_Output, 0, NAN, 0),
            kAudioUnitErr_InvalidParameterValue);
  EXPECT_EQ(AudioUnitSetParameter(_unit, kHALOutputParam_Volume, kAudioUnitScope_Input, 0, 0.5f, 0),
            kAudioUnitErr_InvalidScope);
  EXPECT_EQ(AudioUnitSetParameter(_unit, 77, kAudioUnitScope_Output, 0, 0.5f, 0), kAudioUnitErr_InvalidParameter);
  // SetUp opens the unit without initializing it, and this test never calls prepare.
  EXPECT_EQ(AudioOutputUnitStart(_unit), kAudioUnitErr_Uninitialized);
  EXPECT_EQ(AudioUnitSetProperty(nullptr, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, 0, &good, 40),
            kAudio_ParamError);
}

TEST_F(OutputUnitTest, FormatIsFixedWhileInitializedAndCallbackWhileRunning) {
  RenderProbe probe;
  prepare(pcmDescription(48000, 2, SampleType::Int16, true), probe);
  // A valid format, accepted at the end of the test, so the refusal comes from the unit's state
  // and not from the format.
  const auto other = pcmDescription(44100, 1, SampleType::Float32, true);
  EXPECT_EQ(
      AudioUnitSetProperty(_unit, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, 0, &other, sizeof(other)),
      kAudioUnitErr_Initialized);
  ASSERT_EQ(AudioOutputUnitStart(_unit), noErr);
  // The same callback that is already set, so being running is the one reason to refuse it.
  const AURenderCallbackStruct callback{probeRender, &probe};
  EXPECT_EQ(AudioUnitSetProperty(_unit, kAudioUnitProperty_SetRenderCallback, kAudioUnitScope_Input, 0, &callback,
                                 sizeof(callback)),
            kAudioUnitErr_CannotDoInCurrentContext);
  ASSERT_EQ(AudioUnitUninitialize(_unit), noErr);  // stops as well
  const UInt64 framesAtUninitialize = probe.frames.load();
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(probe.frames.load(), framesAtUninitialize);
  EXPECT_EQ(
      AudioUnitSetProperty(_unit, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, 0, &other, sizeof(other)),
      noErr);
}

TEST_F(OutputUnitTest, UnusableDeviceFallsBackToTheNullDeviceWithOneLine) {
  // Replaces the value from SetUp after the unit was opened but before prepare initializes it.
  setenv("QUELLORA_AUDIO_OUTPUT", "No Such Device 7f3a", 1);
  RenderProbe probe;
  // Must exist before prepare, which is where the message is written.
  foundation::testing::LogOutputCapture logFile;
  ::testing::internal::CaptureStderr();
  prepare(pcmDescription(48000, 2, SampleType::Float32, true), probe);
  const std::string said = ::testing::internal::GetCapturedStderr();
  // The application's log file has the line too.
  EXPECT_NE(logFile.text().find("\"No Such Device 7f3a\" is not usable; playing to the null device"), std::string::npos);
  EXPECT_NE(said.find("No Such Device 7f3a"), std::string::npos) << said;
  EXPECT_NE(said.find("null device"), std::string::npos) << said;
  // One newline means that the whole report is a single line.
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
  ASSERT_EQ(AudioOutputUnitStart(_unit), noErr);
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  // 4096 frames at 48000 Hz take about 85 ms, far less than the deadline.
  while (probe.frames < 4096 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(AudioOutputUnitStop(_unit), noErr);
  EXPECT_GE(probe.frames.load(), 4096u);
}

// With QUELLORA_AUDIO_RECORDING, what the null device renders is appended to one file of this
// process, start after start; without a usable folder it says so once and still plays.
TEST_F(OutputUnitTest, NullDeviceRecordsWhatItRendersWhenAsked) {
  foundation::testing::TemporaryHome home;
  home.environment().set("QUELLORA_AUDIO_RECORDING", home.path());
  LastSlice observer;
  RenderProbe probe;
  probe.type = SampleType::Int16;
  probe.value = 0.25;
  prepare(pcmDescription(44100, 2, SampleType::Int16, true), probe);
  playSlices(observer, 3);
  // Changed between two runs, while no render can read it.
  probe.value = -0.5;
  playSlices(observer, 2);

  std::ifstream file(home / (std::to_string(::getpid()) + ".pcm"), std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // Two channels of 2 bytes make 4 bytes a frame.
  const std::size_t sliceBytes = std::size_t{coreaudio::NullAudioOutput::kSliceFrames} * 4;
  // Compares with the slices actually rendered, not with 3 + 2, because a run may go past its
  // target before it stops.
  ASSERT_EQ(bytes.size(), static_cast<std::size_t>(observer.slices()) * sliceBytes);
  std::vector<std::int16_t> samples(bytes.size() / 2);
  std::memcpy(samples.data(), bytes.data(), bytes.size());
  // The first start's value, then the second's: the file holds the renders in order.
  const auto firstOfSecond = std::find(samples.begin(), samples.end(), static_cast<std::int16_t>(-0.5 * 32767));
  ASSERT_NE(firstOfSecond, samples.end());
  // Counted in samples: sliceBytes / 2 to a slice, and at least three slices came from the first
  // run.
  EXPECT_GE(firstOfSecond - samples.begin(), static_cast<long>(3 * sliceBytes / 2));
  EXPECT_TRUE(std::all_of(samples.begin(), firstOfSecond, [](std::int16_t v) { return v == static_cast<std::int16_t>(0.25 * 32767); }));
  EXPECT_TRUE(std::all_of(firstOfSecond, samples.end(), [](std::int16_t v) { return v == static_cast<std::int16_t>(-0.5 * 32767); }));
  // Needed before the second prepare, since the format cannot be set on an initialized unit.
  ASSERT_EQ(AudioUnitUninitialize(_unit), noErr);

  home.environment().set("QUELLORA_AUDIO_RECORDING", home / "no-such-folder");
  ::testing::internal::CaptureStderr();
  prepare(pcmDescription(44100, 2, SampleType::Int16, true), probe);
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("no-such-folder"), std::string::npos) << said;
  // Fails unless two more slices are rendered, so the missing folder must not keep the unit from
  // playing.
  playSlices(observer, 2);
}

}  // namespace
}  // namespace quellora::testing
