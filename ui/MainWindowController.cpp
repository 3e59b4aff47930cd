/*
 * Connects the window, the browser view, the player and the bookmark chooser. Once the window has
 * loaded, setUpWebView runs from the main queue, picks the start address and creates the browser
 * view, whose callbacks then drive the spinner, the buttons and the stored address. The chooser
 * opens when the start page begins to load and goes away when a later page does. The browser view
 * and the chooser can each be null at any time, so methods test them before use.
 */
#include "ui/MainWindowController.h"

#include "app/CefApplicationMain.h"
#include "app/Logging.h"
#include "app/ViewExtensions.h"
#include "app/ZVWebFrame.h"
#include "app/ZVWebView.h"
#include "appkit/Application.h"
#include "appkit/Event.h"
#include "appkit/Font.h"
#include "appkit/Workspace.h"
#include "foundation/Bundle.h"
#include "foundation/DispatchQueue.h"
#include "foundation/UserDefaults.h"
#include "ui/AirPlayButtonView.h"
#include "ui/BookmarkWindowController.h"
#include "ui/ZVButtonCell.h"
#include "ui/ZVCoolWindow.h"

namespace quellora {

namespace {

// Only web pages are reopened at launch: a stored script or local file is never run or shown.
bool isWebAddress(const foundation::Url& url) { return url.scheme() == "http" || url.scheme() == "https"; }

}  // namespace

std::shared_ptr<MainWindowController> MainWindowController::initWithMusicPlayer(
    const std::shared_ptr<MusicPlayer>& musicPlayer) {
  // The view classes are registered before the controller exists, and so before its interface file
  // can be loaded.
  foundation::initializeClass<MainWindowController>([] {
    ZVCoolWindow::registerClass();
    ZVButtonCell::registerClass();
    AirPlayButtonView::registerClass();
  });
  return std::make_shared<MainWindowController>(musicPlayer);
}

MainWindowController::MainWindowController(std::shared_ptr<MusicPlayer> musicPlayer)
    : appkit::WindowController(kNibName), _musicPlayer(std::move(musicPlayer)) {}

MainWindowController::~MainWindowController() {
  auto& center = foundation::NotificationCenter::defaultCenter();
  // A zero token means the window never loaded and nothing was registered.
  if (_hideObserver) center.removeObserver(_hideObserver);
  if (_unhideObserver) center.removeObserver(_unhideObserver);
}

std::shared_ptr<MainWindowController> MainWindowController::self() {
  // Works only while a shared pointer owns the controller, so not in the constructor or
  // destructor.
  return std::static_pointer_cast<MainWindowController>(shared_from_this());
}

const foundation::ActionTable& MainWindowController::actionTable() const {
  // Built on the first call and shared by all instances; it extends the base class's table.
  static const foundation::ActionTable table(appkit::WindowController::actionTable(), {
      {"showWindow:", &MainWindowController::showWindow},
      {"hideWindow:", &MainWindowController::hideWindow},
      {"didPressGoBackButton:", &MainWindowController::didPressGoBackButton},
      {"didPressGoForwardButton:", &MainWindowController::didPressGoForwardButton},
      {"showBookmarks:", &MainWindowController::showBookmarks},
  });
  return table;
}

bool MainWindowController::setOutlet(std::string_view name, const std::shared_ptr<foundation::Object>& value) {
  // The outlets are kept as weak pointers, so each getter may return null and its callers check.
  if (name == "bookmarksButton") return assignOutlet<appkit::Button>(_bookmarksButton, value);
  if (name == "goBackButton") return assignOutlet<appkit::Button>(_goBackButton, value);
  if (name == "goForwardButton") return assignOutlet<appkit::Button>(_goForwardButton, value);
  return appkit::WindowController::setOutlet(name, value);
}

std::optional<foundation::Url> MainWindowController::startURL() {
  // Shift skips the stored page for this launch only; the stored value is left as it is.
  const bool shiftHeld = (appkit::Event::currentModifierFlags() & appkit::kEventModifierFlagShift) != 0;
  if (auto stored = foundation::UserDefaults::standardUserDefaults()->urlForKey(kLastVisitedKey); stored && !shiftHeld) {
    auto url = foundation::Url::fromString(*stored);
    // A stored address that does not parse, or has another scheme, falls through to the bundled
    // start page.
    if (url && isWebAddress(*url)) return url;
    LogMessage(5, "The last visited page is no web address; starting with the start page");
  }
  if (auto launcher = foundation::Bundle::main().pathForResource("__launcher", "html")) {
    return foundation::Url::fileUrl(*launcher);
  }
  return std::nullopt;
}

void MainWindowController::windowDidLoad() {
  appkit::WindowController::windowDidLoad();
  auto window = std::dynamic_pointer_cast<ZVCoolWindow>(this->window());
  if (!window) {
    LogMessage(5, "The main window is no ZVCoolWindow; it has no title label");
  } else {
    window->titleTextField()->setFont(appkit::Font::fontWithName(ZVCoolWindow::kTitleFontName, ZVCoolWindow::kTitleFontSize));
    _progressIndicator = std::make_shared<appkit::ProgressIndicator>(appkit::Rect());
    _progressIndicator->setIdentifier(kSpinnerIdentifier);
    _progressIndicator->setControlSize(appkit::ControlSize::Small);
    _progressIndicator->setStyle(appkit::ProgressIndicatorStyle::Spinning);
    _progressIndicator->setHidden(true);
    if (auto bar = window->titleBarView()) {
      // The spinner must be in the title bar before it can be constrained to it and to the title
      // label.
      bar->addSubview(_progressIndicator);
      ViewExtensions::constrainToSuperview(_progressIndicator, appkit::LayoutAttribute::CenterY);
      // Sits 2 points to the right of the title; the low priority lets this constraint give way
      // when space is short.
      ViewExtensions::constrainToRightOfOffsetPriority(_progressIndicator, window->titleTextField(), 2,
                                                       appkit::kLayoutPriorityDefaultLow);
    }
  }
  // Runs after the current load step has ended. If the window was closed or replaced in the
  // meantime, the comparison fails and no browser view is made for it.
  foundation::DispatchQueue::main().async([self = self(), window = this->window()] {
    if (self->window() == window) self->setUpWebView();
  });
  auto& center = foundation::NotificationCenter::defaultCenter();
  // The observers hold the controller weakly; a strong pointer would keep it alive for as long as
  // they are registered, and its destructor is what removes them.
  std::weak_ptr<MainWindowController> weak = self();
  // windowWillClose drops the window, so this method can run again for a new one; the observers
  // are registered the first time only.
  if (!_hideObserver) {
    _hideObserver = center.addObserver(appkit::kApplicationDidHideNotification, nullptr, [weak](const foundation::Notification&) {
      if (auto strong = weak.lock()) strong->applicationDidHide();
    });
    _unhideObserver =
        center.addObserver(appkit::kApplicationDidUnhideNotification, nullptr, [weak](const foundation::Notification&) {
          if (auto strong = weak.lock()) strong->applicationDidUnhide();
        });
  }
}

void MainWindowController::setUpWebView() {
  auto window = this->window();
  auto content = window ? window->contentView() : nullptr;
  const appkit::Rect frame = content ? content->bounds() : appkit::Rect();
  // Both buttons stay hidden until the browser view reports that it can go back or forward.
  if (auto back = goBackButton()) back->setHidden(true);
  if (auto forward = goForwardButton()) forward->setHidden(true);
  std::optional<foundation::Url> url = startURL();
  if (!url) {
    LogMessage(5, "The bundle has no start page; nothing to show");
    return;
  }
  // Only the bundled start page is a file address here, since startURL lets through no other. Set
  // before the browser view is created, because webViewDidStartLoad reads it when loading begins.
  _isLoadingStartPage = url->isFileUrl();
  LogMessage(5, "Starting %@", *url);
  _webView = ZVWebView::create(frame, *url);
  _webView->setDelegate(self());
  // Without a content view the browser view still exists and loads, but is not placed in a window.
  if (!content) return;
  content->addSubview(_webView);
  // The top follows the content layout guide, not the superview, so the page starts below the
  // title bar; the other three edges fill the content view.
  ViewExtensions::alignToTopOf(_webView, window->contentLayoutGuide());
  ViewExtensions::constrainToSuperview(_webView, appkit::LayoutAttribute::Bottom);
  ViewExtensions::constrainToSuperview(_webView, appkit::LayoutAttribute::Left);
  ViewExtensions::constrainToSuperview(_webView, appkit::LayoutAttribute::Right);
}

void MainWindowController::showURL(const foundation::Url& url) {
  // Without a browser view the request is dropped, not kept for later.
  if (_webView) _webView->loadURL(url);
}

void MainWindowController::musicPlayerDidStartMusicService(MusicPlayer&, const std::shared_ptr<MusicService>& service) {
  // The loaded test comes first because asking for window() would load the interface file just to
  // set a title.
  if (service && isWindowLoaded()) window()->setTitle(service->title());
}

void MainWindowController::_updateProgressIndicator() {
  if (!_progressIndicator) return;
  // Worked out afresh from both conditions, so callers change the flag or the count first and then
  // call this. A page that finishes during a download leaves the spinner running.
  if (_isLoadingMainFrame || isDownloadingFile()) {
    _progressIndicator->setHidden(false);
    _progressIndicator->startAnimation(this);
  } else {
    _progressIndicator->stopAnimation(this);
    _progressIndicator->setHidden(true);
  }
}

void MainWindowController::applicationDidHide() {
  if (_webView) _webView->setHidden(true);
}

void MainWindowController::applicationDidUnhide() {
  if (_webView) _webView->setHidden(false);
}

void MainWindowController::hideWindow(foundation::Object* sender) {
  // Hiding a window that was never loaded would otherwise load it first.
  if (!isWindowLoaded()) return;
  auto window = this->window();
  window->orderOut(sender);
  // Still listed, so the Window menu brings it back.
  appkit::Application::sharedApplication()->addWindowsItem(window, window->title(), false);
  if (_webView) _webView->setHidden(true);
}

void MainWindowController::showWindow(foundation::Object* sender) {
  // Undoes the hiding done by hideWindow before the window comes back on screen.
  if (_webView) _webView->setHidden(false);
  appkit::WindowController::showWindow(sender);
}

// True whatever is asked, so an operation added to the delegate later counts as handled here too.
bool MainWindowController::implements(Operation) const { return true; }

void MainWindowController::webViewCanGoBackCanGoForward(ZVWebView&, bool canGoBack, bool canGoForward) {
  // The buttons appear and vanish as a pair: with back possible and forward not, both show and
  // forward is disabled; with neither, both are hidden.
  const bool hidden = !canGoBack && !canGoForward;
  if (auto back = goBackButton()) {
    back->setEnabled(canGoBack);
    back->setHidden(hidden);
  }
  if (auto forward = goForwardButton()) {
    forward->setEnabled(canGoForward);
    forward->setHidden(hidden);
  }
}

// The page's text is passed as an argument, never as the format, so percent signs in it are
// printed as they are.
void MainWindowController::webViewDidLogMessage(ZVWebView&, const std::string& message) { LogMessage(5, "%@", message); }

void MainWindowController::webViewDidStartLoad(ZVWebView&) {
  _isLoadingMainFrame = true;
  _updateProgressIndicator();
  // The flag serves once. The start page's load clears it and opens the chooser; the next load,
  // such as a chosen bookmark's, finds it false and closes the chooser.
  if (_isLoadingStartPage) {
    _isLoadingStartPage = false;
    showBookmarks(this);
  } else {
    dismissBookmarks();
  }
}

void MainWindowController::webViewDidStartLoadForFrame(ZVWebView& view, const std::shared_ptr<ZVWebFrame>& frame) {
  // Frames of every kind are passed on; this class does not filter them.
  _musicPlayer->webViewDidStartLoadForFrame(&view, frame);
}

void MainWindowController::webViewDidFinishLoadForFrame(ZVWebView&, const std::shared_ptr<ZVWebFrame>& frame) {
  // Embedded frames finish loading too, and their addresses must not replace the page's own.
  if (!frame || !frame->isMainFrame()) return;
  // Only what can be reopened at launch is kept: a page that is no web address leaves the last one.
  if (auto url = frame->URL(); url && isWebAddress(*url)) {
    foundation::UserDefaults::standardUserDefaults()->setURL(url->absoluteString(), kLastVisitedKey);
  }
}

void MainWindowController::webViewDidFinishLoad(ZVWebView&) {
  _isLoadingMainFrame = false;
  _updateProgressIndicator();
}

void MainWindowController::webViewDidStartDownload(ZVWebView&) {
  ++_downloadsInProgress;
  _updateProgressIndicator();
}

void MainWindowController::webViewDidFinishDownload(ZVWebView&, const foundation::Url& fileUrl) {
  // Two overlapping downloads count 2, 1, 0, and the spinner stops at 0. The test keeps a finish
  // without a start from going to -1, after which the next download would count as 0 and show no
  // spinner.
  if (_downloadsInProgress > 0) --_downloadsInProgress;
  _updateProgressIndicator();
  // Shows each file as it finishes, even while others are still downloading.
  appkit::Workspace::sharedWorkspace().activateFileViewerSelectingURLs({fileUrl.absoluteString()});
}

void MainWindowController::webViewDidReceiveIcon(ZVWebView& view, const std::shared_ptr<appkit::Image>& icon) {
  _musicPlayer->webViewDidReceiveIcon(&view, icon);
}

void MainWindowController::webViewDidReceiveTitle(ZVWebView& view, const std::string& title) {
  _musicPlayer->webViewDidReceiveTitle(&view, title);
}

void MainWindowController::webViewFrameDidPostValue(ZVWebView& view, const std::shared_ptr<ZVWebFrame>& frame,
                                                    const std::string& name, const std::string& value) {
  _musicPlayer->webViewFrameDidPostValue(&view, frame, name, value);
}

// The answer is true even without an address or a delegate; in those cases no popup request is
// passed on.
bool MainWindowController::webViewPopupWindowForURL(ZVWebView&, const std::optional<foundation::Url>& url) {
  // Asked on the browser's own thread: the work is done on the main queue.
  if (url) {
    std::weak_ptr<MainWindowController> weak = self();
    // The address is copied because the reference may not outlast this call. The controller is
    // held weakly and its delegate looked up only on the main queue, as either may be gone by
    // then.
    foundation::DispatchQueue::main().async([weak, url = *url] {
      auto strong = weak.lock();
      auto delegate = strong ? strong->delegate() : nullptr;
      if (delegate) delegate->mainWindowControllerPopupWindowForURL(*strong, url);
    });
  }
  return true;
}

void MainWindowController::windowDidBecomeKey(appkit::Window&) {
  // While a chooser exists the browser view does not take the focus, whichever form the chooser
  // has.
  if (_bookmarkWindowController) {
    // The embedded chooser has no window of its own; its field keeps the keyboard.
    if (_bookmarkWindowController->isWindowLoaded()) _bookmarkWindowController->window()->makeKeyWindow();
  } else if (_webView) {
    _webView->setFocus(true);
  }
}

void MainWindowController::windowDidResignKey(appkit::Window&) {
  if (_webView) _webView->setFocus(false);
}

bool MainWindowController::windowShouldClose(appkit::Window&) {
  // While quitting, the browser view decides whether the window may close now; without one it
  // closes at once. At other times closing only hides the window, so page and playback state are
  // kept.
  if (IsApplicationTerminating()) return !_webView || _webView->webViewShouldClose();
  hideWindow(this);
  return false;
}

void MainWindowController::windowWillClose(appkit::Window&) {
  // Dropping the window may release the last outside owner of this controller; the local pointer
  // keeps it alive to the end of the method.
  auto keepAlive = self();
  // The view stays alive through the live-view list until its browser has closed.
  _webView = nullptr;
  // Also makes a setUpWebView still waiting on the main queue do nothing, since the windows no
  // longer match.
  setWindow(nullptr);
}

void MainWindowController::didPressGoBackButton(foundation::Object*) {
  if (_webView) _webView->goBack(this);
}

void MainWindowController::didPressGoForwardButton(foundation::Object*) {
  if (_webView) _webView->goForward(this);
}

void MainWindowController::showBookmarks(foundation::Object*) {
  auto window = this->window();
  // Set before the early return, so a click on the button while the chooser is open leaves it on.
  if (auto button = bookmarksButton()) button->setState(appkit::kControlStateValueOn);
  if (_bookmarkWindowController || !window) return;
  // With a service running the chooser lies over the page as a window of its own; before that it
  // is embedded in the main window.
  _bookmarkWindowController = _musicPlayer->service() ? BookmarkWindowController::initOverlayWithParentWindow(window)
                                                      : BookmarkWindowController::initEmbeddedWithWindow(window);
  // The delegate goes in before the chooser is shown, so no choice or dismissal can be missed.
  _bookmarkWindowController->setDelegate(self());
  _bookmarkWindowController->showWindow(this);
}

void MainWindowController::dismissBookmarks() {
  // The pointer stays set here; bookmarkDidDismiss clears it and turns the button off.
  if (_bookmarkWindowController) _bookmarkWindowController->close();
}

// The chooser is not closed here; webViewDidStartLoad does that once the chosen page begins to
// load.
void MainWindowController::bookmarkDidSelectURL(const foundation::Url& url) { showURL(url); }

// Cancelling is allowed only when a service is already running, the same test that picks the
// overlay form.
bool MainWindowController::bookmarkShouldCancelSelection() { return _musicPlayer->service() != nullptr; }

void MainWindowController::bookmarkDidDismiss() {
  // With this cleared, showBookmarks can make a new chooser and the browser view gets the focus
  // again when the window next becomes key.
  _bookmarkWindowController = nullptr;
  if (auto button = bookmarksButton()) button->setState(appkit::kControlStateValueOff);
}

}  // namespace quellora
