// The browser view and its client against headless Chromium with the bundle's helper: the page's
// posts through the bridge, the delegate's calls for real loads, history and Command-arrow keys,
// the error page, popups and the close protocol that ends the message loop.
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../cef/TestHttpServer.h"
#include "ShellTestSupport.h"
#include "app/BrowserMenuPresenter.h"
#include "app/SimpleHandler.h"
#include "appkit/Application.h"
#include "appkit/Menu.h"
#include "appkit/MenuItem.h"
#include "cef/BrowserProcess.h"
#include "cef/ContextMenu.h"
#include "cef/PageBrowser.h"
#include "app/CefApplicationMain.h"
#include "app/ZVWebView.h"
#include "appkit/Application.h"
#include "appkit/ApplicationClass.h"
#include "appkit/Event.h"
#include "appkit/Window.h"
#include "cef/CefApp.h"
#include "cef/CefClient.h"
#include "foundation/DispatchQueue.h"
#include "foundation/RunLoop.h"

namespace quellora {
namespace {

using cef::test::TestHttpServer;
using testing::RecordingViewDelegate;

// A 1x1 PNG.
const std::string kIcon(
    "\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x01\0\0\0\x01\x08\x06\0\0\0\x1f\x15\xc4\x89\0\0\0\rIDATx\x9c"
    "c\xf8\xcf\xc0\xf0\x1f\0\x05\0\x01\xff\x89\x99=\x1d\0\0\0\0IEND\xae" "B`\x82",
    70);

// Each test gets its own HTTP server, recording delegate and browser start; open() then makes the
// view. The tests drive the real browser and read the outcome from the delegate's list of events.
class BrowserViewIntegrationTest : public testing::ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    // Reports every keydown that reaches the page as a "key" post holding its key code. The key
    // test counts these posts to know that a press has arrived.
    const std::string keys =
        "<script>document.addEventListener('keydown', function (e) { __quellora__.post('key', String(e.keyCode)); });"
        "</script>";
    // Declares no icon, so the view falls back to its guess, and holds an iframe, so that one load
    // yields events from two frames.
    _server.route("/page.html", TestHttpServer::Response::html(
                                    "<html><head><title>Page</title></head><body>" + keys +
                                    "<script>__quellora__.log('loading');</script>"
                                    "<iframe src='/child.html'></iframe></body></html>"));
    _server.route("/child.html", TestHttpServer::Response::html("<html><body>child</body></html>"));
    // Declares an icon, unlike /page.html, so a real image can follow the guessed one.
    _server.route("/second.html", TestHttpServer::Response::html("<html><head><title>Second</title>"
                                                                 "<link rel='icon' href='/icon.png'></head><body>" +
                                                                 keys + "</body></html>"));
    TestHttpServer::Response icon;
    icon.contentType = "image/png";
    icon.body = kIcon;
    _server.route("/icon.png", icon);
    _server.route("/popup.html", TestHttpServer::Response::html("<html><head><title>Popup</title></head></html>"));
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs without its
    // browser.
    ASSERT_TRUE(startBrowser());
  }

  void TearDown() override {
    // Views left open close with the browser layer.
    _view.reset();
    ShellTest::TearDown();
  }

  std::string url(const std::string& path) const { return _server.origin() + path; }

  // A view of `path` whose main frame has finished loading.
  void open(const std::string& path) {
    _view = ZVWebView::create(appkit::Rect(0, 0, 800, 600), *foundation::Url::fromString(url(path)));
    // The delegate is attached before the wait, so the recorder hears the load from DidStartLoad
    // on.
    _view->setDelegate(_delegate);
    ASSERT_TRUE(waitForFinishedLoads(1));
  }
  // Counts from the start of the test, not from the last navigation: after open() has used up the
  // first load, the next one is awaited with 2.
  bool waitForFinishedLoads(size_t count) {
    return waitFor([&] { return _delegate->count("DidFinishLoad") >= count; });
  }
  // Needs a browser to exist, so call it after open().
  std::string mainFrameUrl() const { return _view->handler()->browser()->GetMainFrame()->GetURL(); }
  // Sends one press with two codes. The AppKit event carries the modifiers and the hardware key
  // code for the view's own shortcut check; the CEF event carries the Windows code, which the page
  // sees as e.keyCode.
  void sendKey(appkit::ModifierFlags flags, std::uint16_t keyCode, int windowsKeyCode) {
    auto event = appkit::Event::keyEvent(appkit::Event::Type::KeyDown, flags, "", "", keyCode);
    CefKeyEvent key;
    key.type = KEYEVENT_RAWKEYDOWN;
    key.windows_key_code = windowsKeyCode;
    _view->handler()->browser()->GetHost()->SendKeyEvent(key, event.get());
  }

  TestHttpServer _server{"127.0.0.1"};
  std::shared_ptr<RecordingViewDelegate> _delegate = std::make_shared<RecordingViewDelegate>();
  std::shared_ptr<ZVWebView> _view;
};

TEST_F(BrowserViewIntegrationTest, ALoadReportsViewAndFrameCallsInOrderAndThePagesPostsAtOnce) {
  open("/page.html");
  ASSERT_TRUE(waitFor([&] { return _delegate->count("DidFinishLoadForFrame") >= 2; }));
  std::vector<std::string> sequence;
  for (const auto& event : _delegate->events()) {
    if (event.kind == "DidStartLoad" || event.kind == "DidFinishLoad" || event.kind == "DidReceiveIcon") {
      sequence.push_back(event.kind);
    } else if (event.kind == "DidStartLoadForFrame" || event.kind == "DidFinishLoadForFrame") {
      sequence.push_back(event.kind + (event.mainFrame ? "(main)" : "(" + event.detail.substr(event.detail.rfind('/')) + ")"));
    }
  }
  // The view's own start and finish enclose those of the frames, and the child's load lies wholly
  // inside the main frame's, so DidFinishLoad has to be the last entry.
  EXPECT_EQ(sequence, (std::vector<std::string>{"DidStartLoad", "DidStartLoadForFrame(main)", "DidReceiveIcon",
                                                "DidStartLoadForFrame(/child.html)",
                                                "DidFinishLoadForFrame(/child.html)", "DidFinishLoadForFrame(main)",
                                                "DidFinishLoad"}));
  // No /favicon.ico on this site and no declared icon: one nil.
  ASSERT_EQ(_delegate->count("DidReceiveIcon"), 1u);
  EXPECT_EQ(_delegate->eventsOf("DidReceiveIcon")[0].detail, "nil");
  const auto logs = _delegate->eventsOf("DidLogMessage");
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0].detail, "loading");
  for (const auto& event : _delegate->events()) EXPECT_TRUE(event.onMainThread) << event.kind;

  // A post from the child frame carries a handle of that frame.
  CefRefPtr<CefBrowser> browser = _view->handler()->browser();
  // The script runs in the main frame but calls the iframe's own bridge object. The post must
  // therefore be credited to the frame that owns the bridge, not to the one whose script made the
  // call.
  browser->GetMainFrame()->ExecuteJavaScript(
      "document.querySelector('iframe').contentWindow.__quellora__.post('where', 'child')", "about:blank", 0);
  ASSERT_TRUE(waitFor([&] { return !_delegate->posts("where").empty(); }));
  const auto post = _delegate->eventsOf("FrameDidPostValue").back();
  EXPECT_FALSE(post.mainFrame);
  EXPECT_EQ(post.detail, "where=child");
}

TEST_F(BrowserViewIntegrationTest, BackItemEnablesWithHistoryAndCommandArrowsNavigateWhileThePageGetsTheKeys) {
  open("/page.html");
  // Asks the view, as a menu would, whether an item with the action goBack: is enabled at this
  // moment.
  auto backItem = [&] {
    struct Back : appkit::ValidatedUserInterfaceItem {
      std::string name = "goBack:";
      const std::string& action() const override { return name; }
      long tag() const override { return 0; }
    } item;
    return _view->validateUserInterfaceItem(item);
  };
  // One page alone gives no history to go back to.
  EXPECT_FALSE(backItem());
  _view->loadURL(*foundation::Url::fromString(url("/second.html")));
  ASSERT_TRUE(waitForFinishedLoads(2));
  // The history state is reported apart from the end of the load, so it is polled here instead of
  // being checked once.
  ASSERT_TRUE(waitFor([&] { return backItem(); }));
  // The detail reads "back-" when the view can go back but not forward, and "-forward" for the
  // reverse. The emptiness test comes first because back() on an empty list is undefined.
  ASSERT_TRUE(waitFor([&] { return !_delegate->eventsOf("CanGoBackCanGoForward").empty() &&
                                   _delegate->eventsOf("CanGoBackCanGoForward").back().detail == "back-"; }));
  // The declared icon follows the guess.
  ASSERT_TRUE(waitFor([&] {
    auto icons = _delegate->eventsOf("DidReceiveIcon");
    return !icons.empty() && icons.back().detail == "image";
  }));

  using namespace appkit;
  // On macOS arrow keys carry the numeric-pad and function flags by themselves, so the shortcut
  // has to match with these two set beside Command.
  const ModifierFlags arrow = kEventModifierFlagCommand | kEventModifierFlagNumericPad | kEventModifierFlagFunction;
  size_t keys = _delegate->posts("key").size();
  // Raises the expected total by one for each press and waits for the page to report it. Starting
  // from the posts already there keeps earlier keys from being counted.
  auto pageGotKey = [&] {
    ++keys;
    return waitFor([&] { return _delegate->posts("key").size() >= keys; });
  };
  // With Shift, Option or Control also held nothing happens.
  for (ModifierFlags extra : {kEventModifierFlagShift, kEventModifierFlagOption, kEventModifierFlagControl}) {
    sendKey(arrow | extra, kKeyCodeLeftArrow, 37);
    // Waiting for the page's report gives each press time to take effect before the address is
    // compared after the loop.
    ASSERT_TRUE(pageGotKey());
  }
  EXPECT_EQ(mainFrameUrl(), url("/second.html"));
  sendKey(arrow, kKeyCodeLeftArrow, 37);
  ASSERT_TRUE(waitFor([&] { return mainFrameUrl() == url("/page.html"); }));
  // Going back from the second entry to the first turns "back-" into "-forward".
  ASSERT_TRUE(waitFor([&] { return _delegate->eventsOf("CanGoBackCanGoForward").back().detail == "-forward"; }));
  // The way back may still be settling into the history: press again until it has.
  bool forward = false;
  // At most ten presses with two seconds of waiting each. The loop ends with the first press that
  // gets there, so no further one is sent from the new page.
  for (int attempt = 0; attempt < 10 && !forward; ++attempt) {
    sendKey(arrow, kKeyCodeRightArrow, 39);
    forward = waitFor([&] { return mainFrameUrl() == url("/second.html"); }, std::chrono::seconds(2));
  }
  EXPECT_TRUE(forward);
}

TEST_F(BrowserViewIntegrationTest, AFailedLoadShowsTheErrorPageUnderTheFailedAddress) {
  open("/page.html");
  // A port with no listener makes the connection fail at once, without relying on an outside host.
  const std::string failed = "http://127.0.0.1:" + std::to_string(TestHttpServer::closedPort("127.0.0.1")) + "/gone";
  _view->loadURL(*foundation::Url::fromString(failed));
  // The error page is loaded under the address that failed, so the main frame reports that address
  // and not a blank one.
  ASSERT_TRUE(waitFor([&] { return mainFrameUrl() == failed; }));
  // The error page is a document like any: ask it for its text through the bridge.
  std::vector<std::string> bodies;
  // The address can change before the error text is in place, so every round posts the body again
  // and looks at the newest answer. The run of 100 ms lets that post come back through the main
  // loop, and the script allows for a document that has no body yet.
  ASSERT_TRUE(waitFor([&] {
    _view->handler()->browser()->GetMainFrame()->ExecuteJavaScript(
        "__quellora__.post('body', document.body ? document.body.innerText : '')", "about:blank", 0);
    foundation::RunLoop::main().runFor(std::chrono::milliseconds(100));
    bodies = _delegate->posts("body");
    return !bodies.empty() && bodies.back().find("Failed to load URL") != std::string::npos;
  }));
  EXPECT_NE(bodies.back().find("Failed to load URL " + failed + " with error"), std::string::npos) << bodies.back();
  // The bracketed number is the load's error code.
  EXPECT_NE(bodies.back().find("(-102)."), std::string::npos) << bodies.back();
  EXPECT_EQ(mainFrameUrl(), failed);
}

TEST_F(BrowserViewIntegrationTest, APlainPopupGoesToTheDelegateASizedOneOpensAndReportsToTheView) {
  open("/page.html");
  _delegate->takePopups = true;
  CefRefPtr<CefFrame> main = _view->handler()->browser()->GetMainFrame();
  main->ExecuteJavaScript("window.open('/popup.html?plain')", "about:blank", 0);
  ASSERT_TRUE(waitFor([&] { return _delegate->count("PopupWindowForURL") == 1; }));
  EXPECT_EQ(_delegate->eventsOf("PopupWindowForURL")[0].detail, url("/popup.html?plain"));
  EXPECT_FALSE(_delegate->eventsOf("PopupWindowForURL")[0].onMainThread);

  main->ExecuteJavaScript("window.open('/popup.html?sized', 'p', 'width=300,height=200')", "about:blank", 0);
  ASSERT_TRUE(waitFor([&] {
    for (const auto& title : _delegate->eventsOf("DidReceiveTitle")) {
      if (title.detail == "Popup") return true;
    }
    return false;
  })) << "popups handed to the delegate: " << _delegate->count("PopupWindowForURL");
  EXPECT_EQ(_delegate->count("PopupWindowForURL"), 1u);  // the sized one was not asked about
  for (const auto& request : _server.requests()) EXPECT_EQ(request.find("popup.html?plain"), std::string::npos);
  // The popup is not the view's browser.
  EXPECT_EQ(mainFrameUrl(), url("/page.html"));
}

TEST_F(BrowserViewIntegrationTest, ARightClickShowsThePagesMenuWithoutPrintAndSourceAndWithTheInspector) {
  open("/page.html");
  BrowserMenuPresenter::install();
  std::vector<std::string> shown;
  auto app = appkit::Application::sharedApplication();
  // Plays the user: it notes what the menu offers, with "-" for a separator, and answers with the
  // last item. An empty menu gets null, since back() needs at least one item.
  app->setMenuResponder([&](appkit::Menu& menu) -> std::shared_ptr<appkit::MenuItem> {
    for (const auto& item : menu.items()) shown.push_back(item->isSeparatorItem() ? "-" : item->title());
    return menu.items().empty() ? nullptr : menu.items().back();
  });
  // A real right click, as the window system would pass it on.
  auto* page = dynamic_cast<cef::PageBrowser*>(_view->handler()->browser().get());
  ASSERT_NE(page, nullptr);
  // A click takes both a press and a release. The point 300,400 lies inside the 800x600 view and
  // below the iframe, which is 150 pixels high by default, so the click lands on the main page.
  for (const char* type : {"mousePressed", "mouseReleased"}) {
    cef::BrowserProcess::shared()->devTools().send(
        "Input.dispatchMouseEvent", {{"type", type}, {"x", 300}, {"y", 400}, {"button", "right"}, {"clickCount", 1}},
        page->pageSessionId());
  }
  ASSERT_TRUE(waitFor([&] { return !shown.empty(); }));
  // The responder refers to the local list and both hooks outlive the test body, so they are taken
  // out before the list goes away.
  app->setMenuResponder(nullptr);
  cef::setContextMenuPresenter(nullptr);
  // The page's items without Print and View Source, then a separator and the inspector item.
  EXPECT_EQ(shown, (std::vector<std::string>{"Back", "Forward", "-", "-", "Show inspector"}));
}

TEST_F(BrowserViewIntegrationTest, ClosingAllViewsTwiceClosesTheWindowAndTheLastCloseEndsTheLoop) {
  auto window = appkit::Window::create(appkit::Rect(0, 0, 800, 600), appkit::kWindowStyleMaskTitled |
                                                                         appkit::kWindowStyleMaskClosable);
  open("/page.html");
  // Placing the view in a window lets the test see that the end of the view also closes the window
  // around it.
  window->contentView()->addSubview(_view);
  window->makeKeyAndOrderFront(nullptr);
  const size_t live = ZVWebView::liveWebViewCount();
  ASSERT_GE(live, 1u);

  ZVWebView::closeAllWebViews();
  // The closing state is set within the call itself, before the message loop has run.
  EXPECT_TRUE(_view->isClosing());
  ZVWebView::closeAllWebViews();  // already closing: answers yes, asks nothing again

  bool safetyStop = false;
  // Keeps a close that never completes from hanging the test: after 20 seconds the loop is stopped
  // and the flag makes the check below fail.
  foundation::DispatchQueue::main().after(std::chrono::seconds(20), [&] {
    safetyStop = true;
    CefQuitMessageLoop();
  });
  CefRunMessageLoop();
  EXPECT_FALSE(safetyStop);
  // The fixture still holds the view here, so the live count falls when a view has closed, not
  // when its object is destroyed.
  EXPECT_EQ(ZVWebView::liveWebViewCount(), 0u);
  EXPECT_FALSE(_view->handler());
  EXPECT_TRUE(window->isClosed());
  EXPECT_TRUE(_view->subviews().empty());
}

// A view started after the quit road began (the main window loaded again by a late call) is
// closed as well, or the quit would wait for its browser for good.
TEST_F(BrowserViewIntegrationTest, AViewStartedWhileQuittingClosesAndTheQuitEnds) {
  PatchApplicationClass(appkit::ApplicationClass::standard());
  open("/page.html");
  appkit::Application::sharedApplication()->terminate(nullptr);
  ASSERT_TRUE(IsApplicationTerminating());
  auto late = ZVWebView::create(appkit::Rect(0, 0, 800, 600), *foundation::Url::fromString(url("/second.html")));

  bool safetyStop = false;
  foundation::DispatchQueue::main().after(std::chrono::seconds(20), [&] {
    safetyStop = true;
    CefQuitMessageLoop();
  });
  CefRunMessageLoop();
  EXPECT_FALSE(safetyStop) << "the quit waited for a browser";
  EXPECT_EQ(ZVWebView::liveWebViewCount(), 0u);
  EXPECT_FALSE(late->handler());
}

}  // namespace
}  // namespace quellora
