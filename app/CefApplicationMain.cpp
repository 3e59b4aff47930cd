#include "app/CefApplicationMain.h"

#include <csignal>
#include <memory>

#include <asio/signal_set.hpp>

#include "app/BrowserApp.h"
#include "app/BrowserMenuPresenter.h"
#include "app/Logging.h"
#include "app/ZVApplicationSupport.h"
#include "app/ZVWebView.h"
#include "appkit/Application.h"
#include "appkit/ApplicationClass.h"
#include "appkit/InterfaceFile.h"
#include "cef/CefApp.h"
#include "foundation/Bundle.h"
#include "foundation/DispatchQueue.h"
#include "foundation/NotificationCenter.h"
#include "foundation/Path.h"
#include "foundation/RunLoop.h"

namespace quellora {

namespace {

constexpr const char* kProductName = "Chrome/";
constexpr const char* kCacheFolderName = "Cache3";

// Main thread only.
bool gApplicationIsTerminating = false;
bool gHandlingSendEvent = false;
// False when the browser did not start: then no browser will ever close to end the loop.
bool gBrowserRunning = false;

appkit::ApplicationClass& principalClass() {
  const foundation::Value& name = foundation::Bundle::main().objectForInfoDictionaryKey("NSPrincipleClass");
  if (auto text = name.stringValue()) {
    if (appkit::ApplicationClass* named = appkit::ApplicationClass::named(*text)) return *named;
  }
  return appkit::ApplicationClass::standard();
}

// SIGINT and SIGTERM take the quit road, on the main loop; again while quitting asks again. One
// that comes during start-up waits until launching has finished.
class TerminationSignals {
 public:
  TerminationSignals() : _signals(foundation::RunLoop::main().context(), SIGINT, SIGTERM) { wait(); }

  void launched() {
    _launched = true;
    if (_pending) terminate();
  }

 private:
  void wait() {
    _signals.async_wait([this](const std::error_code& error, int) {
      if (error) return;
      if (_launched) {
        terminate();
      } else {
        _pending = true;
      }
      wait();
    });
  }
  static void terminate() { appkit::Application::sharedApplication()->terminate(nullptr); }

  asio::signal_set _signals;
  bool _launched = false;
  bool _pending = false;
};

}  // namespace

bool IsApplicationTerminating() { return gApplicationIsTerminating; }

void PatchApplicationClass(appkit::ApplicationClass& applicationClass) {
  applicationClass.addMethod("isHandlingSendEvent",
                             [](appkit::Application&, const foundation::Value&) { return foundation::Value(gHandlingSendEvent); });
  applicationClass.addMethod("setHandlingSendEvent:", [](appkit::Application&, const foundation::Value& flag) {
    gHandlingSendEvent = flag.boolValue();
    return foundation::Value();
  });
  auto saved = std::make_shared<appkit::ApplicationClass::SendEvent>();
  *saved = applicationClass.replaceSendEvent(
      [saved](appkit::Application& self, const std::shared_ptr<appkit::Event>& event) {
        // A plain flag, as the browser expects: a nested dispatch clears it when it ends.
        gHandlingSendEvent = true;
        if (*saved) (*saved)(self, event);
        gHandlingSendEvent = false;
      });
  applicationClass.replaceTerminate([](appkit::Application&, foundation::Object*) {
    gApplicationIsTerminating = true;
    ZVWebView::closeAllWebViews();
    // With no browser to close, nothing else would end the loop.
    if (!gBrowserRunning || ZVWebView::liveWebViewCount() == 0) CefQuitMessageLoop();
  });
}

char** CefArgumentVector(int argc, char** argv, const std::vector<std::string>& extraSwitches) {
  // Built once and never changed: the browser keeps pointers into it.
  static std::vector<std::string> texts = [&] {
    std::vector<std::string> made(argv, argv + argc);
    made.insert(made.end(), extraSwitches.begin(), extraSwitches.end());
    return made;
  }();
  static std::vector<char*> pointers = [] {
    std::vector<char*> made;
    for (auto& text : texts) made.push_back(text.data());
    made.push_back(nullptr);
    return made;
  }();
  return pointers.data();
}

int CefApplicationMain(int argc, char** argv, const std::vector<std::string>& extraSwitches) {
  PatchApplicationClass(principalClass());

  auto signals = std::make_unique<TerminationSignals>();

  char** arguments = CefArgumentVector(argc, argv, extraSwitches);
  CefMainArgs mainArgs(argc + static_cast<int>(extraSwitches.size()), arguments);

  CefSettings settings;
  if (auto folder = ZVApplicationSupport::path()) {
    settings.cache_path = foundation::Path::appendingPathComponent(*folder, kCacheFolderName);
  } else {
    LogMessage(5, "No per-user folder: the browser keeps its cache in a temporary folder");
  }
  // Services see the browser they talk to; without a version Chromium keeps its own user agent.
  if (const std::string version = CefChromiumVersion(); !version.empty()) {
    settings.product_version = kProductName + version;
  }

  CefRefPtr<BrowserApp> browserApp(new BrowserApp());
  gBrowserRunning = CefInitialize(mainArgs, settings, browserApp.get(), nullptr);
  BrowserMenuPresenter::install();

  auto application = appkit::Application::sharedApplication();
  const foundation::Value& nibName = foundation::Bundle::main().objectForInfoDictionaryKey("NSMainNibFile");
  std::string error;
  const std::optional<std::string> nibText = nibName.stringValue();
  std::shared_ptr<appkit::InterfaceFile> interfaceFile = nibText ? appkit::InterfaceFile::named(*nibText, &error) : nullptr;
  if (!interfaceFile || !interfaceFile->instantiateWithOwner(application, &error)) {
    LogMessage(5, "The main interface file could not be loaded: %@", error.empty() ? "NSMainNibFile is not set" : error);
  }

  // Launching finishes inside the loop, as the platform does it; not at all when the loop ended
  // before it got there.
  auto loopEnded = std::make_shared<bool>(false);
  foundation::DispatchQueue::main().async([application, signals = signals.get(), loopEnded] {
    if (*loopEnded) return;
    application->finishLaunching();
    signals->launched();
  });
  CefRunMessageLoop();
  *loopEnded = true;
  signals.reset();

  foundation::NotificationCenter::defaultCenter().post(appkit::kApplicationWillTerminateNotification, application);
  CefShutdown();
  interfaceFile.reset();
  browserApp = nullptr;
  settings = CefSettings();
  return 0;
}

}  // namespace quellora
