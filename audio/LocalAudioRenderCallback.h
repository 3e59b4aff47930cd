#pragma once
// The computer's output's render callback, the application's audio clock: each render pulls the
// captured audio from the data source, appends exactly what it pulled to the streaming ring the
// speakers read, and plays a copy delayed by the total latency, so that the computer sounds in step
// with the speakers. Allocates nothing, takes no lock, makes no system call.

#include <atomic>
#include <cstdint>

#include "audio/AudioDataSource.h"
#include "audio/SharedBuffer.h"
#include "coreaudio/AudioUnit.h"

namespace quellora {

// Shared between the device (main thread) and its render thread. `source`, `streamingRing`,
// `readPosition` and `sampleRate` are set while the unit is not rendering; the atomics may change
// while it renders.
struct LocalAudioContext {
  AudioDataSourceStruct* source = nullptr;
  SharedBufferStruct* streamingRing = nullptr;
  std::uint32_t readPosition = 0;  // this device's own position in the streaming ring
  std::atomic<std::uint64_t> framesRendered{0};  // since the stream was prepared
  std::atomic<std::uint64_t> totalLatency{0};    // frames the output is held back by
  std::atomic<std::uint64_t> delayFramesSoFar{0};  // silence played so far to build the delay up
  std::atomic<bool> enabled{false};

  // The last render, for what plays between renders: the count before it and the host time its
  // first frame plays at (0 when it came without one). Each render writes them with
  // `framesRendered`, `renderSequence` odd meanwhile, so that a reader takes all three together.
  Float64 sampleRate = 0;
  std::atomic<std::uint32_t> renderSequence{0};
  std::atomic<std::uint64_t> renderFirstFrame{0};
  std::atomic<std::uint64_t> renderHostTime{0};
};

// `inRefCon` is the LocalAudioContext; only buffer 0 is used (the stream format is interleaved).
OSStatus LocalAudioRenderCallback(void* inRefCon, AudioUnitRenderActionFlags* ioActionFlags,
                                  const AudioTimeStamp* inTimeStamp, UInt32 inBusNumber, UInt32 inNumberFrames,
                                  AudioBufferList* ioData);

// The output's count of the frame that plays at `hostTime` (CLOCK_MONOTONIC nanoseconds): the last
// render's first frame plus the frames since its time stamp, never beyond what was rendered. The
// delay is built in whole renders; what it holds back beyond the total latency counts as not yet
// played, so that the count less the total latency is the stream's frame playing. Any thread.
std::uint64_t LocalAudioFramesPlaying(const LocalAudioContext& context, std::uint64_t hostTime);

}  // namespace quellora
