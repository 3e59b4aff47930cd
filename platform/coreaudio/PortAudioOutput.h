#pragma once
// An output on a real device through PortAudio, which calls back on its own real-time thread.

#include <memory>
#include <string_view>

#include "coreaudio/AudioOutput.h"

typedef void PaStream;

namespace coreaudio {

class PortAudioOutput final : public AudioOutput {
 public:
  // The device named `device` ("default": the system's default output) opened for `format`, or
  // none when there is no such device or it cannot play the format.
  static std::unique_ptr<PortAudioOutput> open(std::string_view device, const PcmFormat& format, Source& source);
  ~PortAudioOutput() override;

  bool start() override;
  void stop() override;

 private:
  PortAudioOutput(const PcmFormat& format, Source& source);

  PaStream* _stream = nullptr;  // set once opened
  const PcmFormat _format;
  Source& _source;
  bool _running = false;
};

}  // namespace coreaudio
