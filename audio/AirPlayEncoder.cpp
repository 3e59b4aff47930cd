/*
 * Sets up a platform converter from the caller's PCM format to Apple Lossless and runs it one
 * block at a time. Each encode leaves its packet in a single buffer that the encoder owns, where
 * encodedBytes() and encodedLength() find it. A packet therefore has to be used or copied before
 * the next encode.
 */
#include "audio/AirPlayEncoder.h"

#include "app/Logging.h"
#include "audio/AirPlayEncoderInputProc.h"

namespace quellora {
namespace {

// Apple Lossless as the speakers are told it: 352 frames a packet of 16-bit stereo at 44100 Hz.
AudioStreamBasicDescription alacFormat() {
  AudioStreamBasicDescription format{};
  format.mSampleRate = 44100.0;
  format.mFormatID = kAudioFormatAppleLossless;
  format.mFormatFlags = kAppleLosslessFormatFlag_16BitSourceData;
  // Zero bytes per packet tells the converter that packet sizes vary; the source's bit depth
  // travels in the format flags.
  format.mBytesPerPacket = 0;
  format.mFramesPerPacket = AirPlayEncoder::kFramesPerPacket;
  format.mBytesPerFrame = 0;
  format.mChannelsPerFrame = 2;
  format.mBitsPerChannel = 0;
  format.mReserved = 0;
  return format;
}

}  // namespace

std::shared_ptr<AirPlayEncoder> AirPlayEncoder::initWithIdentifierStream(std::uint32_t identifier,
                                                                         const AudioStreamBasicDescription* stream) {
  std::shared_ptr<AirPlayEncoder> encoder(new AirPlayEncoder(identifier));
  const AudioStreamBasicDescription output = alacFormat();
  const OSStatus status = AudioConverterNew(stream, &output, &encoder->_alacEncoder);
  if (status != noErr) {
    LogMessage(5, "Failed to create audio converter (%d)", status);
    return nullptr;
  }
  encoder->_bufferData = std::make_unique<std::uint8_t[]>(kBufferSize);
  encoder->_bufferList.mNumberBuffers = 1;
  encoder->_bufferList.mBuffers[0] = AudioBuffer{2, kBufferSize, encoder->_bufferData.get()};
  return encoder;
}

AirPlayEncoder::AirPlayEncoder(std::uint32_t identifier) : _clientIdentifier(identifier) {}

AirPlayEncoder::~AirPlayEncoder() {
  if (_alacEncoder != nullptr) {
    AudioConverterDispose(_alacEncoder);
  }
}

void AirPlayEncoder::encode(const foundation::Data& data) {
  // The converter overwrites this size with the packet's length, so the full capacity is restored
  // first; otherwise a 900-byte packet would leave the next one only 900 bytes of room.
  _bufferList.mBuffers[0].mDataByteSize = kBufferSize;
  // One packet takes 352 frames of 4 bytes, exactly one 1408-byte block.
  UInt32 packets = 1;
  AudioStreamPacketDescription description{};
  AirPlayEncoderInput input{data.data(), static_cast<std::uint32_t>(data.size())};
  const OSStatus status = AudioConverterFillComplexBuffer(_alacEncoder, AirPlayEncoderInputProc, &input, &packets,
                                                          &_bufferList, &description);
  if (status != noErr) {
    LogMessage(5, "ALAC encoding failed (%d)", status);
  }
}

}  // namespace quellora
