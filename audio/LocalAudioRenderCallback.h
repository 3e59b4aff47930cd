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

// Shared between the device (main thread) and its render thread. `source`, `streamingRing` and
// `readPosition` are set while the unit is not rendering; the atomics may change while it renders.
struct LocalAudioContext {
  AudioDataSourceStruct* source = nullptr;
  SharedBufferStruct* streamingRing = nullptr;
  std::uint32_t readPosition = 0;  // this device's own position in the streaming ring
  std::atomic<std::uint64_t> framesRendered{0};  // since the stream was prepared; read by the speakers' queue
  std::atomic<std::uint64_t> totalLatency{0};    // frames the output is held back by
  std::uint64_t delayFramesSoFar = 0;            // silence played so far to build the delay up
  std::atomic<bool> enabled{false};
};

// `inRefCon` is the LocalAudioContext; only buffer 0 is used (the stream format is interleaved).
OSStatus LocalAudioRenderCallback(void* inRefCon, AudioUnitRenderActionFlags* ioActionFlags,
                                  const AudioTimeStamp* inTimeStamp, UInt32 inBusNumber, UInt32 inNumberFrames,
                                  AudioBufferList* ioData);

}  // namespace quellora
