/*
 * Tries PortAudio first and falls back to the null device only when opening fails, so the caller
 * gets an output either way; a later failed start() brings no fallback.
 */
#include "coreaudio/AudioOutput.h"

#include <atomic>
#include <cstdlib>
#include <string>

#include "coreaudio/NullAudioOutput.h"
#include "coreaudio/PortAudioOutput.h"
#include "foundation/SystemLog.h"

namespace coreaudio {

std::unique_ptr<AudioOutput> AudioOutput::open(const PcmFormat& format, Source& source) {
  const char* setting = std::getenv("QUELLORA_AUDIO_OUTPUT");
  // An empty setting counts as unset.
  const std::string device = setting != nullptr && *setting != '\0' ? setting : "default";
  if (device != "null") {
    if (auto output = PortAudioOutput::open(device, format, source)) {
      return output;
    }
    static std::atomic<bool> said{false};
    // exchange returns the previous value, so when several threads fail at once just one logs.
    if (!said.exchange(true)) {
      foundation::noticeLogText("Audio output \"" + device + "\" is not usable; playing to the null device");
    }
  }
  return std::make_unique<NullAudioOutput>(format, source);
}

}  // namespace coreaudio
