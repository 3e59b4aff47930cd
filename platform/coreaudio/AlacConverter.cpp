/*
 * Turns pulled PCM into compressed packets through a buffer that holds one packet's worth of
 * frames. Each round of the fill loop checks output space, gathers input until that buffer is full
 * or the stream ends, then encodes it and empties it. Frames gathered but not yet encoded stay in
 * the object between fills, so one converter serves one stream and its calls must not overlap.
 */
#include "coreaudio/AlacConverter.h"

#include <algorithm>
#include <cstring>

#include "coreaudio/PcmFormat.h"

namespace coreaudio {
namespace {

constexpr UInt32 kChannels = 2;
constexpr UInt32 kBytesPerFrame = kChannels * sizeof(std::int16_t);

}  // namespace

OSStatus AlacConverter::create(const AudioStreamBasicDescription& source, const AudioStreamBasicDescription& destination,
                               std::unique_ptr<AlacConverter>& converter) {
  const auto input = PcmFormat::fromDescription(source);
  if (!input || input->sample != PcmFormat::Sample::Int16 || input->channels != kChannels || !input->interleaved) {
    return kAudioConverterErr_FormatNotSupported;
  }
  if (destination.mFormatID != kAudioFormatAppleLossless ||
      destination.mFormatFlags != kAppleLosslessFormatFlag_16BitSourceData || destination.mSampleRate != source.mSampleRate ||
      destination.mChannelsPerFrame != kChannels || destination.mFramesPerPacket == 0 ||
      destination.mFramesPerPacket > AlacEncoder::kMaxFrameLength || destination.mBytesPerPacket != 0 ||
      destination.mBytesPerFrame != 0 || destination.mBitsPerChannel != 0) {
    return kAudioConverterErr_FormatNotSupported;
  }
  // The constructor is private, so std::make_unique could not reach it.
  converter.reset(new AlacConverter(destination.mFramesPerPacket));
  return noErr;
}

AlacConverter::AlacConverter(UInt32 framesPerPacket)
    : _encoder(framesPerPacket), _pending(std::size_t{framesPerPacket} * kChannels) {}

OSStatus AlacConverter::gather(AudioConverterRef self, AudioConverterComplexInputDataProc inputProc, void* userData,
                               bool& ended) {
  const UInt32 frameLength = _encoder.frameLength();
  while (_pendingFrames < frameLength) {
    _inputList.mNumberBuffers = 1;
    _inputList.mBuffers[0] = AudioBuffer{kChannels, 0, nullptr};
    // Asks only for what is missing: with 352 frames a packet and 100 kept, 252.
    UInt32 packets = frameLength - _pendingFrames;
    AudioStreamPacketDescription* descriptions = nullptr;
    const OSStatus status = inputProc(self, &packets, &_inputList, &descriptions, userData);
    // Frames copied in earlier rounds stay pending, so a later fill resumes where this one
    // stopped.
    if (status != noErr) {
      return status;
    }
    if (packets == 0) {
      ended = true;
      return noErr;
    }
    // Only what the buffer really holds, and never more than the packet still needs.
    const AudioBuffer& buffer = _inputList.mBuffers[0];
    if (_inputList.mNumberBuffers < 1 || buffer.mData == nullptr || buffer.mDataByteSize < kBytesPerFrame) {
      return kAudioConverterErr_InvalidInputSize;
    }
    // The division drops a trailing partial frame: 1002 bytes give 250 frames. The size check
    // above makes this at least 1 when packets were given, so the loop advances.
    const UInt32 frames = std::min({packets, buffer.mDataByteSize / kBytesPerFrame, frameLength - _pendingFrames});
    std::memcpy(_pending.data() + std::size_t{_pendingFrames} * kChannels, buffer.mData,
                std::size_t{frames} * kBytesPerFrame);
    _pendingFrames += frames;
  }
  return noErr;
}

OSStatus AlacConverter::fill(AudioConverterRef self, AudioConverterComplexInputDataProc inputProc, void* userData,
                             UInt32* ioPackets, AudioBufferList* output, AudioStreamPacketDescription* descriptions) {
  if (inputProc == nullptr || ioPackets == nullptr || output == nullptr) {
    return kAudio_ParamError;
  }
  if (output->mNumberBuffers < 1 || output->mBuffers[0].mData == nullptr) {
    return kAudioConverterErr_InvalidOutputSize;
  }
  auto* const bytes = static_cast<std::uint8_t*>(output->mBuffers[0].mData);
  const UInt32 capacity = output->mBuffers[0].mDataByteSize;
  OSStatus status = noErr;
  UInt32 produced = 0;
  UInt32 written = 0;
  bool ended = false;
  while (produced < *ioPackets && !ended) {
    // Checked before gathering, so no input is pulled for a packet that might not fit. The
    // subtraction cannot wrap, as a packet never exceeds this bound.
    if (capacity - written < _encoder.maxFrameBytes()) {
      if (produced == 0) {
        status = kAudioConverterErr_InvalidOutputSize;
      }
      break;
    }
    status = gather(self, inputProc, userData, ended);
    // An ended stream with nothing kept leaves noErr and adds no packet. After a failure, packets
    // already produced are still reported below along with the status.
    if (status != noErr || _pendingFrames == 0) {
      break;
    }
    const auto size = static_cast<UInt32>(_encoder.encode(_pending.data(), _pendingFrames, bytes + written));
    if (descriptions != nullptr) {
      descriptions[produced] = AudioStreamPacketDescription{written, 0, size};
    }
    written += size;
    ++produced;
    _pendingFrames = 0;
  }
  // This field held the capacity on entry, so a caller reusing the list must restore it before the
  // next fill.
  output->mBuffers[0].mDataByteSize = written;
  *ioPackets = produced;
  return status;
}

}  // namespace coreaudio
