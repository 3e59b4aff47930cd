// Real headless Chromium plays a page's <audio> through our ALSA plugin: the capture announces its
// ring, the ring holds the page's audio, and pausing and playing again are announced.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <ostream>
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

constexpr double kSeconds = 3.0;
constexpr double kLongSeconds = 6.0;

// The highest normalized correlation of half a second of `left` (44100 Hz) from `from` on with
// the tones, at any lag (together they repeat every 0.1 s).
double correlationPeak(const std::vector<std::int16_t>& left, std::size_t from) {
  const std::size_t window = 22050;
  const std::size_t period = 4410;
  if (left.size() < from + window) return 0;
  std::vector<double> reference(window + period);
  for (std::size_t i = 0; i < reference.size(); ++i) reference[i] = toneAt(double(i) / 44100);
  double best = 0;
  for (std::size_t lag = 0; lag < period; ++lag) {
    double dot = 0, a = 0, b = 0;
    for (std::size_t i = 0; i < window; ++i) {
      const double x = left[from + i];
      const double y = reference[lag + i];
      dot += x * y;
      a += x * x;
      b += y * y;
    }
    if (a > 0 && b > 0) best = std::max(best, dot / std::sqrt(a * b));
  }
  return best;
}

// On an overloaded machine Chromium's own renderer misses deadlines and its audio service plays
// about 10 ms of silence in their place. The best of the half seconds (every quarter second),
// stopping at the first that reaches `wanted`.
double cleanestCorrelation(const std::vector<std::int16_t>& left, double wanted) {
  double best = 0;
  for (std::size_t from = 0; from + 22050 <= left.size() && best <= wanted; from += 11025) {
    best = std::max(best, correlationPeak(left, from));
  }
  return best;
}

// Runs of silence within the audio longer than the tones ever are quiet: Chromium's underruns.
std::size_t silentGaps(const std::vector<std::int16_t>& left) {
  std::size_t gaps = 0;
  std::size_t run = 0;
  for (std::int16_t sample : left) {
    run = std::abs(sample) <= 64 ? run + 1 : 0;
    if (run == 200) ++gaps;
  }
  return gaps;
}

std::vector<std::int16_t> leftChannel(const std::vector<std::uint8_t>& bytes) {
  std::vector<std::int16_t> left;
  for (std::size_t i = 0; i + 4 <= bytes.size(); i += 4) {
    std::int16_t sample;
    std::memcpy(&sample, &bytes[i], 2);
    left.push_back(sample);
  }
  return left;
}

// From the first to the last frame that is not silent.
std::vector<std::int16_t> trimmed(const std::vector<std::int16_t>& samples) {
  const auto loud = [](std::int16_t s) { return std::abs(s) > 64; };
  const auto first = std::find_if(samples.begin(), samples.end(), loud);
  const auto last = std::find_if(samples.rbegin(), samples.rend(), loud).base();
  return first < last ? std::vector<std::int16_t>(first, last) : std::vector<std::int16_t>{};
}

// When the page's request for `path` arrived (polled), or none within `timeout` seconds.
std::optional<double> waitForRequest(TestHttpServer& server, const std::string& path, double timeout) {
  for (const double until = now() + timeout; now() < until;) {
    const auto requests = server.requests();
    if (std::find(requests.begin(), requests.end(), path) != requests.end()) return now();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return std::nullopt;
}

class ChromiumCaptureTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { prepareCapturePcmEnvironment(); }

  std::optional<AlsaLaunchConfiguration> launchConfiguration() {
    std::string error;
    auto audio = AlsaLaunchConfiguration::write(temporaryFolder() + "/chromium-alsa",
                                                AlsaLaunchConfiguration::builtPluginPath(), error);
    EXPECT_TRUE(audio) << error;
    return audio;
  }
};

struct Source {
  unsigned rate;
  double minimumCorrelation;
};
void PrintTo(const Source& source, std::ostream* out) { *out << source.rate << " Hz"; }

class ChromiumCaptureRateTest : public ChromiumCaptureTest, public ::testing::WithParamInterface<Source> {};

TEST_P(ChromiumCaptureRateTest, PageAudioReachesTheAnnouncedRing) {
  const Source source = GetParam();
  TestHttpServer server("127.0.0.1");
  server.route("/tone.wav", {"audio/wav", toneWav(source.rate, kSeconds), ""});
  server.route("/", TestHttpServer::Response::html("<audio src=/tone.wav autoplay></audio>"));
  const auto audio = launchConfiguration();
  ASSERT_TRUE(audio);

  CaptureAnnouncements& announcements = CaptureAnnouncements::shared();
  const std::size_t from = announcements.count();
  Chromium chromium(server.origin() + "/", audio->environment, audio->switches);
  ASSERT_TRUE(chromium.started());

  const auto started = announcements.waitFor(kTransmitterStartNotification, from, 20.0);
  ASSERT_TRUE(started) << "Chromium's audio never reached the capture";
  CaptureReader reader(static_cast<IOSurfaceID>(std::stol(started->object)), true);  // written "%d"
  ASSERT_TRUE(reader.isOpen());
  // The ring holds three seconds; read it while the file plays, and a while after.
  std::vector<std::uint8_t> captured;
  for (int i = 0; i < 10; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const auto more = reader.take();
    captured.insert(captured.end(), more.begin(), more.end());
  }
  const std::vector<std::int16_t> played = trimmed(leftChannel(captured));
  EXPECT_GT(cleanestCorrelation(played, source.minimumCorrelation), source.minimumCorrelation);
  // Played once, whole, at the right speed: to a render when Chromium kept up, and roughly
  // when its underruns added silence or its renderer skipped ahead.
  const std::size_t gaps = silentGaps(played);
  EXPECT_NEAR(double(played.size()) / 44100, kSeconds, gaps == 0 ? 1024.0 / 44100 : 0.2)
      << gaps << " underruns of Chromium's own";
}

INSTANTIATE_TEST_SUITE_P(Rates, ChromiumCaptureRateTest, ::testing::Values(Source{44100, 0.99}, Source{48000, 0.98}),
                         [](const auto& info) { return std::to_string(info.param.rate); });

// The page pauses its element after a second and a half and plays it again three seconds later,
// telling the test of each step by a request.
constexpr char kPausingPage[] = R"(<audio id=player src=/tone.wav></audio>
<script>
const player = document.getElementById('player');
let paused = false;
player.addEventListener('playing', () => {
  fetch(paused ? '/played-again' : '/playing');
  if (!paused) setTimeout(() => player.pause(), 1500);
});
player.addEventListener('pause', () => {
  if (paused) return;
  paused = true;
  fetch('/paused');
  setTimeout(() => player.play(), 3000);
});
player.play();
</script>)";

TEST_F(ChromiumCaptureTest, PausingIsAnnouncedASecondLaterAndPlayingAgainStartsAgain) {
  TestHttpServer server("127.0.0.1");
  server.route("/tone.wav", {"audio/wav", toneWav(44100, kLongSeconds), ""});
  server.route("/", TestHttpServer::Response::html(kPausingPage));
  for (const char* step : {"/playing", "/paused", "/played-again"}) server.route(step, {"text/plain", "", ""});
  const auto audio = launchConfiguration();
  ASSERT_TRUE(audio);

  CaptureAnnouncements& announcements = CaptureAnnouncements::shared();
  const std::size_t from = announcements.count();
  Chromium chromium(server.origin() + "/", audio->environment, audio->switches);
  ASSERT_TRUE(chromium.started());
  const auto started = announcements.waitFor(kTransmitterStartNotification, from, 20.0);
  ASSERT_TRUE(started) << "Chromium's audio never reached the capture";
  const std::string ring = started->object;

  const auto paused = waitForRequest(server, "/paused", 20.0);
  ASSERT_TRUE(paused) << "the page did not pause";
  const auto stopped = announcements.waitFor(kTransmitterStopNotification, ring, from, 6.0);
  ASSERT_TRUE(stopped) << "pausing was not announced";
  // Chromium writes silence once paused; a quarter second of it stops the unit, and the capture
  // announces the stop a second after that.
  EXPECT_GT(stopped->at - *paused, 0.9);
  EXPECT_LT(stopped->at - *paused, 2.5);

  const std::size_t afterStop = announcements.count();
  const auto playedAgain = waitForRequest(server, "/played-again", 20.0);
  ASSERT_TRUE(playedAgain) << "the page did not play again";
  const auto restarted = announcements.waitFor(kTransmitterStartNotification, ring, afterStop, 5.0);
  ASSERT_TRUE(restarted) << "playing again was not announced";
  EXPECT_LT(std::abs(restarted->at - *playedAgain), 1.0);

  // The ring holds the tones again, from the start mark of the new start on.
  CaptureReader reader(static_cast<IOSurfaceID>(std::stol(ring)), true);
  ASSERT_TRUE(reader.isOpen());
  std::vector<std::uint8_t> captured;
  for (int i = 0; i < 3; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const auto more = reader.take();
    captured.insert(captured.end(), more.begin(), more.end());
  }
  const std::vector<std::int16_t> played = trimmed(leftChannel(captured));
  EXPECT_GT(double(played.size()) / 44100, 1.0);
  EXPECT_GT(cleanestCorrelation(played, 0.99), 0.99);
}

}  // namespace
}  // namespace quellora::test
