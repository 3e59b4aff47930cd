#pragma once
// A browser: one page target with its flattened sessions (the page's own and one per
// out-of-process child frame), its frames, and the client whose handlers it calls. Everything
// here runs on the UI thread.

#include <deque>
#include <functional>
#include <memory>
#include <map>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "cef/BrowserWindow.h"
#include "cef/CefBrowser.h"
#include "cef/CefClient.h"
#include "cef/PageFrame.h"

namespace cef {

class PageBrowser : public CefBrowser, public CefBrowserHost {
 public:
  static constexpr const char* kBlankUrl = "about:blank";

  PageBrowser(int identifier, CefRefPtr<CefClient> client, bool isPopup, std::string targetId,
              std::string pageSessionId);

  // CefBrowser
  CefRefPtr<CefBrowserHost> GetHost() override { return this; }
  bool CanGoBack() override { return _canGoBack; }
  void GoBack() override { goToHistoryOffset(-1); }
  bool CanGoForward() override { return _canGoForward; }
  void GoForward() override { goToHistoryOffset(1); }
  void Reload() override;
  int GetIdentifier() override { return _identifier; }
  bool IsSame(CefRefPtr<CefBrowser> that) override { return that.get() == static_cast<CefBrowser*>(this); }
  bool IsPopup() override { return _isPopup; }
  CefRefPtr<CefFrame> GetMainFrame() override;
  CefRefPtr<CefFrame> GetFrame(int64_t identifier) override;
  bool SendProcessMessage(CefProcessId target, CefRefPtr<CefProcessMessage> message) override;

  // CefBrowserHost
  CefRefPtr<CefBrowser> GetBrowser() override { return this; }
  CefRefPtr<CefClient> GetClient() override { return _client; }
  void CloseBrowser(bool forceClose) override;
  void SetFocus(bool focus) override;
  void SetWindowVisibility(bool visible) override;
  void ShowDevTools(const CefWindowInfo&, CefRefPtr<CefClient>, const CefBrowserSettings&, const CefPoint&) override;
  void SendKeyEvent(const CefKeyEvent& event, CefEventHandle osEvent) override;

  const std::string& targetId() const { return _targetId; }
  const std::string& pageSessionId() const { return _pageSessionId; }
  bool isClosed() const { return _closed; }
  CefRefPtr<PageFrame> frameWithDevToolsId(const std::string& devToolsId);

  // The page was opened at `url`, titled `title`, to be replaced by the browser's first load: it
  // is no history entry to go back to, and its title is no page's.
  void setPlaceholder(const std::string& url, const std::string& title);
  // Moves the page's Chromium window (titled as the placeholder) into the application's view.
  void showInView(void* parentView, pid_t chromium, const std::string& windowClass, std::function<void()> onShown);

  // The target is attached and resumed: tell the client and the render host.
  void didCreate();
  void addChildSession(const std::string& sessionId) { _sessions.insert(sessionId); }
  const std::set<std::string>& sessions() const { return _sessions; }
  void handleEvent(const std::string& sessionId, const std::string& method, const nlohmann::json& params);
  // A payload of the layer's binding from a frame of this browser.
  void handleBindingPayload(PageFrame& frame, const nlohmann::json& payload);
  void handleCrash(const std::string& status);
  // Popups the page opened with a user gesture, oldest first, until a popup target claims them.
  struct WindowOpen {
    std::string url;
    std::string name;
    CefPopupFeatures features;
  };
  std::deque<WindowOpen>& windowOpens() { return _windowOpens; }
  // The target is gone: frames go invalid and the client hears OnBeforeClose.
  void didClose();

  // The scripts every new document of the page's frames runs first while the page is at `host`
  // (see CefFrame::ExecuteJavaScriptInNewDocuments).
  void setDocumentScripts(const std::vector<std::string>& scripts, const std::string& host);
  // Gives a session that has shown no document yet the present document scripts.
  void addDocumentScripts(const std::string& sessionId);
  // The main frame's next document is held back from Chromium until the client has had its turn
  // after the load start, so that what it asks for the new document is there before the page's
  // own scripts.
  bool isHoldingMainDocument() const { return !_heldDocument.empty(); }

 private:
  // The first document of a browser the layer opened as a window of its own (not about:blank).
  bool isPlaceholder(const std::string& url) const { return _placeholderUrl != kBlankUrl && url == _placeholderUrl; }
  CefRefPtr<PageFrame> ensureFrame(const std::string& devToolsId, const std::string& sessionId, bool isMain);
  void frameNavigated(const std::string& sessionId, const nlohmann::json& frame);
  void endLoad(PageFrame& frame);
  void loadingFailed(const nlohmann::json& params);
  void reportLoadError(PageFrame& frame, const PageFrame::LoadError& error);
  void reportLoadingState(bool isLoading);
  void goToHistoryOffset(int offset);
  int firstPageIndex(const nlohmann::json& entries) const;
  void dropSessionContexts(const std::string& sessionId);
  // The render host's OnContextCreated / OnContextReleased for the frame's page-world context.
  void tellRenderHost(const char* kind, PageFrame& frame);
  void releaseContext(PageFrame& frame);
  void windowOpened(const nlohmann::json& params);
  void documentResponsePaused(const std::string& sessionId, const nlohmann::json& params);
  void releaseMainDocument();

  int _identifier;
  CefRefPtr<CefClient> _client;
  bool _isPopup;
  std::string _targetId;
  std::string _pageSessionId;
  std::set<std::string> _sessions;
  std::map<std::string, CefRefPtr<PageFrame>> _frames;  // by DevTools frame id
  std::map<std::pair<std::string, int>, std::string> _contexts;  // (session, context id) -> frame id
  struct DocumentRequest {
    std::string frameId;
    std::string url;
  };
  std::map<std::string, DocumentRequest> _documentRequests;  // by request id
  std::deque<WindowOpen> _windowOpens;
  // Frame id -> the reason the renderer gave for the navigation it asked for and that has not started.
  std::map<std::string, std::string> _requestedNavigations;
  bool _canGoBack = false;
  bool _canGoForward = false;
  bool _closeRequested = false;
  bool _closed = false;
  std::string _title;
  std::string _placeholderUrl = kBlankUrl;
  std::unique_ptr<BrowserWindow> _window;  // only for a browser shown in the application's view
  std::vector<CefString> _icons;
  std::vector<std::string> _documentScripts;
  std::string _documentScriptHost;
  std::map<std::string, std::vector<std::string>> _documentScriptIds;  // by session
  int _documentScriptsUnanswered = 0;
  int _documentScriptGeneration = 0;
  std::string _heldDocument;  // the Fetch request id of the main frame's held response
  bool _clientHadItsTurn = false;
  IMPLEMENT_REFCOUNTING(PageBrowser);
};

}  // namespace cef
