// Key grabs against a real X server (Xvfb started by the test) with xdotool as the keyboard.
#include "hotkeys/KeyGrabber.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "LogOutputCapture.h"
#include "TestDisplay.h"
#include "appkit/Workspace.h"
#include "hotkeys/FocusedWindow.h"

// X last: its macros (None, Bool) would clash with the test framework.
#include <X11/XF86keysym.h>
#include <X11/Xlib.h>

namespace hotkeys {
namespace {

using foundation::testing::FocusedTestWindow;
using foundation::testing::TestDisplay;
using namespace std::chrono_literals;

// Each test gets its own X server, since gtest builds a new fixture per test. The join in TearDown
// waits for run() to return, which the tests bring about by calling stop() or by taking the
// display down.
class KeyGrabberTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp makes gtest skip the test body, so no test goes on to open a grabber
  // without a server.
  void SetUp() override { ASSERT_TRUE(_display->isRunning()) << "Xvfb did not start"; }

  // A grabber served on a thread of its own for the test.
  std::unique_ptr<KeyGrabber> serve(KeyGrabber::Mode mode, KeyGrabber::Handler handler) {
    // The thread borrows a raw pointer while the caller owns the grabber, so the caller must keep
    // the grabber alive while run() is using it. When open() gives null, no thread starts and the
    // null reaches the caller's own assertion.
    auto grabber = KeyGrabber::open(mode, std::move(handler));
    if (grabber) _serving = std::thread([raw = grabber.get()] { raw->run(); });
    return grabber;
  }
  void TearDown() override {
    // Joining a thread that was never started would throw, and destroying one that is still
    // joinable would end the program.
    if (_serving.joinable()) _serving.join();
  }

  std::unique_ptr<TestDisplay> _display = std::make_unique<TestDisplay>();
  std::thread _serving;
};

TEST_F(KeyGrabberTest, AKeyAnotherProgramHoldsIsLoggedAndLeftOut) {
  // Another client holds the play key first (as a desktop's media-key daemon would).
  Display* other = XOpenDisplay(nullptr);
  ASSERT_NE(other, nullptr);
  const KeyCode play = XKeysymToKeycode(other, XF86XK_AudioPlay);
  // Zero means that no key carries the symbol; given to XGrabKey it would be AnyKey and grab the
  // whole keyboard.
  ASSERT_NE(play, 0);
  // AnyModifier covers every modifier combination, so the later request for the same key with
  // modifiers 0 is bound to collide.
  XGrabKey(other, play, AnyModifier, DefaultRootWindow(other), False, GrabModeAsync, GrabModeAsync);
  // XGrabKey merely queues its request. The round trip makes sure the server has it before the
  // grabber asks for the same key.
  XSync(other, False);

  auto grabber = serve(KeyGrabber::Mode::Synchronous, [](const GrabbedKeyEvent&) { return KeyGrabber::Decision::Take; });
  ASSERT_TRUE(grabber);
  foundation::testing::LogOutputCapture logFile;
  testing::internal::CaptureStderr();
  grabber->setKeys({{XF86XK_AudioPlay, 0}, {XF86XK_AudioNext, 0}});
  const std::string log = testing::internal::GetCapturedStderr();

  // One refused key must not cost the others: of the two asked for, the next-track key is still
  // held.
  EXPECT_EQ(grabber->heldKeys(), (std::vector<GrabbedKey>{{XF86XK_AudioNext, 0}}));
  EXPECT_NE(log.find("XF86AudioPlay is held by another program"), std::string::npos) << log;
  // The application's log file has it too.
  EXPECT_NE(logFile.text().find("XF86AudioPlay is held by another program"), std::string::npos) << logFile.text();
  grabber->stop();
  XCloseDisplay(other);
}

TEST_F(KeyGrabberTest, TheServerGoingAwayEndsServingWithoutEndingTheProgram) {
  std::atomic<bool> returned{false};
  auto grabber = KeyGrabber::open(KeyGrabber::Mode::Asynchronous,
                                  [](const GrabbedKeyEvent&) { return KeyGrabber::Decision::Take; });
  ASSERT_TRUE(grabber);
  // The thread is started here instead of through serve() so that the flag can be set once run()
  // has returned.
  _serving = std::thread([&] {
    grabber->run();
    returned = true;
  });
  grabber->setKeys({{XF86XK_AudioNext, 0}});
  // Nobody calls stop() in this test, so the lost connection alone has to end run(). Xlib's
  // default reaction to it is to exit the process, so merely reaching the check below is half of
  // the proof.
  _display.reset();
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (!returned && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(returned);
}

TEST_F(KeyGrabberTest, HeldKeysFireOncePerPressAndOtherKeysReachTheWindow) {
  FocusedTestWindow window("editor", "Editor");
  ASSERT_TRUE(window.isShown());
  // Atomic because the handler counts on the serving thread while the test reads here.
  std::atomic<int> presses{0}, repeats{0}, releases{0};
  auto grabber = serve(KeyGrabber::Mode::Asynchronous, [&](const GrabbedKeyEvent& event) {
    (event.pressed ? (event.repeated ? repeats : presses) : releases)++;
    return KeyGrabber::Decision::Take;
  });
  ASSERT_TRUE(grabber);
  grabber->setKeys({{XF86XK_AudioNext, 0}});

  ASSERT_TRUE(_display->xdotool({"keydown", "XF86AudioNext"}));
  std::this_thread::sleep_for(1200ms);  // long enough for the server's auto-repeat to start
  ASSERT_TRUE(_display->xdotool({"keyup", "XF86AudioNext", "key", "a"}));
  // The window must see "a" and nothing else; a grabbed press that leaked through would have come
  // first in this list.
  EXPECT_EQ(window.waitForPressedKeys(1, 10s), std::vector<std::string>{"a"});
  // The release is the key's last event, so once it is counted the presses and repeats before it
  // are counted too.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (releases == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(presses, 1);
  EXPECT_GT(repeats, 0);
  EXPECT_EQ(releases, 1);
  grabber->stop();
}

TEST_F(KeyGrabberTest, TheFocusedWindowsClassNamesAKnownPlayer) {
  EXPECT_FALSE(FocusedWindow::windowClassOnDisplay());
  {
    // The inner scope closes this window before the next one opens, so the final check sees the
    // editor as the focused window.
    FocusedTestWindow window("vlc", "vlc");
    ASSERT_TRUE(window.isShown());
    const auto windowClass = FocusedWindow::windowClassOnDisplay();
    ASSERT_TRUE(windowClass);
    EXPECT_EQ(windowClass->instance, "vlc");
    EXPECT_EQ(appkit::Workspace::sharedWorkspace().frontmostApplicationBundleIdentifier(), "org.videolan.vlc");
  }
  FocusedTestWindow editor("editor", "Editor");
  EXPECT_EQ(appkit::Workspace::sharedWorkspace().frontmostApplicationBundleIdentifier(), std::nullopt);
}

TEST(WorkspaceWindowClassTest, KnownPlayersByEitherPartOfTheirClassInAnyCase) {
  const struct {
    const char* windowClass;
    std::optional<std::string> identifier;
  } cases[] = {
      {"vlc", "org.videolan.vlc"},       {"VLC", "org.videolan.vlc"},
      {"Spotify", "com.spotify.client"}, {"plexmediaplayer", "com.plexsquared.Plex"},
      {"Chromium", std::nullopt},        {"", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(appkit::Workspace::bundleIdentifierForWindowClass(c.windowClass), c.identifier) << c.windowClass;
  }
}

}  // namespace
}  // namespace hotkeys
