// Main-queue post-to-run latency, and distributed-notification round trips between two processes.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "ChildProcess.h"
#include "foundation/DispatchQueue.h"
#include "foundation/DistributedNotificationCenter.h"
#include "foundation/RunLoop.h"

using namespace std::chrono_literals;
using foundation::DispatchQueue;
using foundation::DistributedNotificationCenter;
using foundation::RunLoop;

namespace {

// Posted from this (the main) thread, run by the loop.
void MainQueuePostToRun(benchmark::State& state) {
  for (auto _ : state) {
    bool ran = false;
    DispatchQueue::main().async([&ran] { ran = true; });
    RunLoop::main().runUntil([&ran] { return ran; }, 10s);
    benchmark::DoNotOptimize(ran);
  }
}
BENCHMARK(MainQueuePostToRun);

// Posted from another thread while the main loop waits for work: includes waking the loop.
void MainQueuePostFromAnotherThread(benchmark::State& state) {
  auto poster = DispatchQueue::serial("bench.poster");
  for (auto _ : state) {
    bool ran = false;
    poster->async([&ran] { DispatchQueue::main().async([&ran] { ran = true; }); });
    RunLoop::main().runUntil([&ran] { return ran; }, 10s);
    benchmark::DoNotOptimize(ran);
  }
}
BENCHMARK(MainQueuePostFromAnotherThread);

// One iteration: post "ping" to a child that answers "pong", until the answer's handler runs here.
void DistributedNotificationRoundTrip(benchmark::State& state) {
  char pattern[] = "/tmp/dnc-bench-XXXXXX";
  if (!::mkdtemp(pattern)) {
    state.SkipWithError("no temporary folder");
    return;
  }
  const std::string runtime = pattern;
  {
    ChildProcess child(runtime, {"echo", "bench.ping", "bench.pong"}, runtime + "/child-errors.log");
    if (child.readLine() != "ready") {
      state.SkipWithError("the echo process did not start");
    } else {
      DistributedNotificationCenter center(runtime + "/distributed-notifications");
      std::atomic<long> answered{0};
      center.addObserver("bench.pong", [&answered](const std::string&, const std::string&) { ++answered; });
      long sent = 0;
      for (auto _ : state) {
        center.post("bench.ping", std::to_string(++sent));
        if (!RunLoop::main().runUntil([&] { return answered == sent; }, 10s)) {
          state.SkipWithError("no answer");
          break;
        }
      }
      center.post("bench.ping", "quit");
      child.wait();
    }
  }
  std::filesystem::remove_all(runtime);
}
BENCHMARK(DistributedNotificationRoundTrip)->Unit(benchmark::kMicrosecond);

}  // namespace
