#pragma once
// The main window's controller: it owns the one browser view, chooses the start page, keeps a
// spinner beside the title while the page loads or a file downloads, drives the back and forward
// buttons, remembers the last page visited, shows the bookmark chooser over or inside the window,
// and hides the window instead of closing it unless the application quits. It passes the
// browser view's page events on to the player and popup requests to its delegate. Main thread,
// but for the popup question, which is answered at once and handled on the main queue.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "app/MusicPlayer.h"
#include "app/MusicPlayerDelegate.h"
#include "app/ZVWebViewDelegate.h"
#include "appkit/Button.h"
#include "appkit/ProgressIndicator.h"
#include "appkit/Window.h"
#include "appkit/WindowController.h"
#include "foundation/NotificationCenter.h"
#include "foundation/Url.h"
#include "ui/BookmarkDelegate.h"

namespace quellora {

class BookmarkWindowController;
class MainWindowController;
class ZVWebView;

class MainWindowControllerDelegate {
 public:
  // A page asked for a window of its own at `url`.
  virtual void mainWindowControllerPopupWindowForURL(MainWindowController& controller, const foundation::Url& url) = 0;

 protected:
  ~MainWindowControllerDelegate() = default;
};

class MainWindowController : public appkit::WindowController,
                             public appkit::WindowDelegate,
                             public ZVWebViewDelegate,
                             public MusicPlayerDelegate,
                             public BookmarkDelegate {
 public:
  static constexpr const char* kNibName = "MainWindow";
  static constexpr const char* kLastVisitedKey = "LastVisited";
  static constexpr const char* kSpinnerIdentifier = "titleSpinner";

  // The window and its interface file load when the window is first asked for.
  static std::shared_ptr<MainWindowController> initWithMusicPlayer(const std::shared_ptr<MusicPlayer>& musicPlayer);
  explicit MainWindowController(std::shared_ptr<MusicPlayer> musicPlayer);  // use the factory
  ~MainWindowController() override;

  // "LastVisited" when it holds a web address and Shift is not held, else the bundle's start
  // page; none when the bundle has no start page either.
  static std::optional<foundation::Url> startURL();

  void windowDidLoad() override;
  void showURL(const foundation::Url& url);
  void applicationDidHide();
  void applicationDidUnhide();
  void hideWindow(foundation::Object* sender);
  void showWindow(foundation::Object* sender);
  void didPressGoBackButton(foundation::Object* sender);
  void didPressGoForwardButton(foundation::Object* sender);
  void showBookmarks(foundation::Object* sender);
  void dismissBookmarks();

  // MusicPlayerDelegate
  void musicPlayerDidStartMusicService(MusicPlayer& player, const std::shared_ptr<MusicService>& service) override;

  // ZVWebViewDelegate
  bool implements(Operation operation) const override;
  void webViewCanGoBackCanGoForward(ZVWebView& view, bool canGoBack, bool canGoForward) override;
  void webViewDidLogMessage(ZVWebView& view, const std::string& message) override;
  void webViewDidStartLoad(ZVWebView& view) override;
  void webViewDidStartLoadForFrame(ZVWebView& view, const std::shared_ptr<ZVWebFrame>& frame) override;
  void webViewDidFinishLoadForFrame(ZVWebView& view, const std::shared_ptr<ZVWebFrame>& frame) override;
  void webViewDidFinishLoad(ZVWebView& view) override;
  void webViewDidStartDownload(ZVWebView& view) override;
  void webViewDidFinishDownload(ZVWebView& view, const foundation::Url& fileUrl) override;
  void webViewDidReceiveIcon(ZVWebView& view, const std::shared_ptr<appkit::Image>& icon) override;
  void webViewDidReceiveTitle(ZVWebView& view, const std::string& title) override;
  void webViewFrameDidPostValue(ZVWebView& view, const std::shared_ptr<ZVWebFrame>& frame, const std::string& name,
                                const std::string& value) override;
  bool webViewPopupWindowForURL(ZVWebView& view, const std::optional<foundation::Url>& url) override;

  // WindowDelegate
  void windowDidBecomeKey(appkit::Window& window) override;
  void windowDidResignKey(appkit::Window& window) override;
  bool windowShouldClose(appkit::Window& window) override;
  void windowWillClose(appkit::Window& window) override;

  // BookmarkDelegate
  void bookmarkDidSelectURL(const foundation::Url& url) override;
  bool bookmarkShouldCancelSelection() override;
  void bookmarkDidDismiss() override;

  std::shared_ptr<MainWindowControllerDelegate> delegate() const { return _delegate.lock(); }
  void setDelegate(const std::shared_ptr<MainWindowControllerDelegate>& delegate) { _delegate = delegate; }
  std::shared_ptr<appkit::Button> bookmarksButton() const { return _bookmarksButton.lock(); }
  std::shared_ptr<appkit::Button> goBackButton() const { return _goBackButton.lock(); }
  std::shared_ptr<appkit::Button> goForwardButton() const { return _goForwardButton.lock(); }
  const std::shared_ptr<ZVWebView>& webView() const { return _webView; }
  const std::shared_ptr<BookmarkWindowController>& bookmarkWindowController() const { return _bookmarkWindowController; }
  const std::shared_ptr<appkit::ProgressIndicator>& progressIndicator() const { return _progressIndicator; }
  bool isLoadingMainFrame() const { return _isLoadingMainFrame; }
  bool isDownloadingFile() const { return _downloadsInProgress > 0; }

  // Outlets: "bookmarksButton", "goBackButton", "goForwardButton" (and the window).
  bool setOutlet(std::string_view name, const std::shared_ptr<foundation::Object>& value) override;
  const foundation::ActionTable& actionTable() const override;

 private:
  std::shared_ptr<MainWindowController> self();
  void setUpWebView();
  void _updateProgressIndicator();

  std::shared_ptr<MusicPlayer> _musicPlayer;
  std::shared_ptr<ZVWebView> _webView;
  std::shared_ptr<BookmarkWindowController> _bookmarkWindowController;
  std::shared_ptr<appkit::ProgressIndicator> _progressIndicator;
  bool _isLoadingStartPage = false;
  bool _isLoadingMainFrame = false;
  // Downloads may overlap: the spinner stays until the last one has finished.
  std::int64_t _downloadsInProgress = 0;
  std::weak_ptr<appkit::Button> _bookmarksButton;
  std::weak_ptr<appkit::Button> _goBackButton;
  std::weak_ptr<appkit::Button> _goForwardButton;
  std::weak_ptr<MainWindowControllerDelegate> _delegate;
  foundation::ObserverToken _hideObserver = 0;
  foundation::ObserverToken _unhideObserver = 0;
};

}  // namespace quellora
