#pragma once
// A frame of a page target: its DevTools frame id, the session whose events describe it, the
// default script context to run in, and the stable 64-bit identifier the layer gave it. UI thread.

#include <optional>
#include <string>
#include <vector>

#include "cef/CefBrowser.h"
#include "cef/CefClient.h"

namespace cef {

class PageBrowser;

class PageFrame : public CefFrame {
 public:
  PageFrame(CefRefPtr<PageBrowser> browser, std::string devToolsId, int64_t identifier, bool isMain);

  bool IsValid() override { return _valid; }
  void LoadURL(const CefString& url) override;
  void LoadString(const CefString& html, const CefString& url) override;
  void ExecuteJavaScript(const CefString& code, const CefString& scriptUrl, int startLine) override;
  void ExecuteJavaScriptInNewDocuments(const std::vector<CefString>& scripts) override;
  bool IsMain() override { return _isMain; }
  CefString GetURL() override { return _url; }
  int64_t GetIdentifier() override { return _identifier; }
  CefRefPtr<CefBrowser> GetBrowser() override;

  // Runs the layer's own script in the frame's current document, without the user gesture that
  // ExecuteJavaScript lends.
  void runLayerScript(const std::string& code);

  const std::string& devToolsId() const { return _devToolsId; }
  const std::string& sessionId() const { return _sessionId; }
  int contextId() const { return _contextId; }
  void setSession(const std::string& sessionId) { _sessionId = sessionId; }
  void setURL(std::string url) { _url = std::move(url); }
  // The frame's default script context in `sessionId`; scripts waiting for one run now.
  void setContext(const std::string& sessionId, int contextId);
  void clearContext() { _contextId = 0; }
  // Scripts from now on wait for the next document's context (or `resumeDocument`).
  void awaitNewDocument() { _awaitingDocument = true; }
  void resumeDocument();
  void invalidate();

  // A load the layer reported started and not yet ended; OnLoadEnd comes once per start.
  bool loading = false;
  // The load was reported started before its document committed; the commit reports nothing more.
  bool startedBeforeCommit = false;
  int httpStatus = 0;
  struct LoadError {
    cef_errorcode_t code;
    std::string text;
    std::string url;
  };
  // A failed load waiting for Chromium's error page to commit before it is reported.
  std::optional<LoadError> pendingError;

 private:
  void evaluate(const std::string& code, bool userGesture);

  CefRefPtr<PageBrowser> _browser;  // emptied when the frame goes away, breaking the cycle
  std::string _devToolsId;
  int64_t _identifier;
  bool _isMain;
  bool _valid = true;
  std::string _url;
  std::string _sessionId;
  int _contextId = 0;
  bool _awaitingDocument = false;
  struct WaitingScript {
    std::string code;
    bool userGesture;
  };
  std::vector<WaitingScript> _waitingScripts;
  IMPLEMENT_REFCOUNTING(PageFrame);
};

}  // namespace cef
