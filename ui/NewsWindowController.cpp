/*
 * Shows a news article in a web view inside one shared window. sharedController() makes the window
 * on demand, loadWithURLCanShowAgain() fills it, and the web view's callbacks then settle
 * navigation, title and errors. _currentArticleURL links these steps: the policy callback
 * recognises the article by it, and the error page offers it again. Closing the window drops the
 * shared instance, so the next request builds a new one.
 */
#include "ui/NewsWindowController.h"

#include "app/ZVExtensions.h"
#include "appkit/Application.h"
#include "appkit/Button.h"
#include "appkit/TextField.h"
#include "appkit/Workspace.h"
#include "foundation/Format.h"
#include "foundation/UserDefaults.h"
#include "ui/BrowserWebViewBackend.h"
#include "ui/NewsController.h"

namespace quellora {

namespace {

constexpr const char* kErrorPageFormat =
    "<html> <head><title>%@</title></head> <body>  <h1>%@</h1>  <p>%@: %@</p>  <p><a href='%@'>%@</a></p> </body></html>";

std::shared_ptr<NewsWindowController>& sharedInstance() {
  // The holder is allocated and never deleted, so no controller is destroyed along with the static
  // objects at exit.
  static auto* instance = new std::shared_ptr<NewsWindowController>();
  return *instance;
}

bool isWebAddress(const std::string& url) {
  auto parsed = foundation::Url::fromString(url);
  return parsed && (parsed->scheme() == "http" || parsed->scheme() == "https");
}

}  // namespace

std::shared_ptr<NewsWindowController> NewsWindowController::sharedController() {
  auto& instance = sharedInstance();
  if (!instance) {
    auto controller = std::make_shared<NewsWindowController>();
    // A controller without a window is not stored, so the next call tries again.
    if (!controller->window()) return nullptr;
    instance = controller;
  }
  return instance;
}

NewsWindowController::NewsWindowController() : appkit::WindowController("NewsWindow") {}

const foundation::ActionTable& NewsWindowController::actionTable() const {
  static const foundation::ActionTable table(appkit::WindowController::actionTable(), {
      {"ok:", &NewsWindowController::ok},
      {"showAgainLater:", &NewsWindowController::showAgainLater},
  });
  return table;
}

// An outlet that is never connected stays null, which is why the methods below test each one
// before using it.
bool NewsWindowController::setOutlet(std::string_view name, const std::shared_ptr<foundation::Object>& value) {
  if (name == "webView") return assignOutlet<appkit::WebView>(_webView, value);
  if (name == "noNewsTodayText") return assignOutlet<appkit::TextField>(_noNewsTodayText, value);
  if (name == "showAgainButton") return assignOutlet<appkit::Button>(_showAgainButton, value);
  return appkit::WindowController::setOutlet(name, value);
}

void NewsWindowController::windowDidLoad() {
  if (auto main = appkit::Application::sharedApplication()->mainWindow()) window()->setParentWindow(main);
  if (_webView) BrowserWebViewBackend::attach(_webView);
}

void NewsWindowController::loadWithURLCanShowAgain(const std::optional<foundation::Url>& url, bool canShowAgain) {
  // Set before the load starts, because the policy callback compares the requested address with
  // it.
  _currentArticleURL = url;
  if (url) {
    // Set as soon as an article is shown and cleared by ok() alone, so closing the window in any
    // other way brings the article back at the next launch.
    foundation::UserDefaults::standardUserDefaults()->setBool(true, NewsController::kNewsShowAgainKey);
    if (_noNewsTodayText) _noNewsTodayText->setHidden(true);
    if (_webView) _webView->mainFrame()->loadRequest(url->absoluteString());
  } else if (_noNewsTodayText) {
    _noNewsTodayText->setHidden(false);
  }
  if (_showAgainButton) _showAgainButton->setHidden(!canShowAgain);
  if (auto shown = window()) {
    shown->center();
    showWindow(nullptr);
  }
}

void NewsWindowController::ok(foundation::Object*) {
  foundation::UserDefaults::standardUserDefaults()->setBool(false, NewsController::kNewsShowAgainKey);
  close();
}

void NewsWindowController::showAgainLater(foundation::Object*) { close(); }

void NewsWindowController::windowWillClose(appkit::Window& closing) {
  // The shared instance may hold the last reference.
  auto keepAlive = std::static_pointer_cast<NewsWindowController>(shared_from_this());
  closing.setDelegate(nullptr);
  if (_webView) _webView->close();  // a load still on its way reports to nobody
  // A controller made outside sharedController() must leave the shared one in place. If this drops
  // the shared reference, keepAlive holds the object until the method returns.
  if (sharedInstance() == keepAlive) sharedInstance().reset();
}

void NewsWindowController::webViewDidReceiveTitleForFrame(appkit::WebView&, const std::string& title,
                                                          appkit::WebFrame& frame) {
  if (!frame.isMainFrame()) return;
  if (auto shown = window()) shown->setTitle(title);
}

void NewsWindowController::webViewDecidePolicyForNavigationAction(
    appkit::WebView&, const foundation::Dictionary& actionInformation, const std::string& url, appkit::WebFrame& frame,
    const std::shared_ptr<appkit::WebPolicyDecisionListener>& listener) {
  // Comes before the test for clicked links, so the error page's link to the article loads in this
  // window and not in the browser.
  if (_currentArticleURL && url == _currentArticleURL->absoluteString()) {
    listener->use();
    return;
  }
  // Remote content never reaches local files.
  if (auto parsed = foundation::Url::fromString(url); !parsed || parsed->isFileUrl()) {
    listener->ignore();
    return;
  }
  // Frames inside the article, redirects and the page's own moves stay in the window; a link the
  // user clicked opens in the user's browser.
  auto type = actionInformation.find("WebActionNavigationTypeKey");
  // An action without a navigation type counts as not clicked and stays in the window.
  const bool clicked =
      type != actionInformation.end() && type->second.integerValue() == appkit::kWebNavigationTypeLinkClicked;
  if (!frame.isMainFrame() || !clicked) {
    listener->use();
    return;
  }
  listener->ignore();
  // Other schemes go nowhere: a clicked mailto link has been refused above and is not handed to
  // the workspace either.
  if (isWebAddress(url)) appkit::Workspace::sharedWorkspace().openURL(url);
}

void NewsWindowController::webViewDidFailProvisionalLoadWithErrorForFrame(appkit::WebView&,
                                                                          const foundation::Error& error,
                                                                          appkit::WebFrame& frame) {
  showErrorPage(error, frame);
}

void NewsWindowController::webViewDidFailLoadWithErrorForFrame(appkit::WebView&, const foundation::Error& error,
                                                               appkit::WebFrame& frame) {
  showErrorPage(error, frame);
}

void NewsWindowController::showErrorPage(const foundation::Error& error, appkit::WebFrame& frame) {
  // A failure in an inner frame leaves the rest of the article standing, and a cancelled load is
  // not reported as an error.
  if (frame.parentFrame() || error.code == foundation::Error::kCancelledCode) return;
  const std::string article = _currentArticleURL ? _currentArticleURL->absoluteString() : std::string();
  // The arguments follow the order of the format: title, heading, message, error, link address,
  // link text. The error text and the address come from outside this class, so they are escaped
  // before they go into the markup.
  const std::string html = foundation::format(kErrorPageFormat, "Oops!", "Oops!", "Unable to load the requested page",
                                              htmlEscaped(error.localizedDescription), htmlEscaped(article),
                                              "Try again");
  frame.loadHTMLString(html, "");
}

}  // namespace quellora
