#pragma once
// The linear PCM layouts the output unit and the converters handle, read from a stream description.

#include <optional>

#include "coreaudio/CoreAudioTypes.h"

namespace coreaudio {

struct PcmFormat {
  enum class Sample { Int16, Int32, Float32 };

  // Buffer lists are sized for this many channels when the format is non-interleaved.
  static constexpr UInt32 kMaxChannels = 16;

  Float64 sampleRate = 0;
  UInt32 channels = 0;
  Sample sample = Sample::Float32;
  bool interleaved = true;

  // The layout `description` names, or none when it is not native-endian packed linear PCM of a
  // supported sample type, 1 to kMaxChannels channels, at a positive finite rate.
  static std::optional<PcmFormat> fromDescription(const AudioStreamBasicDescription& description);

  UInt32 bytesPerSample() const { return sample == Sample::Int16 ? 2 : 4; }
  // Buffers in a list of this format: one, or one per channel.
  UInt32 bufferCount() const { return interleaved ? 1 : channels; }
  UInt32 channelsPerBuffer() const { return interleaved ? channels : 1; }
  UInt32 bytesPerBufferFrame() const { return channelsPerBuffer() * bytesPerSample(); }
};

}  // namespace coreaudio
