/*
 * Sets up a private ALSA environment for a test process, opens and configures the capture PCM in
 * it, and observes what comes out the other side. Playing into the PCM leads to start and stop
 * announcements, which are collected in one shared, growing list; a start announcement's object is
 * the id of the ring that a reader then opens. Preparation must succeed before a PCM is opened. A
 * caller takes the announcement count before triggering playback, so that later searches skip
 * older entries.
 */
#include "PcmTestSupport.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "cef/alsa/AlsaLaunchConfiguration.h"

namespace quellora::test {

using cef::AlsaLaunchConfiguration;
namespace {

snd_config_t* gConfiguration = nullptr;
std::string gFolder;

void removeTemporaryFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(gFolder, ignored);
}

}  // namespace

// Does its work once per process. The configuration pointer is set last, so a failed assertion,
// which merely returns from here, leaves it null and a later call tries again with a new folder.
void prepareCapturePcmEnvironment() {
  if (gConfiguration != nullptr) {
    return;
  }
  char pattern[] = "/tmp/quellora-alsa-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  gFolder = pattern;
  std::atexit(removeTemporaryFolder);
  const std::string home = gFolder + "/home";
  const std::string runtime = gFolder + "/run";
  ASSERT_EQ(mkdir(home.c_str(), 0700), 0);
  ASSERT_EQ(mkdir(runtime.c_str(), 0700), 0);
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  setenv("QUELLORA_AUDIO_OUTPUT", "null", 1);

  std::string error;
  const auto configuration =
      AlsaLaunchConfiguration::write(gFolder + "/alsa", AlsaLaunchConfiguration::builtPluginPath(), error);
  ASSERT_TRUE(configuration) << error;
  snd_input_t* input = nullptr;
  ASSERT_EQ(snd_input_stdio_open(&input, configuration->configurationPath.c_str(), "r"), 0);
  snd_config_t* loaded = nullptr;
  ASSERT_EQ(snd_config_top(&loaded), 0);
  const int loadError = snd_config_load(loaded, input);
  // Closed before the result is checked, so a failed load does not leave the input open.
  snd_input_close(input);
  ASSERT_EQ(loadError, 0) << snd_strerror(loadError);
  gConfiguration = loaded;
}

snd_config_t* capturePcmConfiguration() { return gConfiguration; }

const std::string& temporaryFolder() { return gFolder; }

// Returns null on failure, with ALSA's code in `error` if the caller passed one. The caller closes
// the PCM.
snd_pcm_t* openCapturePcm(int mode, int* error) {
  snd_pcm_t* pcm = nullptr;
  const int result =
      snd_pcm_open_lconf(&pcm, AlsaLaunchConfiguration::kPcmName, SND_PCM_STREAM_PLAYBACK, mode, gConfiguration);
  if (error != nullptr) {
    *error = result;
  }
  return result == 0 ? pcm : nullptr;
}

// Each step runs only if those before it succeeded, so the first negative ALSA code is what comes
// back. The hardware parameters must be installed first, since the current software parameters
// exist only for a configured PCM.
int configure(snd_pcm_t* pcm, const PcmSetup& setup) {
  snd_pcm_hw_params_t* params = nullptr;
  snd_pcm_hw_params_alloca(&params);
  int error = snd_pcm_hw_params_any(pcm, params);
  if (error >= 0) error = snd_pcm_hw_params_set_access(pcm, params, SND_PCM_ACCESS_RW_INTERLEAVED);
  if (error >= 0) error = snd_pcm_hw_params_set_format(pcm, params, setup.format);
  if (error >= 0) error = snd_pcm_hw_params_set_channels(pcm, params, setup.channels);
  // Direction 0 asks for exactly this rate, and likewise for the period below, so an unsupported
  // value is an error instead of being rounded.
  if (error >= 0) error = snd_pcm_hw_params_set_rate(pcm, params, setup.rate, 0);
  if (error >= 0) error = snd_pcm_hw_params_set_period_size(pcm, params, setup.period, 0);
  if (error >= 0) error = snd_pcm_hw_params_set_buffer_size(pcm, params, setup.buffer);
  if (error >= 0) error = snd_pcm_hw_params(pcm, params);
  if (error < 0) return error;
  // As Chromium sets it up: playing starts once the buffer is full, or when asked to.
  snd_pcm_sw_params_t* software = nullptr;
  snd_pcm_sw_params_alloca(&software);
  error = snd_pcm_sw_params_current(pcm, software);
  // With a period of 1024 and a buffer of 4096, playing starts by itself at 4096 queued frames,
  // and a waiting writer wakes once 1024 are free.
  if (error >= 0) error = snd_pcm_sw_params_set_start_threshold(pcm, software, setup.buffer);
  if (error >= 0) error = snd_pcm_sw_params_set_avail_min(pcm, software, setup.period);
  if (error >= 0) error = snd_pcm_sw_params(pcm, software);
  return error;
}

// The monotonic clock keeps timeouts unaffected by changes to the system time. Its values are only
// good for differences, such as between an announcement and a page's request.
double now() {
  timespec time{};
  clock_gettime(CLOCK_MONOTONIC, &time);
  return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_nsec) * 1e-9;
}

}  // namespace quellora::test

#include "audio/Transmitter.h"
#include "foundation/DistributedNotificationCenter.h"
#include "foundation/RunLoop.h"

namespace quellora::test {

CaptureAnnouncements& CaptureAnnouncements::shared() {
  // Never deleted, so the observers, which hold this pointer, stay valid through process exit.
  static auto* announcements = new CaptureAnnouncements;
  return *announcements;
}

CaptureAnnouncements::CaptureAnnouncements() {
  // The test's handlers run on its main queue; the plugin serves only its own.
  foundation::RunLoop::serveMainQueueOnPrivateThread();
  auto& center = foundation::DistributedNotificationCenter::defaultCenter();
  for (const char* name : {kTransmitterStartNotification, kTransmitterStopNotification}) {
    center.addObserver(name, [this](const std::string& heard, const std::string& object) {
      // Entries are only appended, so an index taken from count() keeps its meaning. The time is
      // that of hearing the announcement, not of its posting.
      std::lock_guard lock(_mutex);
      _heard.push_back({heard, object, now()});
      _changed.notify_all();
    });
  }
}

std::size_t CaptureAnnouncements::count() {
  std::lock_guard lock(_mutex);
  return _heard.size();
}

std::vector<CaptureAnnouncements::Announcement> CaptureAnnouncements::since(std::size_t from) {
  std::lock_guard lock(_mutex);
  // A `from` past the end is clamped and yields an empty list.
  return {_heard.begin() + static_cast<std::ptrdiff_t>(std::min(from, _heard.size())), _heard.end()};
}

std::optional<CaptureAnnouncements::Announcement> CaptureAnnouncements::waitFor(const std::string& name,
                                                                                const std::string& object,
                                                                                std::size_t from, double timeout) {
  std::unique_lock lock(_mutex);
  std::optional<Announcement> found;
  // The condition is tested before the first wait, so an announcement already in the list at or
  // after `from` returns at once. An empty `object` matches any ring, and a timeout leaves the
  // result empty.
  _changed.wait_for(lock, std::chrono::duration<double>(timeout), [&] {
    for (std::size_t i = from; i < _heard.size(); ++i) {
      if (_heard[i].name == name && (object.empty() || _heard[i].object == object)) {
        found = _heard[i];
        return true;
      }
    }
    return false;
  });
  return found;
}

CaptureReader::CaptureReader(IOSurfaceID surfaceId, bool fromStartMark)
    : _ring(quellora::SharedBufferOpen(surfaceId)) {
  if (_ring != nullptr) {
    // From the start mark, the reader also gets frames written before it was made; otherwise it
    // begins at the current write position and sees only later ones. If the ring did not open,
    // take() returns nothing.
    _position = fromStartMark ? quellora::SharedBufferGetStart(_ring)
                              : __atomic_load_n(&_ring->header->writePosition, __ATOMIC_ACQUIRE);
  }
}

CaptureReader::~CaptureReader() { quellora::SharedBufferFree(_ring); }

std::vector<std::uint8_t> CaptureReader::take() {
  std::vector<std::uint8_t> bytes;
  // Four bytes are one stereo 16-bit frame, so the result holds whole frames only. The position
  // persists between calls, so each continues where the last stopped.
  std::uint8_t frame[4];
  while (_ring != nullptr && quellora::SharedBufferRead(_ring, &_position, frame, sizeof frame)) {
    bytes.insert(bytes.end(), frame, frame + sizeof frame);
  }
  return bytes;
}

// May return more than asked for, or less once the timeout passes. The first take comes before any
// check of the deadline, so even a zero timeout returns what is already there.
std::vector<std::uint8_t> CaptureReader::takeAtLeast(std::size_t bytes, std::chrono::milliseconds timeout) {
  std::vector<std::uint8_t> taken = take();
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (taken.size() < bytes && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const std::vector<std::uint8_t> more = take();
    taken.insert(taken.end(), more.begin(), more.end());
  }
  return taken;
}

// Finds this process's ring by playing a known sample and looking for it in each announced ring,
// as other processes' announcements may be heard too. The result is kept for the process's
// lifetime, including 0 for failure.
IOSurfaceID captureRingId() {
  static const IOSurfaceID id = [] {
    CaptureAnnouncements& announcements = CaptureAnnouncements::shared();
    // Counted before the PCM is opened, so its start announcement cannot be missed.
    const std::size_t from = announcements.count();
    snd_pcm_t* pcm = openCapturePcm(0);
    if (pcm == nullptr || configure(pcm, PcmSetup{SND_PCM_FORMAT_S16_LE, 2, 44100, 1024, 4096}) != 0) {
      if (pcm != nullptr) snd_pcm_close(pcm);
      return IOSurfaceID{0};
    }
    // A sample of this process's own, in the capture's format so that it arrives unchanged.
    const auto marker = static_cast<std::int16_t>(1000 + getpid() % 30000);
    // Fills the 4096-frame stereo buffer exactly, which reaches the start threshold and sets
    // playback going without an explicit start. The marker lies between 1000 and 30999, so it is
    // never silence and fits 16 bits; pid 31234 gives 2234.
    std::vector<std::int16_t> samples(4096 * 2, marker);
    snd_pcm_writei(pcm, samples.data(), 4096);
    announcements.waitFor(kTransmitterStartNotification, from, 2.0);
    // Leaves time for the 1024 frames compared below to reach the ring; they last about 23 ms at
    // 44100 Hz.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    IOSurfaceID found = 0;
    for (const auto& heard : announcements.since(from)) {
      if (heard.name != kTransmitterStartNotification) continue;
      const auto candidate = static_cast<IOSurfaceID>(std::stol(heard.object));  // written "%d"
      // Read from the start mark, because the marker frames were written before this reader
      // existed.
      CaptureReader reader(candidate, true);
      const std::vector<std::uint8_t> bytes = reader.take();
      if (bytes.size() >= 1024 * 4 && std::memcmp(bytes.data(), samples.data(), 1024 * 4) == 0) {
        found = candidate;
        break;
      }
    }
    // Discards whatever is still queued instead of playing it out before closing.
    snd_pcm_drop(pcm);
    snd_pcm_close(pcm);
    return found;
  }();
  return id;
}

}  // namespace quellora::test
