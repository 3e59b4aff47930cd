/*
 * Accepts a stream description only if its flags, bit depth and byte counts agree on one supported
 * layout, and otherwise returns nothing, so later size calculations can rely on the result.
 */
#include "coreaudio/PcmFormat.h"

#include <cmath>

namespace coreaudio {

std::optional<PcmFormat> PcmFormat::fromDescription(const AudioStreamBasicDescription& description) {
  const AudioFormatFlags flags = description.mFormatFlags;
  if (description.mFormatID != kAudioFormatLinearPCM || (flags & kAudioFormatFlagIsBigEndian) != 0) {
    return std::nullopt;
  }
  // NaN would pass the comparison with 0, so finiteness is tested separately.
  if (!std::isfinite(description.mSampleRate) || description.mSampleRate <= 0) {
    return std::nullopt;
  }
  if (description.mChannelsPerFrame == 0 || description.mChannelsPerFrame > kMaxChannels) {
    return std::nullopt;
  }
  PcmFormat format;
  format.sampleRate = description.mSampleRate;
  format.channels = description.mChannelsPerFrame;
  // Set before the byte counts are checked, because bytesPerBufferFrame() depends on it: stereo
  // Int16 needs 4 bytes per frame interleaved, but 2 when each channel has its own buffer.
  format.interleaved = (flags & kAudioFormatFlagIsNonInterleaved) == 0;
  const bool isFloat = (flags & kAudioFormatFlagIsFloat) != 0;
  const bool isSigned = (flags & kAudioFormatFlagIsSignedInteger) != 0;
  if (isFloat && !isSigned && description.mBitsPerChannel == 32) {
    format.sample = Sample::Float32;
  } else if (!isFloat && isSigned && description.mBitsPerChannel == 16) {
    format.sample = Sample::Int16;
  } else if (!isFloat && isSigned && description.mBitsPerChannel == 32) {
    format.sample = Sample::Int32;
  } else {
    return std::nullopt;
  }
  // Samples fill their bytes exactly, one frame per packet.
  if (description.mFramesPerPacket != 1 || description.mBytesPerFrame != format.bytesPerBufferFrame() ||
      description.mBytesPerPacket != description.mBytesPerFrame) {
    return std::nullopt;
  }
  return format;
}

}  // namespace coreaudio
