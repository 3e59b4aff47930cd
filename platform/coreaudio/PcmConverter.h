#pragma once
// Linear PCM to linear PCM through libswresample: rate, sample type, channel count and
// interleaving. It keeps its resampler's state from one fill to the next.

#include <array>
#include <memory>
#include <vector>

#include "coreaudio/AudioConverter.h"
#include "coreaudio/PcmFormat.h"

struct SwrContext;

namespace coreaudio {

class PcmConverter {
 public:
  // A converter between the two descriptions, or kAudioConverterErr_FormatNotSupported.
  static OSStatus create(const AudioStreamBasicDescription& source, const AudioStreamBasicDescription& destination,
                         std::unique_ptr<PcmConverter>& converter);
  ~PcmConverter();
  PcmConverter(const PcmConverter&) = delete;
  PcmConverter& operator=(const PcmConverter&) = delete;

  // AudioConverterFillComplexBuffer's contract; `self` is what the input procedure is given.
  OSStatus fill(AudioConverterRef self, AudioConverterComplexInputDataProc inputProc, void* userData, UInt32* ioPackets,
                AudioBufferList* output);

 private:
  // The resampler is fed at most this many frames at a time, so that its working buffers,
  // sized when the converter is made, never grow during a fill.
  static constexpr int kChunkFrames = 4096;

  PcmConverter(SwrContext* resampler, const PcmFormat& source, const PcmFormat& destination);
  void warmUp();
  int convert(const AudioBufferList& output, UInt32 produced, UInt32 capacity, const std::byte* const* input,
              int frames);

  SwrContext* _resampler;
  const PcmFormat _source;
  const PcmFormat _destination;
  std::vector<std::byte> _inputListStorage;
  AudioBufferList* _inputList;
};

}  // namespace coreaudio
