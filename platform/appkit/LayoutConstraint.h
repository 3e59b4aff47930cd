#pragma once
// One linear relation between two layout items (views or layout guides), or between one item's
// attribute and a constant: item1.attribute1 (relation) item2.attribute2 x multiplier + constant.
// An active constraint is held by the nearest view that contains both items and takes part in
// every layout pass of that view's tree.

#include <memory>
#include <string>

#include "foundation/Object.h"

namespace appkit {

class View;

enum class LayoutAttribute {
  NotAnAttribute = 0,
  Left = 1,
  Right = 2,
  Top = 3,
  Bottom = 4,
  Leading = 5,
  Trailing = 6,
  Width = 7,
  Height = 8,
  CenterX = 9,
  CenterY = 10,
};

enum class LayoutRelation { LessThanOrEqual = -1, Equal = 0, GreaterThanOrEqual = 1 };

enum class LayoutConstraintOrientation { Horizontal = 0, Vertical = 1 };

using LayoutPriority = float;
constexpr LayoutPriority kLayoutPriorityRequired = 1000;
constexpr LayoutPriority kLayoutPriorityDefaultHigh = 750;
constexpr LayoutPriority kLayoutPriorityDefaultLow = 250;
constexpr LayoutPriority kLayoutPriorityFittingSizeCompression = 50;

class LayoutConstraint : public foundation::Object {
 public:
  // `item2` may be null with attribute2 NotAnAttribute: item1.attribute1 (relation) constant.
  static std::shared_ptr<LayoutConstraint> constraintWithItem(const std::shared_ptr<foundation::Object>& item1,
                                                              LayoutAttribute attribute1, LayoutRelation relation,
                                                              const std::shared_ptr<foundation::Object>& item2,
                                                              LayoutAttribute attribute2, double multiplier,
                                                              double constant);

  std::shared_ptr<foundation::Object> firstItem() const { return _firstItem.lock(); }
  std::shared_ptr<foundation::Object> secondItem() const { return _secondItem.lock(); }
  LayoutAttribute firstAttribute() const { return _firstAttribute; }
  LayoutAttribute secondAttribute() const { return _secondAttribute; }
  LayoutRelation relation() const { return _relation; }
  double multiplier() const { return _multiplier; }
  double constant() const { return _constant; }
  void setConstant(double constant);
  LayoutPriority priority() const { return _priority; }
  void setPriority(LayoutPriority priority);

  bool isActive() const { return !_holder.expired(); }
  // Activating hands the constraint to the nearest common ancestor of its items; when they share
  // none, the constraint stays inactive and the reason is logged.
  void setActive(bool active);

  // "<LayoutConstraint: label.width <= bar.width - 270 @1000>"
  std::string description() const override;

 private:
  friend class View;

  std::weak_ptr<foundation::Object> _firstItem;
  std::weak_ptr<foundation::Object> _secondItem;
  LayoutAttribute _firstAttribute = LayoutAttribute::NotAnAttribute;
  LayoutAttribute _secondAttribute = LayoutAttribute::NotAnAttribute;
  LayoutRelation _relation = LayoutRelation::Equal;
  double _multiplier = 1;
  double _constant = 0;
  LayoutPriority _priority = kLayoutPriorityRequired;
  std::weak_ptr<View> _holder;
};

}  // namespace appkit
