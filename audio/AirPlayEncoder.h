#pragma once
// One Apple Lossless packet from each block of 352 stereo frames of the stream format, through the
// platform's audio converter. Made on the main thread; encodes on one thread at a time.

#include <cstdint>
#include <memory>

#include "coreaudio/AudioConverter.h"
#include "foundation/Object.h"
#include "foundation/Value.h"

namespace quellora {

class AirPlayEncoder : public foundation::Object {
 public:
  // Twice a PCM block: room for any packet.
  static constexpr UInt32 kBufferSize = 2816;
  static constexpr UInt32 kFramesPerPacket = 352;

  // An encoder from `stream` (the stream format) to Apple Lossless, or null when the converter
  // cannot be made (logged).
  static std::shared_ptr<AirPlayEncoder> initWithIdentifierStream(std::uint32_t identifier,
                                                                   const AudioStreamBasicDescription* stream);
  ~AirPlayEncoder() override;
  AirPlayEncoder(const AirPlayEncoder&) = delete;
  AirPlayEncoder& operator=(const AirPlayEncoder&) = delete;

  // Encodes one block (1408 bytes); a failure is logged and the buffer keeps what the converter
  // left. Allocates nothing.
  void encode(const foundation::Data& data);
  // The packet of the last encode: valid until the next encode or the encoder's release.
  const void* encodedBytes() const { return _bufferList.mBuffers[0].mData; }
  std::uint64_t encodedLength() const { return _bufferList.mBuffers[0].mDataByteSize; }

  std::uint32_t clientIdentifier() const { return _clientIdentifier; }

 private:
  explicit AirPlayEncoder(std::uint32_t identifier);

  std::uint32_t _clientIdentifier;
  AudioConverterRef _alacEncoder = nullptr;
  std::unique_ptr<std::uint8_t[]> _bufferData;
  AudioBufferList _bufferList{};
};

}  // namespace quellora
