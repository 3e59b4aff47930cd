#pragma once
// The device an output unit plays through: a real one (PortAudio) or the null device, chosen by
// the setting QUELLORA_AUDIO_OUTPUT ("null", "default" or a device name; "default" when unset).

#include <memory>
#include <span>

#include "coreaudio/PcmFormat.h"

namespace coreaudio {

class AudioOutput {
 public:
  class Source {
   public:
    // Called on the output's real-time thread: must not block, allocate or lock. Fills `frames`
    // frames into `buffers` (one interleaved buffer, or one per channel), whose first frame reaches
    // the device's output `latencyNanoseconds` from now.
    virtual void renderOutput(std::span<void* const> buffers, UInt32 frames, UInt64 latencyNanoseconds) = 0;

   protected:
    ~Source() = default;
  };

  virtual ~AudioOutput() = default;
  // False when the device cannot run; nothing renders then.
  virtual bool start() = 0;
  // On return, renderOutput is not running and will not run again until the next start.
  virtual void stop() = 0;

  // The output the setting names for `format`, or the null device when it is not usable (said
  // once per process in the log). `source` must outlive the output.
  static std::unique_ptr<AudioOutput> open(const PcmFormat& format, Source& source);
};

}  // namespace coreaudio
