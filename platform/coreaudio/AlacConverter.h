#pragma once
// Interleaved 16-bit stereo linear PCM to Apple Lossless: one packet per frame length of input
// frames, pulled from an input procedure, each packet described by its offset and size.

#include <cstdint>
#include <memory>
#include <vector>

#include "coreaudio/AlacEncoder.h"
#include "coreaudio/AudioConverter.h"

namespace coreaudio {

class AlacConverter {
 public:
  // A converter from native-endian interleaved 16-bit stereo PCM to 'alac' of the same rate and
  // 2 channels, 16-bit source data, 1 to AlacEncoder::kMaxFrameLength frames per packet, and no
  // fixed sizes; else kAudioConverterErr_FormatNotSupported.
  static OSStatus create(const AudioStreamBasicDescription& source, const AudioStreamBasicDescription& destination,
                         std::unique_ptr<AlacConverter>& converter);

  // AudioConverterFillComplexBuffer's contract for a compressed output: up to `*ioPackets`
  // packets, while the output buffer has room for a whole packet. Input the procedure handed over
  // that makes no whole packet yet is kept for the next fill; when the procedure reports the end
  // of the stream, what is kept comes out as a last, shorter packet.
  OSStatus fill(AudioConverterRef self, AudioConverterComplexInputDataProc inputProc, void* userData, UInt32* ioPackets,
                AudioBufferList* output, AudioStreamPacketDescription* descriptions);

 private:
  explicit AlacConverter(UInt32 framesPerPacket);
  // Takes input until a packet's worth is kept or the stream ends; the procedure's status.
  OSStatus gather(AudioConverterRef self, AudioConverterComplexInputDataProc inputProc, void* userData, bool& ended);

  AlacEncoder _encoder;
  std::vector<std::int16_t> _pending;  // interleaved frames kept for the next packet
  UInt32 _pendingFrames = 0;
  AudioBufferList _inputList{};
};

}  // namespace coreaudio
