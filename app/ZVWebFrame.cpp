/*
 * Passes scripts and questions on to a CefFrame that may be null. The forwarding methods test the
 * pointer first, so a handle of no frame ignores scripts, is no main frame and has no URL.
 */
#include "app/ZVWebFrame.h"

namespace quellora {

std::shared_ptr<ZVWebFrame> ZVWebFrame::fromFrame(CefRefPtr<CefFrame> frame) {
  return std::make_shared<ZVWebFrame>(std::move(frame));
}

ZVWebFrame::ZVWebFrame(CefRefPtr<CefFrame> frame) : _frame(std::move(frame)) {}

void ZVWebFrame::executeJavaScript(const std::string& script) {
  if (_frame) _frame->ExecuteJavaScript(script, "about:blank", 0);
}

void ZVWebFrame::executeJavaScriptInNewDocuments(const std::vector<std::string>& scripts) {
  // The range constructor converts the strings one by one into the CefString list that the call
  // takes.
  if (_frame) _frame->ExecuteJavaScriptInNewDocuments(std::vector<CefString>(scripts.begin(), scripts.end()));
}

bool ZVWebFrame::isMainFrame() const { return _frame && _frame->IsMain(); }

std::optional<foundation::Url> ZVWebFrame::URL() const {
  if (!_frame) return std::nullopt;
  return foundation::Url::fromString(_frame->GetURL());
}

}  // namespace quellora
