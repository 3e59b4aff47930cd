#pragma once
// The AirPlay encoder's input procedure: it hands the converter one PCM block.

#include <cstdint>

#include "coreaudio/AudioConverter.h"

namespace quellora {

// The procedure's user data: the block being encoded.
struct AirPlayEncoderInput {
  const void* bytes;
  std::uint32_t length;
};

// Points the list's one buffer (2 channels) at the whole block, on every call, and leaves the
// packet count as the converter asked; no packet descriptions. Always noErr.
OSStatus AirPlayEncoderInputProc(AudioConverterRef converter, UInt32* ioNumberDataPackets, AudioBufferList* ioData,
                                 AudioStreamPacketDescription** outDataPacketDescription, void* inUserData);

}  // namespace quellora
