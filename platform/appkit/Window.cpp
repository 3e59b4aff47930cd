/*
 * Builds a window's view tree and keeps its geometry, ordering, key and main status, focus and
 * child windows in step. Size questions go through chromeHeight, so the style mask and toolbar
 * decide how frame and content rectangles differ. Key and main status live in the shared
 * Application as weak references, which the windows change themselves while telling delegates and
 * posting notifications. Events enter at sendEvent and go to the toolbar strip, the views or the
 * first responder. initWithContentRect must run first, on a window already owned by a shared_ptr,
 * because it calls sharedWindow().
 */
#include "Window.h"

#include <algorithm>

#include "Application.h"
#include "Button.h"
#include "MenuItem.h"
#include "TextField.h"
#include "Toolbar.h"
#include "View.h"
#include "WindowController.h"
#include "foundation/NotificationCenter.h"

namespace appkit {

Window::Window() = default;

Window::~Window() = default;

void Window::initWithContentRect(Rect contentRect, unsigned styleMask, BackingStoreType, bool) {
  _styleMask = styleMask;
  // The mask has to be stored first, since chromeHeight reads it. A titled 400x300 content
  // rectangle gives a 400x322 frame, with the content view 300 high and the title bar at y 300.
  _frame = frameRectForContentRect(contentRect);

  _frameView = std::make_shared<View>(Rect(0, 0, _frame.width(), _frame.height()));
  _frameView->setIdentifier("frame");
  const bool titled = styleMask & kWindowStyleMaskTitled;
  const bool fullSize = styleMask & kWindowStyleMaskFullSizeContentView;
  auto content = std::make_shared<View>(
      Rect(0, 0, _frame.width(), titled && !fullSize ? _frame.height() - kTitleBarHeight : _frame.height()));
  content->setAutoresizingMask(kViewWidthSizable | kViewHeightSizable);
  _frameView->addSubview(content);
  _contentView = content;
  if (titled) {
    _titlebarView = std::make_shared<View>(Rect(0, _frame.height() - kTitleBarHeight, _frame.width(), kTitleBarHeight));
    _titlebarView->setIdentifier("titlebar");
    _titlebarView->setAutoresizingMask(kViewWidthSizable | kViewMinYMargin);
    // Added after the content, so it lies in front of it; this matters when full-size content runs
    // underneath. setContentView keeps the same order.
    _frameView->addSubview(_titlebarView);
    // Headless, only the close button does something; the others show what the style asks for.
    static const struct {
      WindowButton kind;
      const char* identifier;
      const char* action;
      double x;
    } kButtons[] = {{WindowButton::Close, "close", "performClose:", 7},
                    {WindowButton::Miniaturize, "miniaturize", "", 27},
                    {WindowButton::Zoom, "zoom", "", 47},
                    {WindowButton::ToolbarButton, "toolbar", "", 0}};
    for (const auto& spec : kButtons) {
      auto button = std::make_shared<Button>(Rect(spec.x, 3, 14, 16));
      button->setIdentifier(spec.identifier);
      button->setAction(spec.action);
      if (spec.kind == WindowButton::ToolbarButton) {
        // The table's x of 0 is replaced here. In a 400 wide window the button starts at 379 and
        // ends at 393, leaving the same 7 margin that the close button has on the left; the
        // flexible left margin keeps it there on resize.
        button->setFrameOrigin(Point{_frame.width() - 21, 3});
        button->setAutoresizingMask(kViewMinXMargin);
      }
      _titlebarView->addSubview(button);
      _standardButtons[static_cast<int>(spec.kind)] = button;
    }
    showStandardButtonsForStyle();
  }
  _contentLayoutGuide = std::make_shared<LayoutGuide>();
  _contentLayoutGuide->setIdentifier("contentLayoutGuide");
  // The window owns the guide and the guide owns this closure, so a strong capture would keep the
  // window alive for good.
  std::weak_ptr<Window> weakSelf = sharedWindow();
  _contentLayoutGuide->setFrameProvider([weakSelf] {
    auto self = weakSelf.lock();
    if (!self || !self->_contentView) return Rect();
    Rect area = self->_contentView->bounds();
    const bool coversTitlebar = (self->_styleMask & kWindowStyleMaskTitled) &&
                                (self->_styleMask & kWindowStyleMaskFullSizeContentView);
    // Full-size content lies under the title bar, so that strip is taken off the top: bounds 322
    // high give an area 300 high. Otherwise the content view already ends below the bar.
    if (coversTitlebar) area.size.height = std::max(0.0, area.size.height - kTitleBarHeight);
    return area;
  });
  _contentView->addLayoutGuide(_contentLayoutGuide);
  _frameView->setWindowRecursively(sharedWindow());
  // Borderless windows have no buttons, so the lookup can give null.
  if (auto close = standardWindowButton(WindowButton::Close)) close->setTarget(sharedWindow());
  Application::sharedApplication()->registerWindow(sharedWindow());
}

const foundation::ActionTable& Window::actionTable() const {
  // Built once, on the first call, and chained to the Responder's table. Pointers to virtual
  // methods such as performClose still reach a subclass's override.
  static const foundation::ActionTable table(Responder::actionTable(), {
      {"performClose:", &Window::performClose},
      {"makeKeyAndOrderFront:", &Window::makeKeyAndOrderFront},
      {"orderFront:", &Window::orderFront},
      {"orderOut:", &Window::orderOut},
      {"selectNextKeyView:", &Window::selectNextKeyView},
      {"selectPreviousKeyView:", &Window::selectPreviousKeyView},
  });
  return table;
}

void Window::setStyleMask(unsigned mask) {
  _styleMask = mask;
  showStandardButtonsForStyle();
}

void Window::showStandardButtonsForStyle() {
  const bool framed = !desktopDrawsFrames();
  // Entries follow the numeric order of WindowButton, as _standardButtons does. Zoom depends on
  // the resizable bit. The toolbar button ignores `framed`, so it stays even when the desktop
  // draws the frame.
  const bool shown[4] = {framed && (_styleMask & kWindowStyleMaskClosable) != 0,
                         framed && (_styleMask & kWindowStyleMaskMiniaturizable) != 0,
                         framed && (_styleMask & kWindowStyleMaskResizable) != 0, _toolbar != nullptr};
  for (int i = 0; i < 4; ++i) {
    if (_standardButtons[i]) _standardButtons[i]->setHidden(!shown[i]);
  }
}

void Window::setToolbar(const std::shared_ptr<Toolbar>& toolbar) {
  // Measure the content before _toolbar changes, because chromeHeight depends on it. With 300 of
  // content in a frame at y 100, the top is at 422; adding a toolbar makes the frame 376 high and
  // moves its origin to y 46.
  const Rect content = contentRectForFrameRect(_frame);
  _toolbar = toolbar;
  showStandardButtonsForStyle();
  if (!_frameView) return;
  // The content keeps its size: the frame grows or shrinks by the toolbar, top edge in place.
  Rect frame = frameRectForContentRect(content);
  frame.origin.y = _frame.maxY() - frame.height();
  setFrame(frame, false);
  // The content view is height-sizable, so resizing the frame view can stretch it; this puts back
  // the measured size.
  if (_contentView) _contentView->setFrame(Rect(0, 0, content.width(), content.height()));
}

Rect Window::toolbarItemRect(long index) const {
  if (!_toolbar || index < 0 || index >= static_cast<long>(_toolbar->items().size())) return Rect();
  const double top = _frame.height() - ((_styleMask & kWindowStyleMaskTitled) ? kTitleBarHeight : 0);
  // In a titled window 376 high, the item at index 2 gets x 128, y 300 (376 - 22 - 54), 64 wide
  // and 54 high.
  return Rect(static_cast<double>(index) * kToolbarItemWidth, top - kToolbarHeight, kToolbarItemWidth, kToolbarHeight);
}

long Window::toolbarItemAt(Point location) const {
  if (!_toolbar) return -1;
  for (long index = 0; index < static_cast<long>(_toolbar->items().size()); ++index) {
    if (toolbarItemRect(index).contains(location)) return index;
  }
  return -1;
}

// Returns whether the toolbar consumed the event. A press on an item also claims the matching
// release, wherever it happens, so the views don't get a mouse-up whose mouse-down they never saw.
bool Window::trackToolbar(const Event& event) {
  const long index = toolbarItemAt(event.locationInWindow());
  if (event.type() == Event::Type::LeftMouseDown) {
    // A press outside the items stores -1, which also drops any earlier press.
    _pressedToolbarItem = index;
    return index >= 0;
  }
  const long pressed = _pressedToolbarItem;
  _pressedToolbarItem = -1;
  if (pressed < 0) return false;
  // Let go elsewhere, the press is cancelled.
  if (index == pressed) _toolbar->clickItemAtIndex(index);
  return true;
}

void Window::setTitle(const std::string& title) {
  _title = title;
  auto app = Application::sharedApplication();
  // Only refreshes an entry that is already there; retitling doesn't put a window into the Windows
  // menu.
  if (app->isInWindowsMenu(*this)) app->addWindowsItem(sharedWindow(), title, false);
  presentationChanged();
}

namespace {
Size gScreenSize = Window::kScreenSize;
bool gDesktopDrawsFrames = false;
// A function-local static is constructed on first use, so it doesn't depend on the initialisation
// order of other source files.
Window::PresentationObserver& presentationObserver() {
  static Window::PresentationObserver observer;
  return observer;
}
}  // namespace

Size Window::screenSize() { return gScreenSize; }
void Window::setScreenSize(Size size) { gScreenSize = size; }
bool Window::desktopDrawsFrames() { return gDesktopDrawsFrames; }
void Window::setDesktopDrawsFrames(bool draws) {
  gDesktopDrawsFrames = draws;
  // Hidden flags are stored on the buttons, so registered windows must work them out again when
  // the setting changes.
  for (const auto& window : Application::sharedApplication()->windows()) window->showStandardButtonsForStyle();
}
// There is one observer for all windows: a new one replaces the last, and an empty function turns
// reporting off.
void Window::setPresentationObserver(PresentationObserver observer) { presentationObserver() = std::move(observer); }

void Window::presentationChanged() {
  if (presentationObserver()) presentationObserver()(*this);
}

// The height by which the frame exceeds the content: 22 for a title bar, 76 with a toolbar as
// well, and 0 for borderless or full-size content windows.
double Window::chromeHeight() const {
  if (!(_styleMask & kWindowStyleMaskTitled) || (_styleMask & kWindowStyleMaskFullSizeContentView)) return 0;
  return kTitleBarHeight + (_toolbar ? kToolbarHeight : 0);
}

Rect Window::frameRectForContentRect(Rect contentRect) const {
  contentRect.size.height += chromeHeight();
  return contentRect;
}

Rect Window::contentRectForFrameRect(Rect frameRect) const {
  // A frame shorter than its chrome gives a content height of 0, not a negative one.
  frameRect.size.height = std::max(0.0, frameRect.size.height - chromeHeight());
  return frameRect;
}

void Window::setFrame(Rect frame, bool, bool) {
  const Rect old = _frame;
  _frame = frame;
  if (_frameView) _frameView->setFrame(Rect(0, 0, frame.width(), frame.height()));
  // Children shift by the change of origin and keep their size: a parent going from (100, 100) to
  // (130, 90) moves them by (30, -10). Their own setFrame carries the shift on to their children.
  for (const auto& child : childWindows()) {
    const Rect f = child->frame();
    child->setFrame(f.offsetBy(frame.minX() - old.minX(), frame.minY() - old.minY()), false);
  }
  // A pure move sends no resize message, but the presentation observer hears of both.
  if (!(old.size == frame.size)) {
    if (auto delegate = std::dynamic_pointer_cast<WindowDelegate>(this->delegate())) delegate->windowDidResize(*this);
    postNotification(kWindowDidResizeNotification);
  }
  presentationChanged();
}

void Window::center() {
  // Centred across, but above the middle: a 300 high window on a 900 high screen has 400 below it
  // and 200 above.
  setFrame(Rect((screenSize().width - _frame.width()) / 2, (screenSize().height - _frame.height()) * 2 / 3,
                _frame.width(), _frame.height()),
           false);
}

void Window::setContentView(const std::shared_ptr<View>& view) {
  if (!view || view == _contentView) return;
  auto guide = _contentLayoutGuide;
  if (_contentView) {
    // The layout guide belongs to the window and follows whichever view is the content, so it is
    // taken off the old view here and added to the new one at the end.
    auto& guides = _contentView->_layoutGuides;
    guides.erase(std::remove(guides.begin(), guides.end(), guide), guides.end());
    _contentView->removeFromSuperview();
  }
  _contentView = view;
  view->setFrame(Rect(0, 0, _frame.width(), contentRectForFrameRect(_frame).height()));
  view->setAutoresizingMask(kViewWidthSizable | kViewHeightSizable);
  _frameView->addSubview(view, View::Ordering::Below, _titlebarView);
  view->addLayoutGuide(guide);
}

std::shared_ptr<Button> Window::standardWindowButton(WindowButton button) const {
  const int index = static_cast<int>(button);
  return index >= 0 && index < 4 ? _standardButtons[index] : nullptr;
}

void Window::layoutIfNeeded() {
  if (_frameView) _frameView->layoutSubtreeIfNeeded();
}

void Window::postNotification(const std::string& name) {
  foundation::NotificationCenter::defaultCenter().post(name, shared_from_this());
}

void Window::makeKeyAndOrderFront(foundation::Object* sender) {
  orderFront(sender);
  makeKeyWindow();
}

void Window::orderFront(foundation::Object*) {
  // Read before _visible is set, so controllers hear of an appearance only when the window goes
  // from hidden to visible. A miniaturized window keeps _visible, so bringing it back doesn't
  // count.
  const bool appearing = !_visible;
  _visible = true;
  _closed = false;
  _miniaturized = false;
  auto app = Application::sharedApplication();
  // Closing unregisters a window, so a closed one that is shown again has to be registered anew.
  app->registerWindow(sharedWindow());
  if (_styleMask & kWindowStyleMaskTitled) app->addWindowsItem(sharedWindow(), _title, false);
  layoutIfNeeded();
  if (appearing && _frameView) _frameView->tellControllersOfAppearance();
  presentationChanged();
}

void Window::orderOut(foundation::Object*) {
  // Cleared before resignKey, so its delegate and notification handlers already see the window as
  // hidden.
  _visible = false;
  if (isKeyWindow()) resignKey();
  auto app = Application::sharedApplication();
  app->removeWindowsItem(*this);
  if (app->_mainWindow.lock().get() == this) app->_mainWindow.reset();
  presentationChanged();
}

void Window::miniaturize(foundation::Object*) {
  if (_miniaturized) return;
  _miniaturized = true;
  if (isKeyWindow()) resignKey();
  auto app = Application::sharedApplication();
  if (app->_mainWindow.lock().get() == this) app->_mainWindow.reset();
  presentationChanged();
}

void Window::deminiaturize(foundation::Object*) {
  if (!_miniaturized) return;
  _miniaturized = false;
  presentationChanged();
}

void Window::makeKeyWindow() {
  if (!canBecomeKeyWindow()) return;
  auto app = Application::sharedApplication();
  auto previous = app->keyWindow();
  if (previous.get() == this) return;
  // The old key window steps down before the new one is recorded, since resignKey does nothing
  // once _keyWindow names another window.
  if (previous) previous->resignKey();
  app->_keyWindow = sharedWindow();
  // A window with no first responder of its own yet starts with its initial one.
  if (!_firstResponder.lock()) {
    if (auto initial = initialFirstResponder()) makeFirstResponder(initial);
  }
  if (auto delegate = std::dynamic_pointer_cast<WindowDelegate>(this->delegate())) delegate->windowDidBecomeKey(*this);
  postNotification(kWindowDidBecomeKeyNotification);
  if (canBecomeMainWindow()) makeMainWindow();
  presentationChanged();
}

void Window::resignKey() {
  auto app = Application::sharedApplication();
  // Does nothing unless this window is key. The reference is then cleared before the callbacks,
  // which therefore see isKeyWindow() as false.
  if (app->_keyWindow.lock().get() != this) return;
  app->_keyWindow.reset();
  if (auto delegate = std::dynamic_pointer_cast<WindowDelegate>(this->delegate())) delegate->windowDidResignKey(*this);
  postNotification(kWindowDidResignKeyNotification);
}

void Window::makeMainWindow() {
  if (!canBecomeMainWindow()) return;
  auto app = Application::sharedApplication();
  if (app->_mainWindow.lock().get() == this) return;
  app->_mainWindow = sharedWindow();
  postNotification(kWindowDidBecomeMainNotification);
}

bool Window::isKeyWindow() const { return Application::sharedApplication()->keyWindow().get() == this; }

bool Window::isMainWindow() const { return Application::sharedApplication()->mainWindow().get() == this; }

void Window::performClose(foundation::Object*) {
  if (!(_styleMask & kWindowStyleMaskClosable)) {
    Application::beep();
    return;
  }
  if (auto delegate = std::dynamic_pointer_cast<WindowDelegate>(this->delegate())) {
    if (!delegate->windowShouldClose(*this)) return;
  }
  close();
}

void Window::close() {
  if (_closed) return;
  // Holds the window through the callbacks and the unregistering, either of which may drop the
  // last other reference to it.
  auto keepAlive = sharedWindow();
  if (auto delegate = std::dynamic_pointer_cast<WindowDelegate>(this->delegate())) delegate->windowWillClose(*this);
  postNotification(kWindowWillCloseNotification);
  // Key and main status and the menu entry go first, then the parent link, and the application's
  // registration last. orderFront clears _closed, so a reopened window can go through all this
  // again.
  orderOut(nullptr);
  _closed = true;
  if (auto parent = parentWindow()) parent->removeChildWindow(keepAlive);
  Application::sharedApplication()->unregisterWindow(*this);
  presentationChanged();
}

std::shared_ptr<Responder> Window::firstResponder() const {
  if (auto responder = _firstResponder.lock()) return responder;
  // With no live responder the window stands in itself, so callers get no null. The cast is needed
  // because shared_from_this() is const in a const method.
  return std::const_pointer_cast<Window>(std::static_pointer_cast<const Window>(shared_from_this()));
}

bool Window::makeFirstResponder(const std::shared_ptr<Responder>& responder) {
  auto current = _firstResponder.lock();
  if (current == responder) return true;
  // A refusal to resign leaves the focus where it was.
  if (current && !current->resignFirstResponder()) return false;
  if (responder && responder.get() != this) {
    if (!responder->acceptsFirstResponder() || !responder->becomeFirstResponder()) {
      // The old responder has already resigned, so when the new one refuses, focus falls back to
      // the window.
      _firstResponder.reset();
      return false;
    }
    _firstResponder = responder;
  } else {
    _firstResponder.reset();
  }
  return true;
}

std::shared_ptr<TextView> Window::fieldEditor() const {
  auto field = std::dynamic_pointer_cast<TextField>(_firstResponder.lock());
  return field ? field->currentEditor() : nullptr;
}

void Window::recalculateKeyViewLoop() {
  struct Entry {
    std::shared_ptr<View> view;
    Rect frame;  // in window coordinates
  };
  std::vector<Entry> entries;
  std::function<void(const std::shared_ptr<View>&)> collect = [&](const std::shared_ptr<View>& view) {
    // A hidden view takes its whole subtree out of the loop.
    if (view->isHidden()) return;
    if (view->acceptsFirstResponder()) entries.push_back({view, view->convertRectToView(view->bounds(), nullptr)});
    for (const auto& subview : view->subviews()) collect(subview);
  };
  if (_contentView) collect(_contentView);
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    // The y axis points up, so a larger maxY is a higher row. Tops must match exactly to share a
    // row: views at (x 90, top 200), (x 10, top 200) and (x 0, top 199) come out as x 10, 90, 0.
    // The stable sort leaves full ties in tree order.
    if (a.frame.maxY() != b.frame.maxY()) return a.frame.maxY() > b.frame.maxY();
    return a.frame.minX() < b.frame.minX();
  });
  _keyViewLoop.clear();
  for (const auto& entry : entries) _keyViewLoop.push_back(entry.view);
}

void Window::selectKeyView(int step) {
  recalculateKeyViewLoop();
  if (_keyViewLoop.empty()) return;
  const auto current = _firstResponder.lock();
  const long count = static_cast<long>(_keyViewLoop.size());
  // Start just outside the list when the current responder isn't in it, so the first step lands on
  // the first view going forward or the last going back.
  long index = step > 0 ? -1 : count;
  for (long i = 0; i < count; ++i) {
    if (_keyViewLoop[static_cast<size_t>(i)].lock() == current) index = i;
  }
  for (long tried = 0; tried < count; ++tried) {
    // Adding count keeps the remainder from being negative: with 3 views, stepping back from index
    // 0 gives -1, then 2. Views that refuse focus are passed over, and the loop ends after one
    // full round.
    index = ((index + step) % count + count) % count;
    if (auto next = _keyViewLoop[static_cast<size_t>(index)].lock(); next && makeFirstResponder(next)) return;
  }
}

void Window::selectNextKeyView(foundation::Object*) { selectKeyView(1); }

void Window::selectPreviousKeyView(foundation::Object*) { selectKeyView(-1); }

void Window::addChildWindow(const std::shared_ptr<Window>& child, WindowOrderingMode) {
  if (!child || child.get() == this) return;
  // A child has one parent at a time. This also removes an existing entry under the same parent,
  // so no duplicate arises.
  if (auto oldParent = child->parentWindow()) oldParent->removeChildWindow(child);
  _childWindows.push_back(child);
  child->_parentWindow = sharedWindow();
  if (_visible) child->orderFront(nullptr);
}

// Goes through the parent's add and remove methods so that the list and the back link change
// together.
void Window::setParentWindow(const std::shared_ptr<Window>& parent) {
  if (parent) {
    parent->addChildWindow(sharedWindow(), WindowOrderingMode::Above);
  } else if (auto current = parentWindow()) {
    current->removeChildWindow(sharedWindow());
  }
}

void Window::removeChildWindow(const std::shared_ptr<Window>& child) {
  auto end = std::remove_if(_childWindows.begin(), _childWindows.end(), [&](const std::weak_ptr<Window>& entry) {
    auto live = entry.lock();
    // Entries of windows that are gone are dropped along the way.
    return !live || live == child;
  });
  _childWindows.erase(end, _childWindows.end());
  if (child && child->_parentWindow.lock().get() == this) child->_parentWindow.reset();
}

// Returns strong references in a separate list, so callers can loop over it while children are
// added or removed.
std::vector<std::shared_ptr<Window>> Window::childWindows() const {
  std::vector<std::shared_ptr<Window>> children;
  for (const auto& entry : _childWindows) {
    if (auto child = entry.lock()) children.push_back(child);
  }
  return children;
}

void Window::sendEvent(const Event& event) {
  switch (event.type()) {
    case Event::Type::KeyDown:
      // Shortcuts in the view tree come before the first responder; one that is handled isn't also
      // delivered as a key press.
      if (performKeyEquivalent(event)) return;
      firstResponder()->keyDown(event);
      break;
    case Event::Type::KeyUp:
      firstResponder()->keyUp(event);
      break;
    case Event::Type::LeftMouseDown:
    case Event::Type::LeftMouseUp: {
      if (trackToolbar(event)) return;
      // Hit testing relies on view frames, so pending layout is done first.
      layoutIfNeeded();
      auto hit = _frameView ? _frameView->hitTest(event.locationInWindow()) : nullptr;
      if (!hit) return;
      if (event.type() == Event::Type::LeftMouseDown) {
        if (hit->acceptsFirstResponder()) makeFirstResponder(hit);
        hit->mouseDown(event);
      } else {
        hit->mouseUp(event);
      }
      break;
    }
    case Event::Type::SystemDefined:
      break;
  }
}

bool Window::performKeyEquivalent(const Event& event) {
  // Front to back: the views drawn last are asked first.
  std::function<bool(View&)> ask = [&](View& view) {
    if (view.isHidden()) return false;
    const auto& subviews = view.subviews();
    for (auto it = subviews.rbegin(); it != subviews.rend(); ++it) {
      if (ask(**it)) return true;
    }
    return view.performKeyEquivalent(event);
  };
  return _frameView && ask(*_frameView);
}

std::shared_ptr<Responder> Window::nextResponder() const {
  if (auto controller = windowController()) return controller;
  return Responder::nextResponder();
}

bool Window::setOutlet(std::string_view name, const std::shared_ptr<foundation::Object>& value) {
  if (name == "delegate") {
    // Accepts any object: each use casts it to WindowDelegate, and one of another type is simply
    // not called.
    setDelegate(value);
    return true;
  }
  if (name == "contentView") {
    auto view = std::dynamic_pointer_cast<View>(value);
    if (!view) return false;
    setContentView(view);
    return true;
  }
  if (name == "initialFirstResponder") return assignOutlet<View>(_initialFirstResponder, value);
  return false;
}

bool Window::validateMenuItem(MenuItem& item) {
  // Tests the same style bit as performClose, so the menu item is off where the action would only
  // beep.
  if (item.action() == "performClose:") return (_styleMask & kWindowStyleMaskClosable) != 0;
  return true;
}

}  // namespace appkit
