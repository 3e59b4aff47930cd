/*
 * Drives a Chromium page on behalf of a web view. The backend forwards loads to a
 * reference-counted Client, which creates the browser on the first load and afterwards talks to
 * its main frame. Creation finishes in OnAfterCreated, so HTML that arrives earlier waits in
 * _pendingHTML. Titles, navigation requests and load errors travel back through a weak pointer to
 * the view, which close() clears.
 */
#include "ui/BrowserWebViewBackend.h"

#include <optional>
#include <string>
#include <utility>

#include "cef/CefClient.h"
#include "foundation/UrlConnection.h"

namespace quellora {

namespace {

// The flags are tested before the source because they are combined with it: TT_LINK with
// TT_FORWARD_BACK_FLAG is a back or forward step, and TT_LINK with TT_CLIENT_REDIRECT_FLAG is
// Other, not a clicked link.
appkit::WebNavigationType navigationType(cef_transition_type_t transition) {
  if (transition & TT_FORWARD_BACK_FLAG) return appkit::kWebNavigationTypeBackForward;
  if (transition & TT_CLIENT_REDIRECT_FLAG) return appkit::kWebNavigationTypeOther;
  switch (transition & TT_SOURCE_MASK) {
    case TT_LINK: return appkit::kWebNavigationTypeLinkClicked;
    case TT_FORM_SUBMIT: return appkit::kWebNavigationTypeFormSubmitted;
    case TT_RELOAD: return appkit::kWebNavigationTypeReload;
    default: return appkit::kWebNavigationTypeOther;
  }
}

}  // namespace

// One object serves as the browser's client and as its four handlers. Its life moves from no
// browser, through _creating, to a set _browser, and back to none in OnBeforeClose; _closed can be
// set at any of these points and is not undone.
class BrowserWebViewBackend::Client : public CefClient,
                                      public CefDisplayHandler,
                                      public CefLifeSpanHandler,
                                      public CefLoadHandler,
                                      public CefRequestHandler {
 public:
  explicit Client(std::weak_ptr<appkit::WebView> view) : _view(std::move(view)) {}

  void loadURL(const std::string& url) {
    if (_closed) return;
    // Remembered so that OnBeforeBrowse can recognise this navigation as the view's own request.
    _expectedURL = url;
    if (_browser) {
      _browser->GetMainFrame()->LoadURL(url);
      return;
    }
    _pendingHTML.reset();
    if (!_creating) create(url, true);
  }

  void loadHTMLString(const std::string& html) {
    if (_closed) return;
    if (_browser) {
      _browser->GetMainFrame()->LoadString(html, std::string());
      return;
    }
    // There is no frame to load into yet, so the HTML is kept and a blank page is created to
    // receive it. A newer string replaces one still waiting.
    _pendingHTML = html;
    if (!_creating) create("about:blank", false);
  }

  // Dropping the view first silences the callbacks that follow: titles and errors are ignored and
  // new navigations are cancelled. The true argument forces the close without letting the page
  // object. If the browser is still being created there is nothing to close here, and
  // OnAfterCreated does it.
  void close() {
    _closed = true;
    _view.reset();
    if (_browser) _browser->GetHost()->CloseBrowser(true);
  }

  CefRefPtr<CefDisplayHandler> GetDisplayHandler() override { return this; }
  CefRefPtr<CefLifeSpanHandler> GetLifeSpanHandler() override { return this; }
  CefRefPtr<CefLoadHandler> GetLoadHandler() override { return this; }
  CefRefPtr<CefRequestHandler> GetRequestHandler() override { return this; }

  void OnAfterCreated(CefRefPtr<CefBrowser> browser) override {
    _creating = false;
    _browser = browser;
    // close() came while the browser was being created, so it is shut as soon as it exists and
    // waiting HTML is not loaded.
    if (_closed) {
      browser->GetHost()->CloseBrowser(true);
      return;
    }
    if (auto html = std::move(_pendingHTML)) {
      // Moving from an optional leaves it engaged with a moved-from string, so it has to be reset
      // explicitly.
      _pendingHTML.reset();
      browser->GetMainFrame()->LoadString(*html, std::string());
    }
  }

  // The browser layer expects references to a browser to be released here; holding on to it would
  // hinder its destruction.
  void OnBeforeClose(CefRefPtr<CefBrowser>) override { _browser = nullptr; }

  bool OnBeforePopup(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, const CefString&, const CefString&,
                     cef_window_open_disposition_t, bool, const CefPopupFeatures&, CefWindowInfo&,
                     CefRefPtr<CefClient>&, CefBrowserSettings&, bool*) override {
    return true;  // the view has no windows of its own to open
  }

  void OnTitleChange(CefRefPtr<CefBrowser>, const CefString& title) override {
    if (auto view = _view.lock()) view->didReceiveTitle(title, *view->mainFrame());
  }

  // Returning true cancels the navigation, hence the negated policy answer, and a view that is
  // gone cancels too.
  bool OnBeforeBrowse(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame> frame, CefRefPtr<CefRequest> request,
                      bool) override {
    auto view = _view.lock();
    if (!view) return true;
    const std::string url = request->GetURL();
    const cef_transition_type_t transition = request->GetTransitionType();
    // The shortcut needs the main frame, an explicit load and exactly the remembered URL. It works
    // once per loadURL: a link followed later, even to the same address, goes to the policy
    // delegate.
    if (frame->IsMain() && (transition & TT_SOURCE_MASK) == TT_EXPLICIT && _expectedURL == url) {
      // The load the view asked for: its policy delegate has been asked already.
      _expectedURL.reset();
      return false;
    }
    return !view->decidePolicyForNavigation(url, *webFrame(*view, frame), navigationType(transition));
  }

  void OnLoadError(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame> frame, ErrorCode errorCode, const CefString& errorText,
                   const CefString& failedUrl) override {
    auto view = _view.lock();
    if (!view) return;
    // An aborted load is translated to the cancelled code, so the view can tell it from a real
    // failure; other codes keep Chromium's own number.
    foundation::Error error{"NSURLErrorDomain", errorCode == ERR_ABORTED ? foundation::Error::kCancelledCode : static_cast<long>(errorCode),
                            "net::" + std::string(errorText), {}};
    error.userInfo["NSErrorFailingURLStringKey"] = std::string(failedUrl);
    view->didFailProvisionalLoad(error, *webFrame(*view, frame));
  }

 private:
  // A failure is reported for the view's own loads, never for its error pages.
  void create(const std::string& url, bool reportFailure) {
    auto view = _view.lock();
    if (!view) return;
    CefWindowInfo windowInfo;
    const appkit::Rect bounds = view->bounds();
    windowInfo.SetAsChild(view.get(), 0, 0, static_cast<int>(bounds.size.width), static_cast<int>(bounds.size.height));
    // True means that creation has started, and OnAfterCreated clears the flag. On false the flag
    // stays clear, so the next load tries again.
    _creating = CefBrowserHost::CreateBrowser(windowInfo, this, url, CefBrowserSettings());
    if (!_creating && reportFailure) {
      foundation::Error error{"NSURLErrorDomain", foundation::UrlConnection::kUnsupportedUrlCode,
                              "The browser is not running", {}};
      view->didFailProvisionalLoad(error, *view->mainFrame());
    }
  }

  static std::shared_ptr<appkit::WebFrame> webFrame(appkit::WebView& view, const CefRefPtr<CefFrame>& frame) {
    // A missing frame counts as the main one; a subframe is looked up by its identifier written as
    // decimal text.
    if (!frame || frame->IsMain()) return view.mainFrame();
    return view.childFrame(std::to_string(frame->GetIdentifier()));
  }

  // Weak, so that a view holding its backend does not form an ownership cycle through the client.
  std::weak_ptr<appkit::WebView> _view;
  CefRefPtr<CefBrowser> _browser;
  bool _creating = false;
  bool _closed = false;
  std::optional<std::string> _expectedURL;
  std::optional<std::string> _pendingHTML;

  IMPLEMENT_REFCOUNTING(Client);
};

void BrowserWebViewBackend::attach(const std::shared_ptr<appkit::WebView>& view) {
  view->setBackend(std::make_shared<BrowserWebViewBackend>(view));
}

BrowserWebViewBackend::BrowserWebViewBackend(const std::shared_ptr<appkit::WebView>& view) : _client(new Client(view)) {}

// The browser layer may still hold the client after this, so it is told to close instead of being
// left to its last reference.
BrowserWebViewBackend::~BrowserWebViewBackend() { _client->close(); }

void BrowserWebViewBackend::loadURL(appkit::WebFrame&, const std::string& url) { _client->loadURL(url); }

// The frame and the base URL are not used; the HTML goes to the page's main frame.
void BrowserWebViewBackend::loadHTMLString(appkit::WebFrame&, const std::string& html, const std::string&) {
  _client->loadHTMLString(html);
}

void BrowserWebViewBackend::close() { _client->close(); }

}  // namespace quellora
