#include "coreaudio/PortAudioOutput.h"

#include <alsa/asoundlib.h>
#include <jack/jack.h>
#include <portaudio.h>

#include <string>

namespace coreaudio {
namespace {

PaSampleFormat sampleFormatOf(const PcmFormat& format) {
  PaSampleFormat sample = paFloat32;
  switch (format.sample) {
    case PcmFormat::Sample::Int16:
      sample = paInt16;
      break;
    case PcmFormat::Sample::Int32:
      sample = paInt32;
      break;
    case PcmFormat::Sample::Float32:
      sample = paFloat32;
      break;
  }
  return format.interleaved ? sample : sample | paNonInterleaved;
}

PaDeviceIndex findDevice(std::string_view name) {
  if (name == "default") {
    return Pa_GetDefaultOutputDevice();
  }
  const PaDeviceIndex count = Pa_GetDeviceCount();
  for (PaDeviceIndex index = 0; index < count; ++index) {
    const PaDeviceInfo* info = Pa_GetDeviceInfo(index);
    if (info != nullptr && info->maxOutputChannels > 0 && info->name != nullptr && name == info->name) {
      return index;
    }
  }
  return paNoDevice;
}

// How long until the buffer's first frame reaches the device's output, in the stream's own
// clock; 0 where the host API does not say.
UInt64 outputLatencyNanoseconds(const PaStreamCallbackTimeInfo* time) {
  if (time == nullptr || time->currentTime <= 0 || time->outputBufferDacTime <= time->currentTime) {
    return 0;
  }
  return static_cast<UInt64>((time->outputBufferDacTime - time->currentTime) * 1e9);
}

void ignoreAlsaMessage(const char*, int, const char*, int, const char*, ...) {}
void ignoreJackMessage(const char*) {}

// Probing prints dozens of ALSA and JACK lines on a machine without a device or a JACK server;
// the outcome is what matters, and AudioOutput says it in one line.
class QuietProbe {
 public:
  QuietProbe() {
    snd_lib_error_set_handler(ignoreAlsaMessage);
    // JACK keeps no previous handler to restore; its lines are never more than PortAudio's
    // error codes say.
    jack_set_error_function(ignoreJackMessage);
    jack_set_info_function(ignoreJackMessage);
  }
  ~QuietProbe() { snd_lib_error_set_handler(nullptr); }
};

}  // namespace

std::unique_ptr<PortAudioOutput> PortAudioOutput::open(std::string_view device, const PcmFormat& format,
                                                       Source& source) {
  const QuietProbe quiet;
  // Pa_Initialize counts its callers, so every output holds one initialization of its own.
  if (Pa_Initialize() != paNoError) {
    return nullptr;
  }
  const PaDeviceIndex index = findDevice(device);
  const PaDeviceInfo* info = index == paNoDevice ? nullptr : Pa_GetDeviceInfo(index);
  if (info == nullptr || info->maxOutputChannels < static_cast<int>(format.channels)) {
    Pa_Terminate();
    return nullptr;
  }
  PaStreamParameters parameters{};
  parameters.device = index;
  parameters.channelCount = static_cast<int>(format.channels);
  parameters.sampleFormat = sampleFormatOf(format);
  parameters.suggestedLatency = info->defaultLowOutputLatency;
  std::unique_ptr<PortAudioOutput> output;
  PaStream* stream = nullptr;
  auto callback = [](const void*, void* out, unsigned long frames, const PaStreamCallbackTimeInfo* time,
                     PaStreamCallbackFlags, void* user) -> int {
    auto* self = static_cast<PortAudioOutput*>(user);
    const UInt32 bufferCount = self->_format.bufferCount();
    // Interleaved: one buffer; non-interleaved: PortAudio hands an array of channel pointers.
    void* const* buffers = self->_format.interleaved ? &out : static_cast<void* const*>(out);
    self->_source.renderOutput(std::span<void* const>(buffers, bufferCount), static_cast<UInt32>(frames),
                               outputLatencyNanoseconds(time));
    return paContinue;
  };
  output.reset(new PortAudioOutput(format, source));
  if (Pa_OpenStream(&stream, nullptr, &parameters, format.sampleRate, paFramesPerBufferUnspecified, paNoFlag, callback,
                    output.get()) != paNoError) {
    output.reset();
    Pa_Terminate();
    return nullptr;
  }
  output->_stream = stream;
  return output;
}

PortAudioOutput::PortAudioOutput(const PcmFormat& format, Source& source) : _format(format), _source(source) {}

PortAudioOutput::~PortAudioOutput() {
  if (_stream != nullptr) {
    stop();
    Pa_CloseStream(_stream);
    Pa_Terminate();
  }
}

bool PortAudioOutput::start() {
  if (!_running) {
    _running = Pa_StartStream(_stream) == paNoError;
  }
  return _running;
}

void PortAudioOutput::stop() {
  // Pa_StopStream returns only after the last callback has finished.
  if (_running) {
    Pa_StopStream(_stream);
    _running = false;
  }
}

}  // namespace coreaudio
