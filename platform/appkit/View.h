#pragma once
// A rectangle in a window's view tree: frame (in the superview's coordinates), bounds, subviews
// in back-to-front order, hidden flag, drawing, hit testing, autoresizing and Auto Layout.
//
// Layout: a pass over the whole tree (`layoutSubtreeIfNeeded`) solves every active constraint
// of the tree together with the frames of views that translate their autoresizing mask and the
// intrinsic sizes of those that do not, then sets the frames of every view from the solution.
// A required constraint that cannot hold is left out of the pass and logged.
//
// Views live in shared pointers (the tree holds its subviews, a subview its superview weakly).

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Geometry.h"
#include "LayoutConstraint.h"
#include "LayoutGuide.h"
#include "Responder.h"

namespace appkit {

class MenuItem;
class ViewController;
class Window;

enum AutoresizingMask : unsigned {
  kViewNotSizable = 0,
  kViewMinXMargin = 1,
  kViewWidthSizable = 2,
  kViewMaxXMargin = 4,
  kViewMinYMargin = 8,
  kViewHeightSizable = 16,
  kViewMaxYMargin = 32,
};

constexpr double kViewNoIntrinsicMetric = -1;

class View : public Responder {
 public:
  explicit View(Rect frame = {});
  ~View() override;

  Rect frame() const { return _frame; }
  virtual void setFrame(Rect frame);
  void setFrameSize(Size size) { setFrame(Rect(_frame.origin, size)); }
  void setFrameOrigin(Point origin) { setFrame(Rect(origin, _frame.size)); }
  Rect bounds() const { return Rect(_boundsOrigin, _frame.size); }
  void setBoundsOrigin(Point origin) { _boundsOrigin = origin; }

  std::shared_ptr<View> superview() const { return _superview.lock(); }
  const std::vector<std::shared_ptr<View>>& subviews() const { return _subviews; }
  std::shared_ptr<Window> window() const { return _window.lock(); }

  enum class Ordering { Below = -1, Above = 1 };
  // Adds `view` in front of the others (after removing it from its old superview).
  void addSubview(const std::shared_ptr<View>& view);
  // Relative to `other` (a subview); null `other`: in front of or behind all of them.
  void addSubview(const std::shared_ptr<View>& view, Ordering ordering, const std::shared_ptr<View>& other);
  void setSubviews(std::vector<std::shared_ptr<View>> views);
  // Also drops the constraints held above it that refer to it or its subviews.
  void removeFromSuperview();
  bool isDescendantOf(const View& other) const;

  bool isHidden() const { return _hidden; }
  void setHidden(bool hidden) { _hidden = hidden; }
  // Hidden itself or inside a hidden view.
  bool isHiddenOrHasHiddenAncestor() const;

  long tag() const { return _tag; }
  void setTag(long tag) { _tag = tag; }
  const std::string& identifier() const { return _identifier; }
  void setIdentifier(std::string identifier) { _identifier = std::move(identifier); }
  bool wantsLayer() const { return _wantsLayer; }
  void setWantsLayer(bool wants) { _wantsLayer = wants; }
  virtual bool allowsVibrancy() const { return false; }
  const std::string& accessibilityDescription() const { return _accessibilityDescription; }
  void setAccessibilityDescription(std::string text) { _accessibilityDescription = std::move(text); }

  // Drawing: called by display() with the current graphics context set; draws this view only.
  virtual void drawRect(Rect dirtyRect);
  bool needsDisplay() const { return _needsDisplay; }
  void setNeedsDisplay(bool needs) { _needsDisplay = needs; }

  // The deepest visible view under `point` (in the superview's coordinates), or null.
  std::shared_ptr<View> hitTest(Point point);
  Point convertPointToView(Point point, const View* view) const;  // null view: window coordinates
  Point convertPointFromView(Point point, const View* view) const;
  Rect convertRectToView(Rect rect, const View* view) const;

  // Autoresizing.
  unsigned autoresizingMask() const { return _autoresizingMask; }
  void setAutoresizingMask(unsigned mask) { _autoresizingMask = mask; }
  bool autoresizesSubviews() const { return _autoresizesSubviews; }
  void setAutoresizesSubviews(bool resizes) { _autoresizesSubviews = resizes; }
  // The frame the mask gives this view when its superview changes from `oldSize` to `newSize`.
  Rect autoresizedFrame(Size oldSuperSize, Size newSuperSize) const;

  // Auto Layout.
  bool translatesAutoresizingMaskIntoConstraints() const { return _translatesAutoresizingMask; }
  void setTranslatesAutoresizingMaskIntoConstraints(bool translates) { _translatesAutoresizingMask = translates; }
  const std::vector<std::shared_ptr<LayoutConstraint>>& constraints() const { return _constraints; }
  // Held by this view and active from now on.
  void addConstraint(const std::shared_ptr<LayoutConstraint>& constraint);
  void removeConstraint(const std::shared_ptr<LayoutConstraint>& constraint);
  void addLayoutGuide(const std::shared_ptr<LayoutGuide>& guide);
  const std::vector<std::shared_ptr<LayoutGuide>>& layoutGuides() const { return _layoutGuides; }

  virtual Size intrinsicContentSize() const { return Size{kViewNoIntrinsicMetric, kViewNoIntrinsicMetric}; }
  LayoutPriority contentCompressionResistancePriority(LayoutConstraintOrientation orientation) const;
  void setContentCompressionResistancePriority(LayoutPriority priority, LayoutConstraintOrientation orientation);
  LayoutPriority contentHuggingPriority(LayoutConstraintOrientation orientation) const;
  void setContentHuggingPriority(LayoutPriority priority, LayoutConstraintOrientation orientation);

  // Lays out the whole tree this view belongs to.
  void layoutSubtreeIfNeeded();

  // The menu item that shows this view, if any (a view is in one item at a time).
  std::shared_ptr<MenuItem> enclosingMenuItem() const { return _enclosingMenuItem.lock(); }

  // The view controller whose view this is: it comes next in the responder chain.
  std::shared_ptr<ViewController> viewController() const { return _viewController.lock(); }

  std::shared_ptr<Responder> nextResponder() const override;

  // Tells the view controllers in this tree that their views appear (viewWillAppear, then
  // viewDidAppear); the window calls it when it is shown, and a view joining a visible window.
  void tellControllersOfAppearance();

  // Called after the view joined or left a superview or window.
  virtual void viewDidMoveToSuperview() {}
  virtual void viewDidMoveToWindow() {}

 protected:
  std::shared_ptr<View> sharedView() { return std::static_pointer_cast<View>(shared_from_this()); }

 private:
  friend class Window;
  friend class ViewController;
  friend class LayoutEngine;
  friend class LayoutConstraint;
  friend class MenuItem;

  void setWindowRecursively(const std::shared_ptr<Window>& window);
  void insertSubview(const std::shared_ptr<View>& view, size_t index);
  void dropConstraintsReferringTo(const View& removed);

  Rect _frame;
  Point _boundsOrigin;
  std::weak_ptr<View> _superview;
  std::vector<std::shared_ptr<View>> _subviews;
  std::weak_ptr<Window> _window;
  std::weak_ptr<ViewController> _viewController;
  std::weak_ptr<MenuItem> _enclosingMenuItem;
  bool _hidden = false;
  bool _needsDisplay = true;
  bool _wantsLayer = false;
  long _tag = 0;
  std::string _identifier;
  std::string _accessibilityDescription;
  unsigned _autoresizingMask = kViewNotSizable;
  bool _autoresizesSubviews = true;
  bool _translatesAutoresizingMask = true;
  std::vector<std::shared_ptr<LayoutConstraint>> _constraints;
  std::vector<std::shared_ptr<LayoutGuide>> _layoutGuides;
  LayoutPriority _compressionResistance[2] = {kLayoutPriorityDefaultHigh, kLayoutPriorityDefaultHigh};
  LayoutPriority _hugging[2] = {kLayoutPriorityDefaultLow, kLayoutPriorityDefaultLow};
};

}  // namespace appkit
