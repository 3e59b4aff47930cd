#pragma once
// One playback PCM of our ALSA plugin. What the application writes goes through a lock-free ring to
// a default output unit of the Core Audio stand-in, one unit per PCM; the unit's render thread
// consumes it at the device's real rate. The PCM's hardware pointer is what the unit has rendered,
// so a writer that paces itself by the pointer (Chromium's media clock does) follows real time.
//
// A paused page is not a paused PCM: Chromium keeps writing digital silence for many seconds and
// closes the PCM only later. So a running PCM whose latest writes are pure silence rests: its
// unit stops, as a paused stream's would (the capture announces the stop), and the wall clock
// consumes the ring at the same rate in its place. The first sound written starts the unit again;
// a stream whose first writes are silence starts resting, so its unit starts at the first sound.

#include <alsa/asoundlib.h>
#include <alsa/pcm_external.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <chrono>
#include <mutex>
#include <optional>
#include <thread>

#include "subprocess/alsa/FrameRing.h"
#include "coreaudio/AudioUnit.h"

namespace quellora {

class AlsaOutputStream {
 public:
  // The PCM that the plugin's entry hands to ALSA: 0, or a negative errno with the reason said
  // through ALSA's error handler.
  static int open(snd_pcm_t** pcm, const char* name, snd_pcm_stream_t stream, int mode);
  // Stops the unit of every PCM still open, so that no render runs while the process exits.
  static void stopAllForExit();

  AlsaOutputStream(const AlsaOutputStream&) = delete;
  AlsaOutputStream& operator=(const AlsaOutputStream&) = delete;

 private:
  AlsaOutputStream() = default;
  ~AlsaOutputStream();

  // Who takes frames from the ring while the PCM runs.
  enum class Consumer : std::uint8_t { None, Unit, Clock };

  bool createUnit();
  int configureUnit();
  // The PCM starts or resumes: the unit plays, or the clock when all that waits is silence.
  int startConsuming();
  void stopConsuming();
  // Under `_control`: the clock takes over from the playing unit; the unit from the clock,
  // which has consumed what it was due before the sound was written.
  void restLocked();
  void wakeLocked();
  // Under `_control`: what the clock has consumed by now leaves the ring.
  void advanceClockLocked();
  // The same from ALSA's calls, which see the pointer and what is pending.
  void advanceClock();
  // After frames were written: silence long enough rests the unit, sound wakes it.
  void followWrittenSound(const std::byte* frames, std::size_t count);
  void armPollTimer(bool armed);
  std::uint64_t pendingFrames() const;
  // Like a device's interrupt: a running PCM whose writer stopped feeding it underruns and stops,
  // whether or not the writer calls again (Chromium stops writing when the page pauses).
  void watchForUnderrun();
  // Under `_control`: stops a PCM that has run dry; how long until it next could, or none while
  // it does not run.
  std::optional<std::chrono::nanoseconds> checkForUnderrunLocked();
  // Frames of the latest render that the device is still playing, by the wall clock.
  std::uint64_t framesInFlight() const;

  static AlsaOutputStream& of(snd_pcm_ioplug_t* io);
  static const snd_pcm_ioplug_callback_t kCallbacks;
  static int ioStart(snd_pcm_ioplug_t* io);
  static int ioStop(snd_pcm_ioplug_t* io);
  static snd_pcm_sframes_t ioPointer(snd_pcm_ioplug_t* io);
  static snd_pcm_sframes_t ioTransfer(snd_pcm_ioplug_t* io, const snd_pcm_channel_area_t* areas,
                                      snd_pcm_uframes_t offset, snd_pcm_uframes_t size);
  static int ioClose(snd_pcm_ioplug_t* io);
  static int ioHwParams(snd_pcm_ioplug_t* io, snd_pcm_hw_params_t* params);
  static int ioHwFree(snd_pcm_ioplug_t* io);
  static int ioSwParams(snd_pcm_ioplug_t* io, snd_pcm_sw_params_t* params);
  static int ioPrepare(snd_pcm_ioplug_t* io);
  static int ioDrain(snd_pcm_ioplug_t* io);
  static int ioPause(snd_pcm_ioplug_t* io, int enable);
  static int ioPollRevents(snd_pcm_ioplug_t* io, struct pollfd* pfd, unsigned int nfds, unsigned short* revents);
  static int ioDelay(snd_pcm_ioplug_t* io, snd_pcm_sframes_t* delay);

  // The unit's render callback, on its real-time thread: no lock, allocation or system call.
  static OSStatus render(void* refCon, AudioUnitRenderActionFlags* ioActionFlags, const AudioTimeStamp* inTimeStamp,
                         UInt32 inBusNumber, UInt32 inNumberFrames, AudioBufferList* ioData);

  snd_pcm_ioplug_t _io{};
  int _pollTimer = -1;
  AudioUnit _unit = nullptr;
  bool _initialized = false;

  // Starting and stopping the unit, and the clock's consumption: ALSA's calls and the underrun watch.
  std::mutex _control;
  // Written under `_control`; read without it to see whether the clock needs advancing.
  std::atomic<Consumer> _consumer{Consumer::None};
  bool _draining = false;
  bool _closing = false;
  // Wakes the underrun watch: the PCM starts running or drains, or closes.
  std::condition_variable _watch;
  // The watch stopped the unit; ALSA learns of it at its next look at the pointer.
  std::atomic<bool> _underrun{false};
  std::thread _underrunWatch;

  // While the clock consumes (under `_control`): frames consumed at a moment on the monotonic
  // clock, from which it goes on at the PCM's rate.
  std::int64_t _clockBaseAt = 0;
  std::uint64_t _clockBaseFrames = 0;
  // ALSA's write path only: the latest frames written that are all zero bytes, in a row.
  std::uint64_t _silentRun = 0;
  // ALSA's write path only: something audible was written since the last prepare.
  bool _soundWritten = false;

  // Fixed by hw_params / sw_params while the unit is stopped.
  std::uint32_t _bytesPerFrame = 0;
  std::uint64_t _silenceBeforeRest = 0;  // frames
  snd_pcm_uframes_t _availMin = 1;
  std::atomic<snd_pcm_uframes_t> _stopThreshold{0};
  snd_pcm_uframes_t _boundary = 0;
  FrameRing _ring;

  // Since the last prepare. Written frames: ALSA's write path; consumed frames: the render thread,
  // or whoever advances the clock.
  std::atomic<std::uint64_t> _writtenFrames{0};
  std::atomic<std::uint64_t> _consumedFrames{0};
  // The latest render: its host time in microseconds (high 48 bits) and the frames it took from
  // the ring (low 16 bits), in one word so that a reader never sees half of it.
  std::atomic<std::uint64_t> _latestRender{0};
};

}  // namespace quellora
