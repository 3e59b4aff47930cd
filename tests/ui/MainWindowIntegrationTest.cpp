// The main window with real headless Chromium: a first launch shows the start page with the
// chooser embedded in the window, the start page never becomes the last visited page, and the
// chooser opens a bookmarked service, which then is.
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "../app/FixtureBundle.h"
#include "../app/ShellTestSupport.h"
#include "../cef/TestHttpServer.h"
#include "app/CommandCenter.h"
#include "app/MusicPlayer.h"
#include "app/ZVApplicationSupport.h"
#include "app/ZVWebView.h"
#include "appkit/Event.h"
#include "foundation/Bundle.h"
#include "foundation/UserDefaults.h"
#include "ui/BookmarkWindowController.h"
#include "ui/MainWindowController.h"

namespace quellora {
namespace {

using cef::test::TestHttpServer;
using namespace std::chrono_literals;

class MainWindowIntegrationTest : public testing::ShellTest {
 protected:
  // The order matters: the bundle's path goes into the environment before the main bundle and the
  // defaults are reset, and both are ready before the browser starts.
  void SetUp() override {
    ShellTest::SetUp();
    _server.route("/index.html", TestHttpServer::Response::html(testing::readText(
                                     std::string(QUELLORA_TEST_SOURCE_DIR) + "/../app/fixtures/demo-service/index.html")));
    const std::string origin = _server.origin();
    _demoUrl = "http://quellorademo.localhost:" + origin.substr(origin.rfind(':') + 1) + "/index.html";
    _temporaryHome->environment().set("QUELLORA_BUNDLE", testing::bundleWithBookmark(_home, "quellora demo", _demoUrl));
    foundation::Bundle::resetMainForTesting();
    foundation::UserDefaults::resetStandardUserDefaults();
    ZVApplicationSupport::copyResourcesWithExtensionToFolder("js", "System");
    ASSERT_TRUE(startBrowser());
  }
  void TearDown() override {
    // The window is hidden and the controller released before the base class tears down, so
    // neither outlives what the base class set up. A test that failed before loading the window
    // skips the hiding.
    if (_controller && _controller->isWindowLoaded()) _controller->window()->orderOut(nullptr);
    _controller.reset();
    ShellTest::TearDown();
    foundation::Bundle::resetMainForTesting();
    foundation::UserDefaults::resetStandardUserDefaults();
  }

  TestHttpServer _server{"127.0.0.1"};
  std::string _demoUrl;
  std::shared_ptr<MainWindowController> _controller;
};

TEST_F(MainWindowIntegrationTest, AFirstLaunchShowsTheChooserOnTheStartPageAndItOpensABookmarkedService) {
  auto player = MusicPlayer::create(std::make_shared<CommandCenter>());
  _controller = MainWindowController::initWithMusicPlayer(player);
  _controller->showWindow(nullptr);
  auto window = _controller->window();
  ASSERT_NE(window, nullptr);
  // The chooser is not there right after showWindow. It comes once the browser reports the start
  // page, so the test has to wait.
  ASSERT_TRUE(waitFor([&] { return _controller->bookmarkWindowController() != nullptr; }, 30s)) << "the start page loads";
  auto chooser = _controller->bookmarkWindowController();
  EXPECT_FALSE(chooser->isWindowLoaded()) << "embedded: no service yet";
  EXPECT_EQ(chooser->bookmarkViewController()->view()->superview(), window->contentView());
  // The defaults are read only after the main frame has finished, since a check made earlier could
  // pass before the page had a chance to be stored.
  ASSERT_TRUE(waitFor([&] { return !_controller->isLoadingMainFrame(); }, 30s));
  EXPECT_FALSE(_controller->progressIndicator()->isAnimating());
  auto defaults = foundation::UserDefaults::standardUserDefaults();
  EXPECT_FALSE(defaults->urlForKey(MainWindowController::kLastVisitedKey).has_value()) << "the start page is not kept";

  // Typing the beginning of the bookmark's name and Return.
  for (const char* key : {"q", "u", "e"}) {
    // The keys go to the window, not to the field, so this also shows that the chooser's field has
    // the keyboard. Three letters are enough for the field to complete the whole name.
    window->sendEvent(*appkit::Event::keyEvent(appkit::Event::Type::KeyDown, 0, key, key, 0, window));
  }
  EXPECT_EQ(chooser->bookmarkViewController()->searchTextField()->stringValue(), "quellora demo");
  window->sendEvent(*appkit::Event::keyEvent(appkit::Event::Type::KeyDown, 0, "\r", "\r", appkit::kKeyCodeReturn, window));
  EXPECT_TRUE(chooser->bookmarkViewController()->progressIndicator()->isAnimating());
  ASSERT_TRUE(waitFor(
      [&] {
        // Closing the chooser, finding the service and storing the address are separate results of
        // one page load, so the wait ends only when all three hold.
        return !_controller->bookmarkWindowController() && player->service() &&
               defaults->urlForKey(MainWindowController::kLastVisitedKey).value_or("") == _demoUrl;
      },
      30s))
      << "last visited: " << defaults->urlForKey(MainWindowController::kLastVisitedKey).value_or("(none)");
  EXPECT_EQ(player->service()->title(), "Quellora Demo");
  EXPECT_EQ(_controller->bookmarksButton()->state(), appkit::kControlStateValueOff);
}

}  // namespace
}  // namespace quellora
