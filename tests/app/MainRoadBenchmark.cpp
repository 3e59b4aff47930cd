// From the program's start to the first sound at an AirPlay receiver: the program from the bundle,
// headless, in a private network world with a shairport-sync receiver already on Bonjour; a
// remote-control client enables the receiver and presses play as soon as the page offers it.
// The time ends when the receiver's output holds its first audible frame, so it includes the
// receiver's own buffering (AirPlay's two-second latency). Each iteration is a fresh world and a
// fresh program; the world's setting up is not timed.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>

#include "MainRoad.h"

namespace quellora {
namespace {

using namespace std::chrono_literals;
using testing::AvahiWorld;

// Whether a growing PCM file holds an audible frame yet, reading only what was added since.
class FirstSound {
 public:
  explicit FirstSound(std::string path) : _path(std::move(path)) {}
  bool heard() {
    if (_heard) return true;
    std::ifstream file(_path, std::ios::binary);
    file.seekg(static_cast<std::streamoff>(_read));
    char frame[4];
    while (!_heard && file.read(frame, sizeof frame)) {
      _read += sizeof frame;
      testing::Samples samples(2);
      std::memcpy(samples.data(), frame, sizeof frame);
      _heard = testing::audibleFrames(samples) > 0;
    }
    return _heard;
  }

 private:
  std::string _path;
  std::size_t _read = 0;
  bool _heard = false;
};

// Seconds from the start; negative: not reached.
struct Times {
  double page = -1;      // the page offers play, the receiver is listed: the client presses play
  double receiver = -1;  // the first sound at the receiver
  double local = -1;     // and at the local output, which waits as long to stay in step
};

Times startToFirstSound(AvahiWorld& world, std::string& failed) {
  Times times;
  testing::MainRoad road(world, false);
  auto failing = [&](const char* stage) {
    failed = stage;
    return times;
  };
  if (failed = road.problem(); !failed.empty()) return times;
  if (!testing::resolveServicePort("_raop._tcp", 30s)) return failing("the receiver is not on Bonjour");
  const auto start = std::chrono::steady_clock::now();
  road.launch();
  const auto port = testing::resolveServicePort("_quellora._tcp", 60s);
  if (!port) return failing("no remote-control service");
  testing::RemoteView remote(*port);
  remote.send("Protocol: 1");
  if (!remote.waitUntil([&] { return remote.speakerNamed("Den") && remote.commandEnabled("playPause"); }, 60s)) {
    return failing("no receiver or no page");
  }
  const auto since = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
  times.page = since();
  remote.send("Speaker-Enable: " + *remote.speakerNamed("Den") + " true");
  remote.send("Command: playPause");
  FirstSound atLocal(road.localOutputPath()), atReceiver(road.receiver().outputPath());
  const bool heard = remote.waitUntil(
      [&] {
        if (times.local < 0 && atLocal.heard()) times.local = since();
        if (times.receiver < 0 && atReceiver.heard()) times.receiver = since();
        return times.local >= 0 && times.receiver >= 0;
      },
      60s);
  if (!heard) return failing("no sound at the receiver or at the local output");
  ::kill(road.programPid(), SIGTERM);
  road.program().waitForExit(30s);
  return times;
}

void BM_StartToFirstSoundAtTheReceiver(benchmark::State& state) {
  char result[] = "/tmp/quellora-main-road-XXXXXX";
  const int file = ::mkstemp(result);
  if (file < 0) {
    state.SkipWithError("no result file");
    return;
  }
  ::close(file);
  double page = 0, local = 0;
  for (auto _ : state) {
    // The world is a forked child: the time comes back through the file.
    const auto inWorld = AvahiWorld::run([&](AvahiWorld& world) {
      std::string failed;
      const Times times = startToFirstSound(world, failed);
      std::ofstream(result) << times.page << " " << times.receiver << " " << times.local << "\n" << failed << "\n";
    });
    Times times;
    std::string failed;
    std::ifstream answer(result);
    answer >> times.page >> times.receiver >> times.local;
    std::getline(answer >> std::ws, failed);
    if (!inWorld || !failed.empty() || times.receiver < 0) {
      state.SkipWithError((failed.empty() ? std::string(inWorld.message()) : failed).c_str());
      break;
    }
    state.SetIterationTime(times.receiver);
    page += times.page;
    local += times.local;
  }
  state.counters["page_ready_s"] = benchmark::Counter(page, benchmark::Counter::kAvgIterations);
  state.counters["local_output_s"] = benchmark::Counter(local, benchmark::Counter::kAvgIterations);
  ::unlink(result);
}
BENCHMARK(BM_StartToFirstSoundAtTheReceiver)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quellora
