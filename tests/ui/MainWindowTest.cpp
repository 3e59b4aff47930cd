// The main window's controller without a browser: the start URL, the window it loads, the
// chooser with the start page, the buttons, the spinner, "LastVisited", hiding instead of
// closing, popups and the title.
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "../app/RecordingFrame.h"
#include "MainWindowTestSupport.h"
#include "foundation/StringReading.h"
#include "app/CommandCenter.h"
#include "app/MusicPlayer.h"
#include "app/ZVWebView.h"
#include "appkit/DebugRenderer.h"
#include "appkit/Font.h"
#include "ui/BookmarkWindowController.h"
#include "ui/MainWindowController.h"
#include "ui/ZVCoolWindow.h"

namespace quellora {
namespace {

using namespace std::chrono_literals;
using testing::FrameFixture;
using testing::programHome;
using testing::UiTest;

// Log text counted by the start URL test. It has to match the program's message, or the counts
// stay at zero.
const char* kNotAWebAddress = "The last visited page is no web address";

// With no start page in the bundle this gives a text that is no URL, so a comparison fails with a
// readable message instead of reading an empty path.
std::string startPage() {
  auto path = foundation::Bundle::main().pathForResource("__launcher", "html");
  return path ? foundation::Url::fileUrl(*path).absoluteString() : "(no start page)";
}

class MainWindowTest : public UiTest {
 protected:
  // Only the player and the controller are made here. The window loads when first asked for, which
  // lets a test set the defaults before show() picks the start URL.
  void SetUp() override {
    UiTest::SetUp();
    _player = MusicPlayer::create(std::make_shared<CommandCenter>());
    _controller = MainWindowController::initWithMusicPlayer(_player);
  }
  // Shows the window the first time and serves the main queue until the browser view is there.
  std::shared_ptr<ZVCoolWindow> show() {
    _controller->showWindow(nullptr);
    auto window = std::dynamic_pointer_cast<ZVCoolWindow>(_controller->window());
    EXPECT_NE(window, nullptr) << _controller->loadError();
    // The browser view is added from the main queue after the window shows, so returning earlier
    // would leave view() with nothing to refer to.
    EXPECT_TRUE(serveMainQueueUntil([&] { return _controller->webView() != nullptr; }));
    return window;
  }
  // Valid only after show() and until the window really closes, because the controller's pointer
  // is null outside that time.
  ZVWebView& view() { return *_controller->webView(); }
  static std::shared_ptr<MusicService> service(const std::string& title) {
    auto made = std::make_shared<MusicService>(foundation::Url::fromString("https://radio.example/"));
    made->setTitle(title);
    return made;
  }
  // Gives the player a service directly, with no page loaded. The chooser behaves differently once
  // a service exists.
  void setService() { _player->setService(service("Quellora Demo")); }

  std::shared_ptr<MusicPlayer> _player;
  std::shared_ptr<MainWindowController> _controller;
};

TEST_F(MainWindowTest, TheStartURLIsTheLastWebPageUnlessShiftIsHeld) {
  struct Case {
    std::optional<std::string> lastVisited;
    bool shift;
    std::string opens;  // empty: the start page
    long logged;        // lines saying the stored page was refused
  };
  // The refused addresses cover a script, a local file, another protocol and plain text. Each
  // opens the start page and logs one line. With Shift the same script address logs nothing, as
  // the stored page is passed over before it is judged.
  const Case cases[] = {
      {std::nullopt, false, "", 0},
      {std::nullopt, true, "", 0},
      {"https://radio.example/live", false, "https://radio.example/live", 0},
      {"https://radio.example/live", true, "", 0},
      {"http://127.0.0.1:8080/", false, "http://127.0.0.1:8080/", 0},
      {"javascript:alert(1)", false, "", 1},
      {"file:///etc/passwd", false, "", 1},
      {"ftp://files.example/", false, "", 1},
      {"not a page", false, "", 1},
      {"javascript:alert(1)", true, "", 0},
  };
  for (const Case& c : cases) {
    auto defaults = foundation::UserDefaults::standardUserDefaults();
    if (c.lastVisited) {
      defaults->setURL(*c.lastVisited, MainWindowController::kLastVisitedKey);
    } else {
      // Removes what the round before stored, so "none" really means no value.
      defaults->removeObject(MainWindowController::kLastVisitedKey);
    }
    // The flags are shared by the process, so every round sets them, also to 0. Otherwise Shift
    // from one case would still be held in the next.
    appkit::Event::setCurrentModifierFlags(c.shift ? appkit::kEventModifierFlagShift : 0);
    // The log keeps the lines of earlier rounds, so only the difference counts for this case.
    const long before = logLinesWith(kNotAWebAddress);
    auto url = MainWindowController::startURL();
    ASSERT_TRUE(url.has_value());
    const std::string what = c.lastVisited.value_or("(none)") + (c.shift ? " with Shift" : "");
    EXPECT_EQ(url->absoluteString(), c.opens.empty() ? startPage() : c.opens) << what;
    EXPECT_EQ(logLinesWith(kNotAWebAddress) - before, c.logged) << what;
    // Starting never changes the setting.
    EXPECT_EQ(defaults->urlForKey(MainWindowController::kLastVisitedKey), c.lastVisited) << what;
  }
}

TEST_F(MainWindowTest, TheFirstShowingBuildsTheWindowAndOpensTheChooserWithTheStartPage) {
  // Counted before showing, because the same line may already be in the log. Exactly one more
  // means the start page was opened once.
  const long started = logLinesWith("Starting " + startPage());
  auto window = show();
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(logLinesWith("Starting " + startPage()), started + 1);
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(window->titleVisibility(), appkit::WindowTitleVisibility::Hidden);
  EXPECT_EQ(window->delegate(), _controller);
  EXPECT_EQ(window->titleTextField()->font()->pointSize(), 18);
  EXPECT_TRUE(_controller->goBackButton()->isHidden());
  EXPECT_TRUE(_controller->goForwardButton()->isHidden());
  // The three buttons sit in the title bar, clear of the title.
  window->layoutIfNeeded();
  const appkit::Rect bar = window->titleBarView()->frame();
  // Converting to a null view gives window coordinates, so the title and the buttons can be
  // compared although they may sit in different parent views.
  const appkit::Rect title = window->titleTextField()->convertRectToView(window->titleTextField()->bounds(), nullptr);
  for (const auto& button : {_controller->goBackButton(), _controller->goForwardButton(), _controller->bookmarksButton()}) {
    const appkit::Rect place = button->convertRectToView(button->bounds(), nullptr);
    EXPECT_TRUE(bar.contains(appkit::Point{place.midX(), place.midY()})) << button->title();
    // Each button must lie wholly to the left or wholly to the right of the title; an overlap of
    // any width fails.
    EXPECT_TRUE(place.maxX() < title.minX() || place.minX() > title.maxX()) << button->title();
  }
  auto spinner = _controller->progressIndicator();
  ASSERT_NE(spinner, nullptr);
  EXPECT_EQ(spinner->superview(), window->titleBarView());
  EXPECT_TRUE(spinner->isHidden());
  // The view fills the content below the title bar.
  EXPECT_EQ(view().superview(), window->contentView());
  window->layoutIfNeeded();
  const appkit::Rect content = window->contentView()->bounds();
  // The content view reaches up behind the title bar, so the browser view is shorter by the bar's
  // height. Its origin stays at 0 because y counts upwards from the bottom.
  EXPECT_EQ(view().frame(), appkit::Rect(0, 0, content.width(), content.height() - appkit::Window::kTitleBarHeight));

  // The start page's load start brings the chooser, embedded in the window.
  view().OnBeforeBrowse(FrameFixture(startPage(), true).handle());
  // The test calls the browser's handlers itself; "true" marks the main frame. The chooser follows
  // from the main queue, hence the wait on the next line.
  view().OnLoadStart(FrameFixture(startPage(), true).handle());
  ASSERT_TRUE(serveMainQueueUntil([&] { return _controller->bookmarkWindowController() != nullptr; }));
  auto chooser = _controller->bookmarkWindowController();
  // Without a service the chooser lends only its view to the main window and never loads a window
  // of its own.
  EXPECT_FALSE(chooser->isWindowLoaded());
  ASSERT_NE(chooser->bookmarkViewController(), nullptr);
  auto chooserView = chooser->bookmarkViewController()->view();
  EXPECT_EQ(chooserView->superview(), window->contentView());
  EXPECT_EQ(_controller->bookmarksButton()->state(), appkit::kControlStateValueOn);
  EXPECT_FALSE(spinner->isHidden());
  EXPECT_TRUE(spinner->isAnimating());
  // Drawn over the white page: its rounded, opaque background, with the page at its corners.
  const appkit::Bitmap picture = appkit::DebugRenderer::renderWindow(*window);
  std::filesystem::create_directories(std::string(QUELLORA_TEST_BINARY_DIR) + "/renders");
  EXPECT_TRUE(appkit::DebugRenderer::writePNG(picture, std::string(QUELLORA_TEST_BINARY_DIR) + "/renders/main-window.png"));
  const appkit::Rect box = chooserView->convertRectToView(chooserView->bounds(), nullptr);
  // Bitmap rows count from the top and window coordinates from the bottom, so y is turned over: in
  // a picture 600 high, y 10 is row 589.
  auto pixel = [&](double x, double y) { return picture.pixel(static_cast<int>(x), picture.height() - 1 - static_cast<int>(y)); };
  // Turns a colour part between 0 and 1 into a byte, rounded to the nearest: 0.925 gives 235.875,
  // and adding 0.5 before the cut makes it 236.
  const int background = static_cast<int>(appkit::Color::windowBackgroundColor().red * 255 + 0.5);
  // Four points in from the left edge at half height is past the border but before the field, so
  // only the background is there. The tolerance of 2 allows for rounding in drawing.
  EXPECT_NEAR(pixel(box.minX() + 4, box.midY())[0], background, 2) << "inside the chooser, left of its field";
  EXPECT_EQ(pixel(box.minX(), box.minY())[0], 255) << "the page shows at the rounded corner";
  EXPECT_EQ(pixel(box.minX() - 3, box.midY())[0], 255) << "the page around it";
  // Coming back to the window leaves the keyboard with the chooser's field.
  window->orderOut(nullptr);
  window->makeKeyAndOrderFront(nullptr);
  EXPECT_EQ(window->firstResponder(), chooser->bookmarkViewController()->searchTextField());

  // Without a service Escape leaves the chooser where it is: there is nothing to go back to.
  press(window, appkit::kKeyCodeEscape);
  // The same object is expected, not just some chooser: closing and opening a new one would fail
  // here.
  EXPECT_EQ(_controller->bookmarkWindowController(), chooser);
  EXPECT_EQ(chooserView->superview(), window->contentView());
  // Confirming a service: the page is asked for; its load start closes the chooser.
  type(window, "spot");
  // Return only asks for the page. No browser answers in this test, so the next two calls play its
  // part, and the chooser stays until the load start is reported.
  press(window, appkit::kKeyCodeReturn);
  view().OnBeforeBrowse(FrameFixture("https://open.spotify.com/", true).handle());
  view().OnLoadStart(FrameFixture("https://open.spotify.com/", true).handle());
  ASSERT_TRUE(serveMainQueueUntil([&] { return _controller->bookmarkWindowController() == nullptr; }));
  EXPECT_EQ(chooserView->superview(), nullptr);
  EXPECT_EQ(_controller->bookmarksButton()->state(), appkit::kControlStateValueOff);
}

TEST_F(MainWindowTest, ShowingBookmarksWithAServiceFloatsTheChooserOverThePage) {
  // Stored before show(), so the window starts with a service page and the start page's chooser
  // does not come up.
  foundation::UserDefaults::standardUserDefaults()->setURL("https://radio.example/", MainWindowController::kLastVisitedKey);
  auto window = show();
  view().OnBeforeBrowse(FrameFixture("https://radio.example/", true).handle());
  view().OnLoadStart(FrameFixture("https://radio.example/", true).handle());
  // The chooser should not come, so there is no event to wait for. The queue gets a fixed time in
  // which a wrong one could appear.
  serveMainQueueFor(100ms);
  EXPECT_EQ(_controller->bookmarkWindowController(), nullptr) << "a service page brings no chooser";
  setService();
  // The service set just before decides the form: the chooser now loads its own window as a child
  // of the main one, where without a service it would be embedded.
  _controller->bookmarksButton()->performClick(nullptr);
  auto chooser = _controller->bookmarkWindowController();
  ASSERT_NE(chooser, nullptr);
  ASSERT_TRUE(chooser->isWindowLoaded());
  EXPECT_EQ(chooser->window()->parentWindow(), window);
  EXPECT_TRUE(chooser->window()->isKeyWindow());
  EXPECT_EQ(_controller->bookmarksButton()->state(), appkit::kControlStateValueOn);
  // A second press keeps the one chooser.
  _controller->showBookmarks(nullptr);
  EXPECT_EQ(_controller->bookmarkWindowController(), chooser);
  // Escape closes it while a service is loaded.
  press(chooser->window(), appkit::kKeyCodeEscape);
  EXPECT_EQ(_controller->bookmarkWindowController(), nullptr);
  // The local pointer keeps the chooser alive after the controller has let it go, so its window
  // can still be asked.
  EXPECT_TRUE(chooser->window()->isClosed());
  EXPECT_EQ(_controller->bookmarksButton()->state(), appkit::kControlStateValueOff);
}

TEST_F(MainWindowTest, TheHistoryButtonsShowOnlyWhenAWayExists) {
  show();
  struct Case {
    bool back, forward;
  };
  // The order takes the buttons from shown to hidden and back to shown, so a state left over from
  // the case before would be noticed.
  for (const Case& c : {Case{true, false}, Case{false, false}, Case{false, true}, Case{true, true}}) {
    _controller->webViewCanGoBackCanGoForward(view(), c.back, c.forward);
    // Both buttons show or hide together, while each is enabled by its own way. With back only,
    // both are visible and the forward button is disabled.
    const bool shown = c.back || c.forward;
    EXPECT_EQ(_controller->goBackButton()->isHidden(), !shown) << c.back << c.forward;
    EXPECT_EQ(_controller->goForwardButton()->isHidden(), !shown) << c.back << c.forward;
    EXPECT_EQ(_controller->goBackButton()->isEnabled(), c.back) << c.back << c.forward;
    EXPECT_EQ(_controller->goForwardButton()->isEnabled(), c.forward) << c.back << c.forward;
  }
}

TEST_F(MainWindowTest, OnlyMainFrameWebPagesBecomeTheLastVisitedPage) {
  show();
  auto defaults = foundation::UserDefaults::standardUserDefaults();
  defaults->setURL("https://first.example/", MainWindowController::kLastVisitedKey);
  struct Case {
    std::string url;
    bool main;
    const char* stored;
  };
  // The rows build on each other: the last field is what the defaults hold after that row. A row
  // that must be ignored, such as the frame on ads.example, repeats the address of the row before.
  const Case cases[] = {
      {"https://radio.example/play", true, "https://radio.example/play"},
      {"http://ads.example/frame", false, "https://radio.example/play"},
      {startPage(), true, "https://radio.example/play"},
      {"about:blank", true, "https://radio.example/play"},
      {"http://127.0.0.1:8080/index.html", true, "http://127.0.0.1:8080/index.html"},
      {"https://child.example/", false, "http://127.0.0.1:8080/index.html"},
  };
  for (const Case& c : cases) {
    // Only the finish of a load is reported, with no load start, so the stored value comes from
    // this call alone.
    _controller->webViewDidFinishLoadForFrame(view(), FrameFixture(c.url, c.main).handle());
    EXPECT_EQ(defaults->urlForKey(MainWindowController::kLastVisitedKey).value_or(""), c.stored) << c.url << c.main;
  }
}

TEST_F(MainWindowTest, TheSpinnerTurnsWhileThePageLoadsOrAnyDownloadRuns) {
  const auto folder = programHome() / "opener";
  std::filesystem::create_directories(folder);
  const std::string opener = folder + "/open";
  const std::string record = folder + "/opened";
  // A small script takes the place of the system's opener and adds its first argument as one line
  // to the record, so the lines count the calls.
  std::ofstream(opener) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << record << "'\n";
  // The script needs the execute permission, which a newly written file does not have.
  std::filesystem::permissions(opener, std::filesystem::perms::owner_all);
  programHome().environment().set("QUELLORA_OPENER", opener);
  show();
  auto spinner = _controller->progressIndicator();
  // Both are needed: a visible spinner that stands still, or a hidden one that turns, does not
  // count.
  auto spinning = [&] { return !spinner->isHidden() && spinner->isAnimating(); };
  std::filesystem::create_directories(programHome() / "Downloads");
  const auto file = foundation::Url::fileUrl(programHome() / "Downloads/mix.mp3");
  _controller->webViewDidStartLoad(view());
  EXPECT_TRUE(spinning());
  _controller->webViewDidStartDownload(view());
  // The page is done but one download is open. After the second start and the first finish one is
  // still open, and only the next finish brings the count to 0.
  _controller->webViewDidFinishLoad(view());
  EXPECT_TRUE(spinning()) << "the download still runs";
  _controller->webViewDidStartDownload(view());
  _controller->webViewDidFinishDownload(view(), file);
  EXPECT_TRUE(spinning()) << "the second download still runs";
  _controller->webViewDidFinishDownload(view(), file);
  EXPECT_FALSE(spinning());
  EXPECT_TRUE(spinner->isHidden());
  // A finish without a start (a download the view met late) does not leave it turning later.
  _controller->webViewDidFinishDownload(view(), file);
  // The finish just before had no open download. If it had taken the count to -1, this start and
  // finish would end at -1 again, not at 0.
  _controller->webViewDidStartDownload(view());
  _controller->webViewDidFinishDownload(view(), file);
  EXPECT_FALSE(spinning());
  // Each finished file is revealed: its folder goes to the file viewer.
  std::string opened;
  // The script runs as a separate process, so its record is read again every 25 ms, up to 400
  // times or about 10 seconds. Four lines are due because the finish without a start reveals its
  // file too.
  for (int i = 0; i < 400 && std::count(opened.begin(), opened.end(), '\n') < 4; ++i) {
    std::this_thread::sleep_for(25ms);
    std::ifstream in(record);
    opened.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  programHome().environment().unset("QUELLORA_OPENER");
  EXPECT_EQ(std::count(opened.begin(), opened.end(), '\n'), 4) << opened;
  EXPECT_NE(opened.find(programHome() / "Downloads"), std::string::npos) << opened;
}

TEST_F(MainWindowTest, ClosingHidesTheWindowAndItsViewButKeepsItListed) {
  auto window = show();
  auto app = appkit::Application::sharedApplication();
  // performClose asks the delegate first, and the controller answers by hiding. The close() at the
  // end does not ask, so it really closes the window.
  window->performClose(nullptr);
  EXPECT_FALSE(window->isClosed());
  EXPECT_FALSE(window->isVisible());
  EXPECT_TRUE(view().isHidden());
  EXPECT_TRUE(app->isInWindowsMenu(*window));
  EXPECT_NE(_controller->webView(), nullptr) << "the page goes on";
  _controller->showWindow(nullptr);
  EXPECT_TRUE(window->isVisible());
  EXPECT_FALSE(view().isHidden());
  // Hiding the application hides the view with it.
  app->hide(nullptr);
  // The view's hidden state is checked by itself because the browser view has to be told to hide;
  // the window going away does not set it.
  EXPECT_TRUE(view().isHidden());
  app->unhide(nullptr);
  EXPECT_FALSE(view().isHidden());
  // A close that really happens (quitting) lets the view and the window go.
  window->close();
  // The local pointer still holds the window here, so what is checked is that the controller has
  // dropped both the view and the window.
  EXPECT_EQ(_controller->webView(), nullptr);
  EXPECT_FALSE(_controller->isWindowLoaded());
}

class RecordingWindowDelegate : public MainWindowControllerDelegate {
 public:
  void mainWindowControllerPopupWindowForURL(MainWindowController&, const foundation::Url& url) override {
    popups.push_back(url.absoluteString());
  }
  // The URLs in order of arrival. The list is filled from the main queue, so the test reads it on
  // that same thread.
  std::vector<std::string> popups;
};

TEST_F(MainWindowTest, PopupsAreCancelledAtOnceAndHandedToTheDelegateLater) {
  show();
  auto delegate = std::make_shared<RecordingWindowDelegate>();
  _controller->setDelegate(delegate);
  bool answered = false;
  // The question comes from a thread other than the main one, as it does from the browser, and has
  // to be answered without waiting for the main queue, which is not running during the join.
  std::thread browserThread([&] {
    answered = _controller->webViewPopupWindowForURL(view(), foundation::Url::fromString("https://share.example/x"));
  });
  // Joining first makes it certain that "answered" is written before it is read, and that the
  // empty list below is seen after the call has returned.
  browserThread.join();
  EXPECT_TRUE(answered);
  EXPECT_TRUE(delegate->popups.empty()) << "not on the browser's thread";
  // A popup without a URL is cancelled as well, but there is nothing to hand on, so the list later
  // holds one entry.
  EXPECT_TRUE(_controller->webViewPopupWindowForURL(view(), std::nullopt));
  ASSERT_TRUE(serveMainQueueUntil([&] { return !delegate->popups.empty(); }));
  // A little longer than needed for the first popup, so a second call to the delegate would also
  // be in the list.
  serveMainQueueFor(50ms);
  EXPECT_EQ(delegate->popups, std::vector<std::string>{"https://share.example/x"});
  // With the delegate gone the popup stays cancelled and nothing happens.
  delegate.reset();
  EXPECT_TRUE(_controller->webViewPopupWindowForURL(view(), foundation::Url::fromString("https://share.example/y")));
  serveMainQueueFor(50ms);
}

TEST_F(MainWindowTest, TheServiceNamesTheWindowAndALongTitleIsCutInTheMiddle) {
  auto window = show();
  // Without a service the window falls back to the program's name.
  _controller->musicPlayerDidStartMusicService(*_player, nullptr);
  EXPECT_EQ(window->title(), "Quellora");
  _controller->musicPlayerDidStartMusicService(*_player, service("Quellora Demo"));
  EXPECT_EQ(window->title(), "Quellora Demo");
  auto label = window->titleTextField();
  EXPECT_EQ(label->stringValue(), "Quellora Demo");
  window->layoutIfNeeded();
  // displayedTitle gives the text as cut for a width. An unchanged result means the label was laid
  // out wide enough for the whole name.
  EXPECT_EQ(label->cell()->displayedTitle(label->stringValue(), label->frame().width()), "Quellora Demo");
  const auto bar = window->titleBarView()->frame();
  EXPECT_NEAR(label->frame().midX(), bar.width() / 2, 1);

  // Letters and emoji of several bytes make a cut at a byte position likely to break a character,
  // which the UTF-8 check below would find.
  std::string longTitle = "Früh";
  for (int i = 0; i < 40; ++i) longTitle += " 🎶 Nachtmusik";
  longTitle += " Ende";
  window->setTitle(longTitle);
  window->layoutIfNeeded();
  EXPECT_LE(label->frame().width(), bar.width() - ZVCoolWindow::kTitleMargin + 0.5);
  const std::string shown = label->cell()->displayedTitle(longTitle, label->frame().width());
  EXPECT_LT(shown.size(), longTitle.size());
  EXPECT_TRUE(foundation::isValidUtf8(shown)) << shown;
  // Searching backwards from position 0 can match only at the start, so this checks that the
  // beginning is kept. With the kept "Ende" it shows that the middle was taken out.
  EXPECT_EQ(shown.rfind("Früh", 0), 0u) << shown;
  EXPECT_EQ(shown.substr(shown.size() - 4), "Ende") << shown;
  EXPECT_NE(shown.find("\u2026"), std::string::npos) << shown;
  // Cut only between whole characters as a reader sees them: flags, joined emoji, accents.
  const std::vector<std::string> unit = {"\U0001F1E9\U0001F1EA", " ", "\U0001F468\u200D\U0001F469\u200D\U0001F467", " ",
                                         "e\u0301", " ", "\U0001F44D\U0001F3FD", " "};
  // The clusters are kept as a list beside the joined text, so the cut can be compared with the
  // real borders. Each emoji or accented letter here is several code points, and a cut inside one
  // would still be valid UTF-8.
  std::vector<std::string> clusters;
  for (int i = 0; i < 30; ++i) clusters.insert(clusters.end(), unit.begin(), unit.end());
  std::string composed;
  for (const auto& cluster : clusters) composed += cluster;
  window->setTitle(composed);
  window->layoutIfNeeded();
  const std::string cut = label->cell()->displayedTitle(composed, label->frame().width());
  const size_t ellipsis = cut.find("\u2026");
  ASSERT_NE(ellipsis, std::string::npos) << cut;
  const std::string head = cut.substr(0, ellipsis);
  // The ellipsis takes three bytes in UTF-8, so the tail begins three bytes after its position.
  const std::string tail = cut.substr(ellipsis + 3);
  std::string whole;
  bool headWhole = head.empty();
  // Adds clusters until the text is at least as long as the head; the last comparison decides. A
  // head of one flag and a blank is 9 bytes and matches after two clusters. Half a flag is 4
  // bytes, but the first cluster already gives 8, so it fails.
  for (size_t i = 0; i < clusters.size() && whole.size() < head.size(); ++i) headWhole = (whole += clusters[i]) == head;
  whole.clear();
  bool tailWhole = tail.empty();
  // The same from the end, putting each cluster in front. The index is tested before it is
  // lowered, so the unsigned value is not used below 0.
  for (size_t i = clusters.size(); i-- > 0 && whole.size() < tail.size();) tailWhole = (whole = clusters[i] + whole) == tail;
  EXPECT_TRUE(headWhole) << head;
  EXPECT_TRUE(tailWhole) << tail;
  // The spinner stands just right of the label.
  _controller->webViewDidStartLoad(view());
  // The spinner's place depends on the label's width, so the layout has to run before the frames
  // are compared.
  window->layoutIfNeeded();
  EXPECT_NEAR(_controller->progressIndicator()->frame().minX(), label->frame().maxX() + 2, 0.5);
}

// A controller that decides first responders for its window, and answers no to one of them.
class Deciding : public appkit::WindowController, public FirstResponderForwarding {
 public:
  bool makeFirstResponder(const std::shared_ptr<appkit::Responder>& responder) override {
    // Noted before the decision, so refused requests are counted as well.
    asked.push_back(responder);
    // While "refused" is unset it equals a null responder, so the test sets it before it asks for
    // null.
    if (responder == refused) return false;
    return window()->makeFirstResponder(responder);  // re-entry reaches the window's own handling
  }
  std::shared_ptr<appkit::Responder> refused;
  std::vector<std::shared_ptr<appkit::Responder>> asked;
};

TEST_F(MainWindowTest, TheWindowLetsAControllerThatOffersItDecideFirstResponders) {
  auto window = appkit::Window::create<ZVCoolWindow>(appkit::Rect(0, 0, 400, 300), appkit::kWindowStyleMaskTitled);
  auto field = std::make_shared<appkit::TextField>(appkit::Rect(10, 10, 100, 22));
  auto other = std::make_shared<appkit::TextField>(appkit::Rect(10, 40, 100, 22));
  window->contentView()->addSubview(field);
  window->contentView()->addSubview(other);
  // Run before the controller is attached, so this request is not among those the controller is
  // asked.
  EXPECT_TRUE(window->makeFirstResponder(field)) << "no controller: the window's own handling";
  auto controller = std::make_shared<Deciding>();
  controller->setWindow(window);
  controller->refused = other;
  EXPECT_FALSE(window->makeFirstResponder(other));
  // A refusal leaves the keyboard where it was.
  EXPECT_EQ(window->firstResponder(), field);
  EXPECT_TRUE(window->makeFirstResponder(nullptr));
  // Two requests came after the controller was attached: the refused field and null. The
  // controller's own call back into the window adds no third, which shows that it is not asked
  // again during its answer.
  EXPECT_EQ(controller->asked.size(), 2u);
  // Asking for no responder makes the window itself the first responder, not null.
  EXPECT_EQ(window->firstResponder(), window);
}

}  // namespace
}  // namespace quellora
