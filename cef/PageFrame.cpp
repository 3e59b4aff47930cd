#include "cef/PageFrame.h"

#include "cef/BrowserProcess.h"
#include "cef/PageBrowser.h"

namespace cef {

namespace {
DevToolsConnection* devTools() {
  BrowserProcess* process = BrowserProcess::shared();
  return process ? &process->devTools() : nullptr;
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
  if (_contextId == 0) {
    _waitingScripts.push_back({code, true});
    return;
  }
  evaluate(code, true);
}

void PageFrame::runLayerScript(const std::string& code) {
  if (!_valid) return;
  if (_contextId == 0) {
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
  auto waiting = std::move(_waitingScripts);
  _waitingScripts.clear();
  for (const auto& script : waiting) evaluate(script.code, script.userGesture);
}

void PageFrame::invalidate() {
  _valid = false;
  _contextId = 0;
  _waitingScripts.clear();
  _browser = nullptr;
}

}  // namespace cef
