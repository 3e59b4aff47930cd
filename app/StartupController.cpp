#include "app/StartupController.h"

#include "app/CefApplicationMain.h"
#include "app/Logging.h"
#include "app/ZVApplicationSupport.h"
#include "app/ZVWebView.h"
#include "audio/AudioController.h"
#include "foundation/Bundle.h"
#include "foundation/UserDefaults.h"
#include "ui/NewsController.h"

namespace quellora {

namespace {
const appkit::Rect kWindowRect(0, 0, 1024, 700);
}

void StartupController::registerClass() {
  foundation::registerClass(kClassName, [] { return std::make_shared<StartupController>(); });
}

std::optional<foundation::Url> StartupController::startURL() {
  if (auto lastVisited = foundation::UserDefaults::standardUserDefaults()->urlForKey(kLastVisitedKey)) {
    if (auto url = foundation::Url::fromString(*lastVisited)) return url;
  }
  if (auto launcher = foundation::Bundle::main().pathForResource("__launcher", "html")) {
    return foundation::Url::fileUrl(*launcher);
  }
  return std::nullopt;
}

void StartupController::applicationDidFinishLaunching(const std::string&) {
  ZVApplicationSupport::copyResourcesWithExtensionToFolder("js", "System");
  _player = MusicPlayer::create();
  AudioController::sharedController()->scanForDevices();

  std::optional<foundation::Url> url = startURL();
  if (!url) {
    LogMessage(5, "The bundle has no start page; nothing to show");
    return;
  }
  _window = appkit::Window::create(kWindowRect, appkit::kWindowStyleMaskTitled | appkit::kWindowStyleMaskClosable |
                                                    appkit::kWindowStyleMaskMiniaturizable |
                                                    appkit::kWindowStyleMaskResizable);
  _window->setTitle("Quellora");
  _window->setDelegate(shared_from_this());
  _webView = ZVWebView::create(_window->contentView()->bounds(), *url);
  _webView->setDelegate(std::dynamic_pointer_cast<StartupController>(shared_from_this()));
  _window->contentView()->addSubview(_webView);
  _window->makeKeyAndOrderFront(nullptr);
  NewsController::checkForUpdates();
}

void StartupController::applicationWillTerminate(const std::string&) {
  if (_player) _player->disconnect();
}

bool StartupController::windowShouldClose(appkit::Window& window) {
  if (IsApplicationTerminating()) return !_webView || _webView->webViewShouldClose();
  window.orderOut(nullptr);
  return false;
}

void StartupController::windowWillClose(appkit::Window&) {
  // The view stays alive through the live-view list until its browser has closed.
  _webView = nullptr;
}

bool StartupController::implements(Operation operation) const {
  switch (operation) {
    case Operation::DidLogMessage:
    case Operation::DidReceiveIcon:
    case Operation::DidReceiveTitle:
    case Operation::DidStartLoadForFrame:
    case Operation::FrameDidPostValue:
      return true;
    default:
      return false;
  }
}

void StartupController::webViewDidLogMessage(ZVWebView&, const std::string& message) {
  LogMessage(5, "Page: %@", message);
}

void StartupController::webViewDidReceiveIcon(ZVWebView& view, const std::shared_ptr<appkit::Image>& icon) {
  if (_player) _player->webViewDidReceiveIcon(&view, icon);
}

void StartupController::webViewDidReceiveTitle(ZVWebView& view, const std::string& title) {
  if (_window) _window->setTitle(title.empty() ? "Quellora" : title);
  if (_player) _player->webViewDidReceiveTitle(&view, title);
}

void StartupController::webViewDidStartLoadForFrame(ZVWebView& view, const std::shared_ptr<ZVWebFrame>& frame) {
  if (_player) _player->webViewDidStartLoadForFrame(&view, frame);
}

void StartupController::webViewFrameDidPostValue(ZVWebView& view, const std::shared_ptr<ZVWebFrame>& frame,
                                                 const std::string& name, const std::string& value) {
  if (_player) _player->webViewFrameDidPostValue(&view, frame, name, value);
}

bool StartupController::webViewPopupWindowForURL(ZVWebView&, const std::optional<foundation::Url>&) {
  // The browser opens the page's window itself.
  return false;
}

}  // namespace quellora
