// What one render of the computer's output costs, beside a plain copy of the same bytes: 512
// frames, live (no latency) and delayed (read back from the streaming ring).

#include <cstdint>
#include <cstring>
#include <vector>

#include <benchmark/benchmark.h>

#include "audio/AudioDataSource.h"
#include "audio/AudioReceiver.h"
#include "audio/LocalAudioRenderCallback.h"
#include "audio/SharedBuffer.h"

namespace quellora {
namespace {

constexpr std::uint32_t kBytes = 512 * 4;

void BM_Memcpy512Frames(benchmark::State& state) {
  std::vector<std::uint8_t> from(kBytes, 3), to(kBytes);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), kBytes);
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kBytes);
}
BENCHMARK(BM_Memcpy512Frames);

// The render, with the capture's write of one block per render counted in (a second copy of the
// same bytes; timing it apart costs more than it measures).
void BM_LocalRender512Frames(benchmark::State& state) {
  const bool delayed = state.range(0) != 0;
  SharedBufferStruct* capture = SharedBufferCreate(529200, 0);
  SharedBufferStruct* streaming = SharedBufferCreate(882000, 0);
  AudioDataSourceStruct* source = AudioDataSourceCreate(AudioReceiver::streamFormat());
  AudioDataSourceAddBuffer(source, SharedBufferGetId(capture));
  LocalAudioContext context;
  context.source = source;
  context.streamingRing = streaming;
  context.enabled = true;
  context.totalLatency = delayed ? 55125 : 0;
  std::vector<std::uint8_t> block(kBytes, 5), output(kBytes);
  AudioBufferList list{1, {{2, kBytes, output.data()}}};
  const AudioTimeStamp stamp{};
  SharedBufferWrite(capture, block.data(), block.size());
  // Past the delay's build-up, so that every measured render reads the stream back.
  for (int i = 0; delayed && i < 120; ++i) {
    SharedBufferWrite(capture, block.data(), block.size());
    AudioUnitRenderActionFlags flags = 0;
    LocalAudioRenderCallback(&context, &flags, &stamp, 0, 512, &list);
  }
  for (auto _ : state) {
    SharedBufferWrite(capture, block.data(), block.size());
    AudioUnitRenderActionFlags flags = 0;
    LocalAudioRenderCallback(&context, &flags, &stamp, 0, 512, &list);
    benchmark::DoNotOptimize(output.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kBytes);
  AudioDataSourceFree(source);
  SharedBufferFree(streaming);
  SharedBufferFree(capture);
}
BENCHMARK(BM_LocalRender512Frames)->Arg(0)->Arg(1)->ArgName("delayed");

}  // namespace
}  // namespace quellora
