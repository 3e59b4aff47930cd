#pragma once
// Auto Layout helpers for views built in code: each pins one attribute of a view with one
// constraint (multiplier 1). Every helper first turns off the view's translation of its
// autoresizing mask. Helpers that relate to the superview read it when they run, so call them
// after the view was added; without a superview they make no constraint, log it and return null.

#include <memory>

#include "appkit/LayoutConstraint.h"
#include "appkit/View.h"

namespace quellora {

class ViewExtensions {
 public:
  using Attribute = appkit::LayoutAttribute;
  using Relation = appkit::LayoutRelation;
  using Constraint = std::shared_ptr<appkit::LayoutConstraint>;

  // view.attribute = superview.attribute
  static Constraint constrainToSuperview(const std::shared_ptr<appkit::View>& view, Attribute attribute);
  // view.attribute = superview.attribute + offset
  static Constraint constrainToSuperviewOffset(const std::shared_ptr<appkit::View>& view, Attribute attribute,
                                               double offset);
  // view.attribute (relation) superview.attribute + offset
  static Constraint constrainToSuperviewOffsetRelation(const std::shared_ptr<appkit::View>& view, Attribute attribute,
                                                       double offset, Relation relation);
  // view.left = other.right + offset, at `priority`
  static Constraint constrainToRightOfOffsetPriority(const std::shared_ptr<appkit::View>& view,
                                                     const std::shared_ptr<appkit::View>& other, long offset,
                                                     float priority);
  // view.top = other.top; `other` is a view or a layout guide
  static Constraint alignToTopOf(const std::shared_ptr<appkit::View>& view,
                                 const std::shared_ptr<foundation::Object>& other);
  // view.width = width and view.height = height, both added to the view itself
  static void constrainToWidthHeight(const std::shared_ptr<appkit::View>& view, double width, double height);
};

}  // namespace quellora
