// The page's audio end to end: the demo service's page plays in Chromium through the browser
// layer, the capture announces Chromium's ring, and the router's computer's output (on the null
// device) renders the page's tone.

#include <chrono>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <mutex>
#include <sstream>
#include <vector>

#include <gtest/gtest.h>

#include "../cef/BrowserTestSupport.h"
#include "../cef/TestHttpServer.h"
#include "RouterTestSupport.h"
#include "SineFit.h"
#include "audio/LocalAudioSubsystem.h"
#include "coreaudio/NullAudioOutput.h"

namespace quellora {
namespace {

using namespace std::chrono_literals;
using cef::test::TestHttpServer;

// The demo page's first song: 440 Hz at 0.3 of full scale, both channels alike.
constexpr double kToneHz = 440;
constexpr double kToneAmplitude = 0.3 * 32767;
// Chromium fades a starting stream in: the first frames are left out.
constexpr std::size_t kFadeFrames = 2048;
constexpr std::size_t kStretchFrames = kFadeFrames + 8192;

// What the computer's output's device renders, cut into audible stretches of kStretchFrames frames
// (a silent render starts a new one).
class DeviceRecorder : public coreaudio::NullAudioOutput::Observer {
 public:
  DeviceRecorder() { coreaudio::NullAudioOutput::setObserver(this); }
  ~DeviceRecorder() { coreaudio::NullAudioOutput::setObserver(nullptr); }

  void nullOutputDidRender(const coreaudio::PcmFormat&, std::span<void* const> buffers, UInt32 frames) override {
    const auto* samples = static_cast<const std::int16_t*>(buffers[0]);
    bool silent = true;
    for (UInt32 i = 0; i < frames * 2 && silent; ++i) silent = samples[i] == 0;
    std::lock_guard lock(_mutex);
    if (silent) {
      _current.clear();
      return;
    }
    _current.insert(_current.end(), samples, samples + frames * 2);
    if (_current.size() >= kStretchFrames * 2) {
      if (_stretches.size() < 50) _stretches.push_back(std::move(_current));
      _current.clear();
    }
  }
  std::vector<std::vector<std::int16_t>> stretches() {
    std::lock_guard lock(_mutex);
    return _stretches;
  }

 private:
  std::mutex _mutex;
  std::vector<std::int16_t> _current;
  std::vector<std::vector<std::int16_t>> _stretches;
};

// The source's tone, the channels alike, past the fade-in.
bool holdsTheTone(const std::vector<std::int16_t>& stretch, std::string& why) {
  std::vector<double> left, right;
  for (std::size_t f = kFadeFrames; f < kStretchFrames; ++f) {
    left.push_back(stretch[2 * f]);
    right.push_back(stretch[2 * f + 1]);
  }
  // Chromium resamples to 48 kHz and the capture back to 44.1 kHz: the tone, not its very samples.
  const auto fit = quellora::testing::fitSine(left, kToneHz, 44100);
  why = "amplitude " + std::to_string(fit.amplitude) + ", residual " + std::to_string(fit.residual) +
        (left == right ? "" : ", channels differ");
  return left == right && std::abs(fit.amplitude - kToneAmplitude) < 0.02 * kToneAmplitude &&
         fit.residual < 0.01 * kToneAmplitude;
}

class RouterChromiumTest : public cef::test::BrowserTest {
 protected:
  void SetUp() override {
    BrowserTest::SetUp();
    _temporaryHome->environment().set("QUELLORA_AUDIO_OUTPUT", "null");
    std::ifstream page(std::string(QUELLORA_TEST_SOURCE_DIR) + "/../app/fixtures/demo-service/index.html");
    std::stringstream text;
    text << page.rdbuf();
    _site.route("/index.html", TestHttpServer::Response::html(text.str()));
    test::forgetUserDefaults();
    AudioDevice::initialize();
  }
  TestHttpServer _site{"127.0.0.1"};
};

TEST_F(RouterChromiumTest, TheDemoServicesToneReachesTheComputersOutput) {
  DeviceRecorder recorder;
  auto controller = std::make_shared<AudioController>();
  controller->scanForDevices();
  ASSERT_NE(controller->localAudioSubsystem()->defaultAudioDevice(), nullptr);
  ASSERT_TRUE(initialize());

  CefRefPtr<cef::test::RecordingClient> client(new cef::test::RecordingClient());
  CefRefPtr<CefBrowser> browser = openBrowser(client, _site.origin() + "/index.html");
  ASSERT_TRUE(browser);
  browser->GetMainFrame()->ExecuteJavaScript("document.getElementById('play').click()", "about:blank", 0);
  ASSERT_TRUE(waitFor([&] { return controller->isPlaying(); }, 30s)) << "the page's audio never reached the router";
  // A loaded machine may put a gap into Chromium's own output: one whole stretch must be the tone.
  std::string why = "nothing audible was played";
  EXPECT_TRUE(waitFor(
      [&] {
        for (const auto& stretch : recorder.stretches()) {
          if (holdsTheTone(stretch, why)) return true;
        }
        return false;
      },
      30s))
      << why;

  browser->GetHost()->CloseBrowser(true);
  waitFor([&] { return client->count("beforeClose") > 0; }, 10s);
}

}  // namespace
}  // namespace quellora
