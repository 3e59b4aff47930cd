// The capture PCM through alsa-lib itself: negotiation, real-time pacing, pause, drain, delay,
// underrun and several PCMs at once.

#include <alsa/asoundlib.h>
#include <poll.h>
#include <stdlib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "PcmTestSupport.h"
#include "audio/Transmitter.h"
#include "cef/alsa/AlsaLaunchConfiguration.h"
#include "coreaudio/AudioComponent.h"
#include "coreaudio/AudioUnit.h"
#include "coreaudio/NullAudioOutput.h"

namespace quellora::test {
namespace {

using namespace std::chrono_literals;

// Sees what every null device in the process renders: the formats, and the bytes of one stream.
class RenderRecorder final : public coreaudio::NullAudioOutput::Observer {
 public:
  explicit RenderRecorder(std::size_t capacity) : _bytes(capacity) {}

  void nullOutputDidRender(const coreaudio::PcmFormat& format, std::span<void* const> buffers,
                           UInt32 frames) override {
    _rate.store(format.sampleRate);
    _channels.store(format.channels);
    _sample.store(static_cast<int>(format.sample));
    if (format.sampleRate == 44100.0) _saw44100.store(true);
    if (format.sampleRate == 48000.0) _saw48000.store(true);
    const std::size_t bytes = std::size_t{frames} * format.bytesPerBufferFrame();
    const std::size_t at = _used.fetch_add(bytes);
    if (at + bytes <= _bytes.size()) {
      std::memcpy(_bytes.data() + at, buffers[0], bytes);
    }
    _renders.fetch_add(1);
  }

  bool waitForRenders(int count) const {
    for (int i = 0; i < 400 && _renders.load() < count; ++i) std::this_thread::sleep_for(5ms);
    return _renders.load() >= count;
  }

  std::atomic<double> _rate{0};
  std::atomic<unsigned> _channels{0};
  std::atomic<int> _sample{-1};
  std::atomic<bool> _saw44100{false};
  std::atomic<bool> _saw48000{false};
  std::atomic<int> _renders{0};
  std::vector<std::uint8_t> _bytes;
  std::atomic<std::size_t> _used{0};
};

class CapturePcmTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    prepareCapturePcmEnvironment();
    // Before any other start: a start within a second of a stop is not announced again.
    captureRingId();
  }

  void SetUp() override { coreaudio::NullAudioOutput::setObserver(&_recorder); }
  void TearDown() override {
    for (snd_pcm_t* pcm : _open) snd_pcm_close(pcm);
    coreaudio::NullAudioOutput::setObserver(nullptr);
  }

  snd_pcm_t* open(const PcmSetup& setup = {}, int mode = 0) {
    int error = 0;
    snd_pcm_t* pcm = openCapturePcm(mode, &error);
    EXPECT_NE(pcm, nullptr) << snd_strerror(error);
    if (pcm == nullptr) return nullptr;
    _open.push_back(pcm);
    const int configured = configure(pcm, setup);
    EXPECT_EQ(configured, 0) << snd_strerror(configured);
    return configured == 0 ? pcm : nullptr;
  }

  // Writes `frames` frames of `frame` bytes each, counting up, so that order and gaps show.
  static snd_pcm_sframes_t writeCounting(snd_pcm_t* pcm, unsigned frameBytes, snd_pcm_uframes_t frames,
                                         std::uint8_t& next) {
    std::vector<std::uint8_t> bytes(frames * frameBytes);
    for (auto& byte : bytes) byte = next++;
    return snd_pcm_writei(pcm, bytes.data(), frames);
  }

  // A full buffer starts the PCM by itself; less needs asking.
  static bool ensureRunning(snd_pcm_t* pcm) {
    if (snd_pcm_state(pcm) == SND_PCM_STATE_PREPARED && snd_pcm_start(pcm) != 0) return false;
    return snd_pcm_state(pcm) == SND_PCM_STATE_RUNNING;
  }

  // Earlier streams of this process have stopped; their stop announcement may still be due.
  // The ring's id as the announcements write it ("%d"), or empty without a ring.
  static std::string waitUntilCaptureIsIdle() {
    const IOSurfaceID ring = captureRingId();
    if (ring == 0) return {};
    const std::string object = std::to_string(static_cast<std::int32_t>(ring));
    for (int i = 0; i < 80; ++i) {
      const auto heard = CaptureAnnouncements::shared().since(0);
      const auto last =
          std::find_if(heard.rbegin(), heard.rend(), [&](const auto& one) { return one.object == object; });
      if (last != heard.rend() && last->name == kTransmitterStopNotification) break;
      std::this_thread::sleep_for(50ms);
    }
    return object;
  }

  RenderRecorder _recorder{1 << 22};
  std::vector<snd_pcm_t*> _open;
};

// Blocking writes of `seconds` of 16-bit stereo: counting bytes, or zeros. The frames written.
snd_pcm_uframes_t writeFor(snd_pcm_t* pcm, double seconds, unsigned rate, bool sound, std::uint8_t& next) {
  const auto chunks = static_cast<int>(std::lround(seconds * rate / 1024));
  std::vector<std::uint8_t> bytes(1024 * 4, 0);
  snd_pcm_uframes_t written = 0;
  for (int i = 0; i < chunks; ++i) {
    if (sound) {
      for (auto& byte : bytes) byte = next++;
    }
    const snd_pcm_sframes_t accepted = snd_pcm_writei(pcm, bytes.data(), 1024);
    if (accepted != 1024) {
      ADD_FAILURE() << "write: " << (accepted < 0 ? snd_strerror(static_cast<int>(accepted)) : "short");
      break;
    }
    written += 1024;
  }
  return written;
}

// The frames of `captured` that are not all zeros.
std::vector<std::uint8_t> audibleFrames(const std::vector<std::uint8_t>& captured) {
  std::vector<std::uint8_t> audible;
  for (std::size_t i = 0; i + 4 <= captured.size(); i += 4) {
    if (std::memcmp(&captured[i], "\0\0\0\0", 4) != 0) audible.insert(audible.end(), &captured[i], &captured[i] + 4);
  }
  return audible;
}

struct Negotiation {
  snd_pcm_format_t format;
  unsigned channels;
  unsigned rate;
  snd_pcm_uframes_t period;
  snd_pcm_uframes_t buffer;
  coreaudio::PcmFormat::Sample sample;
};

TEST_F(CapturePcmTest, NegotiatesWhatChromiumAndOthersAskAndTheUnitPlaysIt) {
  using Sample = coreaudio::PcmFormat::Sample;
  const Negotiation cases[] = {
      {SND_PCM_FORMAT_S16_LE, 2, 48000, 1024, 4096, Sample::Int16},  // Chromium with its output device
      {SND_PCM_FORMAT_S16_LE, 2, 44100, 512, 2048, Sample::Int16},   // Chromium without it
      {SND_PCM_FORMAT_S16_LE, 1, 48000, 1024, 4096, Sample::Int16},
      {SND_PCM_FORMAT_S16_LE, 6, 48000, 480, 1920, Sample::Int16},
      {SND_PCM_FORMAT_FLOAT_LE, 2, 44100, 1024, 4096, Sample::Float32},
      {SND_PCM_FORMAT_FLOAT_LE, 6, 96000, 2048, 8192, Sample::Float32},
      {SND_PCM_FORMAT_S32_LE, 3, 22050, 256, 1024, Sample::Int32},
  };
  for (const Negotiation& wanted : cases) {
    SCOPED_TRACE(std::string(snd_pcm_format_name(wanted.format)) + " " + std::to_string(wanted.channels) + " ch " +
                 std::to_string(wanted.rate) + " Hz");
    snd_pcm_t* pcm = open({wanted.format, wanted.channels, wanted.rate, wanted.period, wanted.buffer});
    ASSERT_NE(pcm, nullptr);
    snd_pcm_hw_params_t* params = nullptr;
    snd_pcm_hw_params_alloca(&params);
    ASSERT_EQ(snd_pcm_hw_params_current(pcm, params), 0);
    snd_pcm_format_t format{};
    unsigned channels = 0;
    unsigned rate = 0;
    snd_pcm_uframes_t period = 0;
    snd_pcm_uframes_t buffer = 0;
    snd_pcm_hw_params_get_format(params, &format);
    snd_pcm_hw_params_get_channels(params, &channels);
    snd_pcm_hw_params_get_rate(params, &rate, nullptr);
    snd_pcm_hw_params_get_period_size(params, &period, nullptr);
    snd_pcm_hw_params_get_buffer_size(params, &buffer);
    EXPECT_EQ(format, wanted.format);
    EXPECT_EQ(channels, wanted.channels);
    EXPECT_EQ(rate, wanted.rate);
    EXPECT_EQ(period, wanted.period);
    EXPECT_EQ(buffer, wanted.buffer);

    // The unit renders in the negotiated format.
    std::uint8_t next = 0;
    const unsigned frameBytes = snd_pcm_format_physical_width(wanted.format) / 8 * wanted.channels;
    const int before = _recorder._renders.load();
    ASSERT_EQ(writeCounting(pcm, frameBytes, wanted.buffer, next), static_cast<snd_pcm_sframes_t>(wanted.buffer));
    ASSERT_TRUE(ensureRunning(pcm));
    ASSERT_TRUE(_recorder.waitForRenders(before + 2));
    EXPECT_EQ(_recorder._rate.load(), double(wanted.rate));
    EXPECT_EQ(_recorder._channels.load(), wanted.channels);
    EXPECT_EQ(_recorder._sample.load(), static_cast<int>(wanted.sample));
    snd_pcm_drop(pcm);
  }
}

TEST_F(CapturePcmTest, RefusesWhatItCannotPlayWithAnError) {
  snd_pcm_t* capture = nullptr;
  EXPECT_LT(snd_pcm_open_lconf(&capture, "quellora", SND_PCM_STREAM_CAPTURE, 0, capturePcmConfiguration()), 0);

  int error = 0;
  snd_pcm_t* pcm = openCapturePcm(0, &error);
  ASSERT_NE(pcm, nullptr) << snd_strerror(error);
  _open.push_back(pcm);
  snd_pcm_hw_params_t* params = nullptr;
  snd_pcm_hw_params_alloca(&params);
  ASSERT_GE(snd_pcm_hw_params_any(pcm, params), 0);
  EXPECT_LT(snd_pcm_hw_params_test_format(pcm, params, SND_PCM_FORMAT_U8), 0);
  EXPECT_LT(snd_pcm_hw_params_test_format(pcm, params, SND_PCM_FORMAT_S24_3LE), 0);
  EXPECT_LT(snd_pcm_hw_params_test_format(pcm, params, SND_PCM_FORMAT_S16_BE), 0);
  EXPECT_LT(snd_pcm_hw_params_test_channels(pcm, params, 9), 0);
  EXPECT_LT(snd_pcm_hw_params_test_rate(pcm, params, 4000, 0), 0);
  EXPECT_LT(snd_pcm_hw_params_test_access(pcm, params, SND_PCM_ACCESS_RW_NONINTERLEAVED), 0);
  EXPECT_EQ(snd_pcm_hw_params_test_channels(pcm, params, 6), 0);
  EXPECT_EQ(snd_pcm_hw_params_test_rate(pcm, params, 44100, 0), 0);
}

TEST_F(CapturePcmTest, WithoutTheNullOutputSettingTheOpenFails) {
  setenv("QUELLORA_AUDIO_OUTPUT", "default", 1);
  int error = 0;
  snd_pcm_t* pcm = openCapturePcm(0, &error);
  setenv("QUELLORA_AUDIO_OUTPUT", "null", 1);
  if (pcm != nullptr) snd_pcm_close(pcm);
  EXPECT_EQ(pcm, nullptr);
  EXPECT_EQ(error, -EINVAL);
}

TEST_F(CapturePcmTest, TheCaptureGetsExactlyWhatWasWrittenWhileTheUnitPlaysSilence) {
  const IOSurfaceID ring = captureRingId();
  ASSERT_NE(ring, 0u);
  CaptureReader reader(ring);
  ASSERT_TRUE(reader.isOpen());
  // The capture's own format: nothing to convert, so every byte must arrive as written.
  snd_pcm_t* pcm = open({SND_PCM_FORMAT_S16_LE, 2, 44100, 1024, 4096});
  ASSERT_NE(pcm, nullptr);
  std::uint8_t next = 0;
  // Three buffers' worth: the writer waits for room, so the ring wraps.
  for (int i = 0; i < 12; ++i) {
    ASSERT_EQ(writeCounting(pcm, 4, 1024, next), 1024);
  }
  ASSERT_EQ(snd_pcm_drain(pcm), 0);
  const std::size_t written = 12 * 1024 * 4;
  const std::vector<std::uint8_t> captured = reader.takeAtLeast(written, std::chrono::seconds(5));
  ASSERT_GE(captured.size(), written);
  for (std::size_t i = 0; i < written; ++i) {
    ASSERT_EQ(captured[i], static_cast<std::uint8_t>(i)) << "byte " << i;
  }
  for (std::size_t i = written; i < captured.size(); ++i) {
    ASSERT_EQ(captured[i], 0) << "byte " << i;  // after the stream, silence
  }
  // Nothing of it reached the device.
  const std::size_t rendered = std::min(_recorder._used.load(), _recorder._bytes.size());
  ASSERT_GE(rendered, written);
  EXPECT_TRUE(std::all_of(_recorder._bytes.begin(), _recorder._bytes.begin() + rendered,
                          [](std::uint8_t byte) { return byte == 0; }));
}

std::string describe(const std::vector<CaptureAnnouncements::Announcement>& heard, double origin) {
  std::string text = "heard:";
  for (const auto& one : heard) text += "\n  " + one.name + " " + one.object + " at " + std::to_string(one.at - origin);
  return text;
}

TEST_F(CapturePcmTest, PlayPauseAndStopAreAnnouncedToOtherProcesses) {
  const std::string object = waitUntilCaptureIsIdle();
  ASSERT_FALSE(object.empty());
  CaptureAnnouncements& announcements = CaptureAnnouncements::shared();
  const std::string start = kTransmitterStartNotification;
  const std::string stop = kTransmitterStopNotification;

  snd_pcm_t* pcm = open();
  ASSERT_NE(pcm, nullptr);
  std::size_t from = announcements.count();
  std::uint8_t next = 0;
  ASSERT_EQ(writeCounting(pcm, 4, 4096, next), 4096);  // a full buffer starts it
  const double started = now();
  auto heard = announcements.waitFor(start, object, from, 1.0);
  ASSERT_TRUE(heard) << describe(announcements.since(0), started);
  EXPECT_LT(heard->at - started, 0.3);

  from = announcements.count();
  ASSERT_EQ(snd_pcm_pause(pcm, 1), 0);
  const double paused = now();
  heard = announcements.waitFor(stop, object, from, 2.5);
  ASSERT_TRUE(heard);
  EXPECT_NEAR(heard->at - paused, 1.0, 0.3);

  from = announcements.count();
  ASSERT_EQ(snd_pcm_pause(pcm, 0), 0);
  EXPECT_TRUE(announcements.waitFor(start, object, from, 1.0));

  from = announcements.count();
  ASSERT_EQ(snd_pcm_drop(pcm), 0);
  const double dropped = now();
  heard = announcements.waitFor(stop, object, from, 2.5);
  ASSERT_TRUE(heard);
  EXPECT_NEAR(heard->at - dropped, 1.0, 0.3);
}

TEST_F(CapturePcmTest, BlockingWritesAndDrainTakeTheAudiosRealDuration) {
  snd_pcm_t* pcm = open({SND_PCM_FORMAT_S16_LE, 2, 48000, 1024, 4096});
  ASSERT_NE(pcm, nullptr);
  std::uint8_t next = 0;
  const double start = now();
  for (int i = 0; i < 47; ++i) {  // 47 × 1024 frames: about one second
    ASSERT_EQ(writeCounting(pcm, 4, 1024, next), 1024);
  }
  ASSERT_EQ(snd_pcm_drain(pcm), 0);
  const double elapsed = now() - start;
  EXPECT_GT(elapsed, 0.95);
  EXPECT_LT(elapsed, 1.4);
  EXPECT_EQ(snd_pcm_state(pcm), SND_PCM_STATE_SETUP);
}

TEST_F(CapturePcmTest, NonBlockingWriterIsHeldToRealTime) {
  // How Chromium writes: whatever room there is, without waiting.
  snd_pcm_t* pcm = open({SND_PCM_FORMAT_S16_LE, 2, 48000, 1024, 4096}, SND_PCM_NONBLOCK);
  ASSERT_NE(pcm, nullptr);
  std::vector<std::int16_t> silence(4096 * 2, 100);
  snd_pcm_uframes_t accepted = 0;
  const double start = now();
  while (now() - start < 1.0) {
    const snd_pcm_sframes_t written = snd_pcm_writei(pcm, silence.data(), 1024);
    if (written > 0) {
      accepted += written;
    } else {
      ASSERT_EQ(written, -EAGAIN);
      std::this_thread::sleep_for(2ms);
    }
  }
  // One second of audio plus at most the buffer that was waiting.
  EXPECT_GT(accepted, 48000u * 0.9);
  EXPECT_LT(accepted, 48000u * 1.1 + 4096);
}

TEST_F(CapturePcmTest, PauseHoldsThePointerAndResumeGoesOn) {
  snd_pcm_t* pcm = open({SND_PCM_FORMAT_S16_LE, 2, 48000, 1024, 8192});
  ASSERT_NE(pcm, nullptr);
  snd_pcm_hw_params_t* params = nullptr;
  snd_pcm_hw_params_alloca(&params);
  ASSERT_EQ(snd_pcm_hw_params_current(pcm, params), 0);
  ASSERT_TRUE(snd_pcm_hw_params_can_pause(params));

  std::uint8_t next = 0;
  ASSERT_EQ(writeCounting(pcm, 4, 8192, next), 8192);
  ASSERT_TRUE(ensureRunning(pcm));
  std::this_thread::sleep_for(40ms);
  ASSERT_EQ(snd_pcm_pause(pcm, 1), 0);
  EXPECT_EQ(snd_pcm_state(pcm), SND_PCM_STATE_PAUSED);
  const snd_pcm_sframes_t pausedAvail = snd_pcm_avail(pcm);
  EXPECT_GT(pausedAvail, 0);
  std::this_thread::sleep_for(150ms);
  EXPECT_EQ(snd_pcm_avail(pcm), pausedAvail);

  ASSERT_EQ(snd_pcm_pause(pcm, 0), 0);
  std::this_thread::sleep_for(60ms);
  const snd_pcm_sframes_t resumedAvail = snd_pcm_avail(pcm);
  EXPECT_GT(resumedAvail, pausedAvail + 48000 * 0.03);
  EXPECT_EQ(snd_pcm_state(pcm), SND_PCM_STATE_RUNNING);
}

TEST_F(CapturePcmTest, DelayCountsWhatIsWaitingAndFallsAtTheRate) {
  snd_pcm_t* pcm = open({SND_PCM_FORMAT_S16_LE, 2, 48000, 1024, 16384});
  ASSERT_NE(pcm, nullptr);
  std::uint8_t next = 0;
  ASSERT_EQ(writeCounting(pcm, 4, 15360, next), 15360);
  snd_pcm_sframes_t delay = -1;
  ASSERT_EQ(snd_pcm_delay(pcm, &delay), 0);
  EXPECT_EQ(delay, 15360);  // prepared, nothing played yet

  ASSERT_EQ(writeCounting(pcm, 4, 1024, next), 1024);  // the full buffer starts it
  ASSERT_EQ(snd_pcm_state(pcm), SND_PCM_STATE_RUNNING);
  std::this_thread::sleep_for(100ms);
  ASSERT_EQ(snd_pcm_delay(pcm, &delay), 0);
  // 100 ms at 48 kHz is 4800 frames; renders come in slices of 512.
  EXPECT_NEAR(static_cast<double>(delay), 16384 - 4800, 1200);

  std::this_thread::sleep_for(300ms);  // everything played
  ASSERT_EQ(snd_pcm_delay(pcm, &delay), 0);
  EXPECT_EQ(delay, 0);
}

TEST_F(CapturePcmTest, AnUnderrunStopsLikeADeviceAndPrepareRecovers) {
  snd_pcm_t* pcm = open({SND_PCM_FORMAT_S16_LE, 2, 48000, 1024, 4096});
  ASSERT_NE(pcm, nullptr);
  std::uint8_t next = 0;
  ASSERT_EQ(writeCounting(pcm, 4, 4096, next), 4096);
  ASSERT_EQ(snd_pcm_state(pcm), SND_PCM_STATE_RUNNING);
  std::this_thread::sleep_for(200ms);  // the writer stops feeding it, as a paused page does
  const int renders = _recorder._renders.load();
  std::this_thread::sleep_for(60ms);
  EXPECT_EQ(_recorder._renders.load(), renders);  // the unit stopped by itself
  EXPECT_EQ(snd_pcm_avail_update(pcm), -EPIPE);
  EXPECT_EQ(snd_pcm_state(pcm), SND_PCM_STATE_XRUN);
  EXPECT_EQ(snd_pcm_writei(pcm, std::vector<std::int16_t>(2048).data(), 1024), -EPIPE);

  ASSERT_EQ(snd_pcm_prepare(pcm), 0);
  ASSERT_EQ(writeCounting(pcm, 4, 4096, next), 4096);
  EXPECT_EQ(snd_pcm_state(pcm), SND_PCM_STATE_RUNNING);
  ASSERT_EQ(snd_pcm_drain(pcm), 0);
}

// A writer that waits for the whole buffer to be free is still waiting when the buffer runs dry:
// the underrun must wake it, as a device's does, or it waits for ever.
TEST_F(CapturePcmTest, AnUnderrunWakesAWriterWaitingForRoom) {
  snd_pcm_t* pcm = open({SND_PCM_FORMAT_S16_LE, 2, 48000, 1024, 4096});
  ASSERT_NE(pcm, nullptr);
  snd_pcm_sw_params_t* software = nullptr;
  snd_pcm_sw_params_alloca(&software);
  ASSERT_EQ(snd_pcm_sw_params_current(pcm, software), 0);
  ASSERT_EQ(snd_pcm_sw_params_set_avail_min(pcm, software, 4096), 0);
  ASSERT_EQ(snd_pcm_sw_params(pcm, software), 0);
  // Silence: the clock, not a unit, consumes it, and runs dry at the moment the room is whole.
  const std::vector<std::int16_t> silence(4096 * 2, 0);
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(snd_pcm_writei(pcm, silence.data(), 4096), 4096);
    ASSERT_EQ(snd_pcm_state(pcm), SND_PCM_STATE_RUNNING);
    ASSERT_NE(snd_pcm_wait(pcm, 5000), 0) << "the wait timed out";
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(snd_pcm_avail_update(pcm), -EPIPE);
    ASSERT_EQ(snd_pcm_prepare(pcm), 0);
  }
}

TEST_F(CapturePcmTest, WithoutAStopThresholdAnUnderrunKeepsRunningAndPlaysWhatComesNext) {
  const IOSurfaceID ring = captureRingId();
  ASSERT_NE(ring, 0u);
  CaptureReader reader(ring);
  snd_pcm_t* pcm = open({SND_PCM_FORMAT_S16_LE, 2, 44100, 1024, 4096});
  ASSERT_NE(pcm, nullptr);
  snd_pcm_sw_params_t* software = nullptr;
  snd_pcm_sw_params_alloca(&software);
  ASSERT_EQ(snd_pcm_sw_params_current(pcm, software), 0);
  snd_pcm_uframes_t boundary = 0;
  ASSERT_EQ(snd_pcm_sw_params_get_boundary(software, &boundary), 0);
  ASSERT_EQ(snd_pcm_sw_params_set_stop_threshold(pcm, software, boundary), 0);
  ASSERT_EQ(snd_pcm_sw_params(pcm, software), 0);
  std::uint8_t next = 0;
  ASSERT_EQ(writeCounting(pcm, 4, 2048, next), 2048);
  ASSERT_TRUE(ensureRunning(pcm));
  std::this_thread::sleep_for(150ms);  // far longer than the 2048 frames last
  EXPECT_EQ(snd_pcm_state(pcm), SND_PCM_STATE_RUNNING);
  EXPECT_EQ(snd_pcm_avail(pcm), 4096);
  snd_pcm_sframes_t delay = -1;
  ASSERT_EQ(snd_pcm_delay(pcm, &delay), 0);
  EXPECT_EQ(delay, 0);

  ASSERT_EQ(writeCounting(pcm, 4, 4096, next), 4096);
  std::this_thread::sleep_for(50ms);
  EXPECT_GT(snd_pcm_avail(pcm), 1000);
  ASSERT_EQ(snd_pcm_drain(pcm), 0);
  // Only what was written was played, in order, with silence in the gap.
  const std::vector<std::uint8_t> captured = reader.take();
  const std::vector<std::uint8_t> played = audibleFrames(captured);
  ASSERT_EQ(played.size(), 6144u * 4);  // no counting frame is all zeros
  for (std::size_t i = 0; i < played.size(); ++i) {
    ASSERT_EQ(played[i], static_cast<std::uint8_t>(i)) << "byte " << i;
  }
}

TEST_F(CapturePcmTest, PrepareWhileRunningStartsOver) {
  snd_pcm_t* pcm = open();
  ASSERT_NE(pcm, nullptr);
  std::uint8_t next = 0;
  ASSERT_EQ(writeCounting(pcm, 4, 4096, next), 4096);
  ASSERT_TRUE(ensureRunning(pcm));
  std::this_thread::sleep_for(20ms);
  ASSERT_EQ(snd_pcm_prepare(pcm), 0);
  EXPECT_EQ(snd_pcm_state(pcm), SND_PCM_STATE_PREPARED);
  EXPECT_EQ(snd_pcm_avail(pcm), 4096);
  snd_pcm_sframes_t delay = -1;
  ASSERT_EQ(snd_pcm_delay(pcm, &delay), 0);
  EXPECT_EQ(delay, 0);
  // And it plays again from the start.
  ASSERT_EQ(writeCounting(pcm, 4, 4096, next), 4096);
  ASSERT_EQ(snd_pcm_drain(pcm), 0);
}

TEST_F(CapturePcmTest, WaitReturnsOnceTheRenderMadeRoom) {
  snd_pcm_t* pcm = open({SND_PCM_FORMAT_S16_LE, 2, 48000, 1024, 4096});
  ASSERT_NE(pcm, nullptr);
  std::uint8_t next = 0;
  ASSERT_EQ(writeCounting(pcm, 4, 4096, next), 4096);
  ASSERT_TRUE(ensureRunning(pcm));
  const double start = now();
  ASSERT_EQ(snd_pcm_wait(pcm, 1000), 1);
  // One period (about 21 ms) must be played before there is room for the next.
  EXPECT_LT(now() - start, 0.1);
  EXPECT_GE(snd_pcm_avail(pcm), 1024);
}

TEST_F(CapturePcmTest, NonBlockingDrainPlaysEverythingThenStops) {
  snd_pcm_t* pcm = open({SND_PCM_FORMAT_S16_LE, 2, 48000, 1024, 4096}, SND_PCM_NONBLOCK);
  ASSERT_NE(pcm, nullptr);
  std::uint8_t next = 0;
  ASSERT_EQ(writeCounting(pcm, 4, 4096, next), 4096);
  ASSERT_TRUE(ensureRunning(pcm));
  const double start = now();
  EXPECT_EQ(snd_pcm_drain(pcm), 0);
  EXPECT_NEAR(now() - start, 4096.0 / 48000, 0.04);
  EXPECT_EQ(snd_pcm_state(pcm), SND_PCM_STATE_SETUP);
  EXPECT_GE(_recorder._used.load(), 4096u * 4);
}

TEST_F(CapturePcmTest, EachPcmPlaysThroughItsOwnUnitAtItsOwnRate) {
  snd_pcm_t* music = open({SND_PCM_FORMAT_S16_LE, 2, 44100, 512, 2048});
  snd_pcm_t* effects = open({SND_PCM_FORMAT_FLOAT_LE, 2, 48000, 1024, 4096});
  ASSERT_NE(music, nullptr);
  ASSERT_NE(effects, nullptr);
  std::uint8_t next = 0;
  ASSERT_EQ(writeCounting(music, 4, 2048, next), 2048);
  ASSERT_EQ(writeCounting(effects, 8, 4096, next), 4096);
  ASSERT_TRUE(ensureRunning(music));
  ASSERT_TRUE(ensureRunning(effects));
  const double start = now();
  ASSERT_EQ(snd_pcm_drain(music), 0);
  ASSERT_EQ(snd_pcm_drain(effects), 0);
  EXPECT_TRUE(_recorder._saw44100.load());
  EXPECT_TRUE(_recorder._saw48000.load());
  // Played side by side: the longer one (85 ms) sets the time, not the sum.
  EXPECT_LT(now() - start, 0.16);
}

// Whether the capture follows a unit that this process plays: it mutes a followed unit at its start.
bool unitsAreCaptured() {
  const AudioComponentDescription description{kAudioUnitType_Output, kAudioUnitSubType_DefaultOutput,
                                              kAudioUnitManufacturer_Apple, 0, 0};
  AudioUnit unit = nullptr;
  if (AudioComponentInstanceNew(AudioComponentFindNext(nullptr, &description), &unit) != noErr) return false;
  AudioStreamBasicDescription format{};
  format.mSampleRate = 48000;
  format.mFormatID = kAudioFormatLinearPCM;
  format.mFormatFlags = kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked;
  format.mBytesPerPacket = format.mBytesPerFrame = 4;
  format.mFramesPerPacket = 1;
  format.mChannelsPerFrame = 2;
  format.mBitsPerChannel = 16;
  AudioUnitSetProperty(unit, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, 0, &format, sizeof format);
  AudioUnitInitialize(unit);
  AudioOutputUnitStart(unit);
  Float32 volume = -1;
  AudioUnitGetParameter(unit, kHALOutputParam_Volume, kAudioUnitScope_Output, 0, &volume);
  AudioOutputUnitStop(unit);
  AudioUnitUninitialize(unit);
  AudioComponentInstanceDispose(unit);
  return volume == 0.0f;
}

// In a process of its own, where nothing has opened a PCM yet: a refused open leaves the
// process's audio alone; the first PCM that opens brings the capture in.
TEST(CapturePcmInstallTest, OnlyAPcmThatOpensInstallsTheCapture) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        prepareCapturePcmEnvironment();
        snd_pcm_t* pcm = nullptr;
        const bool recordingRefused = snd_pcm_open_lconf(&pcm, cef::AlsaLaunchConfiguration::kPcmName,
                                                         SND_PCM_STREAM_CAPTURE, 0, capturePcmConfiguration()) < 0;
        unsetenv("QUELLORA_AUDIO_OUTPUT");
        const bool withoutNullOutputRefused = openCapturePcm(0) == nullptr;
        setenv("QUELLORA_AUDIO_OUTPUT", "null", 1);
        if (!recordingRefused || !withoutNullOutputRefused) std::_Exit(1);
        if (unitsAreCaptured()) std::_Exit(2);
        if (openCapturePcm(0) == nullptr) std::_Exit(3);
        std::_Exit(unitsAreCaptured() ? 0 : 4);
      },
      ::testing::ExitedWithCode(0), "");
}

// A paused page: Chromium writes pure silence for many seconds before it closes its PCM.
class RestingPcmTest : public CapturePcmTest {
 protected:
  static constexpr unsigned kRate = 44100;  // the capture's rate: frames arrive unchanged
  static constexpr snd_pcm_uframes_t kBuffer = 4096;

  void SetUp() override {
    CapturePcmTest::SetUp();
    _object = waitUntilCaptureIsIdle();
    ASSERT_FALSE(_object.empty());
    _pcm = open({SND_PCM_FORMAT_S16_LE, 2, kRate, 1024, kBuffer});
    ASSERT_NE(_pcm, nullptr);
  }

  snd_pcm_uframes_t play(double seconds) { return writeFor(_pcm, seconds, kRate, true, _next); }
  snd_pcm_uframes_t silence(double seconds) { return writeFor(_pcm, seconds, kRate, false, _next); }

  // Writes silence until the unit rests; false when it goes on rendering for two seconds.
  bool silenceUntilResting() {
    silence(0.3);
    const double until = now() + 2.0;
    while (now() < until) {
      const int renders = _recorder._renders.load();
      silence(0.1);
      if (_recorder._renders.load() == renders) return true;
    }
    return false;
  }

  bool heard(const char* name, std::size_t from, double timeout) {
    return CaptureAnnouncements::shared().waitFor(name, _object, from, timeout).has_value();
  }

  std::string _object;
  snd_pcm_t* _pcm = nullptr;
  std::uint8_t _next = 0;
};

TEST_F(RestingPcmTest, SilenceRestsTheUnitSoundWakesItAndThePointerKeepsRealTime) {
  CaptureAnnouncements& announcements = CaptureAnnouncements::shared();
  CaptureReader reader(captureRingId());
  std::vector<std::uint8_t> captured;
  const auto collect = [&] {
    const auto more = reader.take();
    captured.insert(captured.end(), more.begin(), more.end());
  };

  std::size_t from = announcements.count();
  const double started = now();
  snd_pcm_uframes_t sound = play(0.5);
  snd_pcm_uframes_t written = sound;
  ASSERT_TRUE(heard(kTransmitterStartNotification, from, 1.0));
  collect();

  // Silence until the stop is announced: a quarter second of it rests the unit, and the capture
  // announces the stop a second later.
  from = announcements.count();
  const double silent = now();
  std::optional<CaptureAnnouncements::Announcement> stopped;
  while (!stopped && now() - silent < 4.0) {
    written += silence(0.05);
    collect();
    stopped = announcements.waitFor(kTransmitterStopNotification, _object, from, 0.0);
  }
  ASSERT_TRUE(stopped);
  EXPECT_GT(stopped->at - silent, 1.15);
  EXPECT_LT(stopped->at - silent, 1.9);
  // The unit renders nothing more, while the PCM runs on.
  const int renders = _recorder._renders.load();
  written += silence(0.2);
  EXPECT_EQ(_recorder._renders.load(), renders);
  EXPECT_EQ(snd_pcm_state(_pcm), SND_PCM_STATE_RUNNING);

  // Sound again: the unit plays it, and the capture announces its start again.
  from = announcements.count();
  sound += play(0.5);
  written += sound / 2;
  EXPECT_TRUE(heard(kTransmitterStartNotification, from, 1.0));
  ASSERT_EQ(snd_pcm_drain(_pcm), 0);
  collect();
  // The writer took as long as the audio lasts: no more (the clock went on while the unit
  // rested), no less (the clock ran no faster than the unit).
  const double duration = double(written) / kRate;
  EXPECT_GT(now() - started, duration - 0.03);
  EXPECT_LT(now() - started, duration + 0.4);
  // Every frame of sound reached the capture once, in order, across the rest.
  const std::vector<std::uint8_t> audible = audibleFrames(captured);
  ASSERT_EQ(audible.size(), sound * 4);
  for (std::size_t i = 0; i < audible.size(); ++i) {
    ASSERT_EQ(audible[i], static_cast<std::uint8_t>(i)) << "byte " << i;
  }
}

// Chromium opens and starts its PCM as soon as a page has a media element, and writes silence
// until something plays: the unit starts at the first sound, not at the PCM's start.
TEST_F(RestingPcmTest, AStreamThatBeginsInSilenceStartsItsUnitAtTheFirstSound) {
  CaptureAnnouncements& announcements = CaptureAnnouncements::shared();
  CaptureReader reader(captureRingId());
  std::size_t from = announcements.count();
  const int renders = _recorder._renders.load();
  const double started = now();
  const snd_pcm_uframes_t quiet = silence(0.6);  // the first full buffer starts the PCM
  EXPECT_EQ(snd_pcm_state(_pcm), SND_PCM_STATE_RUNNING);
  EXPECT_GT(now() - started, double(quiet - kBuffer) / kRate - 0.05) << "the clock consumes at the PCM's rate";
  EXPECT_EQ(_recorder._renders.load(), renders) << "no unit played the silence";
  silence(0.3);  // time for an announcement to arrive, while the writer keeps the PCM fed
  EXPECT_FALSE(heard(kTransmitterStartNotification, from, 0.0));

  from = announcements.count();
  const snd_pcm_uframes_t sound = play(0.3);
  EXPECT_TRUE(heard(kTransmitterStartNotification, from, 1.0));
  ASSERT_EQ(snd_pcm_drain(_pcm), 0);
  EXPECT_GT(_recorder._renders.load(), renders);
  const std::vector<std::uint8_t> audible = audibleFrames(reader.take());
  ASSERT_EQ(audible.size(), sound * 4);
  for (std::size_t i = 0; i < audible.size(); ++i) {
    ASSERT_EQ(audible[i], static_cast<std::uint8_t>(i)) << "byte " << i;
  }
}

TEST_F(RestingPcmTest, ShortSilenceKeepsTheUnitPlaying) {
  CaptureAnnouncements& announcements = CaptureAnnouncements::shared();
  const std::size_t from = announcements.count();
  play(0.3);
  const int renders = _recorder._renders.load();
  silence(0.15);  // a quiet moment in a song
  EXPECT_GT(_recorder._renders.load(), renders + 5);
  play(0.3);
  ASSERT_EQ(snd_pcm_drain(_pcm), 0);
  const auto heardSince = announcements.since(from);
  EXPECT_EQ(std::count_if(heardSince.begin(), heardSince.end(),
                          [&](const auto& one) {
                            return one.object == _object && one.name == kTransmitterStartNotification;
                          }),
            1);
}

TEST_F(RestingPcmTest, AResumedPauseRestsOnWithoutAnnouncingAStart) {
  play(0.2);
  ASSERT_TRUE(silenceUntilResting());
  ASSERT_EQ(snd_pcm_pause(_pcm, 1), 0);
  const snd_pcm_sframes_t pausedAvail = snd_pcm_avail(_pcm);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(snd_pcm_avail(_pcm), pausedAvail);

  CaptureAnnouncements& announcements = CaptureAnnouncements::shared();
  const std::size_t from = announcements.count();
  const int renders = _recorder._renders.load();
  ASSERT_EQ(snd_pcm_pause(_pcm, 0), 0);
  std::this_thread::sleep_for(50ms);
  EXPECT_GT(snd_pcm_avail(_pcm), pausedAvail + 1000);  // the clock plays the silence on
  silence(0.2);
  EXPECT_EQ(_recorder._renders.load(), renders);
  EXPECT_FALSE(heard(kTransmitterStartNotification, from, 0.1));
}

TEST_F(RestingPcmTest, ARestingPcmUnderrunsWhenItsWriterStops) {
  play(0.2);
  ASSERT_TRUE(silenceUntilResting());
  std::this_thread::sleep_for(250ms);  // the buffer's 93 ms run out
  EXPECT_EQ(snd_pcm_avail_update(_pcm), -EPIPE);
  EXPECT_EQ(snd_pcm_state(_pcm), SND_PCM_STATE_XRUN);

  ASSERT_EQ(snd_pcm_prepare(_pcm), 0);
  const int renders = _recorder._renders.load();
  play(0.2);
  EXPECT_GT(_recorder._renders.load(), renders);
}

TEST_F(RestingPcmTest, DrainingARestingPcmTakesWhatIsLeftToPlay) {
  play(0.2);
  ASSERT_TRUE(silenceUntilResting());
  const double start = now();
  ASSERT_EQ(snd_pcm_drain(_pcm), 0);
  EXPECT_NEAR(now() - start, double(kBuffer) / kRate, 0.05);
  EXPECT_EQ(snd_pcm_state(_pcm), SND_PCM_STATE_SETUP);
}

}  // namespace
}  // namespace quellora::test
