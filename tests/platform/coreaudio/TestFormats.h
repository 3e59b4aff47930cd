/*
 * Fills in an AudioStreamBasicDescription for packed linear PCM, starting from zeros, so that the
 * sizes and flags agree with the sample type and layout asked for.
 */
#pragma once
// Stream descriptions for tests, built field by field as a caller of the C API would.

#include "coreaudio/CoreAudioTypes.h"

namespace quellora::testing {

enum class SampleType { Int16, Int32, Float32 };

inline AudioStreamBasicDescription pcmDescription(Float64 rate, UInt32 channels, SampleType type, bool interleaved) {
  AudioStreamBasicDescription description{};
  const UInt32 bytes = type == SampleType::Int16 ? 2 : 4;
  description.mSampleRate = rate;
  description.mFormatID = kAudioFormatLinearPCM;
  description.mFormatFlags = (type == SampleType::Float32 ? kAudioFormatFlagIsFloat : kAudioFormatFlagIsSignedInteger) |
                             kAudioFormatFlagIsPacked | (interleaved ? 0 : kAudioFormatFlagIsNonInterleaved);
  // Interleaved stereo Int16 gives 2 * 2 = 4 bytes; non-interleaved gives 2, because each channel
  // then has a buffer of its own.
  description.mBytesPerFrame = interleaved ? bytes * channels : bytes;
  description.mBytesPerPacket = description.mBytesPerFrame;
  description.mFramesPerPacket = 1;
  description.mChannelsPerFrame = channels;
  description.mBitsPerChannel = bytes * 8;
  return description;
}

}  // namespace quellora::testing
