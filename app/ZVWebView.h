#pragma once
// The view that hosts one browser: it owns the browser's client, offers navigation, focus and
// visibility, turns the client's callbacks into calls of its delegate (most of them later on the
// main queue), loads the page's icon, and takes part in quitting: every live view is listed
// process-wide, and the browser's message loop ends when the last one has closed. Main thread,
// but for OnBeforePopup.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/ZVWebViewDelegate.h"
#include "appkit/Responder.h"
#include "appkit/View.h"
#include "cef/CefBase.h"
#include "foundation/Url.h"

namespace appkit {
class Event;
}

namespace quellora {

class SimpleHandler;

class ZVWebView : public appkit::View, public appkit::UserInterfaceValidations {
 public:
  // Requests the browser (it arrives later) and lists the view as live.
  static std::shared_ptr<ZVWebView> create(appkit::Rect frame, const foundation::Url& startupURL);
  explicit ZVWebView(appkit::Rect frame);  // use create()
  ~ZVWebView() override;

  void drawRect(appkit::Rect dirtyRect) override;

  // Navigation, focus and visibility: nothing happens to the browser before it exists.
  void goBack(foundation::Object* sender);
  void goForward(foundation::Object* sender);
  void reload(foundation::Object* sender);
  void loadURL(const foundation::Url& url);
  void setFocus(bool focus);
  // Tells the browser whether it is visible, then hides or shows the view (also without a
  // browser). Hides View::setHidden: call it on the web view.
  void setHidden(bool hidden);
  bool validateUserInterfaceItem(const appkit::ValidatedUserInterfaceItem& item) override;

  // Quitting: a view not yet closing asks its browser to close and answers false; a closing one
  // drops its subviews and answers true.
  bool webViewShouldClose();
  static void closeAllWebViews();
  static size_t liveWebViewCount();
  // How long an icon may take to arrive; after that the delegate is told there is none.
  static std::chrono::milliseconds iconTimeout;

  std::shared_ptr<ZVWebViewDelegate> delegate() const;
  void setDelegate(const std::shared_ptr<ZVWebViewDelegate>& delegate);

  // The browser client's callbacks.
  void DoClose();
  void OnBeforeClose();
  void OnBeforeBrowse(const std::shared_ptr<ZVWebFrame>& frame);
  void OnLoadingStateChange(bool canGoBack, bool canGoForward);
  void OnLoadStart(const std::shared_ptr<ZVWebFrame>& frame);
  void OnLoadEnd(const std::shared_ptr<ZVWebFrame>& frame);
  void OnLogMessage(const std::string& text);
  void OnPostMessage(const std::string& name, const std::string& value, const std::shared_ptr<ZVWebFrame>& frame);
  void OnDownloadUpdated(const std::string& fullPath, bool complete);
  void OnPreKeyEvent(const appkit::Event* event);
  bool OnBeforePopup(const std::string& targetURL);
  void OnTitleChange(const std::string& title);
  void OnFaviconURLChange(const std::string& iconURL);
  // `pageURL`: the page the process showed; `ownPage`: the view's own browser, not a popup's.
  void OnRenderProcessTerminated(const std::string& reason, const std::string& pageURL, bool ownPage);
  void ShowDevTools();

  const CefRefPtr<SimpleHandler>& handler() const { return _handler; }
  bool isClosing() const { return _isClosing; }

  const foundation::ActionTable& actionTable() const override;

 private:
  std::shared_ptr<ZVWebView> self();
  // Calls `call` with the delegate on a later turn of the main queue, when the delegate has
  // `operation` now; the delegate is fetched again when the block runs.
  template <class Call>
  void deferToDelegate(ZVWebViewDelegate::Operation operation, Call call);
  // At once, when the delegate has `operation`.
  template <class Call>
  void callDelegate(ZVWebViewDelegate::Operation operation, Call call);
  // The image at the address `iconURL` gives on a later turn of the main queue, loaded beside the
  // main thread and handed to the delegate on the main queue; an icon asked for later supersedes it.
  void deliverIcon(std::function<std::optional<foundation::Url>()> iconURL);

  CefRefPtr<SimpleHandler> _handler;
  bool _canGoBack = false;
  bool _canGoForward = false;
  bool _isClosing = false;
  bool _isDownloading = false;
  bool _isLoadingMainFrame = false;
  std::uint64_t _lastIconRequest = 0;  // main thread
  // Read on the popup thread as well.
  mutable std::mutex _delegateMutex;
  std::weak_ptr<ZVWebViewDelegate> _delegate;
};

}  // namespace quellora
