#pragma once
// The news window's simple web view: a main frame that loads a URL or an HTML string, a policy
// delegate asked before each navigation of a request, and a frame-load delegate told of titles
// and failures. Pages are rendered by a backend that the browser layer supplies; without one, a
// load that the policy allows fails at once with an "unsupported URL" error.

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "NibConnectable.h"
#include "View.h"
#include "foundation/Error.h"
#include "foundation/Value.h"

namespace appkit {

class WebFrame;
class WebView;

// How a navigation came about: the policy delegate's action information holds it under
// "WebActionNavigationTypeKey".
enum WebNavigationType {
  kWebNavigationTypeLinkClicked = 0,
  kWebNavigationTypeFormSubmitted = 1,
  kWebNavigationTypeBackForward = 2,
  kWebNavigationTypeReload = 3,
  kWebNavigationTypeFormResubmitted = 4,
  kWebNavigationTypeOther = 5,
};

// The answer to a policy question; the first answer counts.
class WebPolicyDecisionListener : public foundation::Object {
 public:
  void use() { decide(true); }
  void ignore() { decide(false); }
  bool isDecided() const { return _decided; }
  bool isUsed() const { return _used; }

 private:
  void decide(bool used);
  friend class WebFrame;
  std::function<void(bool)> _onDecision;
  bool _decided = false;
  bool _used = false;
};

class WebFrameLoadDelegate {
 public:
  virtual void webViewDidReceiveTitleForFrame(WebView&, const std::string& /*title*/, WebFrame&) {}
  virtual void webViewDidFailProvisionalLoadWithErrorForFrame(WebView&, const foundation::Error&, WebFrame&) {}
  virtual void webViewDidFailLoadWithErrorForFrame(WebView&, const foundation::Error&, WebFrame&) {}

 protected:
  ~WebFrameLoadDelegate() = default;
};

class WebPolicyDelegate {
 public:
  // Without an answer from the delegate the navigation waits; the default uses it.
  virtual void webViewDecidePolicyForNavigationAction(WebView&, const foundation::Dictionary& /*actionInformation*/,
                                                      const std::string& /*url*/, WebFrame&,
                                                      const std::shared_ptr<WebPolicyDecisionListener>& listener) {
    listener->use();
  }

 protected:
  ~WebPolicyDelegate() = default;
};

// What renders pages; the browser layer implements it.
class WebViewBackend {
 public:
  virtual ~WebViewBackend() = default;
  virtual void loadURL(WebFrame& frame, const std::string& url) = 0;
  virtual void loadHTMLString(WebFrame& frame, const std::string& html, const std::string& baseURL) = 0;
  // The view goes: nothing is reported to it afterwards.
  virtual void close() {}
};

class WebView : public View, public NibConnectable {
 public:
  explicit WebView(Rect frame = {});

  std::shared_ptr<WebFrame> mainFrame();
  std::shared_ptr<foundation::Object> frameLoadDelegate() const { return _frameLoadDelegate.lock(); }
  void setFrameLoadDelegate(const std::shared_ptr<foundation::Object>& delegate) { _frameLoadDelegate = delegate; }
  std::shared_ptr<foundation::Object> policyDelegate() const { return _policyDelegate.lock(); }
  void setPolicyDelegate(const std::shared_ptr<foundation::Object>& delegate) { _policyDelegate = delegate; }

  void setBackend(std::shared_ptr<WebViewBackend> backend) { _backend = std::move(backend); }
  const std::shared_ptr<WebViewBackend>& backend() const { return _backend; }
  // Ends the backend's page and lets go of the delegates; loads afterwards fail as without a backend.
  void close();

  // For the backend: the child frame it knows by `key` (made on first use), and the policy
  // delegate's answer to a navigation the page itself started. Such a navigation cannot wait, so
  // a delegate that does not answer before returning refuses it.
  std::shared_ptr<WebFrame> childFrame(const std::string& key);
  bool decidePolicyForNavigation(const std::string& url, WebFrame& frame, WebNavigationType type);

  // Reported by the backend; passed on to the frame-load delegate.
  void didReceiveTitle(const std::string& title, WebFrame& frame);
  void didFailProvisionalLoad(const foundation::Error& error, WebFrame& frame);
  void didFailLoad(const foundation::Error& error, WebFrame& frame);

  void drawRect(Rect dirtyRect) override;
  // Outlets: "frameLoadDelegate", "policyDelegate".
  bool setOutlet(std::string_view name, const std::shared_ptr<foundation::Object>& value) override;

 private:
  std::shared_ptr<WebFrame> _mainFrame;
  std::map<std::string, std::shared_ptr<WebFrame>, std::less<>> _childFrames;
  std::weak_ptr<foundation::Object> _frameLoadDelegate;
  std::weak_ptr<foundation::Object> _policyDelegate;
  std::shared_ptr<WebViewBackend> _backend;
};

class WebFrame : public foundation::Object {
 public:
  std::shared_ptr<WebView> webView() const { return _webView.lock(); }
  std::shared_ptr<WebFrame> parentFrame() const { return _parent.lock(); }
  bool isMainFrame() const { return _parent.expired(); }

  // Asks the policy delegate first; loads only once it answers "use".
  void loadRequest(const std::string& url);
  // Loads at once, without asking the policy delegate (error pages).
  void loadHTMLString(const std::string& html, const std::string& baseURL);
  const std::string& currentURL() const { return _currentURL; }

 private:
  friend class WebView;
  void load(const std::string& url);

  std::weak_ptr<WebView> _webView;
  std::weak_ptr<WebFrame> _parent;
  std::string _currentURL;
};

}  // namespace appkit
