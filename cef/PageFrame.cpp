#include "cef/PageFrame.h"

#include "cef/BrowserProcess.h"
#include <cctype>

#include "cef/PageBrowser.h"

namespace cef {

namespace {
DevToolsConnection* devTools() {
  BrowserProcess* process = BrowserProcess::shared();
  return process ? &process->devTools() : nullptr;
}

// The host of an address as Chromium writes it (scheme://[user@]host[:port]/...), lower case.
std::string hostOf(const std::string& url) {
  size_t start = url.find("://");
  if (start == std::string::npos) return "";
  start += 3;
  size_t end = url.find_first_of("/?#", start);
  std::string authority = url.substr(start, end == std::string::npos ? std::string::npos : end - start);
  if (authority.empty()) return authority;
  if (size_t at = authority.rfind('@'); at != std::string::npos) authority.erase(0, at + 1);
  size_t colon = authority.front() == '[' ? authority.find("]:") : authority.rfind(':');
  if (colon != std::string::npos) authority.erase(authority.front() == '[' ? colon + 1 : colon);
  for (char& c : authority) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return authority;
}

}  // namespace

PageFrame::PageFrame(CefRefPtr<PageBrowser> browser, std::string devToolsId, int64_t identifier, bool isMain)
    : _browser(std::move(browser)), _devToolsId(std::move(devToolsId)), _identifier(identifier), _isMain(isMain) {}

CefRefPtr<CefBrowser> PageFrame::GetBrowser() { return _browser.get(); }

void PageFrame::LoadURL(const CefString& url) {
  DevToolsConnection* connection = devTools();
  if (!_valid || !connection || _sessionId.empty()) return;
  connection->send("Page.navigate", {{"url", url}, {"frameId", _devToolsId}}, _sessionId);
}

void PageFrame::LoadString(const CefString& html, const CefString& /*url*/) {
  // The document is replaced in place, so the frame keeps the address it has (after a failed load,
  // the failed URL, which is the address the client passes).
  DevToolsConnection* connection = devTools();
  if (!_valid || !connection || _sessionId.empty()) return;
  connection->send("Page.setDocumentContent", {{"frameId", _devToolsId}, {"html", html}}, _sessionId);
}

void PageFrame::ExecuteJavaScript(const CefString& code, const CefString& /*scriptUrl*/, int /*startLine*/) {
  if (!_valid) return;
  // Native commands stand for the user's own actions, so they carry a user gesture (media playback
  // and popups need one).
  if (_contextId == 0 || _awaitingDocument) {
    _waitingScripts.push_back({code, true});
    return;
  }
  evaluate(code, true);
}

void PageFrame::ExecuteJavaScriptInNewDocuments(const std::vector<CefString>& scripts) {
  if (!_valid) return;
  if (!_isMain || !_browser) return CefFrame::ExecuteJavaScriptInNewDocuments(scripts);
  std::string host = hostOf(_url);
  // The document the held load brings starts with them; any other came too early for them.
  bool forComingDocument = _browser->isHoldingMainDocument();
  std::vector<std::string> sources(scripts.begin(), scripts.end());
  _browser->setDocumentScripts(sources, host);
  if (!forComingDocument) CefFrame::ExecuteJavaScriptInNewDocuments(scripts);
}

void PageFrame::runLayerScript(const std::string& code) {
  if (!_valid) return;
  if (_contextId == 0 || _awaitingDocument) {
    _waitingScripts.push_back({code, false});
    return;
  }
  evaluate(code, false);
}

void PageFrame::evaluate(const std::string& code, bool userGesture) {
  DevToolsConnection* connection = devTools();
  if (!connection) return;
  connection->send("Runtime.evaluate", {{"expression", code}, {"contextId", _contextId}, {"userGesture", userGesture}},
                   _sessionId);
}

void PageFrame::setContext(const std::string& sessionId, int contextId) {
  _sessionId = sessionId;
  _contextId = contextId;
  resumeDocument();
}

void PageFrame::resumeDocument() {
  _awaitingDocument = false;
  if (_contextId == 0) return;
  auto waiting = std::move(_waitingScripts);
  _waitingScripts.clear();
  for (const auto& script : waiting) evaluate(script.code, script.userGesture);
}

void PageFrame::invalidate() {
  _valid = false;
  _awaitingDocument = false;
  _contextId = 0;
  _waitingScripts.clear();
  _browser = nullptr;
}

}  // namespace cef
