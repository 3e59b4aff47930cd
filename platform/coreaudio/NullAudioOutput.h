#pragma once
// An output with no device: a real-time thread that pulls the source at the format's real rate,
// to absolute deadlines, and discards what it renders. With the setting QUELLORA_AUDIO_RECORDING
// naming a folder, it first appends what it renders to "<folder>/<process id>.pcm" (each render's
// buffers in turn: plain PCM for an interleaved format), so that what a process played can be
// listened to or compared afterwards.

#include <atomic>
#include <span>
#include <thread>
#include <vector>

#include "coreaudio/AudioOutput.h"
#include "coreaudio/CoreAudioTypes.h"

namespace coreaudio {

class NullAudioOutput final : public AudioOutput {
 public:
  // Sees what every null device renders, on its render thread, before it is discarded.
  class Observer {
   public:
    // Must not block. `buffers` hold `frames` frames of `format`, valid during the call only.
    virtual void nullOutputDidRender(const PcmFormat& format, std::span<void* const> buffers, UInt32 frames) = 0;

   protected:
    ~Observer() = default;
  };

  // Frames pulled per render, as a typical device's period.
  static constexpr UInt32 kSliceFrames = 512;

  NullAudioOutput(const PcmFormat& format, Source& source);
  ~NullAudioOutput() override;

  bool start() override;
  void stop() override;

  // Process-wide; NULL removes it. Change it only while no null device runs: a running one may
  // be calling the previous observer.
  static void setObserver(Observer* observer);

 private:
  void run();
  void record(UInt32 frames);

  const PcmFormat _format;
  Source& _source;
  std::vector<std::vector<std::byte>> _storage;
  std::vector<void*> _buffers;
  int _recording = -1;
  std::atomic<bool> _stopRequested{false};
  std::thread _thread;
};

}  // namespace coreaudio
