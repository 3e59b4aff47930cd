/*
 * Carries navigations from a web view's frames to a replaceable backend and passes reports to the
 * delegates. loadRequest questions the policy delegate through a listener, and a "use" answer
 * leads to load, which hands the URL to the backend or reports a failure when there is none.
 * Navigations started by the page go through decidePolicyForNavigation, which needs its answer
 * before it returns. Delegates are held weakly, so something else must keep them alive.
 */
#include "WebView.h"

#include "GraphicsContext.h"

namespace appkit {

void WebPolicyDecisionListener::decide(bool used) {
  if (_decided) return;
  // Marked as decided before the callback runs, so a second answer given from inside it is
  // ignored. Moving the callback out releases its captures once it has run.
  _decided = true;
  _used = used;
  if (auto onDecision = std::move(_onDecision)) onDecision(used);
}

WebView::WebView(Rect frame) : View(frame) {}

std::shared_ptr<WebFrame> WebView::mainFrame() {
  // Cannot be made in the constructor, where shared_from_this() has no owner to share yet.
  if (!_mainFrame) {
    _mainFrame = std::make_shared<WebFrame>();
    _mainFrame->_webView = std::static_pointer_cast<WebView>(shared_from_this());
  }
  return _mainFrame;
}

void WebView::close() {
  // The backend is moved out first, so anything its close() calls back into already finds the view
  // without one.
  if (auto backend = std::move(_backend)) backend->close();
  _frameLoadDelegate.reset();
  _policyDelegate.reset();
  _childFrames.clear();
}

std::shared_ptr<WebFrame> WebView::childFrame(const std::string& key) {
  auto& frame = _childFrames[key];
  if (!frame) {
    frame = std::make_shared<WebFrame>();
    frame->_webView = std::static_pointer_cast<WebView>(shared_from_this());
    frame->_parent = mainFrame();
  }
  return frame;
}

bool WebView::decidePolicyForNavigation(const std::string& url, WebFrame& frame, WebNavigationType type) {
  auto delegate = std::dynamic_pointer_cast<WebPolicyDelegate>(policyDelegate());
  if (!delegate) return true;
  auto listener = std::make_shared<WebPolicyDecisionListener>();
  delegate->webViewDecidePolicyForNavigationAction(*this, {{"WebActionNavigationTypeKey", static_cast<int>(type)}},
                                                   url, frame, listener);
  // Closes the question: a use() that comes later no longer changes the answer.
  if (!listener->isDecided()) listener->ignore();
  return listener->isUsed();
}

bool WebView::setOutlet(std::string_view name, const std::shared_ptr<foundation::Object>& value) {
  if (name == "frameLoadDelegate") {
    // Any object is accepted here; one that does not implement the delegate interface is passed
    // over when a report is due.
    setFrameLoadDelegate(value);
    return true;
  }
  if (name == "policyDelegate") {
    setPolicyDelegate(value);
    return true;
  }
  return false;
}

void WebView::didReceiveTitle(const std::string& title, WebFrame& frame) {
  if (auto delegate = std::dynamic_pointer_cast<WebFrameLoadDelegate>(frameLoadDelegate())) {
    delegate->webViewDidReceiveTitleForFrame(*this, title, frame);
  }
}

void WebView::didFailProvisionalLoad(const foundation::Error& error, WebFrame& frame) {
  if (auto delegate = std::dynamic_pointer_cast<WebFrameLoadDelegate>(frameLoadDelegate())) {
    delegate->webViewDidFailProvisionalLoadWithErrorForFrame(*this, error, frame);
  }
}

void WebView::didFailLoad(const foundation::Error& error, WebFrame& frame) {
  if (auto delegate = std::dynamic_pointer_cast<WebFrameLoadDelegate>(frameLoadDelegate())) {
    delegate->webViewDidFailLoadWithErrorForFrame(*this, error, frame);
  }
}

void WebView::drawRect(Rect dirtyRect) {
  Color::white().set();
  rectFill(dirtyRect);
}

void WebFrame::load(const std::string& url) {
  auto view = webView();
  if (!view) return;
  // Set before the backend or the failure report runs, so both already see the new URL through
  // currentURL().
  _currentURL = url;
  if (auto backend = view->backend()) {
    backend->loadURL(*this, url);
    return;
  }
  foundation::Error error{"NSURLErrorDomain", -1002, "No page renderer is available for " + url, {}};
  error.userInfo["NSErrorFailingURLStringKey"] = url;
  view->didFailProvisionalLoad(error, *this);
}

void WebFrame::loadRequest(const std::string& url) {
  auto view = webView();
  if (!view) return;
  auto listener = std::make_shared<WebPolicyDecisionListener>();
  std::weak_ptr<WebFrame> weakSelf = std::static_pointer_cast<WebFrame>(shared_from_this());
  // Set before the delegate is asked, since it may answer at once. It may also keep the listener
  // and answer later, so the frame is captured weakly and an answer for a vanished frame does
  // nothing.
  listener->_onDecision = [weakSelf, url](bool used) {
    auto self = weakSelf.lock();
    if (self && used) self->load(url);
  };
  if (auto delegate = std::dynamic_pointer_cast<WebPolicyDelegate>(view->policyDelegate())) {
    delegate->webViewDecidePolicyForNavigationAction(*view, {{"WebActionNavigationTypeKey", static_cast<int>(kWebNavigationTypeOther)}}, url, *this, listener);
  } else {
    listener->use();
  }
}

void WebFrame::loadHTMLString(const std::string& html, const std::string& baseURL) {
  auto view = webView();
  if (!view) return;
  _currentURL = baseURL;
  if (auto backend = view->backend()) backend->loadHTMLString(*this, html, baseURL);
}

}  // namespace appkit
