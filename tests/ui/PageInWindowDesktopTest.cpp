// The main window on a private X display with a window manager and a real, visible Chromium: the
// page shows inside the main window at the browser view's frame, below the model's own title bar;
// a click gives the page the keyboard and typing reaches its text field; the menus' shortcut and
// the browser view's history keys still reach the program while the page has the keyboard; a
// click in the program's own part takes the keyboard back; a hidden window keeps the page
// running; and no Chromium process is left once the browser layer has ended. The program from the
// bundle shows the demo service inside its main window and takes its Chromium with it when it quits.
#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "../app/ShellTestSupport.h"
#include "../cef/TestHttpServer.h"
#include "PrivateSessionBus.h"
#include "TestDisplay.h"
#include "app/CommandCenter.h"
#include "app/MusicPlayer.h"
#include "app/SimpleHandler.h"
#include "app/ZVWebView.h"
#include "appkit/Application.h"
#include "appkit/Bitmap.h"
#include "appkit/DebugRenderer.h"
#include "appkit/Menu.h"
#include "appkit/MenuItem.h"
#include "appkit/Button.h"
#include "appkit/TextField.h"
#include "appkit/TextView.h"
#include "appkit/Window.h"
#include "appkit/gtk/GtkPresenter.h"
#include "cef/BrowserProcess.h"
#include "foundation/Bundle.h"
#include "foundation/RunLoop.h"
#include "foundation/UserDefaults.h"
#include "ui/BookmarkViewController.h"
#include "ui/BookmarkWindowController.h"
#include "ui/MainWindowController.h"
#include "ui/ZVCoolWindow.h"
#include "ui/NewsWindowController.h"

namespace quellora {
namespace {

using cef::test::TestHttpServer;
using namespace std::chrono_literals;
using quellora::testing::runProgram;

// The page's background; the field sits at its top left corner.
constexpr int kPageRed = 200, kPageGreen = 40, kPageBlue = 160;

const char* const kPage = R"(<!doctype html><html><head><title>Coloured Page</title>
<style>html, body { margin: 0; height: 100%; background: rgb(200, 40, 160); }
input { position: absolute; left: 10px; top: 10px; width: 200px; height: 30px; }</style></head>
<body><input id="field"><script>
window.ticks = 0; setInterval(() => { window.ticks++; }, 100);
</script></body></html>)";

constexpr const char* kWindowTitle = "Page In Window Test";

class Recorder : public appkit::Responder {
 public:
  void ping(foundation::Object*) { ++pings; }
  const foundation::ActionTable& actionTable() const override {
    static const foundation::ActionTable table(appkit::Responder::actionTable(), {{"ping:", &Recorder::ping}});
    return table;
  }
  int pings = 0;
};

bool near(const std::uint8_t* pixel, int r, int g, int b) {
  return std::abs(pixel[0] - r) <= 6 && std::abs(pixel[1] - g) <= 6 && std::abs(pixel[2] - b) <= 6;
}

bool isPage(const std::uint8_t* pixel) { return near(pixel, kPageRed, kPageGreen, kPageBlue); }

// The processes of a browser layer started with its temporary folder in `home`: Chromium and every
// process it started inherit the folder as TMPDIR.
std::vector<pid_t> chromiumProcessesOf(const std::string& home) {
  const std::string marker = "TMPDIR=" + home + "/tmp/quellora-browser-";
  std::vector<pid_t> found;
  DIR* proc = ::opendir("/proc");
  if (!proc) return found;
  while (dirent* entry = ::readdir(proc)) {
    const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
    if (pid <= 0) continue;
    std::ifstream file("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
    const std::string environment((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // A process that has ended but is not reaped yet shows no environment.
    if (environment.find(marker) != std::string::npos) found.push_back(pid);
  }
  ::closedir(proc);
  return found;
}

class PageInWindowTest : public testing::ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    ASSERT_TRUE(_bus.isRunning()) << _bus.error();
    // Room for the main window and the news window beside each other.
    _display.emplace("1600x1200x24");
    ASSERT_TRUE(_display->isRunning());
    ASSERT_TRUE(_display->startWindowManager());
    beforeLaunch();
    _server.route("/one.html", TestHttpServer::Response::html(kPage));
    _server.route("/two.html", TestHttpServer::Response::html(kPage));
    _temporaryHome->environment().set("QUELLORA_BUNDLE",
                                      testing::bundleWithBookmark(_home, "coloured page", _server.origin() + "/one.html"));
    foundation::Bundle::resetMainForTesting();
    foundation::UserDefaults::resetStandardUserDefaults();
    foundation::UserDefaults::standardUserDefaults()->setURL(_server.origin() + "/one.html",
                                                             MainWindowController::kLastVisitedKey);

    auto mainMenu = std::make_shared<appkit::Menu>("Main");
    auto appMenu = std::make_shared<appkit::Menu>("Quellora");
    mainMenu->addItemWithTitle("Quellora", "", "")->setSubmenu(appMenu);
    appMenu->addItemWithTitle("Ping", "ping:", "j")->setTarget(_recorder);
    appkit::Application::sharedApplication()->setMainMenu(mainMenu);
    appkit::Application::sharedApplication()->finishLaunching();
    ASSERT_TRUE(appkit::gtk::GtkPresenter::isRunning());
    ASSERT_TRUE(startBrowser());
  }

  void TearDown() override {
    if (_controller && _controller->isWindowLoaded()) _controller->window()->orderOut(nullptr);
    _controller.reset();
    if (_newsShown) NewsWindowController::sharedController()->close();
    ShellTest::TearDown();
    _display.reset();
    foundation::Bundle::resetMainForTesting();
    foundation::UserDefaults::resetStandardUserDefaults();
  }

  // With the display up, before the application finishes launching.
  virtual void beforeLaunch() {}

  void showMainWindow() {
    _controller = MainWindowController::initWithMusicPlayer(MusicPlayer::create(std::make_shared<CommandCenter>()));
    _controller->showWindow(nullptr);
    _controller->window()->setTitle(kWindowTitle);
  }

  cef::PageBrowser* page() {
    const auto& view = _controller->webView();
    if (!view || !view->handler() || !view->handler()->browser()) return nullptr;
    return dynamic_cast<cef::PageBrowser*>(view->handler()->browser().get());
  }

  // `expression`'s value in the page, as text; empty when it could not be read.
  std::string evaluate(const std::string& expression) {
    cef::PageBrowser* browser = page();
    if (!browser) return "";
    bool answered = false;
    std::string value;
    cef::BrowserProcess::shared()->devTools().send(
        "Runtime.evaluate", {{"expression", "String(" + expression + ")"}, {"returnByValue", true}},
        browser->pageSessionId(), [&](const cef::CommandResult& result) {
          answered = true;
          if (result.ok()) value = result.result["result"].value("value", "");
        });
    waitFor([&] { return answered; }, 10s);
    return value;
  }

  bool waitForPage(const std::string& expression, const std::string& expected, std::chrono::seconds timeout = 30s) {
    return waitFor([&] { return evaluate(expression) == expected; }, timeout);
  }

  // Until the page at `path` has loaded (the placeholder before it is complete at once).
  bool waitForLoad(const std::string& path) {
    return waitForPage("location.pathname + ' ' + document.readyState", path + " complete");
  }

  // The GTK window shown for the model window titled `title`; empty while there is none.
  std::string gtkWindowId(const std::string& title = kWindowTitle) {
    // Chromium's windows take their pages' titles too: the program's own are those of its process.
    auto named = runProgram(
        {"xdotool", "search", "--all", "--onlyvisible", "--pid", std::to_string(::getpid()), "--name", "^" + title + "$"});
    if (!named || named->output.empty()) return "";
    return named->output.substr(0, named->output.find('\n'));
  }

  std::optional<appkit::Bitmap> screenshot(const std::string& windowId) {
    const std::string path = _home + "/shot.png";
    auto result = runProgram({"import", "-window", windowId, "png:" + path});
    if (!result || result->status != 0) return std::nullopt;
    std::ifstream file(path, std::ios::binary);
    foundation::Data bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    return appkit::Bitmap::decode(bytes);
  }

  // The browser view's frame in the screenshot of the GTK window, whose canvas is at its bottom.
  appkit::Rect pageAreaIn(const appkit::Bitmap& shot) { return areaIn(shot, *_controller->webView()); }

  static appkit::Rect areaIn(const appkit::Bitmap& shot, const appkit::View& view) {
    const appkit::Rect frame = view.convertRectToView(view.bounds(), nullptr);
    return appkit::Rect(frame.minX(), shot.height() - frame.maxY(), frame.width(), frame.height());
  }

  // Whether the page's colour fills `area` of `shot`, at its centre and near its four corners.
  static bool pageFills(const appkit::Bitmap& shot, const appkit::Rect& area) {
    if (area.width() < 10 || area.height() < 10) return false;
    const int left = static_cast<int>(area.minX()) + 3, right = static_cast<int>(area.maxX()) - 3;
    const int top = static_cast<int>(area.minY()) + 50, bottom = static_cast<int>(area.maxY()) - 3;
    return isPage(shot.pixel(static_cast<int>(area.midX()), static_cast<int>(area.midY()))) &&
           isPage(shot.pixel(left, top)) && isPage(shot.pixel(right, top)) && isPage(shot.pixel(left, bottom)) &&
           isPage(shot.pixel(right, bottom));
  }

  // The share of `area` (in the screenshot's coordinates) whose pixels are those of the model's
  // own drawing of its window, which sits at the screenshot's bottom.
  static double shareDrawnByModel(const appkit::Bitmap& shot, const appkit::Bitmap& model, const appkit::Rect& area) {
    const int offset = shot.height() - model.height();
    int pixels = 0, matching = 0;
    for (int y = static_cast<int>(area.minY()); y < static_cast<int>(area.maxY()); ++y) {
      for (int x = static_cast<int>(area.minX()); x < static_cast<int>(area.maxX()); ++x) {
        if (y - offset < 0 || y - offset >= model.height() || x >= model.width()) continue;
        ++pixels;
        const std::uint8_t* drawn = model.pixel(x, y - offset);
        if (near(shot.pixel(x, y), drawn[0], drawn[1], drawn[2])) ++matching;
      }
    }
    return pixels == 0 ? 0 : static_cast<double>(matching) / pixels;
  }

  bool xdotool(const std::vector<std::string>& arguments) { return _display->xdotool(arguments); }

  void clickAt(const std::string& windowId, int x, int y) {
    ASSERT_TRUE(xdotool({"mousemove", "--window", windowId, std::to_string(x), std::to_string(y)}));
    ASSERT_TRUE(xdotool({"click", "1"}));
  }

  testing::PrivateSessionBus _bus;
  std::optional<foundation::testing::TestDisplay> _display;
  TestHttpServer _server{"127.0.0.1"};
  std::shared_ptr<Recorder> _recorder = std::make_shared<Recorder>();
  std::shared_ptr<MainWindowController> _controller;
  bool _newsShown = false;
};

TEST_F(PageInWindowTest, ThePageShowsInsideTheMainWindowTakesTypingAndLeavesTheProgramItsShortcuts) {
  showMainWindow();
  ASSERT_TRUE(waitForLoad("/one.html")) << "the page loads";
  ASSERT_TRUE(waitFor([&] { return !gtkWindowId().empty(); }, 20s));
  const std::string windowId = gtkWindowId();

  // The picture: the page's colour fills the browser view's frame, the model's title bar above it.
  std::optional<appkit::Bitmap> shot;
  appkit::Rect area;
  auto pageShown = [&] {
    shot = screenshot(windowId);
    if (!shot) return false;
    area = pageAreaIn(*shot);
    return pageFills(*shot, area);
  };
  ASSERT_TRUE(waitFor(pageShown, 30s)) << "the page's colour inside the main window";
  ASSERT_GT(area.height(), 100);
  // Just above the page: the model's own drawing of its title bar, pixel for pixel.
  const appkit::Bitmap model = appkit::DebugRenderer::renderWindow(*_controller->window());
  const int offset = shot->height() - model.height();  // the menu bar above the canvas
  ASSERT_GE(offset, 0);
  int titleBarPixels = 0, matching = 0;
  for (int y = 0; y < static_cast<int>(area.minY()) - offset; ++y) {
    for (int x = 0; x < model.width(); x += 3) {
      ++titleBarPixels;
      const std::uint8_t* drawn = model.pixel(x, y);
      if (near(shot->pixel(x, y + offset), drawn[0], drawn[1], drawn[2])) ++matching;
      EXPECT_FALSE(isPage(shot->pixel(x, y + offset))) << "page colour in the title bar at " << x << "," << y;
    }
  }
  ASSERT_GT(titleBarPixels, 100);
  EXPECT_GT(matching, titleBarPixels * 95 / 100) << "the title bar shows the model's drawing";
  EXPECT_EQ(evaluate("document.title"), "Coloured Page");
  EXPECT_EQ(evaluate("history.length"), "1") << "the placeholder page is no history entry";

  // A click into the field gives the page the keyboard; typing reaches the field.
  clickAt(windowId, static_cast<int>(area.minX()) + 60, static_cast<int>(area.minY()) + 25);
  ASSERT_TRUE(waitForPage("document.activeElement.id", "field", 20s));
  ASSERT_TRUE(xdotool({"type", "--delay", "30", "hello page"}));
  EXPECT_TRUE(waitForPage("document.getElementById('field').value", "hello page", 20s));
  EXPECT_EQ(evaluate("document.hasFocus()"), "true");

  // The menu's shortcut reaches the program, and nothing of it the page.
  ASSERT_TRUE(xdotool({"key", "ctrl+j"}));
  EXPECT_TRUE(waitFor([&] { return _recorder->pings == 1; }, 20s));
  ASSERT_TRUE(xdotool({"type", "--delay", "30", "!"}));
  EXPECT_TRUE(waitForPage("document.getElementById('field').value", "hello page!", 20s))
      << "typing still reaches the page after the shortcut";

  // A click in the title bar (the program's own part) takes the keyboard back.
  clickAt(windowId, 20, offset + 5);
  waitFor([] { return false; }, 500ms);
  ASSERT_TRUE(xdotool({"type", "--delay", "30", "xyz"}));
  waitFor([] { return false; }, 1s);
  EXPECT_EQ(evaluate("document.getElementById('field').value"), "hello page!");
  EXPECT_EQ(_recorder->pings, 1);
}

TEST_F(PageInWindowTest, TheBookmarkChooserOnTheFirstStartShowsOverThePageWithWhatIsTypedInIt) {
  foundation::UserDefaults::standardUserDefaults()->removeObject(MainWindowController::kLastVisitedKey);
  showMainWindow();
  ASSERT_TRUE(waitFor([&] { return _controller->bookmarkWindowController() != nullptr; }, 30s))
      << "the start page opens the chooser";
  auto chooser = _controller->bookmarkWindowController()->bookmarkViewController();
  ASSERT_TRUE(chooser && chooser->view() && chooser->searchTextField());
  ASSERT_TRUE(waitFor([&] { return !gtkWindowId().empty(); }, 20s));
  const std::string windowId = gtkWindowId();
  ASSERT_TRUE(waitFor([&] { return page() && evaluate("location.protocol") == "file:"; }, 30s)) << "the start page";

  ASSERT_TRUE(xdotool({"type", "--delay", "30", "coloured"}));
  auto typed = [&] {
    auto field = chooser->searchTextField();
    return field->currentEditor() ? field->currentEditor()->string() : field->stringValue();
  };
  // The bookmark's name completes what was typed.
  ASSERT_TRUE(waitFor([&] { return typed() == "coloured page"; }, 20s)) << typed();
  // The chooser and its field with the text, as the model draws them, are what the screen shows.
  std::optional<appkit::Bitmap> shot;
  double chooserShare = 0, fieldShare = 0;
  EXPECT_TRUE(waitFor(
      [&] {
        shot = screenshot(windowId);
        if (!shot) return false;
        const appkit::Bitmap model = appkit::DebugRenderer::renderWindow(*_controller->window());
        chooserShare = shareDrawnByModel(*shot, model, areaIn(*shot, *chooser->view()));
        fieldShare = shareDrawnByModel(*shot, model, areaIn(*shot, *chooser->searchTextField()));
        return chooserShare > 0.97 && fieldShare > 0.97;
      },
      20s))
      << "the chooser as drawn: " << chooserShare << ", its field: " << fieldShare;

  // Once a page is chosen the chooser goes and the page shows again.
  _controller->showURL(*foundation::Url::fromString(_server.origin() + "/one.html"));
  ASSERT_TRUE(waitForLoad("/one.html"));
  EXPECT_TRUE(waitFor([&] { return _controller->bookmarkWindowController() == nullptr; }, 20s));
  EXPECT_TRUE(waitFor(
      [&] {
        shot = screenshot(windowId);
        return shot && pageFills(*shot, pageAreaIn(*shot));
      },
      20s))
      << "the page in the window once the chooser has gone";
}

TEST_F(PageInWindowTest, ThePageFollowsTheWindowsSizeWhenTheWindowManagerResizesIt) {
  showMainWindow();
  ASSERT_TRUE(waitForLoad("/one.html"));
  ASSERT_TRUE(waitFor([&] { return !gtkWindowId().empty(); }, 20s));
  const std::string windowId = gtkWindowId();
  // Smaller, then larger than the window was made.
  for (const auto& [width, height] : {std::pair{700, 500}, std::pair{1200, 900}}) {
    ASSERT_TRUE(xdotool({"windowsize", windowId, std::to_string(width), std::to_string(height)}));
    ASSERT_TRUE(waitFor([&, width = width] { return static_cast<int>(_controller->window()->frame().width()) == width; }, 20s))
        << "the model's window follows the desktop's to " << width;
    _controller->window()->layoutIfNeeded();
    const appkit::Size view = _controller->webView()->bounds().size;
    EXPECT_TRUE(waitForPage("innerWidth + 'x' + innerHeight",
                            std::to_string(static_cast<int>(view.width)) + "x" + std::to_string(static_cast<int>(view.height))))
        << "the page's own size at " << width << "x" << height << ": " << evaluate("innerWidth + 'x' + innerHeight");
    std::optional<appkit::Bitmap> shot;
    EXPECT_TRUE(waitFor(
        [&] {
          shot = screenshot(windowId);
          return shot && pageFills(*shot, pageAreaIn(*shot));
        },
        20s))
        << "the page fills the view at " << width << "x" << height;
  }
}

// Shift held down as the program starts.
class ShiftAtLaunchTest : public PageInWindowTest {
 protected:
  void beforeLaunch() override { ASSERT_TRUE(xdotool({"keydown", "shift"})); }
  void TearDown() override {
    xdotool({"keyup", "shift"});
    PageInWindowTest::TearDown();
  }
};

TEST_F(ShiftAtLaunchTest, ShiftHeldAtLaunchOpensTheStartPageInsteadOfTheLastPage) {
  showMainWindow();
  std::string protocol;
  ASSERT_TRUE(waitFor(
      [&] {
        protocol = page() ? evaluate("location.protocol") : "";
        return protocol == "file:" || protocol == "http:";
      },
      30s));
  EXPECT_EQ(protocol, "file:") << evaluate("location.href");
  EXPECT_TRUE(waitFor([&] { return _controller->bookmarkWindowController() != nullptr; }, 20s))
      << "the start page with its chooser";
}

TEST_F(PageInWindowTest, TheDesktopFramesTheMainWindowAndTheModelsStripHoldsOnlyItsControls) {
  showMainWindow();
  ASSERT_TRUE(waitForLoad("/one.html"));
  ASSERT_TRUE(waitFor([&] { return !gtkWindowId().empty(); }, 20s));
  const std::string windowId = gtkWindowId();
  std::optional<appkit::Bitmap> shot;
  appkit::Rect area;
  ASSERT_TRUE(waitFor(
      [&] {
        shot = screenshot(windowId);
        return shot && pageFills(*shot, area = pageAreaIn(*shot));
      },
      30s));
  // The window manager's frame carries the title and the window's buttons.
  auto extents = runProgram({"xprop", "-id", windowId, "_NET_FRAME_EXTENTS"});
  ASSERT_TRUE(extents);
  const auto numbers = extents->output.find(" = ");
  ASSERT_NE(numbers, std::string::npos) << extents->output;
  int left = 0, right = 0, top = 0, bottom = 0;
  ASSERT_EQ(std::sscanf(extents->output.c_str() + numbers, " = %d, %d, %d, %d", &left, &right, &top, &bottom), 4);
  EXPECT_GT(top, 10) << "a title bar of the desktop's above the window";
  auto name = runProgram({"xprop", "-id", windowId, "_NET_WM_NAME"});
  EXPECT_TRUE(name && name->output.find(kWindowTitle) != std::string::npos);

  // The model's strip between the menu bar and the page: its controls, neither window buttons
  // nor the title again.
  for (auto kind : {appkit::WindowButton::Close, appkit::WindowButton::Miniaturize, appkit::WindowButton::Zoom}) {
    auto button = _controller->window()->standardWindowButton(kind);
    EXPECT_TRUE(!button || button->isHidden()) << "a window button of the model's beside the desktop's";
  }
  auto coolWindow = std::dynamic_pointer_cast<ZVCoolWindow>(_controller->window());
  ASSERT_TRUE(coolWindow);
  int red = 0, inked = 0;
  auto stripIsPlain = [&] {
    shot = screenshot(windowId);
    if (!shot) return false;
    const int stripTop = shot->height() - static_cast<int>(_controller->window()->frame().height());
    const int stripBottom = static_cast<int>(pageAreaIn(*shot).minY());
    // Where the controls shown in it are (the spinner while loading, the bookmarks button).
    std::vector<appkit::Rect> controls;
    std::function<void(const appkit::View&)> collect = [&](const appkit::View& view) {
      if (view.isHidden() || &view == coolWindow->titleTextField().get()) return;
      if (view.subviews().empty()) controls.push_back(areaIn(*shot, view));
      for (const auto& subview : view.subviews()) collect(*subview);
    };
    collect(*_controller->window()->frameView());
    const std::uint8_t* plain = shot->pixel(shot->width() / 3, stripTop + 2);
    red = inked = 0;
    for (int y = stripTop; y < stripBottom; ++y) {
      for (int x = 0; x < shot->width(); ++x) {
        const std::uint8_t* p = shot->pixel(x, y);
        if (p[0] > 200 && p[1] < 120 && p[2] < 120) ++red;
        const appkit::Point at{x + 0.5, y + 0.5};
        const bool inControl = std::any_of(controls.begin(), controls.end(),
                                           [&](const appkit::Rect& control) { return control.contains(at); });
        if (!inControl && !near(p, plain[0], plain[1], plain[2])) ++inked;
      }
    }
    return stripBottom - stripTop > 10 && red == 0 && inked == 0;
  };
  EXPECT_TRUE(waitFor(stripIsPlain, 20s)) << red << " pixels of a close button, " << inked
                                          << " of a title drawn by the model";
}

TEST_F(PageInWindowTest, HistoryKeysReachTheBrowserViewWhileThePageHasTheKeyboard) {
  showMainWindow();
  ASSERT_TRUE(waitForLoad("/one.html"));
  _controller->showURL(*foundation::Url::fromString(_server.origin() + "/two.html"));
  ASSERT_TRUE(waitForLoad("/two.html"));
  ASSERT_TRUE(waitFor([&] { return _controller->goBackButton() && _controller->goBackButton()->isEnabled(); }, 20s));
  ASSERT_TRUE(waitFor([&] { return !gtkWindowId().empty(); }, 20s));
  const std::string windowId = gtkWindowId();
  auto shot = screenshot(windowId);
  ASSERT_TRUE(shot);
  const appkit::Rect area = pageAreaIn(*shot);
  clickAt(windowId, static_cast<int>(area.midX()), static_cast<int>(area.midY()));
  ASSERT_TRUE(waitForPage("document.hasFocus()", "true", 20s));

  ASSERT_TRUE(xdotool({"key", "ctrl+Left"}));
  EXPECT_TRUE(waitForPage("location.pathname", "/one.html", 20s)) << "Command with the left arrow goes back";
  ASSERT_TRUE(waitForLoad("/one.html"));
  clickAt(windowId, static_cast<int>(area.midX()), static_cast<int>(area.midY()));
  ASSERT_TRUE(waitForPage("document.hasFocus()", "true", 20s));
  ASSERT_TRUE(xdotool({"key", "ctrl+Right"}));
  EXPECT_TRUE(waitForPage("location.pathname", "/two.html", 20s)) << "and with the right arrow forward";
}

TEST_F(PageInWindowTest, TheNewsWindowShowsItsPageInsideItselfBesideTheMainWindow) {
  showMainWindow();
  ASSERT_TRUE(waitForLoad("/one.html"));
  auto news = NewsWindowController::sharedController();
  ASSERT_NE(news, nullptr);
  _newsShown = true;
  news->loadWithURLCanShowAgain(foundation::Url::fromString(_server.origin() + "/two.html"), false);
  // The news window takes the page's title.
  ASSERT_TRUE(waitFor([&] { return !gtkWindowId("Coloured Page").empty(); }, 30s));
  const std::string newsId = gtkWindowId("Coloured Page");
  ASSERT_TRUE(waitFor([&] { return !gtkWindowId().empty(); }, 20s));
  const std::string mainId = gtkWindowId();
  EXPECT_NE(newsId, mainId);

  std::optional<appkit::Bitmap> newsShot;
  ASSERT_TRUE(waitFor(
      [&] {
        newsShot = screenshot(newsId);
        return newsShot && pageFills(*newsShot, areaIn(*newsShot, *news->webView()));
      },
      30s))
      << "the news page inside the news window";
  // The news window stays in front of the main window, its parent: it goes for the main window's
  // picture.
  const appkit::Rect newsArea = areaIn(*newsShot, *news->webView());
  news->window()->orderOut(nullptr);
  ASSERT_TRUE(waitFor([&] { return gtkWindowId("Coloured Page").empty(); }, 20s));
  std::optional<appkit::Bitmap> mainShot;
  ASSERT_TRUE(waitFor(
      [&] {
        mainShot = screenshot(mainId);
        return mainShot && pageFills(*mainShot, pageAreaIn(*mainShot));
      },
      30s))
      << "and the main window's page still in the main window";
  // Below the news page: the window's own controls, not the page.
  ASSERT_LT(newsArea.maxY() + 5, newsShot->height());
  EXPECT_FALSE(isPage(newsShot->pixel(static_cast<int>(newsArea.midX()), static_cast<int>(newsArea.maxY()) + 4)));
}

TEST_F(PageInWindowTest, AHiddenWindowKeepsThePageRunningAndNoChromiumOutlivesTheBrowserLayer) {
  showMainWindow();
  ASSERT_TRUE(waitForLoad("/one.html"));
  ASSERT_TRUE(waitFor([&] { return !gtkWindowId().empty(); }, 20s));
  ASSERT_GT(chromiumProcessesOf(_home).size(), 1u) << "Chromium and its helpers";

  _controller->hideWindow(nullptr);
  ASSERT_TRUE(waitFor([&] { return gtkWindowId().empty(); }, 20s)) << "the window is gone from the screen";
  const int before = std::atoi(evaluate("window.ticks").c_str());
  waitFor([] { return false; }, 2s);
  const int after = std::atoi(evaluate("window.ticks").c_str());
  // Ten a second while shown; a throttled page would manage one.
  EXPECT_GE(after - before, 10) << "the page's timers run on while the window is hidden";
  EXPECT_EQ(evaluate("document.visibilityState"), "visible");

  _controller->showWindow(nullptr);
  ASSERT_TRUE(waitFor([&] { return !gtkWindowId().empty(); }, 20s));
  _controller->window()->orderOut(nullptr);
  _controller.reset();
  CefShutdown();
  _browserStarted = false;
  EXPECT_EQ(chromiumProcessesOf(_home).size(), 0u) << "no Chromium process outlives the browser layer";
}


// The program from the bundle, with the demo service's page as the last one visited.
class ProgramPageInWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(_bus.isRunning()) << _bus.error();
    ASSERT_TRUE(_display.isRunning());
    ASSERT_TRUE(_display.startWindowManager());
  }

  // The first visible window matching `criteria` (xdotool search's), empty while there is none.
  static std::string windowMatching(std::vector<std::string> criteria) {
    criteria.insert(criteria.begin(), {"xdotool", "search", "--all", "--onlyvisible"});
    auto found = runProgram(criteria);
    return found && !found->output.empty() ? found->output.substr(0, found->output.find('\n')) : "";
  }

  // The window's place on the screen.
  static std::optional<appkit::Rect> geometryOf(const std::string& id) {
    auto info = runProgram({"xwininfo", "-id", id});
    if (!info) return std::nullopt;
    auto number = [&](const std::string& label) {
      const auto at = info->output.find(label);
      return at == std::string::npos ? -1 : std::atoi(info->output.c_str() + at + label.size());
    };
    return appkit::Rect(number("Absolute upper-left X:"), number("Absolute upper-left Y:"), number("Width:"),
                        number("Height:"));
  }

  static std::string parentOf(const std::string& id) {
    auto tree = runProgram({"xwininfo", "-tree", "-id", id});
    const std::string label = "Parent window id: ";
    const auto at = tree ? tree->output.find(label) : std::string::npos;
    if (at == std::string::npos) return "";
    return std::to_string(std::strtoul(tree->output.c_str() + at + label.size(), nullptr, 16));
  }

  foundation::testing::TemporaryHome _home;
  testing::PrivateSessionBus _bus;
  foundation::testing::TestDisplay _display{"1600x1200x24"};
};

TEST_F(ProgramPageInWindowTest, TheDemoServicesPageShowsInsideTheMainWindowAndQuittingLeavesNoChromium) {
  TestHttpServer server("127.0.0.1");
  std::ifstream demoFile(std::string(QUELLORA_TEST_SOURCE_DIR) + "/../app/fixtures/demo-service/index.html");
  server.route("/index.html", TestHttpServer::Response::html(
                                  std::string(std::istreambuf_iterator<char>(demoFile), std::istreambuf_iterator<char>())));
  const std::string origin = server.origin();
  const std::string demo = "http://quellorademo.localhost:" + origin.substr(origin.rfind(':') + 1) + "/index.html";
  foundation::UserDefaults(_home.path() + "/config/com.orvexa.Quellora.plist").setURL(demo, "LastVisited");

  testing::StartedProgram program(std::string(QUELLORA_TEST_BUNDLE) + "/Contents/MacOS/Quellora");
  ASSERT_GT(program.pid(), 0);
  // The main window takes the service's title; Chromium's window the page's.
  std::string mainId, pageId;
  ASSERT_TRUE(foundation::RunLoop::main().runUntil(
      [&] {
        mainId = windowMatching({"--pid", std::to_string(program.pid()), "--name", "^Quellora Demo$"});
        pageId = windowMatching({"--name", "^Home - Quellora Demo Radio$"});
        return !mainId.empty() && !pageId.empty();
      },
      60s))
      << "main window " << mainId << ", page " << pageId;

  // Chromium's window sits inside the main window, across its width, from below the title bar to
  // the bottom.
  std::string ancestor = pageId;
  for (int level = 0; level < 4 && ancestor != mainId && !ancestor.empty(); ++level) ancestor = parentOf(ancestor);
  EXPECT_EQ(ancestor, mainId) << "Chromium's window is no descendant of the main window";
  std::optional<appkit::Rect> window, page;
  ASSERT_TRUE(foundation::RunLoop::main().runUntil(
      [&] {
        window = geometryOf(mainId);
        page = geometryOf(pageId);
        return window && page && page->width() == window->width() && page->maxY() == window->maxY();
      },
      30s));
  EXPECT_EQ(page->minX(), window->minX());
  EXPECT_GT(page->minY(), window->minY() + 20) << "below the menu bar and the title bar";
  EXPECT_GT(page->height(), window->height() / 2);

  // The picture: the page's white below the model's grey title bar.
  const std::string shotPath = _home.path() + "/program.png";
  auto white = [](const std::uint8_t* p) { return p[0] > 245 && p[1] > 245 && p[2] > 245; };
  std::optional<appkit::Bitmap> shot;
  const int pageTop = static_cast<int>(page->minY() - window->minY());
  ASSERT_TRUE(foundation::RunLoop::main().runUntil(
      [&] {
        auto taken = runProgram({"import", "-window", mainId, "png:" + shotPath});
        if (!taken || taken->status != 0) return false;
        std::ifstream file(shotPath, std::ios::binary);
        shot = appkit::Bitmap::decode(foundation::Data((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>()));
        return shot && shot->height() > pageTop + 10 && white(shot->pixel(shot->width() - 10, shot->height() - 10));
      },
      30s))
      << "the page's white at the bottom right of the main window";
  EXPECT_TRUE(white(shot->pixel(shot->width() / 2, shot->height() - 10)));
  EXPECT_FALSE(white(shot->pixel(5, pageTop - 5))) << "the title bar is the model's";

  // Quit by its shortcut while the page has the keyboard: the program ends and takes Chromium with it.
  EXPECT_GT(chromiumProcessesOf(_home.path()).size(), 1u) << "Chromium and its helpers";
  ASSERT_TRUE(_display.xdotool({"mousemove", "--window", mainId, std::to_string(shot->width() / 2),
                                std::to_string(shot->height() - 20)}));
  ASSERT_TRUE(_display.xdotool({"click", "1"}));
  ASSERT_TRUE(_display.xdotool({"key", "ctrl+q"}));
  EXPECT_TRUE(program.waitForExit(60s).has_value()) << "the program quits";
  EXPECT_EQ(chromiumProcessesOf(_home.path()).size(), 0u) << "no Chromium process outlives the program";
}

}  // namespace
}  // namespace quellora
