// The news window with real Chromium: titles, the navigation policy on real navigations, the error
// page and its "Try again", and a window closed while its page still loads.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ShellTestSupport.h"
#include "appkit/Workspace.h"
#include "cef/BrowserProcess.h"
#include "cef/PageBrowser.h"
#include "foundation/Bundle.h"
#include "foundation/RunLoop.h"
#include "platform/foundation/url/TestHttpServer.h"
#include "ui/NewsWindowController.h"

namespace quellora {
namespace {

using foundation::testing::TestHttpServer;
using namespace std::chrono_literals;

// The no-store header asks the browser not to keep the page, so a test that loads the same address
// a second time gets the server's present answer and not a stored one.
std::string html(const std::string& body) {
  return TestHttpServer::reply("200 OK", body, "Content-Type: text/html\r\nCache-Control: no-store\r\n");
}

// Returns what stands between the first two spaces of the request: "GET /article HTTP/1.1" gives
// start 4 and the result "/article". Without a space, npos + 1 wraps to 0 and the whole request
// comes back.
std::string pathOf(const std::string& request) {
  const auto start = request.find(' ') + 1;
  return request.substr(start, request.find(' ', start) - start);
}

class NewsBrowserTest : public testing::ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    // Set before the reset, so that the next lookup of the main bundle already sees the test's
    // path.
    _temporaryHome->environment().set("QUELLORA_BUNDLE", QUELLORA_TEST_BUNDLE);
    foundation::Bundle::resetMainForTesting();
    // The user's browser is a script that records what it was given.
    _opened = _home + "/opened";
    const std::string opener = _home + "/opener";
    // The script appends, one line for each URL, so repeated openings can be counted. The unnamed
    // stream is closed at the end of this statement, which leaves the file complete before it is
    // made executable.
    std::ofstream(opener) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << _opened << "'\n";
    std::filesystem::permissions(opener, std::filesystem::perms::owner_all);
    _temporaryHome->environment().set("QUELLORA_OPENER", opener);
    // Comes last, once the bundle and the opener are in the environment. A failed assertion here
    // skips the test's body, but TearDown still runs.
    ASSERT_TRUE(startBrowser());
  }
  void TearDown() override {
    // The window is closed before the base fixture takes down what the window may still be using.
    if (auto window = NewsWindowController::sharedController()) window->close();
    ShellTest::TearDown();
    foundation::Bundle::resetMainForTesting();
  }

  // Reads the whole record anew at each call, so it can be polled. While the opener has never run
  // there is no file, and the result is an empty string.
  std::string opened() const {
    std::ifstream in(_opened);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  // Hands back null when there is no controller, so callers assert on the result before using it.
  std::shared_ptr<NewsWindowController> show(const std::string& url) {
    auto controller = NewsWindowController::sharedController();
    if (controller) controller->loadWithURLCanShowAgain(foundation::Url::fromString(url), true);
    return controller;
  }

  // The window's page, to act in it as a user would.
  static CefRefPtr<cef::PageBrowser> page() {
    // Probes the identifiers from 1 to 99 and takes the lowest that has a browser. That is the
    // news page only as long as no other browser is open.
    for (int identifier = 1; identifier < 100; ++identifier) {
      if (auto browser = cef::BrowserProcess::shared()->browserWithIdentifier(identifier)) return browser;
    }
    return nullptr;
  }
  static void runInPage(const std::string& script) {
    if (auto browser = page()) browser->GetMainFrame()->ExecuteJavaScript(script, "", 0);
  }

  std::string _opened;
};

TEST_F(NewsBrowserTest, TitleLinksFramesAndRedirects) {
  std::atomic<int> innerRequests{0};
  TestHttpServer server([&](const std::string& request) -> std::optional<std::string> {
    const std::string path = pathOf(request);
    if (path == "/article") {
      return html("<html><head><title>Today's News</title></head><body>"
                  "<a id='more' href='https://example.invalid/more'>more</a>"
                  "<iframe src='/inner'></iframe></body></html>");
    }
    if (path == "/inner") {
      ++innerRequests;
      return html("<html><body>inside</body></html>");
    }
    if (path == "/moving") {
      // The script moves the page without a click, which is what sets this navigation apart from
      // the link in the article.
      return html("<html><head><title>Moving</title><script>location.replace('/moved')</script></head></html>");
    }
    if (path == "/moved") return html("<html><head><title>Moved Here</title></head></html>");
    return TestHttpServer::reply("404 Not Found", "");
  });

  auto controller = show(server.url("/article"));
  ASSERT_TRUE(controller);
  ASSERT_TRUE(waitFor([&] { return controller->window()->title() == "Today's News"; })) << controller->window()->title();
  // The frame inside the article loaded in the window.
  EXPECT_TRUE(waitFor([&] { return innerRequests > 0; }));

  // A clicked link goes to the user's browser; the window keeps the article.
  runInPage("document.getElementById('more').click()");
  // The line break is part of the search, so a line that is only partly written does not count.
  ASSERT_TRUE(waitFor([&] { return opened().find("https://example.invalid/more\n") != std::string::npos; })) << opened();
  // Gives a navigation that wrongly went ahead in the window the time to change its title before
  // the title is checked.
  foundation::RunLoop::main().runFor(300ms);
  EXPECT_EQ(controller->window()->title(), "Today's News");

  // A page that moves on by itself stays in the window.
  controller->loadWithURLCanShowAgain(foundation::Url::fromString(server.url("/moving")), true);
  EXPECT_TRUE(waitFor([&] { return controller->window()->title() == "Moved Here"; })) << controller->window()->title();
  // The whole record is compared: the click was handed over once, and neither the inner frame nor
  // the page that moved on added a line.
  EXPECT_EQ(opened(), "https://example.invalid/more\n");
}

TEST_F(NewsBrowserTest, DroppedConnectionShowsTheErrorPageAndTryAgainReloads) {
  std::atomic<bool> dropping{true};
  TestHttpServer server([&](const std::string& request) -> std::optional<std::string> {
    if (pathOf(request) != "/article") return TestHttpServer::reply("404 Not Found", "");
    // An empty string is an answer without bytes. It differs from nullopt, with which the server
    // keeps the request waiting.
    if (dropping) return std::string();  // the connection closes without an answer
    return html("<html><head><title>Back Again</title></head><body>article</body></html>");
  });
  auto controller = show(server.url("/article"));
  ASSERT_TRUE(controller);
  ASSERT_TRUE(waitFor([&] { return controller->window()->title() == "Oops!"; })) << controller->window()->title();
  // Must change before the click, or the reload would be dropped as well.
  dropping = false;
  // The link on the error page leads to the article's own address, so the click loads it in the
  // window. The empty record at the end shows that it did not go to the user's browser.
  runInPage("document.links[0].click()");
  EXPECT_TRUE(waitFor([&] { return controller->window()->title() == "Back Again"; })) << controller->window()->title();
  EXPECT_EQ(opened(), "");
}

TEST_F(NewsBrowserTest, WindowClosedWhileItsPageLoads) {
  TestHttpServer server([&](const std::string&) -> std::optional<std::string> {
    // Holds the answer back long enough for the window to be closed first.
    std::this_thread::sleep_for(500ms);
    return html("<html><head><title>Too Late</title></head></html>");
  });
  // The controller is held weakly, so the test does not keep it alive itself. The window is held
  // strongly, so its title can still be read afterwards.
  std::weak_ptr<NewsWindowController> weak;
  std::shared_ptr<appkit::Window> window;
  {
    auto controller = show(server.url("/article"));
    ASSERT_TRUE(controller);
    weak = controller;
    window = controller->window();
    // Closing only after the request has reached the server makes sure that a load is really under
    // way.
    ASSERT_TRUE(waitFor([&] { return !server.requests().empty(); }));
    window->performClose(nullptr);
  }
  // The controller is gone, and its page's late answer reaches nobody.
  EXPECT_TRUE(weak.expired());
  // Three times the server's delay of 500 ms, so a late title would have arrived by the time of
  // the check.
  foundation::RunLoop::main().runFor(1500ms);
  EXPECT_NE(window->title(), "Too Late");
}

}  // namespace
}  // namespace quellora
