// The capture's cost per 512-frame render (48000 Hz float stereo in, converted and written to the
// ring), beside a plain copy of the same 4096 bytes.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <numbers>
#include <vector>

#include "TestFormats.h"
#include "audio/Transmitter.h"
#include "audio/TransmitterRecord.h"
#include "coreaudio/AudioUnit.h"

namespace quellora {
namespace {

// Both benchmarks work on this size, so their byte rates can be compared directly: 512 frames of
// two 4-byte floats are 4096 bytes.
constexpr UInt32 kFrames = 512;

// The owner's render: a tone already in the buffer is left as it is.
OSStatus keepBuffer(void*, AudioUnitRenderActionFlags*, const AudioTimeStamp*, UInt32, UInt32, AudioBufferList*) {
  return noErr;
}

// Interleaved stereo with the same sample in both channels. At 48000 Hz a 1000 Hz tone repeats
// after 48 frames, so 512 frames hold a little over ten periods.
std::vector<float> tone() {
  std::vector<float> samples(kFrames * 2);
  for (UInt32 i = 0; i < kFrames; ++i) {
    samples[2 * i] = samples[2 * i + 1] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 1000 * i / 48000.0));
  }
  return samples;
}

void BM_CaptureRender512(benchmark::State& state) {
  setenv("QUELLORA_AUDIO_OUTPUT", "null", 1);
  // Installed before the unit's properties are set, because the capture takes the format and the
  // owner's callback from those calls.
  TransmitterInstall();
  const AudioComponentDescription description{kAudioUnitType_Output, kAudioUnitSubType_DefaultOutput,
                                              kAudioUnitManufacturer_Apple, 0, 0};
  AudioUnit unit = nullptr;
  AudioComponentInstanceNew(AudioComponentFindNext(nullptr, &description), &unit);
  const auto format = testing::pcmDescription(48000, 2, testing::SampleType::Float32, true);
  AudioUnitSetProperty(unit, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, 0, &format, sizeof(format));
  const AURenderCallbackStruct callback{keepBuffer, nullptr};
  AudioUnitSetProperty(unit, kAudioUnitProperty_SetRenderCallback, kAudioUnitScope_Input, 0, &callback,
                       sizeof(callback));
  // The unit is neither initialized nor started, so no device thread renders it and this thread
  // may call the substitute procedure itself.
  TransmitterRecord* record = TransmitterForUnit(unit);
  if (record == nullptr) {
    state.SkipWithError("the replacements are not installed");
    return;
  }
  std::vector<float> samples = tone();
  // One buffer of two interleaved channels, as in the format set above: 1024 samples of 4 bytes.
  AudioBufferList list{1, {{2, static_cast<UInt32>(samples.size() * 4), samples.data()}}};
  const AudioTimeStamp timeStamp{};
  for (auto _ : state) {
    // Cleared for each pass, since the procedure may set flags of its own.
    AudioUnitRenderActionFlags flags = 0;
    record->substituteRenderCallback.inputProc(record->substituteRenderCallback.inputProcRefCon, &flags, &timeStamp, 0,
                                               kFrames, &list);
    benchmark::DoNotOptimize(flags);
  }
  // A frame is 8 bytes here. The bytes going in are counted, not those written to the ring, and
  // the count is widened to 64 bits before the product is taken.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kFrames * 8);
  AudioUnitUninitialize(unit);
  AudioComponentInstanceDispose(unit);
  TransmitterUninstall();
}
BENCHMARK(BM_CaptureRender512);

void BM_MemcpySameBytes(benchmark::State& state) {
  // The source is the same tone as in the render benchmark, and both vectors are made before the
  // timed loop.
  const std::vector<float> samples = tone();
  std::vector<float> copy(samples.size());
  for (auto _ : state) {
    std::memcpy(copy.data(), samples.data(), samples.size() * 4);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kFrames * 8);
}
BENCHMARK(BM_MemcpySameBytes);

}  // namespace
}  // namespace quellora
