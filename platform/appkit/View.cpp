/*
 * Keeps a tree of views consistent while views are added, reordered, removed, resized, hit-tested
 * and laid out. Insertions go through insertSubview, which detaches the view from any old
 * superview, links it and passes the window down its subtree; removeFromSuperview undoes this,
 * first dropping ancestors' constraints that reach into the subtree. Links down the tree are
 * strong and links up are weak, so a view must be owned by a shared pointer before it gets
 * children or constraints.
 */
#include "View.h"

#include <algorithm>

#include "LayoutEngine.h"
#include "ViewController.h"
#include "Window.h"

namespace appkit {

View::View(Rect frame) : _frame(frame) {}

View::~View() = default;

void View::setFrame(Rect frame) {
  const Size oldSize = _frame.size;
  _frame = frame;
  _needsDisplay = true;
  // Subviews are placed relative to this view, so a move alone needs no work here. A new size
  // travels down the tree through each resized subview's own setFrame.
  if (_autoresizesSubviews && !(oldSize == frame.size)) {
    for (const auto& subview : _subviews) {
      if (subview->_translatesAutoresizingMask) subview->setFrame(subview->autoresizedFrame(oldSize, frame.size));
    }
  }
}

Rect View::autoresizedFrame(Size oldSuperSize, Size newSuperSize) const {
  // Per axis: a sizable length takes up the change; otherwise a flexible low margin does (the
  // view keeps its distance from the far edge); otherwise the view stays where it is.
  auto axis = [](double origin, double length, double oldSuper, double newSuper, bool lowFlexible, bool sizable) {
    // When the superview widens from 200 to 300, a view at x 10 with width 50 gets width 150 if
    // sizable; with only a flexible low margin it moves to x 110 and keeps its width.
    const double delta = newSuper - oldSuper;
    if (sizable) return std::make_pair(origin, std::max(0.0, length + delta));
    if (lowFlexible) return std::make_pair(origin + delta, length);
    return std::make_pair(origin, length);
  };
  auto [x, width] = axis(_frame.origin.x, _frame.size.width, oldSuperSize.width, newSuperSize.width,
                         _autoresizingMask & kViewMinXMargin, _autoresizingMask & kViewWidthSizable);
  auto [y, height] = axis(_frame.origin.y, _frame.size.height, oldSuperSize.height, newSuperSize.height,
                          _autoresizingMask & kViewMinYMargin, _autoresizingMask & kViewHeightSizable);
  return Rect(x, y, width, height);
}

void View::insertSubview(const std::shared_ptr<View>& view, size_t index) {
  // Putting a view under itself or under one of its own descendants would close a loop, and walks
  // up the superview chain would not end.
  if (!view || view.get() == this || isDescendantOf(*view)) return;
  // A view already here is only reordered: its constraints, window and first responder stay, and
  // no viewDidMove callback runs.
  if (view->superview().get() == this) {
    auto it = std::find(_subviews.begin(), _subviews.end(), view);
    const size_t old = static_cast<size_t>(it - _subviews.begin());
    _subviews.erase(it);
    // The index was counted before the erase. Moving A to index 2 in [A, B, C] erases it from 0,
    // so the index becomes 1 and the result is [B, A, C].
    if (index > old) --index;
    _subviews.insert(_subviews.begin() + static_cast<long>(std::min(index, _subviews.size())), view);
    return;
  }
  view->removeFromSuperview();
  _subviews.insert(_subviews.begin() + static_cast<long>(std::min(index, _subviews.size())), view);
  // Superview before window, so that viewDidMoveToWindow and the appearance calls already see the
  // new parent.
  view->_superview = sharedView();
  view->setWindowRecursively(window());
  view->viewDidMoveToSuperview();
}

void View::addSubview(const std::shared_ptr<View>& view) { insertSubview(view, _subviews.size()); }

void View::addSubview(const std::shared_ptr<View>& view, Ordering ordering, const std::shared_ptr<View>& other) {
  auto it = other ? std::find(_subviews.begin(), _subviews.end(), other) : _subviews.end();
  if (it == _subviews.end()) {
    insertSubview(view, ordering == Ordering::Above ? _subviews.size() : 0);
    return;
  }
  const size_t index = static_cast<size_t>(it - _subviews.begin());
  insertSubview(view, ordering == Ordering::Above ? index + 1 : index);
}

// Taking the list by value keeps views that are in both the old and new lists alive between
// removal and re-adding. They still lose the constraints that ancestors hold on them.
void View::setSubviews(std::vector<std::shared_ptr<View>> views) {
  while (!_subviews.empty()) _subviews.back()->removeFromSuperview();
  for (const auto& view : views) addSubview(view);
}

void View::dropConstraintsReferringTo(const View& removed) {
  auto refersToRemoved = [&removed](const std::shared_ptr<LayoutConstraint>& constraint) {
    for (const auto& item : {constraint->firstItem(), constraint->secondItem()}) {
      if (!item) continue;
      const View* view = dynamic_cast<const View*>(item.get());
      // A guide is not a view itself, so it counts as the view that owns it.
      if (auto* guide = dynamic_cast<const LayoutGuide*>(item.get())) view = guide->owningView().get();
      if (view && (view == &removed || view->isDescendantOf(removed))) return true;
    }
    return false;
  };
  auto end = std::remove_if(_constraints.begin(), _constraints.end(), [&](const auto& constraint) {
    if (!refersToRemoved(constraint)) return false;
    constraint->_holder.reset();
    return true;
  });
  _constraints.erase(end, _constraints.end());
}

void View::removeFromSuperview() {
  auto parent = superview();
  if (!parent) return;
  // The parent's list may hold the last strong reference; without this one, the erase could
  // destroy the view in the middle of the method.
  auto keepAlive = sharedView();
  for (auto ancestor = parent; ancestor; ancestor = ancestor->superview()) ancestor->dropConstraintsReferringTo(*this);
  auto& siblings = parent->_subviews;
  siblings.erase(std::remove(siblings.begin(), siblings.end(), keepAlive), siblings.end());
  _superview.reset();
  setWindowRecursively(nullptr);
  viewDidMoveToSuperview();
}

bool View::isDescendantOf(const View& other) const {
  for (auto ancestor = superview(); ancestor; ancestor = ancestor->superview()) {
    if (ancestor.get() == &other) return true;
  }
  return false;
}

bool View::isHiddenOrHasHiddenAncestor() const {
  if (_hidden) return true;
  for (auto ancestor = superview(); ancestor; ancestor = ancestor->superview()) {
    if (ancestor->_hidden) return true;
  }
  return false;
}

// Subviews are updated before this view's own callback, so viewDidMoveToWindow runs children
// first, and each view finds its own subtree already in the new window.
void View::setWindowRecursively(const std::shared_ptr<Window>& window) {
  auto old = _window.lock();
  const bool changed = old != window;
  // A first responder that leaves its window gives the place back to the window.
  if (changed && old && old->firstResponder().get() == this) old->makeFirstResponder(nullptr);
  _window = window;
  for (const auto& subview : _subviews) subview->setWindowRecursively(window);
  if (changed) viewDidMoveToWindow();
  // Only this view's controller is told here, since the recursion has already dealt with those
  // below.
  if (changed && window && window->isVisible()) {
    if (auto controller = viewController()) {
      controller->viewWillAppear();
      controller->viewDidAppear();
    }
  }
}

void View::tellControllersOfAppearance() {
  if (auto controller = viewController()) {
    controller->viewWillAppear();
    controller->viewDidAppear();
  }
  // Iterates over a copy, since a controller's callback may add or remove subviews and so
  // invalidate iterators into the live list.
  for (const auto& subview : std::vector<std::shared_ptr<View>>(_subviews)) subview->tellControllersOfAppearance();
}

void View::drawRect(Rect) {}

std::shared_ptr<View> View::hitTest(Point point) {
  // Subviews are tried only when the point is inside this frame, so a part that sticks out of its
  // superview gets no hits.
  if (_hidden || !_frame.contains(point)) return nullptr;
  // With frame origin (10, 20) and bounds origin (0, 5), the point (15, 30) becomes (5, 15).
  const Point local{point.x - _frame.origin.x + _boundsOrigin.x, point.y - _frame.origin.y + _boundsOrigin.y};
  for (auto it = _subviews.rbegin(); it != _subviews.rend(); ++it) {
    if (auto hit = (*it)->hitTest(local)) return hit;
  }
  return sharedView();
}

Point View::convertPointToView(Point point, const View* view) const {
  // Up to the root, then down to `view`.
  Point root = point;
  for (const View* current = this; current; current = current->superview().get()) {
    root.x += current->_frame.origin.x - current->_boundsOrigin.x;
    root.y += current->_frame.origin.y - current->_boundsOrigin.y;
    if (!current->superview()) {
      // The root's own frame origin is its place in the window, not part of window coordinates.
      root.x -= current->_frame.origin.x;
      root.y -= current->_frame.origin.y;
    }
  }
  if (!view) return root;
  // The null view makes the nested call stop at the root, so the two conversions do not recurse
  // forever. Both views must share a root, or the result mixes two coordinate systems.
  return view->convertPointFromView(root, nullptr);
}

Point View::convertPointFromView(Point point, const View* view) const {
  const Point root = view ? view->convertPointToView(point, nullptr) : point;
  // Conversion is a pure shift, so it is enough to know where this view's (0, 0) lands: if that is
  // (10, 20), the root point (15, 30) becomes (5, 10).
  const Point origin = convertPointToView(Point{0, 0}, nullptr);
  return Point{root.x - origin.x, root.y - origin.y};
}

Rect View::convertRectToView(Rect rect, const View* view) const {
  return Rect(convertPointToView(rect.origin, view), rect.size);
}

void View::addConstraint(const std::shared_ptr<LayoutConstraint>& constraint) {
  if (!constraint) return;
  // A constraint has one holder at a time: adding it again here changes nothing, and one held
  // elsewhere moves.
  if (auto holder = constraint->_holder.lock()) {
    if (holder.get() == this) return;
    holder->removeConstraint(constraint);
  }
  _constraints.push_back(constraint);
  constraint->_holder = sharedView();
}

void View::removeConstraint(const std::shared_ptr<LayoutConstraint>& constraint) {
  auto it = std::find(_constraints.begin(), _constraints.end(), constraint);
  if (it == _constraints.end()) return;
  (*it)->_holder.reset();
  _constraints.erase(it);
}

void View::addLayoutGuide(const std::shared_ptr<LayoutGuide>& guide) {
  if (!guide) return;
  guide->_owningView = sharedView();
  _layoutGuides.push_back(guide);
}

LayoutPriority View::contentCompressionResistancePriority(LayoutConstraintOrientation orientation) const {
  // The orientation's numeric value is the array index, so it must be 0 or 1.
  return _compressionResistance[static_cast<int>(orientation)];
}

void View::setContentCompressionResistancePriority(LayoutPriority priority, LayoutConstraintOrientation orientation) {
  _compressionResistance[static_cast<int>(orientation)] = priority;
}

LayoutPriority View::contentHuggingPriority(LayoutConstraintOrientation orientation) const {
  return _hugging[static_cast<int>(orientation)];
}

void View::setContentHuggingPriority(LayoutPriority priority, LayoutConstraintOrientation orientation) {
  _hugging[static_cast<int>(orientation)] = priority;
}

void View::layoutSubtreeIfNeeded() {
  View* root = this;
  while (auto parent = root->superview()) root = parent.get();
  LayoutEngine(*root).layout();
}

// The controller comes before an explicitly set responder. Its own nextResponder goes on to this
// view's superview, so the chain does not come back here.
std::shared_ptr<Responder> View::nextResponder() const {
  if (auto controller = _viewController.lock()) return controller;
  if (auto explicitNext = Responder::nextResponder()) return explicitNext;
  if (auto parent = superview()) return parent;
  return window();
}

}  // namespace appkit
