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
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>

#include "MainRoad.h"

namespace quellora {
namespace {

using namespace std::chrono_literals;
using testing::AvahiWorld;

// Seconds from start to the first sound, or a negative number with the stage that failed.
double startToFirstSound(AvahiWorld& world, std::string& failed) {
  testing::MainRoad road(world, false);
  if (failed = road.problem(); !failed.empty()) return -1;
  if (!testing::resolveServicePort("_raop._tcp", 30s)) return failed = "the receiver is not on Bonjour", -1;
  const auto start = std::chrono::steady_clock::now();
  road.launch();
  const auto port = testing::resolveServicePort("_quellora._tcp", 60s);
  if (!port) return failed = "no remote-control service", -1;
  testing::RemoteView remote(*port);
  remote.send("Protocol: 1");
  if (!remote.waitUntil([&] { return remote.speakerNamed("Den") && remote.commandEnabled("playPause"); }, 60s)) {
    return failed = "no receiver or no page", -1;
  }
  remote.send("Speaker-Enable: " + *remote.speakerNamed("Den") + " true");
  remote.send("Command: playPause");
  if (!remote.waitUntil([&] { return testing::audibleFrames(road.receiver().samples()) > 0; }, 60s)) {
    return failed = "no sound at the receiver", -1;
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ::kill(road.programPid(), SIGTERM);
  road.program().waitForExit(30s);
  return seconds;
}

void BM_StartToFirstSoundAtTheReceiver(benchmark::State& state) {
  char result[] = "/tmp/quellora-main-road-XXXXXX";
  const int file = ::mkstemp(result);
  if (file < 0) {
    state.SkipWithError("no result file");
    return;
  }
  ::close(file);
  for (auto _ : state) {
    // The world is a forked child: the time comes back through the file.
    const auto inWorld = AvahiWorld::run([&](AvahiWorld& world) {
      std::string failed;
      const double seconds = startToFirstSound(world, failed);
      std::ofstream(result) << seconds << "\n" << failed << "\n";
    });
    double seconds = -1;
    std::string failed;
    std::ifstream answer(result);
    answer >> seconds;
    std::getline(answer >> std::ws, failed);
    if (!inWorld || seconds < 0) {
      state.SkipWithError((failed.empty() ? std::string(inWorld.message()) : failed).c_str());
      break;
    }
    state.SetIterationTime(seconds);
  }
  ::unlink(result);
}
BENCHMARK(BM_StartToFirstSoundAtTheReceiver)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quellora
