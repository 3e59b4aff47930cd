/*
 * Runs one layout pass by turning a view tree into linear constraints and reading the solution
 * back as frames. Each view and guide gets four solver variables, its box, in the root's
 * coordinates; frame rules, intrinsic sizes and user constraints are then added in that order and
 * the results converted to parent-relative frames. Boxes must exist before constraints refer to
 * them, and the old frames must be read before they are overwritten. Nothing is cleared between
 * calls, so an engine object suits a single pass.
 */
#include "LayoutEngine.h"

#include <algorithm>

#include "foundation/SystemLog.h"

namespace appkit {

namespace {

using Relation = LayoutSolver::Relation;

// Builds coefficient * variable + constant, to be compared with 0: term(width, 1, -80) as an
// equality fixes the width at 80.
LayoutSolver::Expression term(LayoutSolver::Variable variable, double coefficient = 1, double constant = 0) {
  return {{{variable, coefficient}}, constant};
}

// Adds other * factor to `into` in place and returns it for chaining. A factor of -1 moves an
// expression to the other side of the relation; repeated variables stay separate terms.
LayoutSolver::Expression& add(LayoutSolver::Expression& into, const LayoutSolver::Expression& other, double factor) {
  for (const auto& t : other.terms) into.terms.push_back({t.variable, t.coefficient * factor});
  into.constant += other.constant * factor;
  return into;
}

}  // namespace

// Walks the tree depth first and stores raw pointers, so the views and guides must stay alive and
// in place until the pass ends.
void LayoutEngine::gather(View& view) {
  _views.push_back(&view);
  boxFor(&view);
  for (const auto& guide : view._layoutGuides) {
    _guides.push_back(guide.get());
    boxFor(guide.get());
  }
  for (const auto& subview : view._subviews) gather(*subview);
}

// Keyed by object address, so asking again for the same item gives the same four variables.
LayoutEngine::Box& LayoutEngine::boxFor(const foundation::Object* item) {
  auto found = _boxes.find(item);
  if (found != _boxes.end()) return found->second;
  Box box{_solver.newVariable(), _solver.newVariable(), _solver.newVariable(), _solver.newVariable()};
  return _boxes.emplace(item, box).first->second;
}

std::optional<LayoutSolver::Expression> LayoutEngine::attributeExpression(
    const std::shared_ptr<foundation::Object>& item, LayoutAttribute attribute) {
  // An item that no longer exists arrives as null, which has no box, and is treated like one
  // outside the tree.
  auto found = _boxes.find(item.get());
  if (found == _boxes.end()) return std::nullopt;  // not in this tree
  const Box& box = found->second;
  Expression e;
  switch (attribute) {
    case LayoutAttribute::Left:
    case LayoutAttribute::Leading:
      e.terms = {{box.x, 1}};
      break;
    case LayoutAttribute::Right:
    case LayoutAttribute::Trailing:
      e.terms = {{box.x, 1}, {box.width, 1}};
      break;
    // The y axis points up: with y 10 and height 20, bottom is 10, centerY 20 and top 30.
    case LayoutAttribute::Bottom:
      e.terms = {{box.y, 1}};
      break;
    case LayoutAttribute::Top:
      e.terms = {{box.y, 1}, {box.height, 1}};
      break;
    case LayoutAttribute::Width:
      e.terms = {{box.width, 1}};
      break;
    case LayoutAttribute::Height:
      e.terms = {{box.height, 1}};
      break;
    case LayoutAttribute::CenterX:
      e.terms = {{box.x, 1}, {box.width, 0.5}};
      break;
    case LayoutAttribute::CenterY:
      e.terms = {{box.y, 1}, {box.height, 0.5}};
      break;
    case LayoutAttribute::NotAnAttribute:
      return std::nullopt;
  }
  return e;
}

void LayoutEngine::require(Expression expression, Relation relation) {
  _solver.addConstraint(expression, relation, LayoutSolver::kRequired);
}

void LayoutEngine::prefer(Expression expression, Relation relation, double priority) {
  _solver.addConstraint(expression, relation, priority);
}

void LayoutEngine::addFrameConstraints() {
  // The root stays where it is; views that translate their mask follow their superview as the
  // mask says; guides with a provider are fixed inside their owning view.
  for (View* view : _views) {
    const Box& box = _boxes.at(view);
    auto parent = view->superview();
    if (view == &_root) {
      // The root's box starts at 0, 0 because all boxes use its coordinates; its size is pinned to
      // the current frame, so constraints inside cannot resize it.
      require(term(box.x));
      require(term(box.y));
      require(term(box.width, 1, -view->_frame.size.width));
      require(term(box.height, 1, -view->_frame.size.height));
      continue;
    }
    if (!view->_translatesAutoresizingMask) continue;
    // Every view but the root was reached through its superview's subviews, so the parent already
    // has a box.
    const Box& super = _boxes.at(parent.get());
    const Rect f = view->_frame;
    const Size superSize = parent->_frame.size;
    // A parent that does not autoresize its subviews makes them keep their offset and size.
    const unsigned mask = parent->_autoresizesSubviews ? view->_autoresizingMask : kViewNotSizable;
    // Writes one axis of the mask as two equalities, using margins measured in the frames from
    // before this pass. Take low 20, size 50 and a parent of 200, so high is 130. If the parent
    // solves to 300, a sizable view grows to 300 - 150 = 150 at offset 20; one with only a
    // flexible low margin keeps 50 and moves to offset 120; otherwise both values stay.
    auto axis = [&](LayoutSolver::Variable origin, LayoutSolver::Variable length, LayoutSolver::Variable superOrigin,
                    LayoutSolver::Variable superLength, double low, double size, double superExtent, bool lowFlexible,
                    bool sizable) {
      const double high = superExtent - low - size;  // the far margin
      // origin = superOrigin + low (or superOrigin + superLength - high - size)
      Expression place = term(origin);
      add(place, term(superOrigin), -1);
      // When the length is sizable it absorbs the whole change, so a flexible low margin matters
      // only for a fixed length.
      if (!sizable && lowFlexible) {
        add(place, term(superLength), -1);
        place.constant += high + size;
      } else {
        place.constant -= low;
      }
      require(place);
      Expression extent = term(length);
      if (sizable) {
        add(extent, term(superLength), -1);
        extent.constant += low + high;
      } else {
        extent.constant -= size;
      }
      require(extent);
    };
    axis(box.x, box.width, super.x, super.width, f.origin.x, f.size.width, superSize.width, mask & kViewMinXMargin,
         mask & kViewWidthSizable);
    axis(box.y, box.height, super.y, super.height, f.origin.y, f.size.height, superSize.height,
         mask & kViewMinYMargin, mask & kViewHeightSizable);
  }
  for (LayoutGuide* guide : _guides) {
    auto owner = guide->owningView();
    // Guides without a provider get no position here; user constraints have to place them.
    if (!owner || !guide->_frameProvider) continue;
    const Box& box = _boxes.at(guide);
    const Box& ownerBox = _boxes.at(owner.get());
    const Rect r = guide->_frameProvider();
    Expression x = term(box.x);
    add(x, term(ownerBox.x), -1).constant -= r.origin.x;
    require(x);
    Expression y = term(box.y);
    add(y, term(ownerBox.y), -1).constant -= r.origin.y;
    require(y);
    require(term(box.width, 1, -r.size.width));
    require(term(box.height, 1, -r.size.height));
  }
}

void LayoutEngine::addIntrinsicSizeConstraints() {
  for (View* view : _views) {
    // The root and mask-driven views already have required sizes, so intrinsic sizes would have no
    // say.
    if (view == &_root || view->_translatesAutoresizingMask) continue;
    const Size intrinsic = view->intrinsicContentSize();
    const Box& box = _boxes.at(view);
    const double lengths[2] = {intrinsic.width, intrinsic.height};
    const LayoutSolver::Variable variables[2] = {box.width, box.height};
    for (int axis = 0; axis < 2; ++axis) {
      // A negative length means the view has no intrinsic size on this axis.
      if (lengths[axis] < 0) continue;
      // Two inequalities let shrinking and growing be resisted separately. For an intrinsic width
      // of 80 with resistance 750 and hugging 250, a wish at 500 for width 200 wins, but one for
      // width 40 loses.
      prefer(term(variables[axis], 1, -lengths[axis]), Relation::GreaterThanOrEqual, view->_compressionResistance[axis]);
      prefer(term(variables[axis], 1, -lengths[axis]), Relation::LessThanOrEqual, view->_hugging[axis]);
    }
  }
  // Sizes are never negative.
  for (const auto& entry : _boxes) {
    // These go in before the user constraints, so a required one that would force a negative size
    // is the one refused.
    require(term(entry.second.width), Relation::GreaterThanOrEqual);
    require(term(entry.second.height), Relation::GreaterThanOrEqual);
  }
}

void LayoutEngine::addUserConstraints() {
  // Parents come first in _views and the sort is stable, so constraints of equal priority keep
  // tree order.
  std::vector<std::shared_ptr<LayoutConstraint>> all;
  for (View* view : _views) all.insert(all.end(), view->_constraints.begin(), view->_constraints.end());
  // Required ones first, so that a conflict is pinned on the constraint that causes it.
  std::stable_sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a->priority() > b->priority(); });
  for (const auto& constraint : all) {
    auto first = attributeExpression(constraint->firstItem(), constraint->firstAttribute());
    // An attribute without an expression, such as one of an item outside this tree, makes the pass
    // skip the constraint without a message.
    if (!first) continue;
    Expression expression = *first;
    if (constraint->secondItem()) {
      auto second = attributeExpression(constraint->secondItem(), constraint->secondAttribute());
      if (!second) continue;
      add(expression, *second, -constraint->multiplier());
    }
    // Everything is moved to the left of the relation: label.width <= bar.width - 270 becomes
    // label.width - bar.width + 270 <= 0.
    expression.constant -= constraint->constant();
    // The cast relies on both relation enums using -1, 0 and 1 for the same meanings.
    const auto relation = static_cast<Relation>(static_cast<int>(constraint->relation()));
    std::string reason;
    if (!_solver.addConstraint(expression, relation, constraint->priority(), &reason)) {
      foundation::NoticeLog("Unable to simultaneously satisfy constraints: breaking %@ (%@)", constraint->description(),
                           reason);
    }
  }
}

void LayoutEngine::applyFrames() {
  for (View* view : _views) {
    // The root keeps its frame; its superview, if it has one, has no box, and the lookup below
    // would throw.
    if (view == &_root) continue;
    const Box& box = _boxes.at(view);
    const Box& super = _boxes.at(view->superview().get());
    // Subtracting the parent's origin turns root coordinates into the parent's: x 150 in a parent
    // at 100 gives 50.
    const Rect frame(_solver.value(box.x) - _solver.value(super.x), _solver.value(box.y) - _solver.value(super.y),
                     _solver.value(box.width), _solver.value(box.height));
    // Set directly: the pass has placed every subview already, so no autoresizing on top.
    view->_frame = frame;
  }
  for (LayoutGuide* guide : _guides) {
    auto owner = guide->owningView();
    // A guide whose owner is gone keeps its previous frame.
    if (!owner) continue;
    const Box& box = _boxes.at(guide);
    const Box& ownerBox = _boxes.at(owner.get());
    guide->_frame = Rect(_solver.value(box.x) - _solver.value(ownerBox.x), _solver.value(box.y) - _solver.value(ownerBox.y),
                         _solver.value(box.width), _solver.value(box.height));
  }
}

void LayoutEngine::layout() {
  gather(_root);
  addFrameConstraints();
  addIntrinsicSizeConstraints();
  addUserConstraints();
  applyFrames();
}

}  // namespace appkit
