#pragma once
// The running browser layer: Chromium and its pipe, the render host, every browser, and the
// routing of DevTools events to them. Exists from CefInitialize to CefShutdown; UI thread only.

#include <chrono>
#include <deque>
#include <functional>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "cef/CefApp.h"
#include "cef/CefClient.h"
#include "cef/ChildProcess.h"
#include "cef/ChromiumLaunch.h"
#include "cef/DevToolsConnection.h"
#include "cef/DownloadManager.h"
#include "cef/OutputTail.h"
#include "cef/PageBrowser.h"
#include "cef/RenderHostLink.h"

namespace cef {

class BrowserProcess {
 public:
  static BrowserProcess* shared();
  static bool initialize(const CefMainArgs& args, const CefSettings& settings, CefRefPtr<CefApp> application);
  static void shutdown();

  DevToolsConnection& devTools() { return *_devTools; }
  RenderHostLink& renderHost() { return _renderHost; }
  bool isRunning() const { return _devTools && _devTools->isOpen(); }

  // With a display and a parent view (an appkit::View), the page gets a Chromium window of its
  // own inside that view.
  bool createBrowser(CefRefPtr<CefClient> client, const std::string& url, void* parentView = nullptr);
  CefRefPtr<PageBrowser> browserWithIdentifier(int identifier);
  CefRefPtr<PageBrowser> browserWithTarget(const std::string& targetId) const;
  // The layer-wide identifier of a DevTools frame id, made on first use.
  int64_t frameIdentifier(const std::string& devToolsFrameId);
  void forgetFrame(const std::string& devToolsFrameId) { _frameIdentifiers.erase(devToolsFrameId); }
  void addSession(const std::string& sessionId, CefRefPtr<PageBrowser> browser);
  void removeSession(const std::string& sessionId) { _sessions.erase(sessionId); }
  // Installs the binding, the page scripts and the browser's document scripts on a paused target's
  // session (the browser's page or one of its frames), then resumes it; `onReady` runs once the
  // target has taken all of that.
  void prepareSession(const std::string& sessionId, CefRefPtr<PageBrowser> browser,
                      std::function<void()> onReady = {});
  // Asks Chromium to close the target; a browser's page that stays is asked again, then let go.
  void closeTarget(const std::string& targetId);
  // Pairs the opener's window-open reports with its paused popup targets, oldest first.
  void pairPopups(CefRefPtr<PageBrowser> opener);

  const std::string& bindingName() const { return _bindingName; }

 private:
  BrowserProcess() = default;
  void closeTarget(const std::string& targetId, int attemptsLeft);
  bool start(const CefMainArgs& args, const CefSettings& settings, CefRefPtr<CefApp> application);
  void stop();
  void onEvent(const std::string& sessionId, const std::string& method, const nlohmann::json& params);
  void onChromiumGone();
  void targetAttached(const std::string& parentSessionId, const nlohmann::json& params);
  void adoptCreatedTarget(const std::string& targetId);
  bool openAppWindow(CefRefPtr<CefClient> client, const std::string& url, void* parentView);
  void popupAttached(const std::string& sessionId, const nlohmann::json& targetInfo);
  void decidePopup(CefRefPtr<PageBrowser> opener, const std::string& sessionId, const std::string& targetId,
                   PageBrowser::WindowOpen open);
  void refusePopup(const std::string& sessionId, const std::string& targetId);
  void targetDetached(const std::string& sessionId);
  void renderHostMessage(const nlohmann::json& message);
  void browserClosed(PageBrowser& browser);
  // Runs `task` on the UI thread after `delay`, unless the layer has been shut down by then.
  void after(std::chrono::milliseconds delay, std::function<void()> task);

  ChildProcess _chromium;
  // The last lines Chromium wrote on its standard error, for the log when it fails to start.
  std::unique_ptr<OutputTail> _chromiumOutput;
  std::unique_ptr<DevToolsConnection> _devTools;
  RenderHostLink _renderHost;
  std::unique_ptr<DownloadManager> _downloads;
  // Chromium's temporary folder (and its profile when no cache path was set), removed once it ends.
  std::filesystem::path _temporaryFolder;
  std::string _bindingName;
  std::vector<std::string> _pageScripts;
  std::map<std::string, CefRefPtr<PageBrowser>> _sessions;  // every flattened session of every browser
  std::map<int, CefRefPtr<PageBrowser>> _browsers;
  std::map<std::string, int64_t> _frameIdentifiers;
  int64_t _nextFrameIdentifier = 1;
  int _nextBrowserIdentifier = 1;
  // Targets made by createBrowser, and paused page targets whose creation reply has not come yet.
  struct PendingCreation {
    CefRefPtr<CefClient> client;
    std::string url;
    void* parentView = nullptr;
    std::string placeholderTitle;
  };
  std::map<std::string, PendingCreation> _awaitedTargets;
  void adoptAppWindow(const std::string& targetId, const std::string& sessionId, const std::string& placeholderUrl,
                      PendingCreation creation);
  // App windows asked of Chromium whose page target has not attached yet, by placeholder URL.
  std::map<std::string, PendingCreation> _awaitedAppWindows;
  ChromiumLaunchOptions _launchOptions;
  std::vector<std::pair<std::string, std::string>> _chromiumEnvironment;
  int _nextAppWindow = 1;
  std::map<std::string, std::string> _unclaimedTargets;  // target id -> session id
  std::map<std::string, std::string> _refusedPopupSessions;  // session id -> target id
  // Popup targets waiting for their opener's window-open event, by opener target id.
  struct WaitingPopup {
    std::string sessionId;
    std::string targetId;
    std::string url;
  };
  std::map<std::string, std::deque<WaitingPopup>> _waitingPopups;
  bool _started = false;
  bool _stopping = false;
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

}  // namespace cef
