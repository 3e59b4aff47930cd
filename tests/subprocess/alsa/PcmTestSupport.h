#pragma once
// Opens the capture PCM from a test process through alsa-lib and our own configuration, as
// Chromium's audio process does.

#include <alsa/asoundlib.h>

#include <string>

namespace quellora::test {

// Sets HOME, XDG_RUNTIME_DIR and QUELLORA_AUDIO_OUTPUT=null for the process, writes the launch
// configuration into a temporary folder (removed at exit) and loads it. Call once, before any PCM
// is opened.
void prepareCapturePcmEnvironment();
// The loaded configuration, for snd_pcm_open_lconf.
snd_config_t* capturePcmConfiguration();
const std::string& temporaryFolder();

struct PcmSetup {
  snd_pcm_format_t format = SND_PCM_FORMAT_S16_LE;
  unsigned channels = 2;
  unsigned rate = 48000;
  snd_pcm_uframes_t period = 1024;
  snd_pcm_uframes_t buffer = 4096;
};

// The capture PCM, opened; nullptr (and the ALSA error in `error`) when it cannot be.
snd_pcm_t* openCapturePcm(int mode, int* error = nullptr);
// Sets exactly `setup`, starting at a full buffer; the ALSA error, or 0.
int configure(snd_pcm_t* pcm, const PcmSetup& setup);

// Seconds on the monotonic clock.
double now();

}  // namespace quellora::test

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "audio/SharedBuffer.h"

namespace quellora::test {

// The capture's start and stop announcements as this process hears them, in order.
class CaptureAnnouncements {
 public:
  struct Announcement {
    std::string name;
    std::string object;
    double at;  // `now()` when heard
  };

  static CaptureAnnouncements& shared();
  std::size_t count();
  std::vector<Announcement> since(std::size_t from);
  // The first announcement named `name` about `object` from index `from` on, waiting up to
  // `timeout` seconds. Other processes' captures are heard too.
  std::optional<Announcement> waitFor(const std::string& name, const std::string& object, std::size_t from,
                                      double timeout);
  // The same for any object.
  std::optional<Announcement> waitFor(const std::string& name, std::size_t from, double timeout) {
    return waitFor(name, std::string(), from, timeout);
  }

 private:
  CaptureAnnouncements();
  std::mutex _mutex;
  std::condition_variable _changed;
  std::vector<Announcement> _heard;
};

// Reads what the capture writes into this process's ring, from where the writer is now.
class CaptureReader {
 public:
  // From where the writer is now, or from where its stream began.
  explicit CaptureReader(IOSurfaceID surfaceId, bool fromStartMark = false);
  ~CaptureReader();
  bool isOpen() const { return _ring != nullptr; }
  // Everything written since the last call (or the reader's creation) but the last frame.
  std::vector<std::uint8_t> take();
  // As take(), waiting up to `timeout` until at least `bytes` are there: the last frame comes only
  // once the unit has rendered the next, which on a loaded machine can be a while after a drain.
  std::vector<std::uint8_t> takeAtLeast(std::size_t bytes, std::chrono::milliseconds timeout);

 private:
  quellora::SharedBufferStruct* _ring;
  std::uint32_t _position = 0;
};

// Starts a PCM once, so that the capture is installed and has announced its ring: the ring's
// surface id (told from other processes' rings by what it holds), or 0 when none was found.
IOSurfaceID captureRingId();

}  // namespace quellora::test
