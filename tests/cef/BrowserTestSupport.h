#pragma once
// What the browser-layer integration tests share: a private HOME, the layer started with the test
// render host, and a client that records every callback it gets.

#include <unistd.h>

#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "TemporaryHome.h"
#include "cef/CefApp.h"
#include "cef/CefClient.h"

namespace cef::test {

struct Event {
  std::string kind;
  int browser = 0;
  bool popup = false;
  int64_t frame = 0;
  bool main = false;
  std::string url;
  std::string text;
  int code = 0;
  bool onMainThread = true;
  std::vector<std::string> args;
  // For "message": whether the browser's GetFrame resolved entry 0, and that frame's address.
  bool frameResolved = false;
  std::string frameUrl;
};

class RecordingClient : public CefClient,
                        public CefContextMenuHandler,
                        public CefDisplayHandler,
                        public CefDownloadHandler,
                        public CefKeyboardHandler,
                        public CefLifeSpanHandler,
                        public CefLoadHandler,
                        public CefRequestHandler {
 public:
  // Behaviour the tests choose.
  bool refusePlainPopups = true;
  bool keepOnDoClose = false;
  bool showErrorPages = true;
  bool consumeKeys = false;
  std::string downloadPath;  // handed to Continue
  // "created" or "loadStart": the client closes the browser at that moment of its first load,
  // inside the callback or, with a delay, that long after it.
  std::string closeAt;
  std::optional<std::chrono::milliseconds> closeDelay;

  std::vector<Event> events;
  CefRefPtr<CefBrowser> firstBrowser;

  std::vector<Event> all(const std::string& kind) const;
  const Event* first(const std::string& kind) const;
  size_t count(const std::string& kind) const { return all(kind).size(); }
  // The first "message" whose name and argument 1.. match.
  const Event* message(const std::string& name, const std::vector<std::string>& tail = {}) const;

  CefRefPtr<CefContextMenuHandler> GetContextMenuHandler() override { return this; }
  CefRefPtr<CefDisplayHandler> GetDisplayHandler() override { return this; }
  CefRefPtr<CefDownloadHandler> GetDownloadHandler() override { return this; }
  CefRefPtr<CefKeyboardHandler> GetKeyboardHandler() override { return this; }
  CefRefPtr<CefLifeSpanHandler> GetLifeSpanHandler() override { return this; }
  CefRefPtr<CefLoadHandler> GetLoadHandler() override { return this; }
  CefRefPtr<CefRequestHandler> GetRequestHandler() override { return this; }
  bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefProcessId source,
                                CefRefPtr<CefProcessMessage> message) override;

  void OnBeforeContextMenu(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, CefRefPtr<CefContextMenuParams>,
                           CefRefPtr<CefMenuModel>) override;
  bool OnContextMenuCommand(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, CefRefPtr<CefContextMenuParams>, int commandId,
                            int eventFlags) override;
  void OnTitleChange(CefRefPtr<CefBrowser>, const CefString& title) override;
  void OnFaviconURLChange(CefRefPtr<CefBrowser>, const std::vector<CefString>& iconUrls) override;
  bool OnConsoleMessage(CefRefPtr<CefBrowser>, const CefString& message, const CefString&, int) override;
  void OnBeforeDownload(CefRefPtr<CefBrowser>, CefRefPtr<CefDownloadItem>, const CefString& suggestedName,
                        CefRefPtr<CefBeforeDownloadCallback> callback) override;
  void OnDownloadUpdated(CefRefPtr<CefBrowser>, CefRefPtr<CefDownloadItem>, CefRefPtr<CefDownloadItemCallback>) override;
  bool OnPreKeyEvent(CefRefPtr<CefBrowser>, const CefKeyEvent&, CefEventHandle, bool*) override;
  bool OnBeforePopup(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, const CefString& targetUrl, const CefString&,
                     cef_window_open_disposition_t, bool, const CefPopupFeatures& features, CefWindowInfo&,
                     CefRefPtr<CefClient>&, CefBrowserSettings&, bool*) override;
  void OnAfterCreated(CefRefPtr<CefBrowser>) override;
  bool DoClose(CefRefPtr<CefBrowser>) override;
  void OnBeforeClose(CefRefPtr<CefBrowser>) override;
  void OnLoadingStateChange(CefRefPtr<CefBrowser>, bool isLoading, bool canGoBack, bool canGoForward) override;
  void OnLoadStart(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>) override;
  void OnLoadEnd(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, int httpStatusCode) override;
  void OnLoadError(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, ErrorCode, const CefString& errorText,
                   const CefString& failedUrl) override;
  void OnRenderProcessTerminated(CefRefPtr<CefBrowser>, TerminationStatus) override;
  bool OnBeforeBrowse(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, CefRefPtr<CefRequest>, bool) override;
  void OnProtocolExecution(CefRefPtr<CefBrowser>, const CefString& url, bool& allowOsExecution) override;

 private:
  void record(Event event);
  void closeIfAskedAt(const std::string& moment, CefRefPtr<CefBrowser> browser);
  std::thread::id _mainThread = std::this_thread::get_id();
  std::mutex _mutex;
  IMPLEMENT_REFCOUNTING(RecordingClient);
};

// A fresh HOME (and XDG folders) for the test, removed afterwards, and the layer started in it.
class BrowserTest : public testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Starts the layer; false when it did not start.
  bool initialize();
  // Runs the main loop until `done` holds or `timeout` passes; returns `done()`.
  bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(15));
  // Creates a browser for `client` and waits for the first load of its main frame to end.
  CefRefPtr<CefBrowser> openBrowser(CefRefPtr<RecordingClient> client, const std::string& url);

  std::optional<foundation::testing::TemporaryHome> _temporaryHome;
  std::string _home;
  bool _initialized = false;
};

// Processes (other than this one) whose environment has HOME=`home`.
std::vector<pid_t> processesWithHome(const std::string& home);

}  // namespace cef::test
