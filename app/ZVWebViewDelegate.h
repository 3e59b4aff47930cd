#pragma once
// What a browser view tells its delegate. Every operation but the popup question is optional: a
// delegate says which ones it has through `implements`, and the view asks before it calls (or,
// for deferred calls, before it schedules them).

#include <memory>
#include <optional>
#include <string>

#include "foundation/Url.h"

namespace appkit {
class Image;
}

namespace quellora {

class ZVWebFrame;
class ZVWebView;

// Posted by a browser view whose page's render process has ended (object: the view); its frames
// run no script until the page is loaded again.
inline constexpr const char* ZVWebViewDidLosePageProcessNotification = "ZVWebViewDidLosePageProcess";

class ZVWebViewDelegate {
 public:
  enum class Operation {
    CanGoBackCanGoForward,
    DidLogMessage,
    DidReceiveIcon,
    DidReceiveTitle,
    DidFinishDownload,
    DidFinishLoad,
    DidFinishLoadForFrame,
    DidStartDownload,
    DidStartLoad,
    DidStartLoadForFrame,
    FrameDidPostValue,
  };

  virtual bool implements(Operation operation) const = 0;

  // Later, on the main queue.
  virtual void webViewCanGoBackCanGoForward(ZVWebView&, bool /*canGoBack*/, bool /*canGoForward*/) {}
  // At once, inside the browser's callback.
  virtual void webViewDidLogMessage(ZVWebView&, const std::string& /*message*/) {}
  // Later; a null image when none could be loaded.
  virtual void webViewDidReceiveIcon(ZVWebView&, const std::shared_ptr<appkit::Image>& /*icon*/) {}
  virtual void webViewDidReceiveTitle(ZVWebView&, const std::string& /*title*/) {}
  virtual void webViewDidFinishDownload(ZVWebView&, const foundation::Url& /*fileUrl*/) {}
  virtual void webViewDidFinishLoad(ZVWebView&) {}
  virtual void webViewDidFinishLoadForFrame(ZVWebView&, const std::shared_ptr<ZVWebFrame>&) {}
  virtual void webViewDidStartDownload(ZVWebView&) {}
  virtual void webViewDidStartLoad(ZVWebView&) {}
  virtual void webViewDidStartLoadForFrame(ZVWebView&, const std::shared_ptr<ZVWebFrame>&) {}
  // At once, inside the browser's callback.
  virtual void webViewFrameDidPostValue(ZVWebView&, const std::shared_ptr<ZVWebFrame>&, const std::string& /*name*/,
                                        const std::string& /*value*/) {}
  // At once, on the thread that decides popups (not the main thread): true when the delegate has
  // taken the URL and the page's popup is cancelled. `url` is none when the target is no valid URL.
  virtual bool webViewPopupWindowForURL(ZVWebView&, const std::optional<foundation::Url>& url) = 0;

 protected:
  ~ZVWebViewDelegate() = default;
};

}  // namespace quellora
