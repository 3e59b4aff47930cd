// What the capture of a page's audio costs in real headless Chromium: the time from the page's
// play() to the first frame in the capture ring (first play: Chromium opens our PCM; playing again
// after a pause: the resting unit wakes), and the CPU time of Chromium's processes per second of
// audio, beside the same page playing to Chromium's own fake output and to ALSA's null PCM.

#include <benchmark/benchmark.h>
#include <dirent.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "../../cef/TestHttpServer.h"
#include "ChromiumAudioSupport.h"
#include "PcmTestSupport.h"
#include "audio/Transmitter.h"
#include "cef/alsa/AlsaLaunchConfiguration.h"

namespace quellora::test {

using cef::AlsaLaunchConfiguration;
using cef::test::TestHttpServer;
namespace {

using namespace std::chrono_literals;

// Milliseconds on the wall clock, which the page's performance.timeOrigin also counts from.
double wallMilliseconds() {
  timespec time{};
  clock_gettime(CLOCK_REALTIME, &time);
  return static_cast<double>(time.tv_sec) * 1e3 + static_cast<double>(time.tv_nsec) * 1e-6;
}

// Plays at once and again four seconds later, after a pause of two, saying when it called play().
constexpr char kReplayPage[] = R"(<audio id=player src=/tone.wav></audio>
<script>
const player = document.getElementById('player');
function play(step) {
  const at = performance.timeOrigin + performance.now();
  player.play();
  fetch('/' + step + '?at=' + at);
}
play('play');
setTimeout(() => player.pause(), 2000);
setTimeout(() => play('play-again'), 4000);
</script>)";

// Plays and says when it is playing.
constexpr char kPlayingPage[] = R"(<audio id=player src=/tone.wav autoplay></audio>
<script>
document.getElementById('player').addEventListener('playing', () => fetch('/playing'), {once: true});
</script>)";

// The `at` of the page's request for `step`, waiting up to `timeout` seconds.
std::optional<double> requestedAt(TestHttpServer& server, const std::string& step, double timeout) {
  const std::string prefix = "/" + step + "?at=";
  for (const double until = now() + timeout; now() < until; std::this_thread::sleep_for(5ms)) {
    for (const std::string& request : server.requests()) {
      if (request.rfind(prefix, 0) == 0) return std::strtod(request.c_str() + prefix.size(), nullptr);
    }
  }
  return std::nullopt;
}

bool requested(TestHttpServer& server, const std::string& path, double timeout) {
  for (const double until = now() + timeout; now() < until; std::this_thread::sleep_for(5ms)) {
    const auto requests = server.requests();
    if (std::find(requests.begin(), requests.end(), path) != requests.end()) return true;
  }
  return false;
}

// When the capture wrote its first frame into the ring after the reader was made.
std::optional<double> firstFrameAt(CaptureReader& reader, double timeout) {
  for (const double until = now() + timeout; now() < until; std::this_thread::sleep_for(500us)) {
    if (!reader.take().empty()) return wallMilliseconds();
  }
  return std::nullopt;
}

std::optional<AlsaLaunchConfiguration> captureLaunch(benchmark::State& state) {
  prepareCapturePcmEnvironment();
  std::string error;
  auto audio = AlsaLaunchConfiguration::write(temporaryFolder() + "/chromium-alsa",
                                              AlsaLaunchConfiguration::builtPluginPath(), error);
  if (!audio) state.SkipWithError(error.c_str());
  return audio;
}

void BM_PlayToFirstCapturedFrame(benchmark::State& state) {
  const auto audio = captureLaunch(state);
  if (!audio) return;
  CaptureAnnouncements& announcements = CaptureAnnouncements::shared();
  double replayMilliseconds = 0;
  for (auto _ : state) {
    TestHttpServer server("127.0.0.1");
    server.route("/tone.wav", {"audio/wav", toneWav(48000, 8.0), ""});
    server.route("/", TestHttpServer::Response::html(kReplayPage));
    const std::size_t from = announcements.count();
    Chromium chromium(server.origin() + "/", audio->environment, audio->switches);
    const auto started = announcements.waitFor(kTransmitterStartNotification, from, 20.0);
    if (!started) {
      state.SkipWithError("Chromium's audio never reached the capture");
      return;
    }
    const auto ring = static_cast<IOSurfaceID>(std::stol(started->object));
    CaptureReader firstReader(ring, true);
    const auto firstFrame = firstFrameAt(firstReader, 5.0);
    const auto played = requestedAt(server, "play", 5.0);

    const auto stopped = announcements.waitFor(kTransmitterStopNotification, started->object, from, 8.0);
    CaptureReader againReader(ring);
    const auto againFrame = firstFrameAt(againReader, 8.0);
    const auto playedAgain = requestedAt(server, "play-again", 5.0);
    if (!firstFrame || !played || !stopped || !againFrame || !playedAgain) {
      state.SkipWithError("the page did not play, pause and play again through the capture");
      return;
    }
    state.SetIterationTime((*firstFrame - *played) / 1e3);
    replayMilliseconds += *againFrame - *playedAgain;
  }
  state.counters["replay_ms"] = benchmark::Counter(replayMilliseconds, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_PlayToFirstCapturedFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// CPU seconds used so far by the live processes of `group`, all of them and the audio service's.
struct CpuSeconds {
  double all = 0;
  double audioService = 0;
};
CpuSeconds cpuOfGroup(pid_t group) {
  CpuSeconds used;
  const double ticksPerSecond = static_cast<double>(sysconf(_SC_CLK_TCK));
  DIR* processes = opendir("/proc");
  if (processes == nullptr) return used;
  while (const dirent* entry = readdir(processes)) {
    const std::string pid = entry->d_name;
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream statFile("/proc/" + pid + "/stat");
    std::string stat((std::istreambuf_iterator<char>(statFile)), std::istreambuf_iterator<char>());
    const std::size_t nameEnd = stat.rfind(')');
    if (nameEnd == std::string::npos) continue;
    // After the name: state, ppid, pgrp, ..., utime and stime as the 12th and 13th.
    std::istringstream fields(stat.substr(nameEnd + 2));
    std::string field;
    long values[13] = {};
    for (int i = 0; i < 13 && fields >> field; ++i) values[i] = i == 0 ? 0 : std::atol(field.c_str());
    if (values[2] != group) continue;
    const double seconds = static_cast<double>(values[11] + values[12]) / ticksPerSecond;
    used.all += seconds;
    std::ifstream commandFile("/proc/" + pid + "/cmdline");
    const std::string command((std::istreambuf_iterator<char>(commandFile)), std::istreambuf_iterator<char>());
    if (command.find("audio.mojom.AudioService") != std::string::npos) used.audioService += seconds;
  }
  closedir(processes);
  return used;
}

enum Sink { kCapture, kFakeOutput, kAlsaNull };

void BM_ChromiumCpuPerAudioSecond(benchmark::State& state, Sink sink) {
  const auto audio = captureLaunch(state);
  if (!audio) return;
  Chromium::Environment environment = audio->environment;
  std::vector<std::string> switches = audio->switches;
  if (sink == kFakeOutput) {
    switches.push_back("--disable-audio-output");
  } else if (sink == kAlsaNull) {
    // Our PCM's name, but ALSA's null plugin: it takes everything at once, so it keeps no time.
    const std::string path = temporaryFolder() + "/asound-null.conf";
    std::ofstream(path) << "pcm.null { type null }\npcm." << AlsaLaunchConfiguration::kPcmName
                        << " \"null\"\npcm.!default \"null\"\n";
    for (auto& [name, value] : environment) {
      if (name == "ALSA_CONFIG_PATH") value = path;
    }
  }
  constexpr double kMeasuredSeconds = 4.0;
  double all = 0;
  double audioService = 0;
  for (auto _ : state) {
    TestHttpServer server("127.0.0.1");
    server.route("/tone.wav", {"audio/wav", toneWav(48000, kMeasuredSeconds + 3.0), ""});
    server.route("/", TestHttpServer::Response::html(kPlayingPage));
    server.route("/playing", {"text/plain", "", ""});
    Chromium chromium(server.origin() + "/", environment, switches);
    if (!requested(server, "/playing", 20.0)) {
      state.SkipWithError("the page did not play");
      return;
    }
    std::this_thread::sleep_for(500ms);  // past the audio path's start
    const CpuSeconds before = cpuOfGroup(chromium.group());
    std::this_thread::sleep_for(std::chrono::duration<double>(kMeasuredSeconds));
    const CpuSeconds after = cpuOfGroup(chromium.group());
    all += (after.all - before.all) / kMeasuredSeconds;
    audioService += (after.audioService - before.audioService) / kMeasuredSeconds;
  }
  state.counters["cpu_s_per_audio_s"] = benchmark::Counter(all, benchmark::Counter::kAvgIterations);
  state.counters["audio_service_cpu_s_per_audio_s"] =
      benchmark::Counter(audioService, benchmark::Counter::kAvgIterations);
}
BENCHMARK_CAPTURE(BM_ChromiumCpuPerAudioSecond, capture, kCapture)->Unit(benchmark::kSecond)->Iterations(2);
BENCHMARK_CAPTURE(BM_ChromiumCpuPerAudioSecond, chromium_fake_output, kFakeOutput)
    ->Unit(benchmark::kSecond)
    ->Iterations(2);
BENCHMARK_CAPTURE(BM_ChromiumCpuPerAudioSecond, alsa_null, kAlsaNull)->Unit(benchmark::kSecond)->Iterations(2);

}  // namespace
}  // namespace quellora::test
