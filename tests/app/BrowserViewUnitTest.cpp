// The browser view and its client without a browser: what reaches the delegate at once and what
// later, the Back item, downloads, key navigation, the error page, the context menu and the other
// policies, with frames and menus of the test's own.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../cef/TestHttpServer.h"
#include "ShellTestSupport.h"
#include "FixtureBundle.h"
#include "MainBundleScope.h"
#include "app/BrowserMenuPresenter.h"
#include "app/Logging.h"
#include "appkit/Menu.h"
#include "appkit/MenuItem.h"
#include "app/SimpleHandler.h"
#include "app/ZVWebFrame.h"
#include "app/ZVWebView.h"
#include "appkit/Event.h"
#include "foundation/NotificationCenter.h"
#include "foundation/RunLoop.h"

namespace quellora {
namespace {

using testing::RecordingViewDelegate;
using Operation = ZVWebViewDelegate::Operation;

// Answers with just the main flag and the address it was built with, and keeps what LoadString
// gets. The other load and script calls do nothing and GetBrowser gives null, so a frame made here
// cannot lead the tested code to a browser.
class FakeFrame : public CefFrame {
 public:
  FakeFrame(bool main, std::string url) : _main(main), _url(std::move(url)) {}
  // One pair for each LoadString call, in call order: first the HTML, second the address it is
  // shown under.
  std::vector<std::pair<std::string, std::string>> loadedStrings;

  bool IsValid() override { return true; }
  void LoadURL(const CefString&) override {}
  void LoadString(const CefString& html, const CefString& url) override { loadedStrings.emplace_back(html, url); }
  void ExecuteJavaScript(const CefString&, const CefString&, int) override {}
  bool IsMain() override { return _main; }
  CefString GetURL() override { return _url; }
  // Every child frame gets identifier 2, so two of them in one test could not be told apart by
  // identifier.
  int64_t GetIdentifier() override { return _main ? 1 : 2; }
  CefRefPtr<CefBrowser> GetBrowser() override { return nullptr; }

 private:
  bool _main;
  std::string _url;
  // Supplies the reference count that deletes the object when it drops to zero, so a FakeFrame
  // must come from `new` and be held by CefRefPtr, not live on the stack.
  IMPLEMENT_REFCOUNTING(FakeFrame);
};

// Carries an action and nothing else: with the tag fixed at 0, what the view's validation answers
// can depend on the action string alone.
class Item : public appkit::ValidatedUserInterfaceItem {
 public:
  explicit Item(std::string action) : _action(std::move(action)) {}
  const std::string& action() const override { return _action; }
  long tag() const override { return 0; }

 private:
  std::string _action;
};

// Gives each test a fresh view and recording delegate. Tests play the browser's part by calling
// the view's On... methods directly, then read the recorded events, with or without serving the
// main queue first, to tell immediate calls from deferred ones.
class BrowserViewUnitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // No browser layer runs: the view stays waiting for its browser.
    _view = ZVWebView::create(appkit::Rect(0, 0, 400.7, 300.2), *foundation::Url::fromString("http://127.0.0.1:9/"));
    // The delegate already exists here, made by its member initializer. The fixture holds the
    // strong reference; the test with a gone delegate relies on the view not keeping it alive.
    _view->setDelegate(_delegate);
  }
  // The default address has the same origin as the view's own, one where the tests expect no
  // server, so an icon guessed from it ends as "nil".
  std::shared_ptr<ZVWebFrame> frame(bool main, const std::string& url = "http://127.0.0.1:9/page.html") {
    return ZVWebFrame::fromFrame(new FakeFrame(main, url));
  }
  // Serves the main queue until the delegate has heard `count` events.
  bool deliveredAtLeast(size_t count) {
    // The condition is "at least", so it can return with more events than asked for. It gives
    // false after ten seconds, which is why callers wrap it in ASSERT_TRUE before indexing into
    // the events.
    return foundation::RunLoop::main().runUntil([&] { return _delegate->events().size() >= count; },
                                                std::chrono::seconds(10));
  }
  // Icons come whenever their load ends: `withIcons` false leaves them out.
  std::vector<std::string> kinds(bool withIcons = true) const {
    std::vector<std::string> result;
    for (const auto& event : _delegate->events()) {
      // Marks events of the main frame: a recorded DidStartLoadForFrame becomes
      // "DidStartLoadForFrame(main)" for the main frame and stays bare for a child.
      if (withIcons || event.kind != "DidReceiveIcon") result.push_back(event.kind + (event.mainFrame ? "(main)" : ""));
    }
    return result;
  }

  // Declared before the view, so it is destroyed after it: the view still has its delegate while
  // it is torn down.
  std::shared_ptr<RecordingViewDelegate> _delegate = std::make_shared<RecordingViewDelegate>();
  std::shared_ptr<ZVWebView> _view;
};

TEST_F(BrowserViewUnitTest, BeforeTheBrowserExistsOperationsDoNothingAndSetHiddenStillHides) {
  // The precondition of the whole test: each call below has to cope with a null browser.
  EXPECT_FALSE(_view->handler()->browser());
  _view->goBack(nullptr);
  _view->goForward(nullptr);
  _view->reload(nullptr);
  _view->loadURL(*foundation::Url::fromString("http://127.0.0.1:9/other"));
  _view->setFocus(true);
  _view->setHidden(true);
  EXPECT_TRUE(_view->isHidden());
  _view->setHidden(false);
  EXPECT_FALSE(_view->isHidden());
  EXPECT_FALSE(_view->webViewShouldClose());  // not closing: asks (the absent browser) and refuses
  EXPECT_TRUE(_delegate->events().empty());
}

TEST_F(BrowserViewUnitTest, BackAndForwardItemsFollowTheLoadingStateOtherItemsAreEnabled) {
  EXPECT_FALSE(_view->validateUserInterfaceItem(Item("goBack:")));
  EXPECT_FALSE(_view->validateUserInterfaceItem(Item("goForward:")));
  EXPECT_TRUE(_view->validateUserInterfaceItem(Item("reload:")));
  // The arguments are back, then forward. The view keeps them at once, so the two items validate
  // correctly before the main queue has run.
  _view->OnLoadingStateChange(true, false);
  EXPECT_TRUE(_view->validateUserInterfaceItem(Item("goBack:")));
  EXPECT_FALSE(_view->validateUserInterfaceItem(Item("goForward:")));
  // The delegate hears of it later, on the main queue.
  EXPECT_TRUE(_delegate->events().empty());
  ASSERT_TRUE(deliveredAtLeast(1));
  EXPECT_EQ(_delegate->events()[0].kind, "CanGoBackCanGoForward");
  // Back is possible and forward is not, so the part after the dash is empty.
  EXPECT_EQ(_delegate->events()[0].detail, "back-");
}

TEST_F(BrowserViewUnitTest, MainFrameNavigationAndChildFrameReachTheDelegateLaterInOrder) {
  auto main = frame(true);
  auto child = frame(false, "http://127.0.0.1:9/child.html");
  // Marks the load as a navigation. This adds the DidStartLoad and DidFinishLoad pair around the
  // per-frame calls; the next test leaves it out and gets neither.
  _view->OnBeforeBrowse(main);
  _view->OnLoadStart(main);
  _view->OnLoadStart(child);
  _view->OnLoadEnd(child);
  _view->OnLoadEnd(main);
  EXPECT_TRUE(_delegate->events().empty());
  // Seven is the six calls listed below plus one icon answer. The icon may land anywhere among
  // them, so it is filtered from the ordered comparison and counted separately.
  ASSERT_TRUE(deliveredAtLeast(7));
  EXPECT_EQ(kinds(false), (std::vector<std::string>{"DidStartLoad", "DidStartLoadForFrame(main)",
                                                    "DidStartLoadForFrame", "DidFinishLoadForFrame",
                                                    "DidFinishLoadForFrame(main)", "DidFinishLoad"}));
  // Nothing listens at the guessed address.
  ASSERT_EQ(_delegate->count("DidReceiveIcon"), 1u);
  EXPECT_EQ(_delegate->eventsOf("DidReceiveIcon")[0].detail, "nil");
  // Covers the icon answer too, which has to come back to the main thread after its load.
  for (const auto& event : _delegate->events()) EXPECT_TRUE(event.onMainThread) << event.kind;
}

TEST_F(BrowserViewUnitTest, ALoadThatDidNotBrowseGetsOnlyThePerFrameCalls) {
  auto main = frame(true);
  _view->OnLoadStart(main);
  _view->OnLoadEnd(main);
  // Two per-frame calls and the icon: the icon is asked for even when no navigation was announced.
  ASSERT_TRUE(deliveredAtLeast(3));
  EXPECT_EQ(kinds(false), (std::vector<std::string>{"DidStartLoadForFrame(main)", "DidFinishLoadForFrame(main)"}));
  EXPECT_EQ(_delegate->count("DidReceiveIcon"), 1u);
}

// An icon server that takes the request and never answers holds up nothing: the load's other
// calls arrive at once and the icon, none, once its time-out has passed. An icon asked for later
// (the page's declared one) wins over a guess still on its way.
TEST_F(BrowserViewUnitTest, IconsAreLoadedBesideTheMainThreadAndTheLatestWins) {
  cef::test::TestHttpServer server("127.0.0.1");
  server.route("/favicon.ico", cef::test::TestHttpServer::Response::silence());
  cef::test::TestHttpServer::Response png;
  png.contentType = "image/png";
  // The length is passed because the data holds zero bytes, at the first of which a plain C string
  // would end. The literal is split before "c" and "B" because both are hex digits, which the
  // escape in front of them would otherwise swallow.
  png.body = std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x01\0\0\0\x01\x08\x06\0\0\0\x1f\x15\xc4\x89\0\0\0\rIDATx\x9c"
                         "c\xf8\xcf\xc0\xf0\x1f\0\x05\0\x01\xff\x89\x99=\x1d\0\0\0\0IEND\xae" "B`\x82",
                         70);
  server.route("/icon.png", png);
  // The time-out is static and so shared by all views; the old value is kept to be put back at the
  // end.
  const auto savedTimeout = ZVWebView::iconTimeout;
  // Long enough for the four load calls to arrive well before the icon gives up, and far below the
  // twenty seconds the waits below allow.
  ZVWebView::iconTimeout = std::chrono::seconds(2);
  auto main = frame(true, server.origin() + "/page.html");

  _view->OnBeforeBrowse(main);
  _view->OnLoadStart(main);
  _view->OnLoadEnd(main);
  // Four calls without an icon. If the icon load held up the main queue, they would not be there
  // while the server is still silent.
  ASSERT_TRUE(deliveredAtLeast(4));
  EXPECT_EQ(kinds(false), (std::vector<std::string>{"DidStartLoad", "DidStartLoadForFrame(main)",
                                                    "DidFinishLoadForFrame(main)", "DidFinishLoad"}));
  EXPECT_EQ(_delegate->count("DidReceiveIcon"), 0u) << "the icon was there before its server answered";
  ASSERT_TRUE(foundation::RunLoop::main().runUntil([&] { return _delegate->count("DidReceiveIcon") == 1; },
                                                   std::chrono::seconds(20)));
  EXPECT_EQ(_delegate->eventsOf("DidReceiveIcon")[0].detail, "nil");

  // Starts another guess at the silent address, so that the declared icon on the next line has an
  // older request to win over.
  _view->OnLoadStart(main);
  _view->OnFaviconURLChange(server.origin() + "/icon.png");
  ASSERT_TRUE(foundation::RunLoop::main().runUntil([&] { return _delegate->count("DidReceiveIcon") == 2; },
                                                   std::chrono::seconds(20)));
  EXPECT_EQ(_delegate->eventsOf("DidReceiveIcon")[1].detail, "image");
  // Runs three seconds, one more than the time-out, so the older guess has certainly failed by
  // then. Were it not dropped, it would add a third icon event, a "nil" after the image.
  foundation::RunLoop::main().runFor(ZVWebView::iconTimeout + std::chrono::seconds(1));
  EXPECT_EQ(_delegate->count("DidReceiveIcon"), 2u) << "the superseded guess arrived after the declared icon";
  ZVWebView::iconTimeout = savedTimeout;
}

TEST_F(BrowserViewUnitTest, PostsAndLogsReachTheDelegateAtOnce) {
  auto main = frame(true);
  _view->OnPostMessage("playback", "1", main);
  _view->OnLogMessage("hello");
  // Read without serving the main queue, so an event that was merely scheduled would be missing
  // here.
  const auto events = _delegate->events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].kind, "FrameDidPostValue");
  EXPECT_EQ(events[0].detail, "playback=1");
  EXPECT_TRUE(events[0].mainFrame);
  EXPECT_EQ(events[1].kind, "DidLogMessage");
  EXPECT_EQ(events[1].detail, "hello");
}

TEST_F(BrowserViewUnitTest, OnlyImplementedOperationsAreCalledAndAGoneDelegateGetsNothing) {
  // The delegate now claims a single operation. The two calls before the title change must leave
  // no trace, neither at once nor in the queue ahead of the title.
  _delegate->implementing = [](Operation operation) { return operation == Operation::DidReceiveTitle; };
  _view->OnLoadingStateChange(true, true);
  _view->OnPostMessage("a", "b", frame(true));
  _view->OnTitleChange("First");
  ASSERT_TRUE(deliveredAtLeast(1));
  EXPECT_EQ(kinds(), std::vector<std::string>{"DidReceiveTitle"});

  // Scheduled while the delegate lives, run after it has gone.
  _delegate->implementing = [](Operation) { return true; };
  _view->OnTitleChange("Second");
  // Watches the delegate without owning it. Once the fixture's reference is dropped, the pending
  // title call must find no delegate and must not have kept it alive itself.
  std::weak_ptr<RecordingViewDelegate> gone = _delegate;
  _delegate.reset();
  foundation::RunLoop::main().runFor(std::chrono::milliseconds(100));
  EXPECT_TRUE(gone.expired());
}

TEST_F(BrowserViewUnitTest, DownloadStartIsAnnouncedOnceItsPathIsKnownAndItsEndWithAFileUrl) {
  // The path is still empty, so nothing is announced. The next call brings a path and gives the
  // start, the repeat gives nothing because the flag is set, and the finished one gives the end
  // and clears the flag.
  _view->OnDownloadUpdated("", false);
  _view->OnDownloadUpdated("/tmp/dl/song.mp3", false);
  _view->OnDownloadUpdated("/tmp/dl/song.mp3", false);
  _view->OnDownloadUpdated("/tmp/dl/song.mp3", true);
  // A cancelled one never clears the flag: the next start is not announced, its end is.
  _view->OnDownloadUpdated("/tmp/dl/cancelled.mp3", false);
  _view->OnDownloadUpdated("/tmp/dl/next.mp3", false);
  _view->OnDownloadUpdated("/tmp/dl/next.mp3", true);
  ASSERT_TRUE(deliveredAtLeast(4));
  // Four events are already in; the extra time lets an unwanted fifth one show itself before the
  // exact comparison.
  foundation::RunLoop::main().runFor(std::chrono::milliseconds(50));
  // The second DidStartDownload belongs to cancelled.mp3 and the last DidFinishDownload to
  // next.mp3, whose own start was swallowed by the flag still set.
  EXPECT_EQ(kinds(), (std::vector<std::string>{"DidStartDownload", "DidFinishDownload", "DidStartDownload",
                                               "DidFinishDownload"}));
  EXPECT_EQ(_delegate->events()[1].detail, "file:///tmp/dl/song.mp3");
  EXPECT_EQ(_delegate->events()[3].detail, "file:///tmp/dl/next.mp3");
}

TEST_F(BrowserViewUnitTest, PopupQuestionIsAskedAtOnceWithNoneForAnInvalidTarget) {
  _delegate->takePopups = true;
  EXPECT_TRUE(_view->OnBeforePopup("http://127.0.0.1:9/popup.html"));
  // An address that cannot be parsed does not skip the question: the delegate is asked with no URL
  // and its answer still counts.
  EXPECT_TRUE(_view->OnBeforePopup("not a url"));
  const auto asked = _delegate->eventsOf("PopupWindowForURL");
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0].detail, "http://127.0.0.1:9/popup.html");
  EXPECT_EQ(asked[1].detail, "nil");
  _delegate->takePopups = false;
  EXPECT_FALSE(_view->OnBeforePopup("http://127.0.0.1:9/popup.html"));
}

TEST_F(BrowserViewUnitTest, ClosingViewAnswersYesAndDropsItsSubviews) {
  // Gives the view a child, so that the empty list below means something was removed.
  _view->addSubview(std::make_shared<appkit::View>(appkit::Rect(0, 0, 10, 10)));
  _view->DoClose();
  EXPECT_TRUE(_view->isClosing());
  EXPECT_TRUE(_view->webViewShouldClose());
  EXPECT_TRUE(_view->subviews().empty());
  // Asking again after the subviews have gone must give the same answer.
  EXPECT_TRUE(_view->webViewShouldClose());
}

// A browser that only counts close requests.
class FakeBrowser : public CefBrowser, public CefBrowserHost {
 public:
  std::vector<bool> closeRequests;  // the force flags

  // Browser and host are one object, so a close request sent through the host lands in
  // closeRequests.
  CefRefPtr<CefBrowserHost> GetHost() override { return this; }
  bool CanGoBack() override { return false; }
  void GoBack() override {}
  bool CanGoForward() override { return false; }
  void GoForward() override {}
  void Reload() override {}
  int GetIdentifier() override { return 7; }
  // Compares as CefBrowser pointers, since the object has two base parts that may lie at different
  // addresses.
  bool IsSame(CefRefPtr<CefBrowser> that) override { return that.get() == static_cast<CefBrowser*>(this); }
  bool IsPopup() override { return false; }
  CefRefPtr<CefFrame> GetMainFrame() override { return nullptr; }
  CefRefPtr<CefFrame> GetFrame(int64_t) override { return nullptr; }
  bool SendProcessMessage(CefProcessId, CefRefPtr<CefProcessMessage>) override { return false; }
  CefRefPtr<CefBrowser> GetBrowser() override { return this; }
  CefRefPtr<CefClient> GetClient() override { return nullptr; }
  void CloseBrowser(bool forceClose) override { closeRequests.push_back(forceClose); }
  void SetFocus(bool) override {}
  void SetWindowVisibility(bool) override {}
  void ShowDevTools(const CefWindowInfo&, CefRefPtr<CefClient>, const CefBrowserSettings&, const CefPoint&) override {}
  void SendKeyEvent(const CefKeyEvent&, CefEventHandle) override {}

 private:
  IMPLEMENT_REFCOUNTING(FakeBrowser);
};

TEST_F(BrowserViewUnitTest, AQuitAskedBeforeTheBrowserArrivedClosesItOnArrivalOnce) {
  // Refused for now, but the request is remembered until a browser arrives.
  EXPECT_FALSE(_view->webViewShouldClose());
  CefRefPtr<FakeBrowser> browser(new FakeBrowser());
  _view->handler()->OnAfterCreated(browser.get());
  // Exactly one request, with the force flag off.
  EXPECT_EQ(browser->closeRequests, std::vector<bool>{false});
  // A later browser made with the same client (a popup) is neither stored nor closed.
  CefRefPtr<FakeBrowser> popup(new FakeBrowser());
  _view->handler()->OnAfterCreated(popup.get());
  EXPECT_EQ(_view->handler()->browser().get(), static_cast<CefBrowser*>(browser.get()));
  EXPECT_TRUE(popup->closeRequests.empty());
  EXPECT_EQ(browser->closeRequests.size(), 1u);
}

TEST_F(BrowserViewUnitTest, ARenderProcessCrashIsLoggedWithThePageAndTheReason) {
  testing::FixtureBundle fixture;
  // Declared after the fixture, so it is undone first, while the bundle it points to still exists.
  testing::MainBundleScope scope(fixture);
  int told = 0;
  // Listens for this view as sender only. The block writes to the local `told`, so it has to be
  // removed before the test returns.
  auto token = foundation::NotificationCenter::defaultCenter().addObserver(
      ZVWebViewDidLosePageProcessNotification, _view.get(), [&](const foundation::Notification&) { ++told; });
  // The last argument tells whether the lost page is the view's own; the second call passes false
  // for a popup.
  _view->OnRenderProcessTerminated("it ran out of memory", "https://music.example.com/", true);
  _view->OnRenderProcessTerminated("it crashed", "https://popup.example.com/", false);
  foundation::NotificationCenter::defaultCenter().removeObserver(token);
  auto path = LogFilePath();
  ASSERT_TRUE(path);
  const std::string log = testing::readText(*path);
  EXPECT_NE(log.find("** Error: Chromium render process crashed!"), std::string::npos);
  EXPECT_NE(log.find("The render process of https://music.example.com/ has ended: it ran out of memory"), std::string::npos);
  // Only the view's own page stops the player; a popup's does not.
  EXPECT_EQ(told, 1);
}

// The client's policies, each with a frame or menu of the test's own.
class FakeMenu : public CefMenuModel {
 public:
  explicit FakeMenu(std::vector<int> ids) {
    // All starting entries share the label "item", so a different label must have been added
    // later.
    for (int id : ids) items.push_back({id, "item"});
  }
  struct Entry {
    int id;  // -1: separator
    std::string label;
  };
  std::vector<Entry> items;

  bool Clear() override {
    items.clear();
    return true;
  }
  int GetCount() override { return static_cast<int>(items.size()); }
  bool AddSeparator() override {
    items.push_back({-1, ""});
    return true;
  }
  bool AddItem(int id, const CefString& label) override {
    items.push_back({id, label});
    return true;
  }
  // Removes the first entry with that id and returns at once, as erasing invalidates the iterator.
  // False means there was none.
  bool Remove(int id) override {
    for (auto it = items.begin(); it != items.end(); ++it) {
      if (it->id == id) {
        items.erase(it);
        return true;
      }
    }
    return false;
  }
  // Gives -1 when the id is absent. Separators also have id -1, so a search for -1 finds the first
  // separator if there is one.
  int GetIndexOf(int id) override {
    for (size_t i = 0; i < items.size(); ++i) {
      if (items[i].id == id) return static_cast<int>(i);
    }
    return -1;
  }
  // `at` throws on an index out of range, so a wrong index fails the test instead of reading past
  // the entries.
  int GetCommandIdAt(int index) override { return items.at(index).id; }
  CefString GetLabelAt(int index) override { return items.at(index).label; }
  cef_menu_item_type_t GetTypeAt(int index) override {
    return items.at(index).id == -1 ? MENUITEMTYPE_SEPARATOR : MENUITEMTYPE_COMMAND;
  }
  std::vector<int> ids() const {
    std::vector<int> result;
    for (const auto& item : items) result.push_back(item.id);
    return result;
  }

 private:
  IMPLEMENT_REFCOUNTING(FakeMenu);
};

// Only the type flags vary; the position is 0, 0 and the texts are empty, so the handler's choice
// must rest on the flags.
class FakeParams : public CefContextMenuParams {
 public:
  explicit FakeParams(int flags) : _flags(flags) {}
  int GetXCoord() override { return 0; }
  int GetYCoord() override { return 0; }
  int GetTypeFlags() override { return _flags; }
  CefString GetLinkUrl() override { return {}; }
  CefString GetPageUrl() override { return {}; }
  CefString GetFrameUrl() override { return {}; }
  CefString GetSelectionText() override { return {}; }
  bool IsEditable() override { return false; }

 private:
  int _flags;
  IMPLEMENT_REFCOUNTING(FakeParams);
};

TEST_F(BrowserViewUnitTest, ContextMenuOfAPageOrFrameLosesPrintAndSourceAndGainsTheInspector) {
  struct Case {
    int flags;
    std::vector<int> before;
    std::vector<int> after;
  };
  // In the first row print and source go, Back stays, and a separator and 26500 follow. The second
  // shows that a frame flag counts when combined with others. In the third nothing remains, so no
  // separator is put before the inspector. The fourth has neither page nor frame flag and stays as
  // it was, print included.
  const std::vector<Case> cases = {
      {CM_TYPEFLAG_PAGE, {MENU_ID_BACK, MENU_ID_PRINT, MENU_ID_VIEW_SOURCE}, {MENU_ID_BACK, -1, 26500}},
      {CM_TYPEFLAG_FRAME | CM_TYPEFLAG_SELECTION, {MENU_ID_COPY, MENU_ID_VIEW_SOURCE}, {MENU_ID_COPY, -1, 26500}},
      {CM_TYPEFLAG_PAGE, {MENU_ID_PRINT, MENU_ID_VIEW_SOURCE}, {26500}},
      {CM_TYPEFLAG_LINK, {MENU_ID_COPY, MENU_ID_PRINT}, {MENU_ID_COPY, MENU_ID_PRINT}},
  };
  CefRefPtr<SimpleHandler> handler = _view->handler();
  for (const auto& c : cases) {
    CefRefPtr<FakeMenu> menu(new FakeMenu(c.before));
    handler->OnBeforeContextMenu(nullptr, nullptr, new FakeParams(c.flags), menu.get());
    EXPECT_EQ(menu->ids(), c.after) << "flags " << c.flags;
    if (!c.after.empty() && c.after.back() == 26500) {
      EXPECT_EQ(menu->items.back().label, "&Show inspector");
    }
  }
  // True claims the command as handled; false, as for copy below, leaves it to the browser's
  // default.
  EXPECT_TRUE(handler->OnContextMenuCommand(nullptr, nullptr, nullptr, 26500, 0));
  EXPECT_FALSE(handler->OnContextMenuCommand(nullptr, nullptr, nullptr, MENU_ID_COPY, 0));
}

TEST(BrowserMenuPresenterTest, TheMenuHasTheModelsItemsTaggedWithTheirCommandsAndPlainLabels) {
  CefRefPtr<FakeMenu> model(new FakeMenu({MENU_ID_BACK}));
  model->AddSeparator();
  model->AddItem(26500, "&Show inspector");
  // A doubled ampersand stands for a real one and a single one marks the shortcut letter, so "Fish
  // && &Chips" must become "Fish & Chips".
  model->AddItem(MENU_ID_COPY, "Fish && &Chips");
  std::shared_ptr<appkit::Menu> menu = BrowserMenuPresenter::menuForModel(*model);
  ASSERT_EQ(menu->items().size(), 4u);
  EXPECT_EQ(menu->items()[0]->tag(), MENU_ID_BACK);
  EXPECT_TRUE(menu->items()[1]->isSeparatorItem());
  EXPECT_EQ(menu->items()[2]->title(), "Show inspector");
  EXPECT_EQ(menu->items()[2]->tag(), 26500);
  EXPECT_EQ(menu->items()[3]->title(), "Fish & Chips");
  // The menu must not work out the enabled state of its items by itself.
  EXPECT_FALSE(menu->autoenablesItems());
  // A trailing ampersand has no letter to mark and stays.
  EXPECT_EQ(BrowserMenuPresenter::labelWithoutMnemonic("Ends with &"), "Ends with &");
}

TEST_F(BrowserViewUnitTest, LoadErrorsShowTheErrorPageInTheFailingFrameExceptAbortsAndForeignLinks) {
  struct Case {
    cef_errorcode_t code;
    const char* frameUrl;
    bool shown;
  };
  // Rows two and three share an error code and differ in the frame's address, so it is the frame's
  // scheme that decides. The failed URL passed to the handler is the same in all rows.
  const std::vector<Case> cases = {
      {ERR_ABORTED, "http://127.0.0.1:9/", false},
      {ERR_UNKNOWN_URL_SCHEME, "spotify:track:6rqhFgbbKwnb9MLmUQDhG6", false},
      {ERR_UNKNOWN_URL_SCHEME, "http://127.0.0.1:9/", true},
      {ERR_NAME_NOT_RESOLVED, "http://nowhere.invalid/", true},
  };
  CefRefPtr<SimpleHandler> handler = _view->handler();
  for (const auto& c : cases) {
    // A child frame, to show that the page goes into the frame that failed and not into the main
    // one.
    CefRefPtr<FakeFrame> failing(new FakeFrame(false, c.frameUrl));
    handler->OnLoadError(nullptr, failing.get(), c.code, "net::ERR_SOMETHING", "http://nowhere.invalid/a?b=<i>");
    ASSERT_EQ(failing->loadedStrings.size(), c.shown ? 1u : 0u) << c.code << " " << c.frameUrl;
    if (!c.shown) continue;
    // The address is handed on as it came; only its copy inside the HTML has the angle brackets
    // escaped, "<i>" becoming "&lt;i&gt;".
    EXPECT_EQ(failing->loadedStrings[0].second, "http://nowhere.invalid/a?b=<i>");
    EXPECT_EQ(failing->loadedStrings[0].first,
              "<html><body bgcolor=\"white\"><h2>Failed to load URL http://nowhere.invalid/a?b=&lt;i&gt; with error "
              "net::ERR_SOMETHING (" + std::to_string(c.code) + ").</h2></body></html>");
  }
}

TEST_F(BrowserViewUnitTest, OnlyForeignApplicationLinksGoToTheSystemAndQuotaIsGranted) {
  CefRefPtr<SimpleHandler> handler = _view->handler();
  // The last entry merely ends in the allowed scheme, so the scheme must be matched from its
  // start.
  for (const auto& [url, allowed] : std::vector<std::pair<std::string, bool>>{
           {"spotify:track:1", true}, {"mailto:a@b.c", false}, {"file:///etc/passwd", false}, {"xspotify:1", false}}) {
    bool allow = false;
    handler->OnProtocolExecution(nullptr, url, allow);
    EXPECT_EQ(allow, allowed) << url;
  }
  class Callback : public CefRequestCallback {
   public:
    int allowed = 0;
    // The sums keep outcomes apart: one grant gives 1, two give 2, a grant and a refusal give -99.
    // The 1 expected below therefore means a single grant and nothing else.
    void Continue(bool allow) override { allowed += allow ? 1 : -100; }
    void Cancel() override { allowed = -1000; }

   private:
    IMPLEMENT_REFCOUNTING(Callback);
  };
  CefRefPtr<Callback> callback(new Callback());
  EXPECT_TRUE(handler->OnQuotaRequest(nullptr, "http://127.0.0.1:9", 1 << 20, callback.get()));
  EXPECT_EQ(callback->allowed, 1);
  // True keeps the message out of the browser's own console output.
  EXPECT_TRUE(handler->OnConsoleMessage(nullptr, "noise", "", 1));
}

}  // namespace
}  // namespace quellora
