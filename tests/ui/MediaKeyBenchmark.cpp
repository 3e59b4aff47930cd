// How long the keyboard waits for the media-key tap's decision: the callback work for one key
// event, with its front-most application query against a real X server (Xvfb). The server holds
// every other key while the tap decides, so this should stay well under a millisecond.
#include <benchmark/benchmark.h>

#include "KeysTestSupport.h"
#include "TemporaryHome.h"
#include "TestDisplay.h"
#include "foundation/UserDefaults.h"
#include "ui/MediaKeySystem.h"

namespace quellora {
namespace {

using foundation::testing::FocusedTestWindow;
using foundation::testing::TestDisplay;

void runDecision(benchmark::State& state, const char* windowClass, long keyState) {
  foundation::testing::TemporaryHome home;
  home.environment().unset("DBUS_SESSION_BUS_ADDRESS");
  foundation::UserDefaults::resetStandardUserDefaults();
  TestDisplay display;
  if (!display.isRunning()) {
    state.SkipWithError("Xvfb did not start");
    return;
  }
  testing::RecordedPlayerCommands commands;
  auto system = std::make_shared<MediaKeySystem>();
  FocusedTestWindow window(windowClass, windowClass);
  const long data = (hotkeys::kMediaKeyPlay << 16) | (keyState << 8);
  for (auto _ : state) {
    hotkeys::CGEvent event(hotkeys::kCGEventSystemDefined, hotkeys::kSystemDefinedSubtypeAuxControlButtons, data);
    benchmark::DoNotOptimize(system->_processEventWithType(&event, hotkeys::kCGEventSystemDefined));
  }
  system.reset();
  foundation::UserDefaults::resetStandardUserDefaults();
}

// A press in front of an ordinary window: taken, nothing queued.
void BM_MediaKeyTakenPress(benchmark::State& state) { runDecision(state, "Editor", hotkeys::kMediaKeyStateDown); }
// A listed player in front: passed on.
void BM_MediaKeyPassedToPlayer(benchmark::State& state) { runDecision(state, "vlc", hotkeys::kMediaKeyStateUp); }

BENCHMARK(BM_MediaKeyTakenPress)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MediaKeyPassedToPlayer)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace quellora
