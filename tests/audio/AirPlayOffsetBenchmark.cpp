// The speaker's offset from the computer's own output, against a real shairport-sync in a private
// network world (AirPlayOffset.h has the method). Goal: within 5 ms. Needs root, shairport-sync
// and avahi-daemon.

#include <unistd.h>

#include <chrono>

#include <benchmark/benchmark.h>

#include "AirPlayOffset.h"
#include "AvahiWorld.h"
#include "TemporaryHome.h"

namespace quellora {
namespace {

using namespace std::chrono_literals;
using testing::AvahiWorld;

void BM_SpeakerOffsetFromLocalOutput(benchmark::State& state) {
  for (auto _ : state) {
    // The world's body runs in a child process: its figures come back through a pipe.
    int channel[2];
    if (::pipe(channel) != 0) {
      state.SkipWithError("no pipe");
      return;
    }
    const auto result = AvahiWorld::run([&](AvahiWorld& world) {
      foundation::testing::TemporaryHome home;
      home.environment().set("QUELLORA_AUDIO_OUTPUT", "null");
      const test::Figures figures = test::measureSpeakerOffset(world, 8s);
      (void)!::write(channel[1], &figures, sizeof figures);
    });
    ::close(channel[1]);
    test::Figures figures;
    const bool read = ::read(channel[0], &figures, sizeof figures) == static_cast<ssize_t>(sizeof figures);
    ::close(channel[0]);
    if (!result || !read || !figures.measured) {
      state.SkipWithError(result ? "the speaker's output was not found in the stream" : result.message());
      return;
    }
    state.counters["offset_median_ms"] = figures.medianMs;
    state.counters["offset_p5_ms"] = figures.p5Ms;
    state.counters["offset_p95_ms"] = figures.p95Ms;
    state.counters["local_marks"] = static_cast<double>(figures.localMarks);
    state.counters["speaker_marks"] = static_cast<double>(figures.receiverMarks);
  }
}
BENCHMARK(BM_SpeakerOffsetFromLocalOutput)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quellora
