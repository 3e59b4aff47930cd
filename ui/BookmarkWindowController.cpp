/*
 * Builds the bookmark chooser either inside an existing window or in a BookmarkWindow of its own,
 * and stands between the chooser and the owner's delegate. Both factories create the controller
 * first and then attach the chooser's view, because the chooser needs a shared pointer to its
 * delegate. The overlay is sized and centred while hidden, becomes a child of its parent in
 * showWindow, and is centred again when the parent resizes. Cancelling and losing the keyboard
 * both end in close(), where an empty _bookmarkViewController marks the controller as finished.
 */
#include "ui/BookmarkWindowController.h"

#include <chrono>

#include "app/ViewExtensions.h"
#include "foundation/DispatchQueue.h"
#include "ui/BookmarkWindow.h"

namespace quellora {

std::shared_ptr<BookmarkWindowController> BookmarkWindowController::initEmbeddedWithWindow(
    const std::shared_ptr<appkit::Window>& window) {
  auto controller = std::make_shared<BookmarkWindowController>();
  // Without a window or a content view the controller is returned with no chooser, and close() on
  // it then returns at once without telling the delegate.
  if (window && window->contentView()) controller->_initBookmarkViewControllerForContentView(window->contentView());
  return controller;
}

std::shared_ptr<BookmarkWindowController> BookmarkWindowController::initOverlayWithParentWindow(
    const std::shared_ptr<appkit::Window>& parentWindow) {
  auto controller = std::make_shared<BookmarkWindowController>();
  // The 100 by 100 frame is provisional: once the chooser's view exists, the window is resized to
  // fit it.
  auto overlay = appkit::Window::create<BookmarkWindow>(appkit::Rect(0, 0, 100, 100), appkit::kWindowStyleMaskBorderless,
                                                        appkit::BackingStoreType::Buffered, true);
  // The window has to be set before the chooser is made, since isWindowLoaded() decides there
  // which background the chooser gets.
  controller->setWindow(overlay);
  controller->_parentWindow = parentWindow;
  // The window makes its title bar transparent, movable by its background and unlisted itself.
  overlay->setDelegate(controller);
  controller->_initBookmarkViewControllerForContentView(overlay->contentView());
  if (auto chooser = controller->_bookmarkViewController->view()) {
    const appkit::Rect content(appkit::Point{}, chooser->bounds().size);
    overlay->setFrame(overlay->frameRectForContentRect(content), false, false);
  }
  controller->centreOnParent(false, false);
  if (parentWindow) {
    // A strong capture would let the notification centre keep the controller alive, and the
    // destructor that removes the observer would not run.
    std::weak_ptr<BookmarkWindowController> weak = controller;
    controller->_parentResizeObserver = foundation::NotificationCenter::defaultCenter().addObserver(
        appkit::kWindowDidResizeNotification, parentWindow.get(), [weak](const foundation::Notification&) {
          if (auto strong = weak.lock()) strong->_parentWindowDidResize();
        });
  }
  return controller;
}

BookmarkWindowController::~BookmarkWindowController() {
  // A token of 0 means no observer was registered, as in the embedded form.
  if (_parentResizeObserver) foundation::NotificationCenter::defaultCenter().removeObserver(_parentResizeObserver);
}

std::shared_ptr<BookmarkWindowController> BookmarkWindowController::self() {
  return std::static_pointer_cast<BookmarkWindowController>(shared_from_this());
}

const foundation::ActionTable& BookmarkWindowController::actionTable() const {
  static const foundation::ActionTable table(appkit::WindowController::actionTable(), {
      {"showWindow:", &BookmarkWindowController::showWindow},
  });
  return table;
}

// Uses self(), so the controller must already be owned by a shared_ptr; that is why the factories
// call this and not a constructor. The chooser is opaque when embedded and not in the overlay,
// which has a backdrop of its own. The view's initial size becomes its width and height
// constraints, and it is then centred in its superview.
void BookmarkWindowController::_initBookmarkViewControllerForContentView(const std::shared_ptr<appkit::View>& contentView) {
  _bookmarkViewController = BookmarkViewController::initWithOpaqueBackground(!isWindowLoaded());
  _bookmarkViewController->setDelegate(self());
  auto view = _bookmarkViewController->view();
  if (!view) return;  // the interface file's failure is logged by the view controller
  view->setWantsLayer(true);
  contentView->addSubview(view, appkit::View::Ordering::Above, nullptr);
  const appkit::Size size = view->bounds().size;
  ViewExtensions::constrainToWidthHeight(view, size.width, size.height);
  ViewExtensions::constrainToSuperview(view, appkit::LayoutAttribute::CenterX);
  ViewExtensions::constrainToSuperview(view, appkit::LayoutAttribute::CenterY);
}

void BookmarkWindowController::centreOnParent(bool display, bool animate) {
  auto overlay = isWindowLoaded() ? window() : nullptr;
  // Before showWindow attaches the overlay it has no parent window, so the weak reference kept by
  // the factory is used instead.
  auto parent = overlay && overlay->parentWindow() ? overlay->parentWindow() : _parentWindow.lock();
  if (!overlay || !parent) return;
  const appkit::Size size = overlay->frame().size;
  const appkit::Rect around = parent->frame();
  // A parent at x 100 that is 800 wide and an overlay 300 wide give 100 + (800 - 300) / 2 = 350.
  const appkit::Point origin{around.minX() + (around.width() - size.width) / 2,
                             around.minY() + (around.height() - size.height) / 2};
  overlay->setFrame(appkit::Rect(origin, size), display, animate);
}

void BookmarkWindowController::_parentWindowDidResize() { centreOnParent(true, true); }

void BookmarkWindowController::showWindow(foundation::Object* sender) {
  if (!isWindowLoaded()) return;
  auto overlay = window();
  overlay->makeKeyAndOrderFront(sender);
  // Attached just once; a later showWindow brings the window forward and leaves the existing
  // parent in place.
  if (!overlay->parentWindow()) {
    if (auto parent = _parentWindow.lock()) parent->addChildWindow(overlay, appkit::WindowOrderingMode::Above);
  }
}

void BookmarkWindowController::close() {
  if (!_bookmarkViewController) return;
  // The delegate lets go of this controller when it hears of the dismissal.
  auto keepAlive = self();
  // Emptying the member before anything else makes a nested or later close(), and a
  // windowDidResignKey caused by closing the window, return early. The delegate is told last, when
  // the view and window are already gone.
  auto chooser = std::move(_bookmarkViewController);
  if (chooser->isViewLoaded()) chooser->view()->removeFromSuperview();
  chooser->setDelegate(nullptr);
  if (isWindowLoaded()) appkit::WindowController::close();
  if (auto delegate = this->delegate()) delegate->bookmarkDidDismiss();
}

void BookmarkWindowController::bookmarkDidSelectURL(const foundation::Url& url) {
  if (auto delegate = this->delegate()) delegate->bookmarkDidSelectURL(url);
}

bool BookmarkWindowController::bookmarkShouldCancelSelection() {
  // The delegate may drop its reference during these calls, so this one keeps the object alive
  // until the method returns.
  auto keepAlive = self();
  auto delegate = this->delegate();
  if (!delegate || !delegate->bookmarkShouldCancelSelection()) return false;
  close();
  return true;
}

void BookmarkWindowController::windowDidResignKey(appkit::Window& window) {
  if (!_bookmarkViewController) return;  // closing already
  // The window turns fully transparent first and is closed 0.2 * 1000 = 200 ms later.
  window.setAlphaValue(0);
  // The pending close holds the controller; it does nothing when the chooser closed meanwhile.
  foundation::DispatchQueue::main().after(std::chrono::milliseconds(static_cast<int>(kFadeDuration * 1000)),
                                          [self = self()] { self->close(); });
}

}  // namespace quellora
