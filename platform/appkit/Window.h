#pragma once
// A window: a frame view holding the title bar (with the standard close button) and the content
// view, a delegate, key and main status, a first responder, child windows, a toolbar, and the
// notifications the platform posts about it. Headless: "visible" and "key" are states that
// tests inspect; screen coordinates have the origin at the bottom left of a 1440x900 screen.
//
// Make windows with `Window::create<T>(...)`: the two-step form lets subclasses override
// `initWithContentRect` as the platform's do.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Geometry.h"
#include "LayoutGuide.h"
#include "NibConnectable.h"
#include "Responder.h"

namespace appkit {

class Button;
class TextView;
class Toolbar;
class View;
class Window;
class WindowController;

enum WindowStyleMask : unsigned {
  kWindowStyleMaskBorderless = 0,
  kWindowStyleMaskTitled = 1 << 0,
  kWindowStyleMaskClosable = 1 << 1,
  kWindowStyleMaskMiniaturizable = 1 << 2,
  kWindowStyleMaskResizable = 1 << 3,
  kWindowStyleMaskFullSizeContentView = 1 << 15,
};

enum class BackingStoreType { Retained = 0, Nonretained = 1, Buffered = 2 };
enum class WindowTitleVisibility { Visible = 0, Hidden = 1 };
enum class WindowButton { Close = 0, Miniaturize = 1, Zoom = 2, ToolbarButton = 3 };
enum class WindowOrderingMode { Below = -1, Out = 0, Above = 1 };

// Optional operations, with the platform's defaults.
class WindowDelegate {
 public:
  virtual bool windowShouldClose(Window&) { return true; }
  virtual void windowWillClose(Window&) {}
  virtual void windowDidBecomeKey(Window&) {}
  virtual void windowDidResignKey(Window&) {}
  virtual void windowDidResize(Window&) {}

 protected:
  ~WindowDelegate() = default;
};

inline const std::string kWindowWillCloseNotification = "NSWindowWillCloseNotification";
inline const std::string kWindowDidBecomeKeyNotification = "NSWindowDidBecomeKeyNotification";
inline const std::string kWindowDidResignKeyNotification = "NSWindowDidResignKeyNotification";
inline const std::string kWindowDidBecomeMainNotification = "NSWindowDidBecomeMainNotification";
inline const std::string kWindowDidResizeNotification = "NSWindowDidResizeNotification";

class Window : public Responder, public MenuItemValidation, public NibConnectable {
 public:
  static constexpr double kTitleBarHeight = 22;
  // An attached toolbar (icons with labels) between the title bar and the content.
  static constexpr double kToolbarHeight = 54;
  // Each toolbar item takes a slot of this width, side by side from the strip's left edge.
  static constexpr double kToolbarItemWidth = 64;
  static constexpr Size kScreenSize{1440, 900};
  // The screen windows are placed on: kScreenSize until a visible backend reports the real one.
  static Size screenSize();
  static void setScreenSize(Size size);
  // On a desktop whose window manager frames titled windows with their title and buttons (set by
  // a visible backend), the model shows neither: its close, minimise and zoom buttons are hidden
  // and its drawing leaves out the title.
  static bool desktopDrawsFrames();
  static void setDesktopDrawsFrames(bool draws);
  // A visible backend hears of every window ordered in or out, moved, resized or retitled.
  using PresentationObserver = std::function<void(Window&)>;
  static void setPresentationObserver(PresentationObserver observer);

  template <class T = Window>
  static std::shared_ptr<T> create(Rect contentRect, unsigned styleMask,
                                   BackingStoreType backing = BackingStoreType::Buffered, bool defer = false) {
    auto window = std::make_shared<T>();
    window->initWithContentRect(contentRect, styleMask, backing, defer);
    return window;
  }

  Window();
  ~Window() override;
  // Builds the frame view, title bar and content view.
  virtual void initWithContentRect(Rect contentRect, unsigned styleMask, BackingStoreType backing, bool defer);

  unsigned styleMask() const { return _styleMask; }
  void setStyleMask(unsigned mask);

  const std::string& title() const { return _title; }
  virtual void setTitle(const std::string& title);
  WindowTitleVisibility titleVisibility() const { return _titleVisibility; }
  void setTitleVisibility(WindowTitleVisibility visibility) { _titleVisibility = visibility; }
  bool titlebarAppearsTransparent() const { return _titlebarTransparent; }
  void setTitlebarAppearsTransparent(bool transparent) { _titlebarTransparent = transparent; }
  bool isMovableByWindowBackground() const { return _movableByBackground; }
  void setMovableByWindowBackground(bool movable) { _movableByBackground = movable; }
  bool isExcludedFromWindowsMenu() const { return _excludedFromWindowsMenu; }
  void setExcludedFromWindowsMenu(bool excluded) { _excludedFromWindowsMenu = excluded; }
  double alphaValue() const { return _alpha; }
  void setAlphaValue(double alpha) { _alpha = alpha; }

  // Geometry, in screen coordinates. Frame and content rectangles differ by the title bar and the
  // toolbar, unless the content view covers the whole window.
  Rect frame() const { return _frame; }
  void setFrame(Rect frame, bool display, bool animate = false);
  Rect frameRectForContentRect(Rect contentRect) const;
  Rect contentRectForFrameRect(Rect frameRect) const;
  void center();

  std::shared_ptr<View> contentView() const { return _contentView; }
  // The old content view leaves the window; the new one fills the content area.
  void setContentView(const std::shared_ptr<View>& view);
  // The view that holds the title bar's controls (the close button's superview).
  std::shared_ptr<View> titlebarView() const { return _titlebarView; }
  // A titled window has all four; each is shown when the style mask (or, for the toolbar
  // button, a toolbar) calls for it. Null for an untitled window.
  std::shared_ptr<Button> standardWindowButton(WindowButton button) const;
  // The content area less the title bar, in the content view's coordinates.
  std::shared_ptr<LayoutGuide> contentLayoutGuide() const { return _contentLayoutGuide; }
  std::shared_ptr<View> frameView() const { return _frameView; }
  void layoutIfNeeded();

  std::shared_ptr<Toolbar> toolbar() const { return _toolbar; }
  void setToolbar(const std::shared_ptr<Toolbar>& toolbar);
  // The slot of the toolbar's item at `index`, in window coordinates (the strip under the title
  // bar); empty without a toolbar or for an index out of range. Drawing, clicks and assistive
  // technologies all place the items here.
  Rect toolbarItemRect(long index) const;

  // Delegate and controller; both held weakly.
  std::shared_ptr<foundation::Object> delegate() const { return _delegate.lock(); }
  void setDelegate(const std::shared_ptr<foundation::Object>& delegate) { _delegate = delegate; }
  std::shared_ptr<WindowController> windowController() const { return _windowController.lock(); }
  void setWindowController(const std::shared_ptr<WindowController>& controller) { _windowController = controller; }

  // Ordering and status.
  bool isVisible() const { return _visible; }
  void makeKeyAndOrderFront(foundation::Object* sender);
  void orderFront(foundation::Object* sender);
  void orderOut(foundation::Object* sender);
  void makeKeyWindow();
  void makeMainWindow();
  bool isKeyWindow() const;
  bool isMainWindow() const;
  virtual bool canBecomeKeyWindow() const { return (_styleMask & kWindowStyleMaskTitled) != 0; }
  virtual bool canBecomeMainWindow() const { return canBecomeKeyWindow(); }
  // Minimised into the desktop's task bar: neither key nor main; ordering the window front brings
  // it back.
  void miniaturize(foundation::Object* sender);
  void deminiaturize(foundation::Object* sender);
  bool isMiniaturized() const { return _miniaturized; }

  // Closing: performClose asks windowShouldClose (delegate, else granted) before close().
  virtual void performClose(foundation::Object* sender);
  virtual void close();
  bool isClosed() const { return _closed; }

  // First responder: the old one must resign and the new one accept.
  std::shared_ptr<Responder> firstResponder() const;
  virtual bool makeFirstResponder(const std::shared_ptr<Responder>& responder);
  std::shared_ptr<View> initialFirstResponder() const { return _initialFirstResponder.lock(); }
  void setInitialFirstResponder(const std::shared_ptr<View>& view) { _initialFirstResponder = view; }
  // The field editor of the text field being edited, if any. Field editors exist only while a
  // field is first responder, so none is made on request.
  std::shared_ptr<TextView> fieldEditor() const;

  // Tab order: the visible views that take first responder, top row first, left to right.
  void recalculateKeyViewLoop();
  void selectNextKeyView(foundation::Object* sender);
  void selectPreviousKeyView(foundation::Object* sender);

  // Child windows move with their parent and are ordered above it.
  std::shared_ptr<Window> parentWindow() const { return _parentWindow.lock(); }
  // Becomes a child of `parent` (ordered above it); null detaches it from its parent.
  void setParentWindow(const std::shared_ptr<Window>& parent);
  void addChildWindow(const std::shared_ptr<Window>& child, WindowOrderingMode ordered);
  void removeChildWindow(const std::shared_ptr<Window>& child);
  std::vector<std::shared_ptr<Window>> childWindows() const;

  // Event dispatch within the window: keys to the first responder, clicks to the view hit.
  virtual void sendEvent(const Event& event);

  std::shared_ptr<Responder> nextResponder() const override;
  bool performKeyEquivalent(const Event& event) override;

  const foundation::ActionTable& actionTable() const override;
  // Outlets: "delegate", "contentView", "initialFirstResponder".
  bool setOutlet(std::string_view name, const std::shared_ptr<foundation::Object>& value) override;
  // The window's own actions: performClose: needs a close button.
  bool validateMenuItem(MenuItem& item) override;

 protected:
  std::shared_ptr<Window> sharedWindow() { return std::static_pointer_cast<Window>(shared_from_this()); }
  void postNotification(const std::string& name);

 private:
  friend class Application;

  void resignKey();
  double chromeHeight() const;
  void presentationChanged();
  void showStandardButtonsForStyle();
  void selectKeyView(int step);
  // The index of the toolbar item whose slot holds `location`, or -1.
  long toolbarItemAt(Point location) const;
  // A toolbar strip click: the item pressed is clicked when the button comes up over it.
  bool trackToolbar(const Event& event);

  unsigned _styleMask = kWindowStyleMaskTitled;
  std::string _title;
  WindowTitleVisibility _titleVisibility = WindowTitleVisibility::Visible;
  bool _titlebarTransparent = false;
  bool _movableByBackground = false;
  bool _excludedFromWindowsMenu = false;
  double _alpha = 1;
  Rect _frame;
  std::shared_ptr<View> _frameView;
  std::shared_ptr<View> _titlebarView;
  std::shared_ptr<View> _contentView;
  std::shared_ptr<Button> _standardButtons[4];  // by WindowButton
  std::shared_ptr<LayoutGuide> _contentLayoutGuide;
  std::shared_ptr<Toolbar> _toolbar;
  std::weak_ptr<foundation::Object> _delegate;
  std::weak_ptr<WindowController> _windowController;
  std::weak_ptr<Responder> _firstResponder;
  std::weak_ptr<View> _initialFirstResponder;
  std::weak_ptr<Window> _parentWindow;
  std::vector<std::weak_ptr<Window>> _childWindows;
  std::vector<std::weak_ptr<View>> _keyViewLoop;
  bool _visible = false;
  bool _closed = false;
  bool _miniaturized = false;
  long _pressedToolbarItem = -1;
};

}  // namespace appkit
