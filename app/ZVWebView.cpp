#include "app/ZVWebView.h"

#include <algorithm>

#include "app/CefApplicationMain.h"
#include "app/Logging.h"
#include "app/SimpleHandler.h"
#include "app/ZVWebFrame.h"
#include "appkit/Color.h"
#include "appkit/Event.h"
#include "appkit/GraphicsContext.h"
#include "appkit/Image.h"
#include "appkit/Window.h"
#include "cef/CefApp.h"
#include "foundation/DispatchQueue.h"
#include "foundation/NotificationCenter.h"

namespace quellora {

namespace {

// Command together with the numeric-pad and function-key flags that arrow keys carry.
constexpr appkit::ModifierFlags kCommandArrowFlags =
    appkit::kEventModifierFlagCommand | appkit::kEventModifierFlagNumericPad | appkit::kEventModifierFlagFunction;

// Every view whose initialiser has run and whose browser has not yet closed.
std::vector<std::shared_ptr<ZVWebView>>& liveWebViews() {
  // Allocated on first use and not deleted, so no static destructor releases views while the
  // process exits.
  static auto* views = new std::vector<std::shared_ptr<ZVWebView>>();
  return *views;
}

}  // namespace

std::shared_ptr<ZVWebView> ZVWebView::create(appkit::Rect frame, const foundation::Url& startupURL) {
  auto view = std::make_shared<ZVWebView>(frame);
  CefWindowInfo windowInfo;
  const appkit::Rect bounds = view->bounds();
  windowInfo.SetAsChild(view.get(), 0, 0, static_cast<int>(bounds.size.width), static_cast<int>(bounds.size.height));
  windowInfo.hidden = false;
  view->_handler = new SimpleHandler(view);
  CefBrowserHost::CreateBrowser(windowInfo, view->_handler.get(), startupURL.absoluteString(), CefBrowserSettings());
  liveWebViews().push_back(view);
  // Started once the quit has begun (a window loaded again by a late call): the quit waits for
  // every browser, so this one closes as soon as it exists.
  if (IsApplicationTerminating()) view->_handler->CloseViewBrowser(false);
  return view;
}

std::chrono::milliseconds ZVWebView::iconTimeout{15000};

ZVWebView::ZVWebView(appkit::Rect frame) : appkit::View(frame) {}

ZVWebView::~ZVWebView() = default;

std::shared_ptr<ZVWebView> ZVWebView::self() {
  // Needs a shared_ptr that already owns the view, so it must not be called from the constructor
  // or destructor.
  return std::static_pointer_cast<ZVWebView>(shared_from_this());
}

const foundation::ActionTable& ZVWebView::actionTable() const {
  // Built once, on the first call, on top of the base class's table. validateUserInterfaceItem
  // compares the same action names, so a renamed action has to change in both places.
  static const foundation::ActionTable table(appkit::View::actionTable(), {
      {"goBack:", &ZVWebView::goBack},
      {"goForward:", &ZVWebView::goForward},
      {"reload:", &ZVWebView::reload},
  });
  return table;
}

void ZVWebView::drawRect(appkit::Rect dirtyRect) {
  // The white ground goes down before View::drawRect, which would otherwise be painted over.
  if (appkit::GraphicsContext* context = appkit::GraphicsContext::current()) {
    context->setColor(appkit::Color::white());
    context->fillRect(dirtyRect);
  }
  appkit::View::drawRect(dirtyRect);
}

void ZVWebView::goBack(foundation::Object*) {
  // Both tests are needed here and in the methods below: browser() is null until the requested
  // browser has arrived, and _handler is null after OnBeforeClose.
  if (_handler && _handler->browser()) _handler->browser()->GoBack();
}

void ZVWebView::goForward(foundation::Object*) {
  if (_handler && _handler->browser()) _handler->browser()->GoForward();
}

void ZVWebView::reload(foundation::Object*) {
  if (_handler && _handler->browser()) _handler->browser()->Reload();
}

void ZVWebView::loadURL(const foundation::Url& url) {
  if (_handler && _handler->browser()) _handler->browser()->GetMainFrame()->LoadURL(url.absoluteString());
}

void ZVWebView::setFocus(bool focus) {
  if (_handler && _handler->browser()) _handler->browser()->GetHost()->SetFocus(focus);
}

void ZVWebView::setHidden(bool hidden) {
  if (_handler && _handler->browser()) _handler->browser()->GetHost()->SetWindowVisibility(!hidden);
  appkit::View::setHidden(hidden);
}

bool ZVWebView::validateUserInterfaceItem(const appkit::ValidatedUserInterfaceItem& item) {
  // Answers with what OnLoadingStateChange last reported. Both flags start as false, so back and
  // forward are refused until the first report; other actions, "reload:" among them, are allowed.
  if (item.action() == "goBack:") return _canGoBack;
  if (item.action() == "goForward:") return _canGoForward;
  return true;
}

bool ZVWebView::webViewShouldClose() {
  // False means "not yet": it starts the browser's closing, and the caller has to ask again. True
  // comes once DoClose has set _isClosing.
  if (_isClosing) {
    setSubviews({});
    return true;
  }
  if (_handler) _handler->CloseViewBrowser(false);
  return false;
}

void ZVWebView::closeAllWebViews() {
  // A copy: a view may leave the list while it is asked.
  const std::vector<std::shared_ptr<ZVWebView>> views = liveWebViews();
  // The answers are dropped, because the call is made for its effect of asking each browser to
  // close.
  for (const auto& view : views) view->webViewShouldClose();
}

size_t ZVWebView::liveWebViewCount() { return liveWebViews().size(); }

std::shared_ptr<ZVWebViewDelegate> ZVWebView::delegate() const {
  std::lock_guard lock(_delegateMutex);
  // Locking the weak pointer yields a shared one, so the delegate stays alive for the caller after
  // the mutex is released, even if setDelegate runs meanwhile on another thread.
  return _delegate.lock();
}

void ZVWebView::setDelegate(const std::shared_ptr<ZVWebViewDelegate>& delegate) {
  std::lock_guard lock(_delegateMutex);
  _delegate = delegate;
}

template <class Call>
void ZVWebView::deferToDelegate(ZVWebViewDelegate::Operation operation, Call call) {
  // The delegate of this moment decides whether anything is scheduled, but the one found when the
  // block runs gets the call, and none is made if it has gone by then. The block holds the view
  // strongly, so a view with calls pending is not destroyed before they run.
  auto current = delegate();
  if (!current || !current->implements(operation)) return;
  foundation::DispatchQueue::main().async([view = self(), call = std::move(call)] {
    if (auto later = view->delegate()) call(*later, *view);
  });
}

template <class Call>
void ZVWebView::callDelegate(ZVWebViewDelegate::Operation operation, Call call) {
  // The local shared pointer keeps the delegate alive through the call. As the call is over before
  // this returns, callers may capture their arguments by reference, which would dangle in
  // deferToDelegate.
  auto current = delegate();
  if (current && current->implements(operation)) call(*current, *this);
}

void ZVWebView::DoClose() {
  // Set before the window is asked, so that webViewShouldClose answers true when the question
  // comes back to this view.
  _isClosing = true;
  // The browser's window is the one that holds this view: closing it asks the window's delegate,
  // which (while quitting) asks this view again.
  foundation::DispatchQueue::main().async([view = self()] {
    if (auto window = view->window()) window->performClose(nullptr);
  });
}

void ZVWebView::OnBeforeClose() {
  // The list may hold the last reference, and the erase below would then destroy the view inside
  // its own method. The same pointer serves as the value to search for.
  auto keepAlive = self();
  _handler = nullptr;
  auto& views = liveWebViews();
  views.erase(std::remove(views.begin(), views.end(), keepAlive), views.end());
  if (views.empty()) CefQuitMessageLoop();
}

void ZVWebView::OnBeforeBrowse(const std::shared_ptr<ZVWebFrame>& frame) {
  // Opens the bracket of a main-frame load. OnLoadStart reports webViewDidStartLoad only while the
  // flag is set, and OnLoadEnd clears it, so a main-frame load that did not pass through here is
  // reported for its frame alone.
  if (frame->isMainFrame()) _isLoadingMainFrame = true;
}

void ZVWebView::OnLoadingStateChange(bool canGoBack, bool canGoForward) {
  _canGoBack = canGoBack;
  _canGoForward = canGoForward;
  deferToDelegate(ZVWebViewDelegate::Operation::CanGoBackCanGoForward,
                  [canGoBack, canGoForward](ZVWebViewDelegate& d, ZVWebView& v) {
                    d.webViewCanGoBackCanGoForward(v, canGoBack, canGoForward);
                  });
}

void ZVWebView::OnLoadStart(const std::shared_ptr<ZVWebFrame>& frame) {
  const bool isMain = frame->isMainFrame();
  if (isMain && _isLoadingMainFrame) {
    deferToDelegate(ZVWebViewDelegate::Operation::DidStartLoad,
                    [](ZVWebViewDelegate& d, ZVWebView& v) { d.webViewDidStartLoad(v); });
  }
  // Reported for child frames as well as the main one, and queued after the view's own start.
  deferToDelegate(ZVWebViewDelegate::Operation::DidStartLoadForFrame,
                  [frame](ZVWebViewDelegate& d, ZVWebView& v) { d.webViewDidStartLoadForFrame(v, frame); });
  if (isMain) {
    // The site's root icon, guessed from the frame's address when the block runs.
    deliverIcon([frame]() -> std::optional<foundation::Url> {
      auto url = frame->URL();
      // The leading slash resolves against the root of the host, so a page at /a/b asks for
      // /favicon.ico, not /a/favicon.ico.
      return url ? url->resolve("/favicon.ico") : std::nullopt;
    });
  }
}

void ZVWebView::OnLoadEnd(const std::shared_ptr<ZVWebFrame>& frame) {
  // The frame's end is queued before the view's, the reverse of OnLoadStart, so the main frame's
  // calls nest inside the view's.
  deferToDelegate(ZVWebViewDelegate::Operation::DidFinishLoadForFrame,
                  [frame](ZVWebViewDelegate& d, ZVWebView& v) { d.webViewDidFinishLoadForFrame(v, frame); });
  if (frame->isMainFrame() && _isLoadingMainFrame) {
    _isLoadingMainFrame = false;
    deferToDelegate(ZVWebViewDelegate::Operation::DidFinishLoad,
                    [](ZVWebViewDelegate& d, ZVWebView& v) { d.webViewDidFinishLoad(v); });
  }
}

void ZVWebView::OnLogMessage(const std::string& text) {
  callDelegate(ZVWebViewDelegate::Operation::DidLogMessage,
               [&text](ZVWebViewDelegate& d, ZVWebView& v) { d.webViewDidLogMessage(v, text); });
}

void ZVWebView::OnPostMessage(const std::string& name, const std::string& value,
                              const std::shared_ptr<ZVWebFrame>& frame) {
  callDelegate(ZVWebViewDelegate::Operation::FrameDidPostValue, [&](ZVWebViewDelegate& d, ZVWebView& v) {
    d.webViewFrameDidPostValue(v, frame, name, value);
  });
}

void ZVWebView::OnDownloadUpdated(const std::string& fullPath, bool complete) {
  // One flag serves the whole view. Of repeated updates only the first with a path announces the
  // start, and completion clears the flag for the next download. A single update that has a path
  // and is complete gives both calls.
  if (!_isDownloading && !fullPath.empty()) {
    _isDownloading = true;
    deferToDelegate(ZVWebViewDelegate::Operation::DidStartDownload,
                    [](ZVWebViewDelegate& d, ZVWebView& v) { d.webViewDidStartDownload(v); });
  }
  if (complete) {
    _isDownloading = false;
    const foundation::Url fileUrl = foundation::Url::fileUrl(fullPath);
    deferToDelegate(ZVWebViewDelegate::Operation::DidFinishDownload,
                    [fileUrl](ZVWebViewDelegate& d, ZVWebView& v) { d.webViewDidFinishDownload(v, fileUrl); });
  }
}

void ZVWebView::OnPreKeyEvent(const appkit::Event* event) {
  if (!event) return;
  const appkit::ModifierFlags flags = event->modifierFlags() & appkit::kEventModifierFlagDeviceIndependentFlagsMask;
  // The comparison is exact after masking: Command with an arrow passes, while Command-Shift with
  // an arrow does not, nor does a plain arrow.
  if (flags != kCommandArrowFlags) return;
  if (event->keyCode() == appkit::kKeyCodeLeftArrow) goBack(this);
  if (event->keyCode() == appkit::kKeyCodeRightArrow) goForward(this);
}

bool ZVWebView::OnBeforePopup(const std::string& targetURL) {
  auto current = delegate();
  // Runs off the main thread, which is why the delegate is fetched under its mutex. No
  // `implements` question is needed, since a delegate must define this method; without a delegate
  // the answer is false.
  return current && current->webViewPopupWindowForURL(*this, foundation::Url::fromString(targetURL));
}

void ZVWebView::OnTitleChange(const std::string& title) {
  deferToDelegate(ZVWebViewDelegate::Operation::DidReceiveTitle,
                  [title](ZVWebViewDelegate& d, ZVWebView& v) { d.webViewDidReceiveTitle(v, title); });
}

void ZVWebView::OnFaviconURLChange(const std::string& iconURL) {
  // An icon named by the page takes the same path as the root icon tried in OnLoadStart, so a
  // delegate may receive an icon more than once for one page.
  deliverIcon([iconURL] { return foundation::Url::fromString(iconURL); });
}

void ZVWebView::deliverIcon(std::function<std::optional<foundation::Url>()> iconURL) {
  const std::uint64_t request = ++_lastIconRequest;
  deferToDelegate(ZVWebViewDelegate::Operation::DidReceiveIcon,
                  [iconURL = std::move(iconURL), request](ZVWebViewDelegate&, ZVWebView& v) {
                    // Whatever answers the icon's server, or does not, the main thread goes on.
                    auto handOver = [weakView = std::weak_ptr<ZVWebView>(v.self()),
                                     request](std::shared_ptr<appkit::Image> icon) {
                      const auto view = weakView.lock();
                      if (!view || view->_lastIconRequest != request) return;
                      if (auto delegate = view->delegate()) delegate->webViewDidReceiveIcon(*view, icon);
                    };
                    if (const auto url = iconURL()) {
                      appkit::Image::loadImageWithContentsOfURL(url->absoluteString(), iconTimeout,
                                                                foundation::DispatchQueue::main(), handOver);
                    } else {
                      handOver(nullptr);
                    }
                  });
}

void ZVWebView::OnRenderProcessTerminated(const std::string& reason, const std::string& pageURL, bool ownPage) {
  LogMessage(5, "** Error: Chromium render process crashed!");
  // The end of a popup's process is logged as well, but it posts nothing, because the notification
  // speaks for the view's own page.
  LogMessage(5, "The render process of %@ has ended: %@", pageURL, reason);
  // The page's frames are dead now: whoever drives them must learn it.
  if (ownPage) foundation::NotificationCenter::defaultCenter().post(ZVWebViewDidLosePageProcessNotification, self());
}

void ZVWebView::ShowDevTools() {
  if (!_handler || !_handler->browser()) return;
  CefWindowInfo windowInfo;
  // The view's own handler also acts as the client of the developer tools' browser.
  _handler->browser()->GetHost()->ShowDevTools(windowInfo, _handler.get(), CefBrowserSettings(), CefPoint());
}

}  // namespace quellora
