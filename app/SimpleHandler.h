#pragma once
// The browser client of one ZVWebView, and of every browser made with it (pages' popups, the
// developer tools): applies the program's browser policies (error page, context menu, popups,
// "spotify:" links, downloads, quota, silent console), forwards the rest to the view, and turns
// the page bridge's "com.orvexa.post" messages into the view's log and post calls.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cef/CefClient.h"

namespace quellora {

class ZVWebView;

class SimpleHandler : public CefClient,
                      public CefContextMenuHandler,
                      public CefDisplayHandler,
                      public CefDownloadHandler,
                      public CefKeyboardHandler,
                      public CefLifeSpanHandler,
                      public CefLoadHandler,
                      public CefRequestHandler {
 public:
  static constexpr int kShowInspectorCommand = MENU_ID_USER_FIRST;
  static constexpr const char* kShowInspectorLabel = "&Show inspector";
  static constexpr const char* kForeignApplicationPrefix = "spotify:";

  explicit SimpleHandler(const std::shared_ptr<ZVWebView>& view);
  ~SimpleHandler() override;

  // The view's own browser: the first one created with this client, until it closes.
  const CefRefPtr<CefBrowser>& browser() const { return _browser; }
  // Asks the stored browser to close. Asked before the browser exists, the close happens as soon
  // as it does.
  void CloseViewBrowser(bool forceClose);

  // CefClient
  CefRefPtr<CefContextMenuHandler> GetContextMenuHandler() override { return this; }
  CefRefPtr<CefDisplayHandler> GetDisplayHandler() override { return this; }
  CefRefPtr<CefDownloadHandler> GetDownloadHandler() override { return this; }
  CefRefPtr<CefKeyboardHandler> GetKeyboardHandler() override { return this; }
  CefRefPtr<CefLifeSpanHandler> GetLifeSpanHandler() override { return this; }
  CefRefPtr<CefLoadHandler> GetLoadHandler() override { return this; }
  CefRefPtr<CefRequestHandler> GetRequestHandler() override { return this; }
  bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefProcessId sourceProcess,
                                CefRefPtr<CefProcessMessage> message) override;

  // CefContextMenuHandler
  void OnBeforeContextMenu(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                           CefRefPtr<CefContextMenuParams> params, CefRefPtr<CefMenuModel> model) override;
  bool OnContextMenuCommand(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                            CefRefPtr<CefContextMenuParams> params, int commandId, int eventFlags) override;
  // CefDisplayHandler
  void OnTitleChange(CefRefPtr<CefBrowser> browser, const CefString& title) override;
  bool OnConsoleMessage(CefRefPtr<CefBrowser> browser, const CefString& message, const CefString& source,
                        int line) override;
  void OnFaviconURLChange(CefRefPtr<CefBrowser> browser, const std::vector<CefString>& iconUrls) override;
  // CefDownloadHandler
  void OnBeforeDownload(CefRefPtr<CefBrowser> browser, CefRefPtr<CefDownloadItem> item,
                        const CefString& suggestedName, CefRefPtr<CefBeforeDownloadCallback> callback) override;
  void OnDownloadUpdated(CefRefPtr<CefBrowser> browser, CefRefPtr<CefDownloadItem> item,
                         CefRefPtr<CefDownloadItemCallback> callback) override;
  // CefKeyboardHandler: `osEvent` is the application's appkit::Event, or null.
  bool OnPreKeyEvent(CefRefPtr<CefBrowser> browser, const CefKeyEvent& event, CefEventHandle osEvent,
                     bool* isKeyboardShortcut) override;
  // CefLifeSpanHandler
  void OnAfterCreated(CefRefPtr<CefBrowser> browser) override;
  bool DoClose(CefRefPtr<CefBrowser> browser) override;
  void OnBeforeClose(CefRefPtr<CefBrowser> browser) override;
  bool OnBeforePopup(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, const CefString& targetUrl,
                     const CefString& targetFrameName, cef_window_open_disposition_t disposition, bool userGesture,
                     const CefPopupFeatures& popupFeatures, CefWindowInfo& windowInfo, CefRefPtr<CefClient>& client,
                     CefBrowserSettings& settings, bool* noJavascriptAccess) override;
  // CefLoadHandler
  void OnLoadStart(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame) override;
  void OnLoadEnd(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, int httpStatusCode) override;
  void OnLoadError(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, ErrorCode errorCode,
                   const CefString& errorText, const CefString& failedUrl) override;
  void OnLoadingStateChange(CefRefPtr<CefBrowser> browser, bool isLoading, bool canGoBack,
                            bool canGoForward) override;
  // CefRequestHandler
  bool OnBeforeBrowse(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, CefRefPtr<CefRequest> request,
                      bool isRedirect) override;
  bool OnQuotaRequest(CefRefPtr<CefBrowser> browser, const CefString& originUrl, int64_t newSize,
                      CefRefPtr<CefRequestCallback> callback) override;
  void OnProtocolExecution(CefRefPtr<CefBrowser> browser, const CefString& url, bool& allowOsExecution) override;
  void OnRenderProcessTerminated(CefRefPtr<CefBrowser> browser, TerminationStatus status) override;

  // The page shown in place of one that failed to load, its texts made safe for HTML.
  static std::string errorPage(const std::string& failedUrl, const std::string& errorText, int errorCode);
  // How long a main-frame load may go without an answer before the log says so (tests shorten it).
  static std::chrono::milliseconds noAnswerWait;

 private:
  std::shared_ptr<ZVWebView> view() const { return _view.lock(); }

  CefRefPtr<CefBrowser> _browser;
  std::weak_ptr<ZVWebView> _view;
  bool _closeRequested = false;
  bool _forceCloseRequested = false;
  // Counts the view's main-frame navigations; a wait for an answer belongs to one of them.
  std::shared_ptr<std::uint64_t> _mainNavigation = std::make_shared<std::uint64_t>(0);
  IMPLEMENT_REFCOUNTING(SimpleHandler);
};

}  // namespace quellora
