// The layer starts Chromium so that a page's audio reaches the capture: a page plays a tone and
// its ring, announced to every process of the user, holds that tone.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "BrowserTestSupport.h"
#include "TestHttpServer.h"
#include "audio/SharedBuffer.h"
#include "audio/Transmitter.h"
#include "foundation/DistributedNotificationCenter.h"

namespace cef::test {
namespace {

constexpr double kToneHz = 1000;
constexpr unsigned kRate = 44100;

std::string toneWav(double seconds) {
  const std::uint32_t frames = static_cast<std::uint32_t>(kRate * seconds);
  std::string wav;
  const auto put = [&](std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) wav.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  };
  wav += "RIFF";
  put(36 + frames * 4, 4);
  wav += "WAVEfmt ";
  put(16, 4), put(1, 2), put(2, 2), put(kRate, 4), put(kRate * 4, 4), put(4, 2), put(16, 2);
  wav += "data";
  put(frames * 4, 4);
  for (std::uint32_t i = 0; i < frames; ++i) {
    const auto sample = static_cast<std::int16_t>(std::lround(std::sin(2 * M_PI * kToneHz * i / kRate) * 12000));
    put(static_cast<std::uint16_t>(sample), 2);
    put(static_cast<std::uint16_t>(sample), 2);
  }
  return wav;
}

// The tone's frequency as the left channel's rising zero crossings per second.
double frequencyOf(const std::vector<std::int16_t>& interleaved) {
  std::size_t crossings = 0, first = 0, last = 0;
  for (std::size_t i = 2; i < interleaved.size(); i += 2) {
    if (interleaved[i - 2] < 0 && interleaved[i] >= 0) {
      if (crossings++ == 0) first = i / 2;
      last = i / 2;
    }
  }
  return crossings < 2 ? 0 : (crossings - 1) * double(kRate) / double(last - first);
}

class PageAudioCaptureTest : public BrowserTest {
 protected:
  void SetUp() override {
    BrowserTest::SetUp();
    _site.route("/tone.wav", {"audio/wav", toneWav(3), ""});
    _site.route("/page.html", TestHttpServer::Response::html("<audio id=player src=/tone.wav></audio>"));
    _site.route("/loaded.html", TestHttpServer::Response::html(
                                    "<audio id=player preload=auto src=/tone.wav "
                                    "oncanplaythrough=\"document.title = 'loaded'\"></audio>"));
    ASSERT_TRUE(initialize());
  }
  TestHttpServer _site{"127.0.0.1"};
};

TEST_F(PageAudioCaptureTest, APlayingPageIsCapturedIntoTheAnnouncedRing) {
  std::vector<std::string> announced;
  auto& center = foundation::DistributedNotificationCenter::defaultCenter();
  const auto token = center.addObserver(quellora::kTransmitterStartNotification,
                                        [&](const std::string&, const std::string& object) { announced.push_back(object); });

  CefRefPtr<RecordingClient> client(new RecordingClient());
  CefRefPtr<CefBrowser> browser = openBrowser(client, _site.origin() + "/page.html");
  ASSERT_TRUE(browser);
  browser->GetMainFrame()->ExecuteJavaScript(
      "document.getElementById('player').play().then(() => document.title = 'playing', e => document.title = 'refused ' + e)",
      "about:blank", 0);
  ASSERT_TRUE(waitFor([&] { return client->first("title") != nullptr; })) << "play() never settled";
  ASSERT_EQ(client->first("title")->text, "playing");
  ASSERT_TRUE(waitFor([&] { return !announced.empty(); }, std::chrono::seconds(20)))
      << "the page's audio never reached the capture";

  // Other processes of the user may capture too: the ring that holds our tone is ours.
  bool found = false;
  for (const std::string& object : announced) {
    quellora::SharedBufferStruct* ring = quellora::SharedBufferOpen(static_cast<IOSurfaceID>(std::stol(object)));
    if (!ring) continue;
    std::uint32_t position = quellora::SharedBufferGetStart(ring);
    std::vector<std::int16_t> captured;
    waitFor([&] {
      std::int16_t block[2048];
      // Only a read that delivered adds to what was captured.
      while (quellora::SharedBufferRead(ring, &position, block, sizeof block)) {
        captured.insert(captured.end(), block, block + 2048);
      }
      return captured.size() >= kRate * 2;  // a second of stereo frames
    }, std::chrono::seconds(10));
    quellora::SharedBufferFree(ring);
    // Loose enough for the short gaps a loaded machine puts in Chromium's own output.
    if (std::abs(frequencyOf(captured) - kToneHz) < 30) found = true;
  }
  center.removeObserver(token);
  EXPECT_TRUE(found) << announced.size() << " rings announced, none holding the tone";
}

// Chromium opens its audio stream as soon as a page has a media element: a page that only loads
// one is not playing, and the capture announces nothing until the first sound.
TEST_F(PageAudioCaptureTest, APageThatOnlyLoadsItsAudioAnnouncesNothingUntilItPlays) {
  std::vector<std::string> announced;
  // This test's Chromium announces in this test's runtime folder; the process's default centre
  // stays in the folder of the first test that used it.
  foundation::DistributedNotificationCenter center(foundation::DistributedNotificationCenter::defaultFolder());
  const auto start = center.addObserver(quellora::kTransmitterStartNotification,
                                        [&](const std::string& name, const std::string&) { announced.push_back(name); });
  const auto stop = center.addObserver(quellora::kTransmitterStopNotification,
                                       [&](const std::string& name, const std::string&) { announced.push_back(name); });

  CefRefPtr<RecordingClient> client(new RecordingClient());
  CefRefPtr<CefBrowser> browser = openBrowser(client, _site.origin() + "/loaded.html");
  ASSERT_TRUE(browser);
  ASSERT_TRUE(waitFor([&] { return client->first("title") != nullptr; })) << "the audio never loaded";
  ASSERT_EQ(client->first("title")->text, "loaded");
  // A Start at the stream's opening would be followed by a Stop a second later.
  waitFor([&] { return !announced.empty(); }, std::chrono::milliseconds(2500));
  EXPECT_TRUE(announced.empty()) << announced.size() << " announcements, the first " << announced.front();

  browser->GetMainFrame()->ExecuteJavaScript(
      "document.getElementById('player').play().then(() => document.title = 'playing', e => document.title = 'refused ' + e)",
      "about:blank", 0);
  ASSERT_TRUE(waitFor([&] { return client->count("title") > 1; })) << "play() never settled";
  EXPECT_EQ(client->all("title").back().text, "playing");
  ASSERT_TRUE(waitFor([&] { return !announced.empty(); }, std::chrono::seconds(20)));
  EXPECT_EQ(announced.front(), quellora::kTransmitterStartNotification);
  center.removeObserver(start);
  center.removeObserver(stop);
}

}  // namespace
}  // namespace cef::test
