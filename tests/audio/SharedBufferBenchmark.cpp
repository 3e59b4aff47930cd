// Ring write+read of 1408-byte blocks (352 frames, the AirPlay packet) beside the same bytes moved
// by plain memcpy.

#include <array>
#include <cstring>

#include <benchmark/benchmark.h>

#include "audio/SharedBuffer.h"

namespace {

constexpr std::size_t kBlock = 1408;
constexpr std::uint32_t kStreamingRingCapacity = 882000;

void BM_RingWriteRead(benchmark::State& state) {
  quellora::SharedBufferStruct* ring = quellora::SharedBufferCreate(kStreamingRingCapacity, 0);
  if (!ring) {
    state.SkipWithError("no ring");
    return;
  }
  std::array<std::uint8_t, kBlock> in{};
  std::array<std::uint8_t, kBlock> out{};
  in.fill(0x5A);
  std::uint32_t position = 0;
  for (auto _ : state) {
    quellora::SharedBufferWrite(ring, in.data(), kBlock);
    // The reader stays one byte behind, which reads need; the copy is the same size.
    benchmark::DoNotOptimize(quellora::SharedBufferRead(ring, &position, out.data(), kBlock - 1));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBlock));
  quellora::SharedBufferFree(ring);
}
BENCHMARK(BM_RingWriteRead);

void BM_PlainMemcpy(benchmark::State& state) {
  std::vector<std::uint8_t> area(kStreamingRingCapacity);
  std::array<std::uint8_t, kBlock> in{};
  std::array<std::uint8_t, kBlock> out{};
  in.fill(0x5A);
  std::size_t offset = 0;
  for (auto _ : state) {
    std::memcpy(area.data() + offset, in.data(), kBlock);
    std::memcpy(out.data(), area.data() + offset, kBlock - 1);
    benchmark::ClobberMemory();
    offset = offset + 2 * kBlock <= area.size() ? offset + kBlock : 0;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBlock));
}
BENCHMARK(BM_PlainMemcpy);

}  // namespace
