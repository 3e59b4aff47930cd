#include "audio/LocalAudioRenderCallback.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace quellora {

namespace {

// The render thread is the one writer of these: no read-modify-write needed.
void noteRender(LocalAudioContext& context, const AudioTimeStamp* timeStamp, UInt32 frames) {
  const bool timed = timeStamp != nullptr && (timeStamp->mFlags & kAudioTimeStampHostTimeValid) != 0;
  const std::uint32_t sequence = context.renderSequence.load(std::memory_order_relaxed);
  const std::uint64_t before = context.framesRendered.load(std::memory_order_relaxed);
  context.renderSequence.store(sequence + 1, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_release);
  context.renderFirstFrame.store(before, std::memory_order_relaxed);
  context.renderHostTime.store(timed ? timeStamp->mHostTime : 0, std::memory_order_relaxed);
  context.framesRendered.store(before + frames, std::memory_order_relaxed);
  context.renderSequence.store(sequence + 2, std::memory_order_release);
}

}  // namespace

OSStatus LocalAudioRenderCallback(void* inRefCon, AudioUnitRenderActionFlags* ioActionFlags,
                                  const AudioTimeStamp* inTimeStamp, UInt32, UInt32 inNumberFrames,
                                  AudioBufferList* ioData) {
  auto& context = *static_cast<LocalAudioContext*>(inRefCon);
  AudioBuffer& buffer = ioData->mBuffers[0];
  const std::uint32_t bytes = buffer.mDataByteSize;
  const bool enabled = context.enabled.load(std::memory_order_relaxed);
  noteRender(context, inTimeStamp, inNumberFrames);

  // Live audio, or zeros when no source had enough; every rendered byte goes to the speakers.
  const bool delivered = AudioDataSourceRead(context.source, buffer.mData, bytes);
  SharedBufferWrite(context.streamingRing, buffer.mData, bytes);

  const auto silence = [&] {
    if (delivered) std::memset(buffer.mData, 0, bytes);
    *ioActionFlags |= kAudioUnitRenderAction_OutputIsSilence;
    return noErr;
  };

  // Building the delay up: the read position stays, so it falls behind the writer by these renders.
  const std::uint64_t delayFramesSoFar = context.delayFramesSoFar.load(std::memory_order_relaxed);
  if (delayFramesSoFar < context.totalLatency.load(std::memory_order_relaxed)) {
    context.delayFramesSoFar.store(delayFramesSoFar + inNumberFrames, std::memory_order_relaxed);
    return silence();
  }
  if (enabled && delayFramesSoFar != 0) {
    // Too little waiting: the live audio plays and the position stays.
    SharedBufferRead(context.streamingRing, &context.readPosition, buffer.mData, bytes);
  } else {
    // Keeps pace with the writer, so that a later enable or delay starts from the present.
    SharedBufferSkip(context.streamingRing, &context.readPosition, bytes);
  }
  return enabled ? noErr : silence();
}

std::uint64_t LocalAudioFramesPlaying(const LocalAudioContext& context, std::uint64_t hostTime) {
  std::uint64_t first = 0;
  std::uint64_t stamp = 0;
  std::uint64_t rendered = 0;
  for (;;) {
    const std::uint32_t sequence = context.renderSequence.load(std::memory_order_acquire);
    first = context.renderFirstFrame.load(std::memory_order_relaxed);
    stamp = context.renderHostTime.load(std::memory_order_relaxed);
    rendered = context.framesRendered.load(std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_acquire);
    if ((sequence & 1) == 0 && context.renderSequence.load(std::memory_order_relaxed) == sequence) break;
  }
  std::uint64_t playing = rendered;
  if (stamp != 0) {
    // Before the stamp, the renders before this one are still playing (a device's own latency).
    const double since = (static_cast<double>(hostTime) - static_cast<double>(stamp)) * context.sampleRate / 1e9;
    const double frame = std::floor(static_cast<double>(first) + since);
    playing = frame <= 0 ? 0 : std::min(rendered, static_cast<std::uint64_t>(frame));
  }
  const std::uint64_t latency = context.totalLatency.load(std::memory_order_relaxed);
  const std::uint64_t delay = context.delayFramesSoFar.load(std::memory_order_relaxed);
  const std::uint64_t heldBeyond = delay > latency ? delay - latency : 0;
  return playing > heldBeyond ? playing - heldBeyond : 0;
}

}  // namespace quellora
