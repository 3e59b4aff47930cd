#include "audio/LocalAudioRenderCallback.h"

#include <cstring>

namespace quellora {

OSStatus LocalAudioRenderCallback(void* inRefCon, AudioUnitRenderActionFlags* ioActionFlags, const AudioTimeStamp*,
                                  UInt32, UInt32 inNumberFrames, AudioBufferList* ioData) {
  auto& context = *static_cast<LocalAudioContext*>(inRefCon);
  AudioBuffer& buffer = ioData->mBuffers[0];
  const std::uint32_t bytes = buffer.mDataByteSize;
  const bool enabled = context.enabled.load(std::memory_order_relaxed);
  // The one writer of the count: no read-modify-write needed.
  context.framesRendered.store(context.framesRendered.load(std::memory_order_relaxed) + inNumberFrames,
                               std::memory_order_relaxed);

  // Live audio, or zeros when no source had enough; every rendered byte goes to the speakers.
  const bool delivered = AudioDataSourceRead(context.source, buffer.mData, bytes);
  SharedBufferWrite(context.streamingRing, buffer.mData, bytes);

  const auto silence = [&] {
    if (delivered) std::memset(buffer.mData, 0, bytes);
    *ioActionFlags |= kAudioUnitRenderAction_OutputIsSilence;
    return noErr;
  };

  // Building the delay up: the read position stays, so it falls behind the writer by these renders.
  if (context.delayFramesSoFar < context.totalLatency.load(std::memory_order_relaxed)) {
    context.delayFramesSoFar += inNumberFrames;
    return silence();
  }
  if (enabled && context.delayFramesSoFar != 0) {
    // Too little waiting: the live audio plays and the position stays.
    SharedBufferRead(context.streamingRing, &context.readPosition, buffer.mData, bytes);
  } else {
    // Keeps pace with the writer, so that a later enable or delay starts from the present.
    SharedBufferSkip(context.streamingRing, &context.readPosition, bytes);
  }
  return enabled ? noErr : silence();
}

}  // namespace quellora
