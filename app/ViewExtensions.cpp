/*
 * Builds Auto Layout constraints and switches them on at once, so a caller needs the returned
 * pointer only to change or remove one later. The superview helpers funnel into
 * constrainToSuperviewOffsetRelation, while the others build their own constraints. A null view,
 * or a null second item, ends a call quietly before anything is changed. No state is kept between
 * calls, so repeating a call adds another constraint instead of replacing the earlier one.
 */
#include "ViewExtensions.h"

#include "foundation/SystemLog.h"

namespace quellora {

using appkit::LayoutConstraint;

ViewExtensions::Constraint ViewExtensions::constrainToSuperview(const std::shared_ptr<appkit::View>& view,
                                                                Attribute attribute) {
  return constrainToSuperviewOffsetRelation(view, attribute, 0, Relation::Equal);
}

ViewExtensions::Constraint ViewExtensions::constrainToSuperviewOffset(const std::shared_ptr<appkit::View>& view,
                                                                      Attribute attribute, double offset) {
  return constrainToSuperviewOffsetRelation(view, attribute, offset, Relation::Equal);
}

ViewExtensions::Constraint ViewExtensions::constrainToSuperviewOffsetRelation(
    const std::shared_ptr<appkit::View>& view, Attribute attribute, double offset, Relation relation) {
  if (!view) return nullptr;
  view->setTranslatesAutoresizingMaskIntoConstraints(false);
  auto superview = view->superview();
  // The mask translation is already off here, so a view that fails this check stays without
  // constraints made from its frame.
  if (!superview) {
    foundation::NoticeLog("A view has no superview to be constrained to (attribute %d)", static_cast<int>(attribute));
    return nullptr;
  }
  // The offset is added to the superview's value: with Right, offset -20 and a superview right
  // edge at 300, Equal puts the view's right edge at 280.
  auto constraint = LayoutConstraint::constraintWithItem(view, attribute, relation, superview, attribute, 1, offset);
  constraint->setActive(true);
  return constraint;
}

ViewExtensions::Constraint ViewExtensions::constrainToRightOfOffsetPriority(const std::shared_ptr<appkit::View>& view,
                                                                            const std::shared_ptr<appkit::View>& other,
                                                                            long offset, float priority) {
  if (!view || !other) return nullptr;
  view->setTranslatesAutoresizingMaskIntoConstraints(false);
  auto constraint = LayoutConstraint::constraintWithItem(view, Attribute::Left, Relation::Equal, other, Attribute::Right,
                                                         1, static_cast<double>(offset));
  // Set before activation, because Auto Layout does not allow an installed constraint to change
  // between required and optional.
  constraint->setPriority(priority);
  constraint->setActive(true);
  return constraint;
}

ViewExtensions::Constraint ViewExtensions::alignToTopOf(const std::shared_ptr<appkit::View>& view,
                                                        const std::shared_ptr<foundation::Object>& other) {
  if (!view || !other) return nullptr;
  view->setTranslatesAutoresizingMaskIntoConstraints(false);
  auto constraint = LayoutConstraint::constraintWithItem(view, Attribute::Top, Relation::Equal, other, Attribute::Top, 1, 0);
  constraint->setActive(true);
  return constraint;
}

void ViewExtensions::constrainToWidthHeight(const std::shared_ptr<appkit::View>& view, double width, double height) {
  if (!view) return;
  view->setTranslatesAutoresizingMaskIntoConstraints(false);
  // With no second item the constant alone is the size, so this works even before the view has a
  // superview.
  view->addConstraint(LayoutConstraint::constraintWithItem(view, Attribute::Width, Relation::Equal, nullptr,
                                                           Attribute::NotAnAttribute, 1, width));
  view->addConstraint(LayoutConstraint::constraintWithItem(view, Attribute::Height, Relation::Equal, nullptr,
                                                           Attribute::NotAnAttribute, 1, height));
}

}  // namespace quellora
