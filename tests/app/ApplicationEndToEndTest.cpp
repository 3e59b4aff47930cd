// The application's main road against headless Chromium: start-up from the bundle (interface file,
// start delegate, helper as render host), the demo service's page driving the player and naming
// the window, the player's commands driving the page (also while the window is hidden), the
// bookmark chooser opening a bookmarked service, and the quit road, in this process and in the
// real program ended by a signal.
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../cef/BrowserTestSupport.h"
#include "../cef/TestHttpServer.h"
#include "FixtureBundle.h"
#include "PrivateSessionBus.h"
#include "ShellTestSupport.h"
#include "app/CefApplicationMain.h"
#include "app/CommandCenter.h"
#include "app/MusicPlayer.h"
#include "app/AppController.h"
#include "app/ZVWebView.h"
#include "appkit/Application.h"
#include "appkit/Event.h"
#include "appkit/Menu.h"
#include "appkit/StatusBar.h"
#include "ui/BookmarkWindowController.h"
#include "ui/MainWindowController.h"
#include "foundation/Bundle.h"
#include "foundation/DispatchQueue.h"
#include "foundation/RunLoop.h"
#include "foundation/UserDefaults.h"

namespace quellora {
namespace {

using namespace std::chrono_literals;
using cef::test::TestHttpServer;

// Steps run on the main queue while the application's loop runs: each waits for its condition,
// then acts; the last one quits. Gives up (and quits) after `deadline`.
class Script {
 public:
  struct Step {
    std::string name;
    std::function<bool()> ready;
    std::function<void()> then;
  };
  explicit Script(std::vector<Step> steps, std::chrono::seconds deadline = 60s)
      : _steps(std::move(steps)), _deadline(std::chrono::steady_clock::now() + deadline) {}

  void start() { schedule(); }
  // The step that did not come, or empty when all did.
  const std::string& stuckAt() const { return _stuckAt; }

 private:
  void schedule() {
    foundation::DispatchQueue::main().after(50ms, [this] { tick(); });
  }
  void tick() {
    if (_next == _steps.size()) return;
    Step& step = _steps[_next];
    if (step.ready()) {
      step.then();
      ++_next;
    } else if (std::chrono::steady_clock::now() > _deadline) {
      _stuckAt = step.name;
      _next = _steps.size();
      appkit::Application::sharedApplication()->terminate(nullptr);
      return;
    }
    schedule();
  }

  std::vector<Step> _steps;
  std::chrono::steady_clock::time_point _deadline;
  size_t _next = 0;
  std::string _stuckAt;
};

class ApplicationEndToEndTest : public testing::ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    ::setenv("QUELLORA_BUNDLE", QUELLORA_TEST_BUNDLE, 1);
    foundation::Bundle::resetMainForTesting();
    foundation::UserDefaults::resetStandardUserDefaults();
    _server.route("/index.html", TestHttpServer::Response::html(testing::readText(
                                     std::string(QUELLORA_TEST_SOURCE_DIR) + "/fixtures/demo-service/index.html")));
    const std::string origin = _server.origin();
    _demoUrl = "http://quellorademo.localhost:" + origin.substr(origin.rfind(':') + 1) + "/index.html";
  }
  void TearDown() override {
    ::unsetenv("QUELLORA_BUNDLE");
    foundation::Bundle::resetMainForTesting();
    ShellTest::TearDown();
  }

  TestHttpServer _server{"127.0.0.1"};
  std::string _demoUrl;
};

std::shared_ptr<AppController> appController() {
  return std::dynamic_pointer_cast<AppController>(appkit::Application::sharedApplication()->delegate());
}

std::shared_ptr<MusicPlayer> player() {
  auto controller = appController();
  return controller ? controller->musicPlayer() : nullptr;
}

bool menuHoldsAction(const appkit::Menu& menu, const std::string& action) {
  return std::any_of(menu.items().begin(), menu.items().end(),
                     [&](const std::shared_ptr<appkit::MenuItem>& item) { return item->action() == action; });
}

bool dockMenuHolds(const std::string& title) {
  auto menu = appkit::Application::sharedApplication()->dockMenu();
  return menu && std::any_of(menu->items().begin(), menu->items().end(),
                             [&](const std::shared_ptr<appkit::MenuItem>& item) { return item->title() == title; });
}

std::string songTitle() {
  auto p = player();
  return p && p->song() ? p->song()->title().value_or("") : "";
}

// The only test of this program that runs the application in it: start-up patches the process.
TEST_F(ApplicationEndToEndTest, TheDemoServiceDrivesThePlayerAndThePlayersCommandsDriveThePage) {
  const std::string otherPage = _demoUrl.substr(0, _demoUrl.rfind('/')) + "/other.html";
  _server.route("/other.html", TestHttpServer::Response::html(testing::readText(
                                   std::string(QUELLORA_TEST_SOURCE_DIR) + "/fixtures/demo-service/index.html")));
  ::setenv("QUELLORA_BUNDLE", testing::bundleWithBookmark(_home, "quellora demo", otherPage).c_str(), 1);
  foundation::Bundle::resetMainForTesting();
  foundation::UserDefaults::standardUserDefaults()->setURL(_demoUrl, MainWindowController::kLastVisitedKey);
  AppController::registerClass();

  std::string serviceTitle;
  bool windowShownWithTheView = false;
  std::shared_ptr<appkit::Window> mainWindow;
  std::shared_ptr<MusicService> firstService;
  auto controller = [] { return appController()->mainWindowController(); };
  auto command = [](const char* identifier) {
    auto found = CommandCenter::sharedCenter()->commandWithIdentifier(identifier);
    EXPECT_NE(found, nullptr) << identifier;
    if (found) found->execute(nullptr);
  };
  auto lastVisited = [] {
    return foundation::UserDefaults::standardUserDefaults()->urlForKey(MainWindowController::kLastVisitedKey).value_or("");
  };
  Script script({
      {"service and song",
       [] { return player() && player()->service() && songTitle() == "First Light"; },
       [&] {
         firstService = player()->service();
         serviceTitle = firstService->title();
         mainWindow = controller()->window();
         windowShownWithTheView = mainWindow && mainWindow->isVisible() && controller()->webView() &&
                                  controller()->webView()->window() == mainWindow;
       }},
      // The service's name becomes the window's title.
      {"window titled", [&] { return mainWindow->title() == "Quellora Demo"; }, [] {}},
      // The dock menu names the service and the song; the main menu's Controls and the status
      // item's menu hold the service's commands.
      {"menus follow", [] { return dockMenuHolds("First Light"); },
       [] {
         auto app = appkit::Application::sharedApplication();
         EXPECT_EQ(app->dockMenu()->itemAtIndex(0)->title(), "Quellora Demo");
         auto controls = app->mainMenu()->itemWithTitle("Controls");
         ASSERT_NE(controls, nullptr);
         EXPECT_TRUE(menuHoldsAction(*controls->submenu(), "nextSong:"));
         auto statusItems = appkit::StatusBar::systemStatusBar()->items();
         ASSERT_EQ(statusItems.size(), 1u);
         EXPECT_TRUE(menuHoldsAction(*statusItems.front()->menu(), "nextSong:"));
         EXPECT_TRUE(menuHoldsAction(*statusItems.front()->menu(), "toggleWindow:"));
       }},
      {"next song enabled", [] { return NextSongCommand->isEnabled(); }, [&] { command("nextSong"); }},
      {"second song", [] { return songTitle() == "Second Wind"; }, [&] { command("playPause"); }},
      {"playing", [] { return player()->playbackState() == MusicPlayer::kPlaying; },
       [&] {
         // A close by the user while not quitting only hides the window; the page goes on.
         mainWindow->performClose(nullptr);
         EXPECT_FALSE(mainWindow->isClosed());
         EXPECT_FALSE(mainWindow->isVisible());
         EXPECT_TRUE(appkit::Application::sharedApplication()->isInWindowsMenu(*mainWindow));
         command("playPause");
       }},
      {"paused while hidden", [] { return player()->playbackState() == MusicPlayer::kPaused; },
       [&] {
         EXPECT_EQ(songTitle(), "Second Wind");
         controller()->showWindow(nullptr);
         EXPECT_TRUE(mainWindow->isVisible());
         // The chooser floats over the page; typing a bookmark's beginning completes it.
         controller()->showBookmarks(nullptr);
         auto chooser = controller()->bookmarkWindowController();
         ASSERT_TRUE(chooser && chooser->isWindowLoaded());
         auto overlay = chooser->window();
         for (const char* key : {"Q", "u", "e"}) {
           overlay->sendEvent(*appkit::Event::keyEvent(appkit::Event::Type::KeyDown, 0, key, key, 0, overlay));
         }
         EXPECT_EQ(chooser->bookmarkViewController()->searchTextField()->stringValue(), "Quellora demo");
         overlay->sendEvent(
             *appkit::Event::keyEvent(appkit::Event::Type::KeyDown, 0, "\r", "\r", appkit::kKeyCodeReturn, overlay));
       }},
      // The bookmarked page loads: the chooser has gone, the page is the last visited one and a
      // new service runs in it.
      {"bookmarked service",
       [&] {
         return !controller()->bookmarkWindowController() && lastVisited() == otherPage && player()->service() &&
                player()->service() != firstService && songTitle() == "First Light";
       },
       [&] {
         EXPECT_EQ(controller()->bookmarksButton()->state(), appkit::kControlStateValueOff);
         appkit::Application::sharedApplication()->terminate(nullptr);
       }},
  });
  script.start();

  static char program[] = "Quellora";
  static char* argv[] = {program, nullptr};
  const int status = CefApplicationMain(1, argv, {"--enable-npapi", "--force-renderer-accessibility"});

  EXPECT_EQ(script.stuckAt(), "") << "song: " << songTitle() << ", last visited: " << lastVisited();
  EXPECT_EQ(status, 0);
  EXPECT_EQ(serviceTitle, "Quellora Demo");
  EXPECT_TRUE(windowShownWithTheView);
  EXPECT_TRUE(IsApplicationTerminating());
  EXPECT_FALSE(appkit::Application::sharedApplication()->isTerminated());  // the platform's own road never ran
  EXPECT_EQ(ZVWebView::liveWebViewCount(), 0u);
  EXPECT_TRUE(mainWindow->isClosed());
  // Will-terminate reached the delegate: no command reaches the page any more.
  for (const auto& c : player()->commands()) EXPECT_EQ(c->context(), nullptr) << c->identifier();
  EXPECT_TRUE(waitFor([&] { return cef::test::processesWithHome(_home).empty(); }, 10s));

  // The browser the start-up set up: its profile in "Cache3" under the per-user folder, and the
  // version of the Chromium installed here (as its package names it) in the user agent's product.
  EXPECT_TRUE(std::filesystem::exists(_home + "/data/Quellora/Cache3/Local State"));
  auto package = testing::runProgram({"dpkg-query", "-W", "-f=${Version}", "chromium"});
  ASSERT_TRUE(package && package->status == 0);
  const std::string product = " Chrome/" + package->output.substr(0, package->output.find('-')) + " ";
  // Requests without one are the program's own (icons), not the browser's.
  size_t fromTheBrowser = 0;
  for (const auto& userAgent : _server.userAgents()) {
    if (userAgent.empty()) continue;
    ++fromTheBrowser;
    EXPECT_NE(userAgent.find(product), std::string::npos) << userAgent;
  }
  EXPECT_GT(fromTheBrowser, 0u);
}

// The program from the bundle, ended by a signal, takes the quit road to exit status 0, also when
// its browser could not start at all.
TEST_F(ApplicationEndToEndTest, ASignalTakesTheRealProgramDownTheQuitRoadLeavingNoProcess) {
  const std::string program = std::string(QUELLORA_TEST_BUNDLE) + "/Contents/MacOS/Quellora";
  struct Case {
    int signal;
    bool withBrowser;
  };
  for (const Case& c : {Case{SIGTERM, true}, Case{SIGINT, true}, Case{SIGTERM, false}}) {
    const std::string what = "signal " + std::to_string(c.signal) + (c.withBrowser ? "" : " without a browser");
    if (c.withBrowser) {
      ::unsetenv("QUELLORA_CHROMIUM");
    } else {
      ::setenv("QUELLORA_CHROMIUM", (_home + "/no-such-chromium").c_str(), 1);
    }
    testing::StartedProgram application(program, {"--lang=fr"});
    ASSERT_GT(application.pid(), 0);
    // Up once its browser (Chromium and its children, with this test's HOME) runs the start page.
    const size_t running = c.withBrowser ? 4 : 1;
    ASSERT_TRUE(waitFor([&] { return cef::test::processesWithHome(_home).size() >= running; }, 30s)) << what;
    if (c.withBrowser) {
      // The program's own arguments reach the browser unchanged, ahead of the two switches it adds.
      std::vector<std::string> browser;
      for (pid_t pid : cef::test::processesWithHome(_home)) {
        auto line = testing::commandLineOf(pid);
        if (line && std::find(line->begin(), line->end(), "--remote-debugging-pipe") != line->end()) browser = *line;
      }
      auto at = [&](const char* argument) { return std::find(browser.begin(), browser.end(), argument) - browser.begin(); };
      ASSERT_LT(at("--force-renderer-accessibility"), static_cast<long>(browser.size())) << what;
      EXPECT_LT(at("--lang=fr"), at("--enable-npapi"));
      EXPECT_EQ(at("--enable-npapi") + 1, at("--force-renderer-accessibility"));
    }
    foundation::RunLoop::main().runFor(1s);
    ASSERT_EQ(::kill(application.pid(), c.signal), 0);
    std::optional<int> status = application.waitForExit(30s);
    ASSERT_TRUE(status.has_value()) << "still running after " << what;
    ASSERT_TRUE(WIFEXITED(*status)) << what;
    EXPECT_EQ(WEXITSTATUS(*status), 0) << what;
    EXPECT_TRUE(waitFor([&] { return cef::test::processesWithHome(_home).empty(); }, 10s)) << what;
  }
  ::unsetenv("QUELLORA_CHROMIUM");
}

// A page whose icons are asked for and never answered: the program still follows the page at once,
// and a signal ends it at once, with the icon loads still waiting.
TEST_F(ApplicationEndToEndTest, AnIconServerThatNeverAnswersHoldsUpNeitherThePageNorTheQuit) {
  std::string page = testing::readText(std::string(QUELLORA_TEST_SOURCE_DIR) + "/fixtures/demo-service/index.html");
  page.insert(page.find("</head>"), "<link rel=\"icon\" href=\"/declared-icon.png\">");
  _server.route("/index.html", TestHttpServer::Response::html(page));
  _server.route("/favicon.ico", TestHttpServer::Response::silence());
  _server.route("/declared-icon.png", TestHttpServer::Response::silence());
  foundation::UserDefaults::standardUserDefaults()->setURL(_demoUrl, MainWindowController::kLastVisitedKey);
  const std::filesystem::path logFile = _home + "/data/Quellora/Quellora.log";
  testing::StartedProgram application(std::string(QUELLORA_TEST_BUNDLE) + "/Contents/MacOS/Quellora");
  ASSERT_GT(application.pid(), 0);
  const auto asked = [&](const std::string& path) {
    const auto requests = _server.requests();
    return std::find(requests.begin(), requests.end(), path) != requests.end();
  };
  EXPECT_TRUE(waitFor([&] {
    return testing::readText(logFile).find("Started song \"First Light\"") != std::string::npos;
  }, 30s)) << testing::readText(logFile);
  EXPECT_TRUE(asked("/favicon.ico") && asked("/declared-icon.png"));

  const auto signalled = std::chrono::steady_clock::now();
  ASSERT_EQ(::kill(application.pid(), SIGTERM), 0);
  const std::optional<int> status = application.waitForExit(30s);
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
  EXPECT_LT(std::chrono::steady_clock::now() - signalled, 10s) << "the quit waited for an icon";
  EXPECT_TRUE(waitFor([&] { return cef::test::processesWithHome(_home).empty(); }, 10s));
}

// Every run of the program leaves its log file, and what the user must learn goes there, also
// when it comes from the stand-ins or the browser layer: here a settings file that is no property
// list and a browser that cannot start.
TEST_F(ApplicationEndToEndTest, EveryRunLeavesALogFileWithWhatWentWrong) {
  const std::string program = std::string(QUELLORA_TEST_BUNDLE) + "/Contents/MacOS/Quellora";
  const std::filesystem::path defaults = _home + "/config/com.orvexa.Quellora.plist";
  std::filesystem::create_directories(defaults.parent_path());
  std::ofstream(defaults) << "this is not a property list";
  ::setenv("QUELLORA_CHROMIUM", (_home + "/no-such-chromium").c_str(), 1);
  const std::filesystem::path logFile = _home + "/data/Quellora/Quellora.log";
  {
    testing::StartedProgram application(program);
    ASSERT_GT(application.pid(), 0);
    auto logged = [&](const std::string& part) { return testing::readText(logFile).find(part) != std::string::npos; };
    EXPECT_TRUE(waitFor([&] { return logged("User defaults file " + defaults.string() + " cannot be read"); }, 30s))
        << testing::readText(logFile);
    EXPECT_TRUE(logged("[Browser] QUELLORA_CHROMIUM names no executable program")) << testing::readText(logFile);
    ASSERT_EQ(::kill(application.pid(), SIGTERM), 0);
    ASSERT_TRUE(application.waitForExit(30s).has_value());
  }
  ::unsetenv("QUELLORA_CHROMIUM");
  EXPECT_TRUE(std::filesystem::exists(logFile));
}

// One instance per user: a second start hands over to the running one, which shows its window, and
// ends at once without touching the running one's files or starting a browser of its own.
TEST_F(ApplicationEndToEndTest, ASecondStartHandsOverToTheRunningInstanceAndLeavesItsFilesAlone) {
  const std::string program = std::string(QUELLORA_TEST_BUNDLE) + "/Contents/MacOS/Quellora";
  const std::filesystem::path logFile = _home + "/data/Quellora/Quellora.log";
  auto browsers = [&] {
    size_t count = 0;
    for (pid_t pid : cef::test::processesWithHome(_home)) {
      auto line = testing::commandLineOf(pid);
      if (line && std::find(line->begin(), line->end(), "--remote-debugging-pipe") != line->end()) ++count;
    }
    return count;
  };
  testing::StartedProgram running(program);
  ASSERT_GT(running.pid(), 0);
  ASSERT_TRUE(waitFor([&] { return browsers() == 1; }, 30s));
  // Up: its start page has been asked for (the header is long in the log by then).
  ASSERT_TRUE(waitFor([&] { return testing::readText(logFile).find("Application: Quellora") != std::string::npos; }, 30s));
  const std::string logBefore = testing::readText(logFile);

  {
    testing::StartedProgram second(program);
    ASSERT_GT(second.pid(), 0);
    const std::optional<int> status = second.waitForExit(10s);
    ASSERT_TRUE(status.has_value()) << "the second start runs on";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
  }
  EXPECT_TRUE(waitFor([&] {
    return testing::readText(logFile).find("Started again: this instance shows its window") != std::string::npos;
  }, 10s)) << testing::readText(logFile);
  const std::string logAfter = testing::readText(logFile);
  EXPECT_EQ(logAfter.substr(0, logBefore.size()), logBefore) << "the running instance's log was cut";
  EXPECT_EQ(browsers(), 1u);

  ASSERT_EQ(::kill(running.pid(), SIGTERM), 0);
  ASSERT_TRUE(running.waitForExit(30s).has_value());
  EXPECT_TRUE(waitFor([&] { return cef::test::processesWithHome(_home).empty(); }, 10s));
}

}  // namespace
}  // namespace quellora
