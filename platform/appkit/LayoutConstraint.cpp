/*
 * Builds layout constraints, finds the view that should hold each one, and writes them as readable
 * text for the log. Activation maps both items to views and climbs from the first until a view
 * also contains the second, which then receives the constraint. Both items and the holder are weak
 * references, so a constraint keeps no view alive, and it counts as active while its holder
 * exists.
 */
#include "LayoutConstraint.h"

#include <algorithm>
#include <cmath>
#include <sstream>

#include "View.h"
#include "foundation/SystemLog.h"

namespace appkit {

namespace {

// The view in whose tree an item lives: the view itself, or a guide's owning view.
std::shared_ptr<View> viewOfItem(const std::shared_ptr<foundation::Object>& item) {
  if (auto view = std::dynamic_pointer_cast<View>(item)) return view;
  if (auto guide = std::dynamic_pointer_cast<LayoutGuide>(item)) return guide->owningView();
  // Null comes back for a null item, for an object that is neither view nor guide, and for a guide
  // without a living owner.
  return nullptr;
}

const char* attributeName(LayoutAttribute attribute) {
  switch (attribute) {
    case LayoutAttribute::Left: return "left";
    case LayoutAttribute::Right: return "right";
    case LayoutAttribute::Top: return "top";
    case LayoutAttribute::Bottom: return "bottom";
    case LayoutAttribute::Leading: return "leading";
    case LayoutAttribute::Trailing: return "trailing";
    case LayoutAttribute::Width: return "width";
    case LayoutAttribute::Height: return "height";
    case LayoutAttribute::CenterX: return "centerX";
    case LayoutAttribute::CenterY: return "centerY";
    case LayoutAttribute::NotAnAttribute: break;
  }
  return "none";
}

// An item that has been destroyed locks to null, so it also shows as "nil".
std::string itemName(const std::shared_ptr<foundation::Object>& item) {
  if (!item) return "nil";
  if (auto view = std::dynamic_pointer_cast<View>(item); view && !view->identifier().empty()) return view->identifier();
  if (auto guide = std::dynamic_pointer_cast<LayoutGuide>(item); guide && !guide->identifier().empty()) {
    return guide->identifier();
  }
  return item->className();
}

}  // namespace

std::shared_ptr<LayoutConstraint> LayoutConstraint::constraintWithItem(
    const std::shared_ptr<foundation::Object>& item1, LayoutAttribute attribute1, LayoutRelation relation,
    const std::shared_ptr<foundation::Object>& item2, LayoutAttribute attribute2, double multiplier, double constant) {
  auto constraint = std::make_shared<LayoutConstraint>();
  constraint->_firstItem = item1;
  constraint->_firstAttribute = attribute1;
  constraint->_relation = relation;
  constraint->_secondItem = item2;
  // Without a second item the given attribute is dropped, leaving the constant alone on the
  // right-hand side.
  constraint->_secondAttribute = item2 ? attribute2 : LayoutAttribute::NotAnAttribute;
  constraint->_multiplier = multiplier;
  constraint->_constant = constant;
  return constraint;
}

void LayoutConstraint::setConstant(double constant) { _constant = constant; }

// The clamp keeps priorities in the solver's range of 1 to 1000: 0 becomes 1 and 1200 becomes
// 1000.
void LayoutConstraint::setPriority(LayoutPriority priority) { _priority = std::clamp(priority, 1.0f, 1000.0f); }

void LayoutConstraint::setActive(bool active) {
  if (!active) {
    if (auto holder = _holder.lock()) {
      holder->removeConstraint(std::static_pointer_cast<LayoutConstraint>(shared_from_this()));
    }
    return;
  }
  // A constraint that already has a holder stays with it; moving it means deactivating it first.
  if (isActive()) return;
  auto first = viewOfItem(firstItem());
  auto second = viewOfItem(secondItem());
  std::shared_ptr<View> holder;
  if (!second || first == second) {
    holder = first;
  } else if (first) {
    // The climb starts at the first item's own view, so the first match is the nearest. With label
    // inside B inside A, and bar inside C inside A, label and B fail and A is chosen.
    for (auto candidate = first; candidate && !holder; candidate = candidate->superview()) {
      if (candidate == second || second->isDescendantOf(*candidate)) holder = candidate;
    }
  }
  if (!holder) {
    foundation::NoticeLog("Unable to activate constraint %@: its items have no common ancestor", description());
    return;
  }
  // shared_from_this needs the constraint to be owned by a shared_ptr, as constraintWithItem
  // arranges.
  holder->addConstraint(std::static_pointer_cast<LayoutConstraint>(shared_from_this()));
}

std::string LayoutConstraint::description() const {
  std::ostringstream text;
  text << "<LayoutConstraint: " << itemName(firstItem()) << '.' << attributeName(_firstAttribute) << ' '
       << (_relation == LayoutRelation::Equal ? "==" : _relation == LayoutRelation::LessThanOrEqual ? "<=" : ">=");
  if (auto second = secondItem()) {
    text << ' ' << itemName(second) << '.' << attributeName(_secondAttribute);
    if (_multiplier != 1) text << " * " << _multiplier;
    // The sign is written as an operator before the absolute value, so -270 reads " - 270"; a
    // multiplier of 1 and a constant of 0 are left out.
    if (_constant != 0) text << (_constant < 0 ? " - " : " + ") << std::fabs(_constant);
  } else {
    text << ' ' << _constant;
  }
  text << " @" << _priority << '>';
  return text.str();
}

}  // namespace appkit
