#pragma once
// Shows the bookmark chooser in one of two forms and relays its events to the owner: embedded
// (the chooser's view centred on top of a window's content, for the start page) or as an overlay
// (a small window of its own centred on and attached to a parent window, which fades away when
// it loses the keyboard). Either form ends with `close`, which tells the owner once.

#include <memory>

#include "appkit/Window.h"
#include "appkit/WindowController.h"
#include "foundation/NotificationCenter.h"
#include "ui/BookmarkDelegate.h"
#include "ui/BookmarkViewController.h"

namespace quellora {

class BookmarkWindowController : public appkit::WindowController,
                                 public appkit::WindowDelegate,
                                 public BookmarkDelegate {
 public:
  // Seconds between the start of the fade and the close.
  static constexpr double kFadeDuration = 0.2;

  // The chooser placed in `window`'s content view at once; no window of its own.
  static std::shared_ptr<BookmarkWindowController> initEmbeddedWithWindow(const std::shared_ptr<appkit::Window>& window);
  // A new overlay window holding the chooser, centred on `parentWindow`; shown by showWindow.
  static std::shared_ptr<BookmarkWindowController> initOverlayWithParentWindow(
      const std::shared_ptr<appkit::Window>& parentWindow);
  ~BookmarkWindowController() override;

  std::shared_ptr<BookmarkDelegate> delegate() const { return _delegate.lock(); }
  void setDelegate(const std::shared_ptr<BookmarkDelegate>& delegate) { _delegate = delegate; }
  const std::shared_ptr<BookmarkViewController>& bookmarkViewController() const { return _bookmarkViewController; }

  // The overlay comes in front, key, as a child of its parent window; the embedded chooser is
  // already visible.
  void showWindow(foundation::Object* sender);
  // Removes the chooser and tells the delegate; only the first call acts.
  void close();

  // BookmarkDelegate, for the chooser's view controller.
  void bookmarkDidSelectURL(const foundation::Url& url) override;
  bool bookmarkShouldCancelSelection() override;
  void bookmarkDidDismiss() override {}

  // WindowDelegate of the overlay: losing the keyboard fades it away.
  void windowDidResignKey(appkit::Window& window) override;

  const foundation::ActionTable& actionTable() const override;

 private:
  std::shared_ptr<BookmarkWindowController> self();
  void _initBookmarkViewControllerForContentView(const std::shared_ptr<appkit::View>& contentView);
  void _parentWindowDidResize();
  void centreOnParent(bool display, bool animate);

  std::weak_ptr<appkit::Window> _parentWindow;
  std::shared_ptr<BookmarkViewController> _bookmarkViewController;
  std::weak_ptr<BookmarkDelegate> _delegate;
  foundation::ObserverToken _parentResizeObserver = 0;
};

}  // namespace quellora
